# The two commands of this project: `make test` and `make demo`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all bootstrap native windows test test-native test-windows demo fuzz fuzz-smoke bench bench-codec bench-install clean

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

build/fuzz/build.ninja: | bootstrap
	cmake --preset fuzz >/dev/null

fuzz: bootstrap build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)

# A short bounded run of every fuzz target; `scripts/fuzz 600` runs each for ten minutes.
fuzz-smoke: fuzz
	@scripts/fuzz 20

bench: bench-codec bench-install

bench-codec: native
	build/native/bin/quill_bench --benchmark_min_time=0.5 --benchmark_repetitions=3 \
	  --benchmark_report_aggregates_only=true

# The install engine against CopyFileW on the same tree, under Wine: BENCH_MB megabytes in
# BENCH_FILES files (`make bench-install BENCH_MB=50 BENCH_FILES=500` for a quick run).
BENCH_MB ?= 500
BENCH_FILES ?= 5000
bench-install: windows
	scripts/wine-run --prefix build/windows/wine build/windows/bin/install_bench.exe $(BENCH_MB) $(BENCH_FILES)

clean:
	rm -rf build
