#!/usr/bin/env python3
"""Times Vantrel against the floor of its job and the tools a user would pick instead.

usage: bench/run.py [--vantrel PATH] [--runs N] [--dir DIR] [--sizes 16,64,256] [--big]

Makes realistic maps (about a third zero lines) in DIR (a tmpfs, /dev/shm by
default) and runs, alternately and each from a fresh copy of the map (the copy
is not timed):
  vantrel   vantrel e1m1.map
  floor     cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map
  dd floor  the same with dd bs=16k, which moves the bytes through user space
  sed       sed -i.bak '/"0"/d' e1m1.map
  perl      perl -i.bak -ne 'print unless /"0"/' e1m1.map
Prints a Markdown table of median wall-clock seconds, ratios and peak
resident memory (from GNU time, Debian's package `time`). With --big it also measures
Vantrel's peak memory on a 1 GiB map and on a 256 MiB map of one line.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONTENDERS = {
    "vantrel": None,  # filled in from --vantrel
    "floor": ["sh", "-c", "cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map"],
    # The same two copies through user space: GNU cat copies inside the kernel
    # (copy_file_range) and never reads the bytes, as any filter must.
    "dd floor": ["sh", "-c", "dd if=e1m1.map of=e1m1.bak bs=16k status=none && "
                 "dd if=e1m1.bak of=out.map bs=16k status=none"],
    "sed": ["sed", "-i.bak", '/"0"/d', "e1m1.map"],
    "perl": ["perl", "-i.bak", "-ne", 'print unless /"0"/', "e1m1.map"],
}


def make_map(size_mib, path, one_line=False):
    if not os.path.exists(path):
        args = [sys.executable, os.path.join(HERE, "make_map.py"), str(size_mib), path]
        subprocess.run(args + (["--one-line"] if one_line else []), check=True)


def timed(command, folder):
    """Wall-clock seconds and peak resident KiB of one run.

    GNU time reports the peak: a child forked from this Python process would
    count Python's own pages as its peak.
    """
    report = os.path.join(os.path.dirname(folder), "peak")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                              cwd=folder, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed with status %d" % (command[0], done.returncode))
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


def fresh(source, folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    shutil.copyfile(source, os.path.join(folder, "e1m1.map"))


def measure(source, folder, runs):
    times = {name: [] for name in CONTENDERS}
    memory = {name: 0 for name in CONTENDERS}
    for _ in range(runs):
        for name, command in CONTENDERS.items():
            fresh(source, folder)
            seconds, kib = timed(command, folder)
            times[name].append(seconds)
            memory[name] = max(memory[name], kib)
    return {name: statistics.median(t) for name, t in times.items()}, memory


def peak_of_vantrel(source, folder):
    fresh(source, folder)
    return timed(CONTENDERS["vantrel"], folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--sizes", default="16,64,256")
    parser.add_argument("--big", action="store_true")
    args = parser.parse_args()
    CONTENDERS["vantrel"] = [os.path.abspath(args.vantrel), "e1m1.map"]
    base = os.path.join(args.dir, "vantrelbench")
    work = os.path.join(base, "work")
    os.makedirs(work, exist_ok=True)

    print("| map | vantrel s | floor s | dd floor s | sed s | perl s | vantrel / floor"
          " | vantrel / dd floor | sed / vantrel | perl / vantrel | vantrel s per MiB"
          " | vantrel s per added MiB | vantrel peak KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    previous = None
    for size in [int(s) for s in args.sizes.split(",")]:
        source = os.path.join(base, "map%d" % size)
        make_map(size, source)
        median, memory = measure(source, work, args.runs)
        v = median["vantrel"]
        added = "-" if previous is None else "%.5f" % ((v - previous[1]) / (size - previous[0]))
        previous = (size, v)
        print("| %d MiB | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.1f | %.5f | %s"
              " | %d |" % (size, v, median["floor"], median["dd floor"], median["sed"],
                           median["perl"], v / median["floor"], v / median["dd floor"],
                           median["sed"] / v, median["perl"] / v, v / size, added,
                           memory["vantrel"]))
    if args.big:
        for label, size, one_line in (("1 GiB map", 1024, False),
                                      ("256 MiB single line", 256, True)):
            source = os.path.join(base, "big%d%s" % (size, "line" if one_line else ""))
            make_map(size, source, one_line)
            seconds, kib = peak_of_vantrel(source, work)
            print("\n%s: vantrel %.3f s, peak resident %d KiB" % (label, seconds, kib))
            os.remove(source)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
