# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing, configures and builds first.
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz sanitize release-build package package-test \
	package-arm64 package-test-arm64 format clean printer-watch-cpu

all: build

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/app/hollin-app

# The default suites; then a plain Release build (build only), the core's
# unit suites under ASan+UBSan and under TSan, every fuzz target for
# FUZZ_SMOKE_SECONDS, and each benchmark once with a tiny minimum time. Each
# phase prints how long it took.
FUZZ_SMOKE_SECONDS ?= 5
test: build
	@t=$$(date +%s); ctest --preset $(PRESET) -j $(JOBS) && \
	  echo "test: default suites took $$(( $$(date +%s) - t )) s"
	@t=$$(date +%s); $(MAKE) --no-print-directory release-build && \
	  echo "test: plain Release build took $$(( $$(date +%s) - t )) s"
	@t=$$(date +%s); $(MAKE) --no-print-directory sanitize && \
	  echo "test: asan + tsan suites took $$(( $$(date +%s) - t )) s"
	@t=$$(date +%s); scripts/run-fuzz $(FUZZ_SMOKE_SECONDS) && \
	  echo "test: fuzz smoke took $$(( $$(date +%s) - t )) s"
	@t=$$(date +%s); scripts/run-benchmarks --smoke $(BUILD_DIR) && \
	  echo "test: benchmark smoke took $$(( $$(date +%s) - t )) s"

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

# The printer watch's idle CPU cost, agent and cupsd, with 1 and 50 queues
# (a few minutes; not part of `make test`).
printer-watch-cpu: build
	bench/printer-watch-cpu.sh $(BUILD_DIR)

# Each libFuzzer target for FUZZ_SECONDS (clang-19; seeds in fuzz/corpus).
FUZZ_SECONDS ?= 120
fuzz: deps
	scripts/run-fuzz $(FUZZ_SECONDS)

# A tree configured the way a distribution does it: no preset, its own build
# type, so no -Werror, and only what it ships (the programs, not the tests
# and benchmarks). Built only; it must build.
RELEASE_DIR := build-release
release-build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DHOLLIN_BUILD_TESTS=OFF -DHOLLIN_BUILD_BENCH=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The core and its unit tests under AddressSanitizer + UBSan and ThreadSanitizer.
sanitize: deps
	cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS) && ctest --preset asan -j $(JOBS)
	cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $(JOBS) && ctest --preset tsan -j $(JOBS)

# The two .debs: build/package/hollin-agent_<version>_<arch>.deb (headless)
# and build/package/hollin-app_<version>_<arch>.deb (desktop).
package: build
	cmake --build --preset $(PRESET) --target package

# Installs each .deb with apt (the agent alone, then the app), runs the
# installed program and removes the package again. It changes the machine,
# so it is not in `make test`.
package-test: package
	scripts/package-test $(BUILD_DIR)/package

# hollin-agent for arm64 (a Raspberry Pi), cross-built with Debian's
# multiarch toolchain and libraries (cmake/toolchain-arm64.cmake):
# build-arm64/package/hollin-agent_<version>_arm64.deb. The desktop app is
# not built for arm64.
ARM64_DIR := build-arm64
package-arm64:
	scripts/install-deps --arm64
	cmake -S . -B $(ARM64_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DHOLLIN_BUILD_APP=OFF -DHOLLIN_BUILD_TESTS=OFF \
	  -DHOLLIN_BUILD_BENCH=OFF >/dev/null
	cmake --build $(ARM64_DIR) -j $(JOBS) --target package

# The arm64 .deb's fields, and its program under qemu-user through part of
# the agent's end-to-end suite. Not in `make test`: it needs the arm64
# packages above.
package-test-arm64: package-arm64
	scripts/package-test-arm64 $(ARM64_DIR)/package

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ARM64_DIR)
