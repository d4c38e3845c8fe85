#!/usr/bin/env python3
"""Grep and glob tools next to ripgrep, grep -rn and fd.

Usage: bench/tools/compare_peers.py [path/to/local_tools_bench] [roots...]
Build the benchmark in release first:
  cmake --preset release -B build/release && cmake --build build/release --target local_tools_bench

Two trees: the given roots (default /usr/include and /usr/share/doc), against the
single-threaded peers; and the source tree of Debian's linux-source-6.1 package,
against the peers on all cores and on one. That tree is fetched into
build/bench/linux-source/ when missing (apt-get download, then the tarball it holds
is unpacked). Then a tree like /usr, many programs, libraries and large files among
text: this machine's /usr/lib and /usr/share, linked file by file into
build/bench/usr-tree/ when missing (hard links, so nothing is copied; where the
build tree is on another file system, the two folders are searched where they are).
Last, the program's peak memory while grep searches a 2 GB file made in
the build tree and deleted after, and a 2 GB file of 12 MB lines.

Each result is one tab-separated line on stdout:
  ROW <measure> <ours> <peer> <peer name> <unit> <goal>
Ours and the peer run in turn, and each figure is the median of its runs.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 5
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LINUX_DIR = os.path.join(ROOT, "build", "bench", "linux-source")
LINUX_TREE = os.path.join(LINUX_DIR, "tree", "linux-source-6.1")
BIG_FILE_SIZE = 2 * 1000 * 1000 * 1000

SMALL_GREP = "PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP"
SMALL_GLOB = "**/*.h"
# (what it is, pattern, case-insensitive)
LINUX_GREPS = [
    ("rare literal", r"spin_lock_irqsave\(&", False),
    ("common identifier", "kmalloc", False),
    ("alternation with a class", r"(mutex|spin)_lock[a-z_]*\(", False),
    ("case-insensitive", "deadbeef", True),
]
LINUX_GLOB = "**/*.c"
USR_TREE = os.path.join(ROOT, "build", "bench", "usr-tree")
USR_GREP = "nokrem_bench_no_such_text"


def say(text):
    print(text, file=sys.stderr, flush=True)


def emit(measure, ours, peer, peer_name, unit, goal=""):
    print("\t".join(["ROW", measure, f"{ours:.3f}", f"{peer:.3f}", peer_name, unit, goal]), flush=True)


def peer_ms(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def ours_ms(binary, mode, pattern, roots, case_insensitive=False):
    """One timed run of the tool inside the benchmark program (after its warm-up)."""
    args = [binary, mode + ("-i" if case_insensitive else ""), pattern, "1"] + roots
    out = subprocess.run(args, capture_output=True, text=True, errors="replace", check=True).stdout
    first, _, answers = out.partition("\n")
    return float(first), answers


def paired(binary, mode, pattern, roots, peers, case_insensitive=False):
    """Ours and each peer in turn, RUNS times: medians of ours and of every peer."""
    for cmd in peers.values():
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # warm the cache
    mine, theirs, answers = [], {name: [] for name in peers}, ""
    for _ in range(RUNS):
        ms, answers = ours_ms(binary, mode, pattern, roots, case_insensitive)
        mine.append(ms)
        for name, cmd in peers.items():
            theirs[name].append(peer_ms(cmd))
    return statistics.median(mine), {name: statistics.median(t) for name, t in theirs.items()}, answers


def linux_tree():
    if os.path.isdir(LINUX_TREE):
        return LINUX_TREE
    say("fetching linux-source-6.1 into build/bench/linux-source ...")
    os.makedirs(LINUX_DIR, exist_ok=True)
    subprocess.run(["apt-get", "download", "linux-source-6.1"], cwd=LINUX_DIR, check=True,
                   stdout=subprocess.DEVNULL)
    deb = next(f for f in os.listdir(LINUX_DIR) if f.startswith("linux-source-6.1_") and f.endswith(".deb"))
    subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -x ./usr/src/", shell=True, cwd=LINUX_DIR, check=True)
    os.makedirs(os.path.join(LINUX_DIR, "tree"), exist_ok=True)
    subprocess.run(["tar", "-xf", os.path.join("usr", "src", "linux-source-6.1.tar.xz"), "-C", "tree"],
                   cwd=LINUX_DIR, check=True)
    shutil.rmtree(os.path.join(LINUX_DIR, "usr"))
    os.remove(os.path.join(LINUX_DIR, deb))
    return LINUX_TREE


def usr_roots():
    """The /usr-like tree, made of hard links to this machine's /usr/lib and /usr/share."""
    if not os.path.isdir(USR_TREE):
        say("linking /usr/lib and /usr/share into build/bench/usr-tree ...")
        partial = USR_TREE + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        made = all(subprocess.run(["cp", "-al", "/usr/" + part, os.path.join(partial, part)],
                                  stderr=subprocess.DEVNULL).returncode == 0 for part in ("lib", "share"))
        if not made:
            shutil.rmtree(partial, ignore_errors=True)
            return ["/usr/lib", "/usr/share"]
        os.rename(partial, USR_TREE)
    return [USR_TREE]


def usr_grep(binary):
    roots = usr_roots()
    files, size = 0, 0
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    files += 1
                    size += os.path.getsize(path)
    say(f"grep over a /usr-like tree ({files} files, {size / 1e9:.1f} GB) ...")
    ms, peers, answers = paired(binary, "grep", USR_GREP, roots, {
        "rg -uu -n": ["rg", "-uu", "-n", USR_GREP] + roots,
    })
    label = f"grep a /usr-like tree ({files:,} files, {size / 1e9:.1f} GB), a literal with no match"
    emit(label, ms, peers["rg -uu -n"], "rg -uu -n (all cores)", "ms", "≤ 1.0")


