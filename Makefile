# Entry points. Every target installs the Debian packages that are missing first.
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: all deps test demo demo-tunnel bench tsan fuzz install release clean interop

all: test

deps:
	@scripts/install-deps

# ASan + UBSan build; any sanitizer report fails the test that caused it.
test: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
	cmake --build build -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600

release: deps
	cmake -S . -B build-release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_TESTS=OFF \
	    $(if $(XDG_APPLICATIONS_DIR),-DTRELK_XDG_APPLICATIONS_DIR=$(XDG_APPLICATIONS_DIR))
	cmake --build build-release -j $(JOBS)

demo: release
	tools/demo build-release
	$(MAKE) --no-print-directory demo-tunnel

# A PPP-over-TLS tunnel to the gateway simulator through trelkTunnelHarness (and, as root,
# ping through a TUN interface in a network namespace of its own).
demo-tunnel: release
	tools/tunnel_demo.py build-release/common/Tunnel/harness/trelkTunnelHarness

install: release
	cmake --install build-release --prefix $(or $(PREFIX),/opt)

bench: deps
	cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTRELK_BUILD_BENCH=ON -DTRELK_BUILD_TESTS=ON
	cmake --build build-bench -j $(JOBS)
	ctest --test-dir build-bench --output-on-failure -j $(JOBS) --timeout 600
	bench/run-all build-bench

# ThreadSanitizer run of the tests that exercise real threads.
TSAN_TESTS ?= Thread|Concurren|Contention
tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# libFuzzer targets (clang); run one with build-fuzz/<dir>/<name>_fuzzer <corpus>.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DTRELK_SANITIZE=ON -DTRELK_BUILD_FUZZERS=ON
	cmake --build build-fuzz -j $(JOBS)

# Opt-in, not part of CI: the PPP channel against a real pppd in a throw-away virtual machine
# (installs qemu-system-x86, linux-image-amd64, busybox-static and ppp when missing).
interop: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
	cmake --build build -j $(JOBS) --target ppp_interop_probe
	tools/ppp_interop.sh build

clean:
	rm -rf build build-release build-bench build-tsan build-fuzz
