#!/usr/bin/env python3
"""quillpack build on a real tree, at one job and at every processor.

    pack_bench.py QUILLPACK [--tree FOLDER]... [--levels 1,6,9] [--jobs N] [--repeat R] [--work DIR]

Packs the folders given with --tree (each linked into one product folder, so nothing is
copied) at each level, once with --jobs 1 and once with N jobs (default: quillpack's own
default, the number of processors), alternately, R times each. Prints, per run, the best
wall time, the processor time, the peak memory (the child's maxrss, from wait4) and the
output size; then the speed-up of N jobs over one and whether both wrote the same bytes.
The files are read once before the first run, so that every run finds them in the page
cache.
"""

import argparse
import filecmp
import os
import subprocess
import sys
import time
from pathlib import Path

STUB = Path(__file__).resolve().parent.parent / "examples" / "files" / "QuillDemo.exe"

MANIFEST = """[product]
display_name = "Pack Bench"
version = "1.0"
exe_name = "readme.txt"
install_folder = '\\Pack Bench'
start_menu_folder = '\\Pack Bench'
files = "tree"
"""


def make_product(work, trees):
    """A product folder whose tree links to each folder packed."""
    tree = work / "tree"
    tree.mkdir(parents=True, exist_ok=True)
    for old in tree.iterdir():
        if old.is_symlink():
            old.unlink()
    (tree / "readme.txt").write_text("quillpack benchmark\n")
    for number, folder in enumerate(trees):
        (tree / f"{number}-{Path(folder).name}").symlink_to(Path(folder).resolve())
    (work / "bench.toml").write_text(MANIFEST)
    return work / "bench.toml"


def read_tree(tree):
    """Reads every file once; returns (files, bytes)."""
    files = size = 0
    for root, _, names in os.walk(tree, followlinks=True):
        for name in names:
            path = os.path.join(root, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                while chunk := f.read(1 << 20):
                    size += len(chunk)
            files += 1
    return files, size


def run(command):
    """(wall seconds, processor seconds, peak MiB) of one child process."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    error = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"pack_bench: {' '.join(map(str, command))} failed: {error.strip()}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("quillpack")
    parser.add_argument("--tree", action="append", help="a folder to pack (may be repeated; default /usr/lib/gcc)")
    parser.add_argument("--levels", default="1,6,9")
    parser.add_argument("--jobs", type=int, help="the jobs of the parallel runs (default: quillpack's own)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--work", default="build/native/bench/pack")
    args = parser.parse_args()
    trees = args.tree or ["/usr/lib/gcc"]
    levels = [int(level) for level in args.levels.split(",")]
    work = Path(args.work).resolve()
    manifest = make_product(work, trees)

    files, size = read_tree(work / "tree")
    parallel = args.jobs or os.cpu_count()
    parallel_label = f"{parallel}" + ("" if args.jobs else " (default)")
    print(f"tree: {', '.join(trees)}: {files} files, {size / 1e6:.1f} MB")
    print(f"jobs: 1 and {parallel_label}; best of {args.repeat}; load average at the start "
          f"{os.getloadavg()[0]:.2f} on {os.cpu_count()} processors")
    print()
    print(f"{'level':>5} {'jobs':>13} {'wall s':>8} {'cpu s':>8} {'MB/s':>7} {'peak MiB':>9} {'output bytes':>13}"
          f" {'of input':>8} {'speed-up':>8}")
    for level in levels:
        best = {}
        outputs = {}
        for _ in range(args.repeat):
            for jobs in (1, parallel):
                out = work / f"out-{level}-{jobs}.exe"
                command = [args.quillpack, "build", str(manifest), "-o", str(out), "--stub", str(STUB),
                           "--any-stub", "--level", str(level)]
                if jobs == 1 or args.jobs:
                    command += ["--jobs", str(jobs)]
                result = run(command)
                if jobs not in best or result[0] < best[jobs][0]:
                    best[jobs] = result
                outputs[jobs] = out
        same = filecmp.cmp(outputs[1], outputs[parallel], shallow=False)
        for jobs in (1, parallel):
            wall, cpu, peak = best[jobs]
            written = outputs[jobs].stat().st_size
            label = "1" if jobs == 1 else parallel_label
            speed_up = f"{best[1][0] / wall:.2f}x" if jobs != 1 else ""
            print(f"{level:>5} {label:>13} {wall:>8.2f} {cpu:>8.2f} {size / 1e6 / wall:>7.1f} {peak:>9.1f}"
                  f" {written:>13} {written / size:>8.1%} {speed_up:>8}")
        print(f"{'':>5} same bytes at 1 and {parallel} jobs: {'yes' if same else 'NO'}")
        for out in set(outputs.values()):
            out.unlink()
        if not same:
            sys.exit("pack_bench: the output depends on the number of jobs")
    print(f"\nload average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
