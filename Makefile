# The two commands of this project: `make test` and `make demo`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all bootstrap native windows test test-native test-windows demo corvix fuzz fuzz-smoke bench clean

all: native windows

bootstrap:
	@scripts/bootstrap

build/native/build.ninja: | bootstrap
	cmake --preset native >/dev/null

build/windows/build.ninja: | bootstrap
	cmake --preset windows >/dev/null

native: bootstrap build/native/build.ninja
	cmake --build --preset native -j $(JOBS)

windows: bootstrap build/windows/build.ninja
	cmake --build --preset windows -j $(JOBS)

test-native: native
	ctest --preset native -j $(JOBS)

test-windows: windows
	scripts/wine-run --prefix build/windows/wine --prepare
	ctest --preset windows -j $(JOBS); status=$$?; scripts/wine-run --prefix build/windows/wine --stop; exit $$status

# The Windows tests come last, so that CTest's summary closes the output.
test: test-native fuzz-smoke test-windows

demo: native windows
	@scripts/demo

# The Corvix example product (examples/corvix): build/corvix-setup.exe, listed and verified.
corvix: native windows
	@scripts/pack-corvix

build/fuzz/build.ninja: | bootstrap
	cmake --preset fuzz >/dev/null

fuzz: bootstrap build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)

# A short bounded run of every fuzz target; `scripts/fuzz 600` runs each for ten minutes.
fuzz-smoke: fuzz
	@scripts/fuzz 20

bench: native
	build/native/bin/quill_bench --benchmark_min_time=0.5 --benchmark_repetitions=3 \
	  --benchmark_report_aggregates_only=true

clean:
	rm -rf build
