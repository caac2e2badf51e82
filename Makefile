# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing, configures and builds first.
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz sanitize package package-test format clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/app/hollin-app

test: build
	ctest --preset $(PRESET) -j $(JOBS)

bench: build
	scripts/run-benchmarks $(BUILD_DIR)

# Each libFuzzer target for FUZZ_SECONDS (clang-19; seeds in fuzz/corpus).
FUZZ_SECONDS ?= 120
fuzz: deps
	scripts/run-fuzz $(FUZZ_SECONDS)

# The core and its unit tests under AddressSanitizer + UBSan and ThreadSanitizer.
sanitize: deps
	cmake --preset asan >/dev/null && cmake --build --preset asan -j $(JOBS) && ctest --preset asan -j $(JOBS)
	cmake --preset tsan >/dev/null && cmake --build --preset tsan -j $(JOBS) && ctest --preset tsan -j $(JOBS)

# A .deb of the program (build/package/hollin-app_<version>_<arch>.deb).
package: build
	cmake --build --preset $(PRESET) --target package

# Installs the .deb with apt, starts the installed program under Xvfb and
# removes the package again. It changes the machine, so it is not in `make test`.
package-test: package
	scripts/package-test $(BUILD_DIR)/package

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
