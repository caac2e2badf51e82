# The two set-up commands of the README: `make run` and `make test`.
# Each installs what is missing, configures and builds first.
PRESET ?= default
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench fuzz format clean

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
