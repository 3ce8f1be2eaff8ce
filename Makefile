# The two commands of this project: `make test` and `make demo`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all bootstrap native windows windows64 test test-native test-windows test-road32 road32-if-asked demo corvix package fuzz fuzz-smoke bench bench-codec bench-install bench-pack clean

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

build/windows64/build.ninja: | bootstrap
	cmake --preset windows64 >/dev/null

windows64: bootstrap build/windows64/build.ninja
	cmake --build --preset windows64 -j $(JOBS)

test-native: native
	ctest --preset native -j $(JOBS)

# Both Windows trees are built, since the packages (and their tests) hold both setup
# programs; the tests are those of the shipped 32-bit tree where the kernel runs 32-bit
# programs, else those of the 64-bit tree (scripts/windows-test-tree).
test-windows: native windows windows64
	@tree=$$(scripts/windows-test-tree); \
	if [ $$tree != windows ]; then echo "test-windows: this kernel runs no 32-bit programs; testing the $$tree tree"; fi; \
	scripts/wine-run --prefix build/$$tree/wine --prepare && \
	{ ctest --preset $$tree -j $(JOBS); status=$$?; scripts/wine-run --prefix build/$$tree/wine --stop; \
	  if [ $$tree != windows ]; then $(MAKE) --no-print-directory road32-if-asked || status=1; fi; exit $$status; }

# The 32-bit road under emulation takes longer than a test run can give it (a new prefix alone
# takes minutes when Wine's 32-bit start-up runs emulated), so it runs when asked for:
# QUILL_ROAD32=1 make test, or make test-road32.
road32-if-asked:
	@if [ "$${QUILL_ROAD32:-0}" = 1 ]; then $(MAKE) --no-print-directory test-road32; else 	  echo "*** NOT RUN: the 32-bit road (the shipped setup.exe under the i386 emulator); QUILL_ROAD32=1 make test runs it ***"; fi

# The shipped 32-bit setup.exe on its short road (tests/e2e/road32.py), under the i386 emulator
# where the kernel runs no 32-bit programs; "not run" (skipped) where nothing runs them.
# The emulator's entry is enabled for the road alone: with it enabled, every new Wine prefix
# also starts Wine's 32-bit helpers under emulation, which the 64-bit suite must not pay for.
test-road32: native windows
	@entry=/proc/sys/fs/binfmt_misc/qemu-i386; enabled=0; \
	if [ -f $$entry ] && [ "$$(scripts/windows-test-tree --i386)" = none ]; then echo 1 > $$entry && enabled=1; fi; \
	[ "$$(scripts/windows-test-tree --i386)" != none ] || echo "*** NOT RUN: the 32-bit road; 32-bit programs do not run here (see README, Tests and Wine) ***"; \
	ctest --test-dir build/windows -L road32 --output-on-failure; status=$$?; \
	scripts/wine-run --prefix build/windows/road32-wine --stop; \
	[ $$enabled = 0 ] || echo 0 > $$entry; exit $$status

# The Windows tests come last, so that CTest's summary closes the output.
test: test-native fuzz-smoke test-windows

# The demo's setup program runs in the tree whose programs run here (scripts/windows-test-tree).
demo: native windows
	@tree=$$(scripts/windows-test-tree); [ $$tree = windows ] || $(MAKE) --no-print-directory $$tree
	@scripts/demo

# The Corvix example product (examples/corvix): build/corvix-setup.exe, listed and verified.
corvix: native windows
	@scripts/pack-corvix

# build/packages/: the Debian package (quillpack for Linux) and the Windows zip (quillpack.exe
# of the shipped 32-bit tree), each with both setup programs, the licence and the manifest
# reference.
package: native windows windows64
	cpack --config build/native/CPackConfig.cmake -B build/packages
	cpack --config build/windows/CPackConfig.cmake -B build/packages

build/fuzz/build.ninja: | bootstrap
	cmake --preset fuzz >/dev/null

fuzz: bootstrap build/fuzz/build.ninja
	cmake --build --preset fuzz -j $(JOBS)

# A short bounded run of every fuzz target; `scripts/fuzz 600` runs each for ten minutes.
fuzz-smoke: fuzz
	@scripts/fuzz 20

bench: bench-codec bench-install bench-pack

bench-codec: native
	build/native/bin/quill_bench --benchmark_min_time=0.5 --benchmark_repetitions=3 \
	  --benchmark_report_aggregates_only=true

# The install engine against CopyFileW on the same tree, under Wine: BENCH_MB megabytes in
# BENCH_FILES files (`make bench-install BENCH_MB=50 BENCH_FILES=500` for a quick run).
BENCH_MB ?= 500
BENCH_FILES ?= 5000
bench-install: windows
	@tree=$$(scripts/windows-test-tree); [ $$tree = windows ] || $(MAKE) --no-print-directory $$tree; \
	scripts/wine-run --prefix build/$$tree/wine build/$$tree/bin/install_bench.exe $(BENCH_MB) $(BENCH_FILES)

# quillpack build at one job and at every processor, levels 1, 6 and 9, on the compiler's
# library folders (or BENCH_TREE, folders packed in place): times, speed-up, sizes, peak memory.
BENCH_TREE ?= $(wildcard /usr/lib/gcc/x86_64-linux-gnu /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
BENCH_REPEAT ?= 3
bench-pack: native
	python3 bench/pack_bench.py build/native/bin/quillpack $(addprefix --tree ,$(BENCH_TREE)) \
	  --repeat $(BENCH_REPEAT) --work build/native/bench/pack

clean:
	rm -rf build