def peak_kib(cmd):
    """Peak resident memory of a command, as the kernel accounts it. Through GNU time:
    a child forked from this script would report this script's own size as its peak,
    which the kernel carries over the exec."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + cmd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    # rg's status 1 says it found nothing.
    if done.returncode not in (0, 1):
        raise subprocess.CalledProcessError(done.returncode, cmd, stderr=done.stderr)
    return int(done.stderr.strip().splitlines()[-1])


def file_memory(binary, name, what, unit):
    """Peak memory of our grep and of rg over a file of about 2 GB made of `unit`
    repeated, in the build tree and deleted after."""
    path = os.path.join(ROOT, "build", "bench", name)
    try:
        with open(path, "wb") as f:
            for _ in range(BIG_FILE_SIZE // len(unit) + 1):
                f.write(unit)
        ours = peak_kib([binary, "grep", "nokrem_bench_marker", "1", path])
        rg = peak_kib(["rg", "-uu", "-n", "nokrem_bench_marker", path])
        size = os.path.getsize(path)
    finally:
        if os.path.exists(path):
            os.remove(path)
    emit(f"peak memory of a grep over a {size / 1e9:.1f} GB file{what}", ours / 1024, rg / 1024,
         "rg -uu -n, same file", "MiB", "< 64 MiB")


def big_file_memory(binary, tree):
    """A file of the tree's sources with a rare marker line now and then."""
    block = bytearray()
    for name in sorted(os.listdir(os.path.join(tree, "kernel")))[:40]:
        full = os.path.join(tree, "kernel", name)
        if os.path.isfile(full):
            with open(full, "rb") as f:
                block += f.read()
    block += b"nokrem_bench_marker\n"
    file_memory(binary, "grep-2gb.txt", "", bytes(block))


def long_line_memory(binary):
    """A file of 12 MB lines, as a bundler writes minified code: each line is held
    whole to be searched. The pattern matches nothing, so what is measured is the
    reading, not an answer of many MB."""
    file_memory(binary, "grep-2gb-long-lines.txt", " of 12 MB lines", b"x" * 12_000_000 + b"\n")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/tools/local_tools_bench"
    roots = sys.argv[2:] or ["/usr/include", "/usr/share/doc"]
    fd = shutil.which("fd") or shutil.which("fdfind")
    where = " + ".join(roots)

    say(f"grep and glob over {where} ...")
    ms, peers, _ = paired(binary, "grep", SMALL_GREP, roots, {
        # -uu: no ignore files, hidden files too, as the tool searches them.
        "rg -j1 -uu": ["rg", "-j1", "-uu", "-n", SMALL_GREP] + roots,
        "grep -rn": ["grep", "-rn", SMALL_GREP] + roots,
    })
    for name, peer in peers.items():
        emit(f"grep tool over {where}", ms, peer, name, "ms")
    if fd:
        fd_args = ["-uu", "-g", "*.h"]
        for root in roots:
            fd_args += ["--search-path", root]
        ms, peers, _ = paired(binary, "glob", SMALL_GLOB, roots, {"fd -j1 -uu": [fd, "-j1"] + fd_args})
        emit(f"glob tool over {where}", ms, peers["fd -j1 -uu"], "fd -j1 -uu", "ms")

    tree = linux_tree()
    for what, pattern, case_insensitive in LINUX_GREPS:
        say(f"grep over linux-source-6.1: {what} ...")
        flags = ["-i"] if case_insensitive else []
        ms, peers, answers = paired(binary, "grep", pattern, [tree], {
            "rg -uu -n": ["rg", "-uu", "-n"] + flags + [pattern, tree],
            "rg -j1 -uu -n": ["rg", "-j1", "-uu", "-n"] + flags + [pattern, tree],
        }, case_insensitive)
        # The tool's answer stops at its bound: the lines that match are counted by rg.
        counted = subprocess.run(["rg", "-uu", "-c", "--no-filename"] + flags + [pattern, tree], capture_output=True,
                                 text=True).stdout.split()
        hits = sum(int(n) for n in counted)
        label = f"grep linux-source-6.1, {what} `{pattern}`{' (-i)' if case_insensitive else ''}, {hits} hits"
        emit(label, ms, peers["rg -uu -n"], "rg -uu -n (all cores)", "ms", "≤ 1.0")
        emit(label, ms, peers["rg -j1 -uu -n"], "rg -j1 -uu -n", "ms")
    if fd:
        say("glob over linux-source-6.1 ...")
        ms, peers, answers = paired(binary, "glob", LINUX_GLOB, [tree], {
            "fd -uu": [fd, "-uu", "-g", "*.c", ".", tree],
            "fd -j1 -uu": [fd, "-j1", "-uu", "-g", "*.c", ".", tree],
        })
        found = sum(1 for line in answers.splitlines() if line.endswith(".c"))
        label = f"glob linux-source-6.1 `{LINUX_GLOB}`, {found} paths"
        emit(label, ms, peers["fd -uu"], "fd -uu (all cores)", "ms", "≤ 1.0")
        emit(label, ms, peers["fd -j1 -uu"], "fd -j1 -uu", "ms")
    usr_grep(binary)
    say("grep over a 2 GB file ...")
    big_file_memory(binary, tree)
    say("grep over a 2 GB file of long lines ...")
    long_line_memory(binary)


if __name__ == "__main__":
    main()
