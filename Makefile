# Entry points. Every target installs the Debian packages that are missing first.
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: all deps reachable test demo demo-tunnel bench tsan fuzz install uninstall package release clean interop

# The tests, the demos and the benchmarks run what is built as the test user (nobody), who must
# read and run it whatever umask the one who builds has (077 or 027 on a hardened machine, kept
# through sudo): every step that configures or builds a tree leaves it open to others (and
# scripts/host-untouched, what their runs make). CMake keeps the mode of a build folder that
# exists, so a single target built without it would close "build" to the tests that follow.
OPEN_BUILD := umask 022 &&

all: test

deps:
	@scripts/install-deps

# The tests and the demos run programs as an unprivileged user (nobody), who must reach this
# checkout: scripts/host-untouched opens the way to it in a namespace of its own, and
# where it cannot, this says why in the first seconds rather than after the build.
reachable:
	@scripts/host-untouched true

# ASan + UBSan build; any sanitizer report fails the test that caused it: it aborts the program,
# since CTest takes a GoogleTest test that printed "[  SKIPPED ]" for skipped whatever its exit
# status, and a leak found at the exit of a test that skipped would otherwise read as a skip
# (tools/tests/sanitizer_reports_test.py). The tests and the
# demos run in scripts/host-untouched: what a root run writes to /var/log, /opt, /usr/local or
# HOME is thrown away afterwards.
# The package is built first when the packaging tools are there (install-deps installs them),
# so the package test installs the package as it is shipped; without them that test says so.
test: deps reachable
	@$(OPEN_BUILD) if command -v dpkg-shlibdeps >/dev/null && command -v lintian >/dev/null; then \
	    $(MAKE) --no-print-directory package; fi
	$(OPEN_BUILD) cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
	$(OPEN_BUILD) cmake --build build -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
	scripts/host-untouched ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

# Shared libraries and Debian's hardening flags (cmake/TrelkRelease.cmake). The desktop file's
# folder is given on every run, so one given once does not stick to the next.
XDG_APPLICATIONS_DIR ?= /usr/local/share/applications
# The demos run this build.
release: deps
	$(OPEN_BUILD) cmake -S . -B build-release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_TESTS=OFF \
	    -DTRELK_XDG_APPLICATIONS_DIR=$(XDG_APPLICATIONS_DIR)
	$(OPEN_BUILD) cmake --build build-release -j $(JOBS)

demo: reachable release
	scripts/host-untouched tools/demo build-release
	$(MAKE) --no-print-directory demo-tunnel

# A PPP-over-TLS tunnel to the gateway simulator through trelkTunnelHarness (and, as root,
# ping through a TUN interface in a network namespace of its own).
demo-tunnel: reachable release
	scripts/host-untouched tools/tunnel_demo.py build-release/common/Tunnel/harness/trelkTunnelHarness

# PREFIX (default /opt) holds trelk/epi; DESTDIR stages the whole installation elsewhere.
install: release
	DESTDIR=$(DESTDIR) cmake --install build-release --prefix $(or $(PREFIX),/opt) --strip

# Removes what the last `make install` wrote (its manifest names every file; give the same
# DESTDIR).
uninstall:
	DESTDIR=$(DESTDIR) scripts/uninstall build-release/install_manifest.txt

# The Debian package (build-package/trelkepi_<version>_amd64.deb), checked by lintian, whose
# temporary files go into the build folder: it leaves one of them behind (an "mldbm-" file).
package: deps
	$(OPEN_BUILD) cmake -S . -B build-package $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_TESTS=OFF \
	    -DTRELK_PACKAGE=ON -DTRELK_XDG_APPLICATIONS_DIR=/usr/share/applications -DTRELK_REFRESH_DESKTOP_DATABASE=OFF
	$(OPEN_BUILD) cmake --build build-package -j $(JOBS)
	$(OPEN_BUILD) cd build-package && cpack -G DEB
	rm -rf build-package/lintian-tmp && mkdir build-package/lintian-tmp
	TMPDIR="$(CURDIR)/build-package/lintian-tmp" lintian --fail-on error --display-info build-package/trelkepi_*_amd64.deb

# The benchmarks, like the tests, run in scripts/host-untouched: a root run of the daemon writes
# to "/var/log/policyserver.log", and that must stay the machine's own.
bench: deps reachable
	$(OPEN_BUILD) cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_BENCH=ON -DTRELK_BUILD_TESTS=ON
	$(OPEN_BUILD) cmake --build build-bench -j $(JOBS)
	scripts/host-untouched ctest --test-dir build-bench --output-on-failure -j $(JOBS) --timeout 600
	scripts/host-untouched bench/run-all build-bench

# ThreadSanitizer run of the tests that exercise real threads.
TSAN_TESTS ?= Thread|Concurren|Contention
tsan: deps reachable
	$(OPEN_BUILD) cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_TSAN=ON
	$(OPEN_BUILD) cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 scripts/host-untouched ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# libFuzzer targets (clang); run one with build-fuzz/<dir>/<name>_fuzzer <corpus>.
fuzz: deps
	$(OPEN_BUILD) CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DTRELK_SANITIZE=ON -DTRELK_BUILD_FUZZERS=ON
	$(OPEN_BUILD) cmake --build build-fuzz -j $(JOBS)

# Opt-in, not part of CI: the PPP channel against a real pppd in a throw-away virtual machine
# (installs qemu-system-x86, busybox-static, ppp and cpio when missing; Debian's kernel package
# is downloaded into a scratch folder and only the kernel and its PPP modules are taken out of
# it, nothing installed).
interop: deps
	$(OPEN_BUILD) cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
	$(OPEN_BUILD) cmake --build build -j $(JOBS) --target ppp_interop_probe
	tools/ppp_interop.sh build

clean:
	rm -rf build build-release build-package build-bench build-tsan build-fuzz
