#!/bin/sh
# make interop: the PPP emulation channel against a real pppd, one option set after another.
#
# The machines' kernel has no PPP and loads no modules, so pppd runs in a throw-away virtual
# machine: Debian's kernel, taken with its PPP modules out of the downloaded package rather than
# installed, an initramfs built here (busybox, pppd and the PPP modules; none of it is kept),
# no network device, and pppd on the second serial line, which qemu wires to
# a loopback TCP socket. The guest runs pppd once per set; for each, the probe connects in
# HDLC framing and checks what the set expects (see ppp_interop_probe.cpp). One line per set;
# the exit status is 1 when a set failed. KVM is used when /dev/kvm is usable and the guest
# shows console output under it within a few seconds, else emulation.
#
#   tools/ppp_interop.sh <build dir>     (the probe is <build dir>/common/Tunnel/tests/ppp_interop_probe)
#   INTEROP_CONSOLE=<file> keeps the guest console (pppd's debug log) there.
set -eu
build=${1:-build}
probe=$build/common/Tunnel/tests/ppp_interop_probe
[ -x "$probe" ] || { echo "interop: build $probe first" >&2; exit 2; }

"$(dirname "$0")/../scripts/install-deps" qemu-system-x86 busybox-static ppp cpio

work=$(mktemp -d /tmp/trelk-interop.XXXXXX)
qemu_pid=""
# The guest runs while this script holds the FIFO open on descriptor 8 (see run-until-closed):
# a process number that the shell may have collected already is never signalled.
mkfifo "$work/hold"
stop_guest() {
    exec 8>&-
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
}
cleanup() {
    [ -z "$qemu_pid" ] || stop_guest
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Debian's kernel package, downloaded into the scratch folder, of which only the kernel image
# and the modules the walk below needs are unpacked (the whole package is hundreds of MB).
# Installed, it would write /boot, build an initramfs and bring udev, kmod and
# initramfs-tools, upgrading systemd's packages. apt checks the download against the signed
# package lists; lists older than the archive (or none yet) are fetched again once.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
download_kernel() {
    package=$(kernel_package)
    [ -n "$package" ] && (cd "$work/deb" && apt-get download -qq "$package")
}
mkdir "$work/deb" "$work/kernel"
# apt started by root downloads as its own user, when that exists.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chmod 0711 "$work"
    chown _apt "$work/deb"
fi
if ! download_kernel; then
    if [ "$(id -u)" -eq 0 ]; then apt-get update -qq || true; fi
    download_kernel || { echo "interop: cannot download Debian's kernel package (linux-image-amd64)" >&2; exit 1; }
fi
deb=$(ls "$work/deb/$package"_*.deb)
# The package's members, read once; each file that is needed is then taken out on its own.
dpkg-deb --fsys-tarfile "$deb" | tar -t > "$work/members"
unpack() {
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/kernel" "$1"
}
kernel=$(grep '^\./boot/vmlinuz-' "$work/members" | sort -V | tail -n 1)
[ -n "$kernel" ] || { echo "interop: the kernel package $package has no kernel image" >&2; exit 1; }
unpack "$kernel"
version=${kernel##*/vmlinuz-}
kernel=$work/kernel/$kernel

root=$work/root
mkdir -p "$root/bin" "$root/sbin" "$root/dev" "$root/proc" "$root/sys" "$root/etc/ppp" "$root/lib/modules" "$root/var/run" "$root/run"
cp /bin/busybox "$root/bin/busybox"
for tool in sh mount insmod ip sleep cat echo ls; do ln -s busybox "$root/bin/$tool"; done
cp /usr/sbin/pppd "$root/sbin/pppd"
for lib in $(ldd /usr/sbin/pppd | awk '/=>/ {print $3} /^\t\// {print $1}'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# The PPP modules and what they need, in load order. The package has no modules.dep (depmod
# writes it on installation): each module's file is found by its name among the members ("-"
# in a file name is "_" in a module name), unpacked, and its needs are read from its
# "depends=" field.
grep "^\./lib/modules/$version/.*\.ko" "$work/members" |
    awk '{ name = $0; sub(/.*\//, "", name); sub(/\.ko.*$/, "", name); gsub(/-/, "_", name); print name, $0 }' \
    > "$work/module-files"
modules=""
# The module's name is kept in $1, the one variable of its own each call of a shell function has.
add_module() {
    set -- "$(echo "$1" | tr - _)"
    case " $modules " in *" $1 "*) return ;; esac
    file=$(awk -v name="$1" '$1 == name { print $2; exit }' "$work/module-files")
    [ -n "$file" ] || { echo "interop: the kernel package $package has no module $1" >&2; exit 1; }
    unpack "$file"
    file=$work/kernel/$file
    case "$file" in
        *.xz) xz -dc "$file" > "$root/lib/modules/$1.ko" ;;
        *.zst) zstd -dqc "$file" > "$root/lib/modules/$1.ko" ;;
        *) cp "$file" "$root/lib/modules/$1.ko" ;;
    esac
    for dep in $(tr '\0' '\n' < "$root/lib/modules/$1.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
        add_module "$dep"
    done
    modules="$modules $1"
}
add_module ppp_async
rm -rf "$work/deb"
# name|pppd options|address pair. The probe knows what each name expects.
sets="default||10.0.0.1:10.0.0.2
asyncmap-0|asyncmap 0|10.0.0.1:10.0.0.2
default-asyncmap|default-asyncmap|10.0.0.1:10.0.0.2
asyncmap-a0000|asyncmap a0000|10.0.0.1:10.0.0.2
asyncmap-counter-offer|escape 11,13|10.0.0.1:10.0.0.2
mru-1400|mru 1400|10.0.0.1:10.0.0.2
noaccomp-nopcomp|noaccomp nopcomp|10.0.0.1:10.0.0.2
ipv6|+ipv6|10.0.0.1:10.0.0.2
echo-under-load|lcp-echo-interval 1 lcp-echo-failure 3|10.0.0.1:10.0.0.2
ends-in-negotiation|require-pap|10.0.0.1:10.0.0.2
ends-in-data-phase|maxconnect 5|10.0.0.1:10.0.0.2
ipcp-closes|+ipv6|:10.0.0.2
no-address||10.0.0.1:"

