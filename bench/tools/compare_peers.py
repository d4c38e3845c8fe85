#!/usr/bin/env python3
"""Grep and glob tools next to single-threaded ripgrep, grep -rn and fd on one tree.

Usage: bench/tools/compare_peers.py [path/to/local_tools_bench] [roots...]
Build the benchmark in release first:
  cmake --preset release -B build/release && cmake --build build/release --target local_tools_bench
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 5
GREP_PATTERN = "PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP"
GLOB_PATTERN = "**/*.h"


def median_ms(cmd):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm the cache
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def ours(binary, mode, pattern, roots):
    out = subprocess.run([binary, mode, pattern, str(RUNS)] + roots, capture_output=True, text=True,
                         errors="replace", check=True).stdout
    first, _, answers = out.partition("\n")
    return float(first), answers


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/tools/local_tools_bench"
    roots = sys.argv[2:] or ["/usr/include", "/usr/share/doc"]
    fd = shutil.which("fd") or shutil.which("fdfind")

    grep_ms, grep_answer = ours(binary, "grep", GREP_PATTERN, roots)
    glob_ms, glob_answer = ours(binary, "glob", GLOB_PATTERN, roots)
    hits = sum(1 for line in grep_answer.splitlines() if "> " in line)
    found = sum(1 for line in glob_answer.splitlines() if line.endswith(".h"))
    print(f"tree: {' '.join(roots)}; grep hits {hits}, glob matches {found}")

    rows = [("grep tool", grep_ms, None)]
    # -uu: no ignore files, hidden files too, as the tool searches them.
    rg_ms = median_ms(["rg", "-j1", "-uu", "-n", GREP_PATTERN] + roots)
    rows.append(("rg -j1 -uu", rg_ms, grep_ms / rg_ms))
    gnu_ms = median_ms(["grep", "-rn", GREP_PATTERN] + roots)
    rows.append(("grep -rn", gnu_ms, grep_ms / gnu_ms))
    rows.append(("glob tool", glob_ms, None))
    if fd:
        fd_args = [fd, "-j1", "-uu", "-g", "*.h"]
        for root in roots:
            fd_args += ["--search-path", root]
        fd_ms = median_ms(fd_args)
        rows.append(("fd -j1 -uu", fd_ms, glob_ms / fd_ms))
    for name, ms, ratio in rows:
        tail = f"  tool/peer = {ratio:.2f}" if ratio else ""
        print(f"{name:<14}{ms:9.1f} ms{tail}")


if __name__ == "__main__":
    main()
