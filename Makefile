# Thin wrapper over CMake. `make test` and `make demo` install what is
# missing first, so both work on a fresh machine; the demo needs only the
# compiler, CMake and Octave.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps deps-demo configure test test-native test-clang test-sanitize test-octave-releases demo win32 aarch64 octave-pkg bench pow-check fuzz clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

deps-demo:
	scripts/install-deps demo

configure:
	cmake -S . -B $(BUILD) -DKALVEX_TESTS=ON $(CMAKE_FLAGS)

# Every test: unit, driver, host entry, Octave, Windows under Wine, aarch64
# under qemu and a CPU without FMA; then the native tests built with
# clang++, the sanitizer builds, and the Octave package in Debian's current
# Octave releases.
test: deps
	$(MAKE) test-native
	$(MAKE) test-clang
	$(MAKE) test-sanitize
	$(MAKE) test-octave-releases

test-native: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-clang:
	scripts/test-clang

test-sanitize:
	scripts/test-sanitize

# The package installed and tested in Debian roots of trixie (Octave 9) and
# sid (Octave 11), cached outside the clone; the reference call's bits held
# to this build's modules.
test-octave-releases: configure
	cmake --build $(BUILD) -j $(JOBS) --target kalvex_octave_mex kalvex_octave_batch kalvex_octave_jacobian
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/test-octave-releases

# The main job: build the modules, call kalvex from Octave on an example,
# run its demos and save their figures under $(BUILD)/demo.
demo: deps-demo
	BUILD=$(BUILD) scripts/demo

win32:
	scripts/build-win32

# kalvex-cli and the test programs cross-built for aarch64 and run under
# qemu-aarch64; the driver's outputs bit for bit those of this machine.
aarch64: all
	scripts/aarch64 $(BUILD)-aarch64 $(BUILD)/cli/kalvex-cli

octave-pkg: all
	scripts/octave-pkg

# Kernel benchmarks (Release, and the default build against it), the
# installed Octave module per call, the Python package (per call against
# the Octave module, batches, the Dask path against one machine), threads,
# and the derivatives against values alone.
bench: deps
	BUILD=$(BUILD) JOBS=$(JOBS) scripts/bench
	BUILD=$(BUILD) scripts/bench-python
	cmake --build $(BUILD)-bench -j $(JOBS) --target kalvex-threads-bench
	$(BUILD)-bench/bench/kalvex-threads-bench
	cmake --build $(BUILD)-bench -j $(JOBS) --target kalvex-jacobian-bench
	$(BUILD)-bench/bench/kalvex-jacobian-bench

# kx_pow against MPFR, every core this process may use: DEPTH times 10^7
# drawn arguments and DEPTH times the tests' constructed near-midpoint
# families (DEPTH=100 for a long run), on the loader's choice of kx_pow's
# versions (the fused one on a processor with FMA) and on the baseline.
DEPTH ?= 10
pow-check: deps
	cmake -S . -B $(BUILD)-powcheck -DCMAKE_BUILD_TYPE=Release -DKALVEX_OCTAVE=OFF
	cmake --build $(BUILD)-powcheck -j $(JOBS) --target kalvex-pow-check
	$(BUILD)-powcheck/tests/kalvex-pow-check $(DEPTH)
	$(BUILD)-powcheck/tests/kalvex-pow-check $(DEPTH) 2024 baseline

fuzz:
	scripts/fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-* dist