{
    cat <<INIT
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $modules; do insmod /lib/modules/\$m.ko; done
ip link set lo up
INIT
    echo "$sets" | while IFS='|' read -r name options addresses; do
        case "$options" in *+ipv6*) ;; *) options="noipv6 $options" ;; esac
        cat <<INIT
echo "interop: set $name ready"
/sbin/pppd /dev/ttyS1 115200 nodetach noauth local nocrtscts nodefaultroute lcp-echo-interval 0 \
    maxconnect 60 debug logfd 1 $options $addresses
echo "interop: set $name done"
sleep 1
INIT
    done
    echo 'echo "interop: all sets done"'
    echo 'exec sleep 100000'
} > "$root/init"
: > "$root/etc/ppp/options"
# A secret for the set in which pppd asks this side to authenticate (and is refused).
echo '* * "interop" *' > "$root/etc/ppp/pap-secrets"
chmod 600 "$root/etc/ppp/pap-secrets"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 > "$work/initramfs.gz")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Waits up to $2 half-seconds for the line $1 on the guest console.
wait_for() {
    for i in $(seq 1 "$2"); do
        grep -q "$1" "$work/console.log" 2>/dev/null && return 0
        sleep 0.5
    done
    return 1
}
# Boots the guest with the accelerator $1: fails when the kernel prints nothing within $2
# half-seconds (a KVM that hangs does) or pppd's first set is not ready within $3.
boot() {
    : > "$work/console.log"
    "$(dirname "$0")/../scripts/run-until-closed" qemu-system-x86_64 -accel "$1" -m 256 -nographic -nic none \
        -no-reboot -kernel "$kernel" -initrd "$work/initramfs.gz" -append "console=ttyS0 panic=-1" \
        -serial "file:$work/console.log" -serial "tcp:127.0.0.1:$port,server=on,wait=off" \
        -monitor none >/dev/null 2>&1 <"$work/hold" &
    qemu_pid=$!
    exec 8>"$work/hold"
    if wait_for "Linux version" "$2" && wait_for "interop: set .* ready" "$3"; then
        return 0
    fi
    stop_guest
    return 1
}
started=$(date +%s)
booted=""
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && boot kvm 8 40; then
    booted=kvm
elif boot tcg 40 240; then
    booted=tcg
fi
echo "interop: guest booted with ${booted:-nothing} in $(( $(date +%s) - started )) s"
[ -n "$booted" ] || { tail -n 20 "$work/console.log"; exit 1; }

status=0
failed=""
echo "$sets" | {
    while IFS='|' read -r name options addresses; do
        if ! wait_for "interop: set $name ready" 120; then
            echo "interop: $name FAIL: pppd did not start"
            status=1
            break
        fi
        line=$(timeout 150 "$probe" 127.0.0.1 "$port" "$name" 2>"$work/$name.err") || status=1
        echo "${line:-interop: $name FAIL: the probe ended without a verdict}" | grep "interop: $name"
        echo "$line" | grep -v "interop: $name" || true
        wait_for "interop: set $name done" 80 || { echo "interop: pppd of $name did not end"; status=1; break; }
    done
    exit $status
} || { status=1; echo "---- guest console (pppd) ----"; tail -n 60 "$work/console.log" || true; }
echo "interop: $(( $(date +%s) - started )) s in all"
[ -z "${INTEROP_CONSOLE:-}" ] || cp "$work/console.log" "$INTEROP_CONSOLE"
exit $status
