#!/bin/sh
# make interop: the PPP emulation channel against a real pppd.
#
# The machines' kernel has no PPP and loads no modules, so pppd runs in a throw-away virtual
# machine: Debian's kernel, an initramfs built here (busybox, pppd and the PPP modules; none
# of it is kept), no network device, and pppd on the second serial line, which qemu wires to
# a loopback TCP socket. The probe connects to it in HDLC framing, negotiates LCP and IPCP and
# pings pppd's address. KVM is used when /dev/kvm is usable and the guest boots under it,
# else emulation.
#
#   tools/ppp_interop.sh <build dir>     (the probe is <build dir>/common/Tunnel/tests/ppp_interop_probe)
set -eu
build=${1:-build}
probe=$build/common/Tunnel/tests/ppp_interop_probe
[ -x "$probe" ] || { echo "interop: build $probe first" >&2; exit 2; }

missing=""
for p in qemu-system-x86 linux-image-amd64 busybox-static ppp cpio; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "interop: installing$missing"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

kernel=$(ls /boot/vmlinuz-* | sort -V | tail -n 1)
version=${kernel#/boot/vmlinuz-}
work=$(mktemp -d /tmp/trelk-interop.XXXXXX)
qemu_pid=""
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

root=$work/root
mkdir -p "$root/bin" "$root/sbin" "$root/dev" "$root/proc" "$root/sys" "$root/etc/ppp" "$root/lib/modules" "$root/var/run" "$root/run"
cp /bin/busybox "$root/bin/busybox"
for tool in sh mount insmod ip sleep cat echo ls; do ln -s busybox "$root/bin/$tool"; done
cp /usr/sbin/pppd "$root/sbin/pppd"
for lib in $(ldd /usr/sbin/pppd | awk '/=>/ {print $3} /^\t\// {print $1}'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# The PPP modules and what they need, in load order.
modules=""
add_module() {
    case " $modules " in *" $1 "*) return ;; esac
    for dep in $(modinfo -k "$version" -F depends "$1" | tr ',' ' '); do add_module "$dep"; done
    modules="$modules $1"
}
add_module ppp_async
for m in $modules; do
    file=$(modinfo -k "$version" -n "$m")
    case "$file" in
        *.xz) xz -dc "$file" > "$root/lib/modules/$m.ko" ;;
        *.zst) zstd -dqc "$file" > "$root/lib/modules/$m.ko" ;;
        *) cp "$file" "$root/lib/modules/$m.ko" ;;
    esac
done
cat > "$root/init" <<INIT
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $modules; do insmod /lib/modules/\$m.ko; done
ip link set lo up
echo "interop: pppd starting"
exec /sbin/pppd /dev/ttyS1 115200 nodetach noauth local nocrtscts nodefaultroute noipv6 \
    lcp-echo-interval 0 debug logfd 1 10.0.0.1:10.0.0.2
INIT
: > "$root/etc/ppp/options"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 > "$work/initramfs.gz")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Boots the guest with the accelerator $1 and waits up to $2 half-seconds for pppd.
boot() {
    : > "$work/console.log"
    qemu-system-x86_64 -accel "$1" -m 256 -nographic -nic none -no-reboot \
        -kernel "$kernel" -initrd "$work/initramfs.gz" -append "console=ttyS0 panic=-1" \
        -serial "file:$work/console.log" -serial "tcp:127.0.0.1:$port,server=on,wait=off" \
        -monitor none >/dev/null 2>&1 &
    qemu_pid=$!
    for i in $(seq 1 "$2"); do
        grep -q "interop: pppd starting" "$work/console.log" 2>/dev/null && return 0
        sleep 0.5
    done
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
    return 1
}
# Nested KVM may hang this kernel at boot: fall back to emulation when it does not come up.
booted=""
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && boot kvm 40; then
    booted=kvm
elif boot tcg 240; then
    booted=tcg
fi
echo "interop: guest booted with ${booted:-nothing}"
[ -n "$booted" ] || { tail -n 20 "$work/console.log"; exit 1; }
status=0
"$probe" 127.0.0.1 "$port" || status=$?
echo "---- guest console (pppd) ----"
tail -n 40 "$work/console.log" || true
exit $status
