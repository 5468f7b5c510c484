#!/usr/bin/env python3
"""Times Vantrel on a folder of small maps and on a clean big map.

usage: bench/folder.py [--vantrel PATH] [--runs N] [--maps N] [--dir DIR]
                       [--disk DIR] [--clean-mib N] [--check]

e.g. a quick run: bench/folder.py --runs 3 --maps 200
     the targets:  bench/folder.py --disk /var/tmp/vantrelbench --check

Makes --maps maps (1,000 by default) of about 10 KB in a folder of DIR (a
tmpfs, /dev/shm by default), each a few entities of which a third of the
lines hold "0", and times in rounds (--runs, 7 by default), each round from a
fresh copy of the folder that is not timed:
  vantrel          vantrel -q m0000.map m0001.map ...: one run for all
  find -exec       find . -name '*.map' -exec vantrel -q {} +
  sed -i.bak       sed -i.bak '/"0"/d' m0000.map ...
  cp + grep loop   for each map: cp m.map m.bak && grep -avF '"0"' m.bak > m.map
With --disk DIR the same in a folder made under DIR on a disk, the maps
written out to the disk before each round (sed and the loop sync nothing;
Vantrel brings every map and backup onto the disk).
It counts the system calls of one run over the folder (strace -f -c, Debian's
package strace) and divides them by the maps, and times a clean map of
--clean-mib MiB (256 by default: nothing in it holds "0", so the run leaves it
as it is) against cat m.map > out.map.
Every ratio is the median of the ratios within each round, whose runs are
next to each other in time.

--check then prints PASS or FAIL for each target and ends with status 3 if
one failed:
  vantrel / sed -i.bak <= 1.0 on the tmpfs, <= 2.0 on the disk
  system calls per map <= 30
  vantrel on the clean map / cat <= 0.7
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

ENTITY = ('{\r\n"classname" "light"\r\n"angle" "0"\r\n"origin" "%d 0 64"\r\n"spawnflags" "0"\r\n'
          '"light" "200"\r\n}\r\n')


def make_folder(folder, maps):
    os.makedirs(folder, exist_ok=True)
    body = "".join(ENTITY % i for i in range(10 * 1024 // len(ENTITY)))
    for n in range(maps):
        with open(os.path.join(folder, "m%04d.map" % n), "w", newline="") as f:
            f.write(body)


def copy_folder(source, folder, durable):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    if durable:
        subprocess.run(["sync", "-f", folder], check=True)


def seconds_of(command, folder):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 1) or done.stderr:
        sys.exit("%s failed: %s" % (command[0], done.stderr.decode(errors="replace")))
    return seconds


def contenders(vantrel, names):
    return {
        "vantrel": [vantrel, "-q"] + names,
        "find -exec": ["find", ".", "-name", "*.map", "-exec", vantrel, "-q", "{}", "+"],
        "sed -i.bak": ["sed", "-i.bak", '/"0"/d'] + names,
        "cp + grep loop": ["sh", "-c", 'for f in *.map; do b="${f%.map}.bak"; '
                           'cp "$f" "$b" && { grep -avF \'"0"\' "$b" > "$f"; [ $? -le 1 ]; }; '
                           'done'],
    }


def rounds(source, folder, runs, commands, durable):
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            copy_folder(source, folder, durable)
            times[name].append(seconds_of(command, folder))
    return times


def median_ratio(times, a, b):
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def calls_per_map(source, folder, commands, maps):
    if shutil.which("strace") is None:
        return None
    copy_folder(source, folder, False)
    trace = os.path.join(tempfile.mkdtemp(), "calls")
    subprocess.run(["strace", "-f", "-c", "-o", trace] + commands["vantrel"], cwd=folder,
                   stdout=subprocess.DEVNULL, check=True)
    with open(trace) as f:
        total = [line for line in f if line.rstrip().endswith("total")]
    shutil.rmtree(os.path.dirname(trace))
    return int(total[-1].split()[3]) / maps


def clean_map_ratio(vantrel, folder, mib, runs):
    os.makedirs(folder, exist_ok=True)
    line = '{\r\n"classname" "light"\r\n"origin" "0 0 64"\r\n}\r\n'
    path = os.path.join(folder, "clean.map")
    with open(path, "w", newline="") as f:
        f.write(line * (mib * 1024 * 1024 // len(line)))
    times = {"vantrel": [], "cat": []}
    for _ in range(runs):
        times["vantrel"].append(seconds_of([vantrel, "-q", "clean.map"], folder))
        times["cat"].append(seconds_of(["sh", "-c", "cat clean.map > out.map"], folder))
        os.remove(os.path.join(folder, "out.map"))
    shutil.rmtree(folder)
    return times


def table(where, times):
    print("\n%s, medians of %d rounds:\n" % (where, len(times["vantrel"])))
    print("| command | seconds | vantrel / command |")
    print("|---|---|---|")
    for name in times:
        print("| %s | %.3f | %.2f |" % (name, statistics.median(times[name]),
                                       median_ratio(times, "vantrel", name)))


def main():
    parser = argparse.ArgumentParser(description="A folder of small maps (see the docstring).")
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--maps", type=int, default=1000)
    parser.add_argument("--dir", default="/dev/shm")
    parser.add_argument("--disk", metavar="DIR")
    parser.add_argument("--clean-mib", type=int, default=256)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    vantrel = os.path.abspath(args.vantrel)
    if not os.access(vantrel, os.X_OK):
        sys.exit("no program at %s: build it or give --vantrel" % vantrel)
    names = ["m%04d.map" % n for n in range(args.maps)]
    commands = contenders(vantrel, names)
    base = os.path.join(args.dir, "vantrelfolder")
    source, work = os.path.join(base, "maps"), os.path.join(base, "work")
    results = {}
    try:
        make_folder(source, args.maps)
        results["tmpfs"] = rounds(source, work, args.runs, commands, False)
        table("%d maps in %s" % (args.maps, work), results["tmpfs"])
        per_map = calls_per_map(source, work, commands, args.maps)
        if per_map is not None:
            print("\nsystem calls per map (strace -f -c of one run): %.1f" % per_map)
        if args.disk:
            disk = os.path.join(args.disk, "vantrelfolder-work")
            try:
                results["disk"] = rounds(source, disk, args.runs, commands, True)
                table("%d maps in %s" % (args.maps, disk), results["disk"])
            finally:
                shutil.rmtree(disk, ignore_errors=True)
        clean = clean_map_ratio(vantrel, os.path.join(base, "clean"), args.clean_mib, args.runs)
        print("\nclean %d MiB map: vantrel %.3f s, cat %.3f s, vantrel / cat %.2f" % (
            args.clean_mib, statistics.median(clean["vantrel"]), statistics.median(clean["cat"]),
            median_ratio(clean, "vantrel", "cat")))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if args.check:
        failed = False

        def verdict(text, value, limit):
            nonlocal failed
            if value is None:
                print("SKIP  %s: not measured" % text)
                return
            ok = value <= limit
            failed |= not ok
            print("%s  %s: %.2f" % ("PASS" if ok else "FAIL", text, value))

        print("\nTargets:\n")
        verdict("vantrel / sed -i.bak <= 1.0 on the tmpfs",
                median_ratio(results["tmpfs"], "vantrel", "sed -i.bak"), 1.0)
        verdict("vantrel / sed -i.bak <= 2.0 on the disk",
                median_ratio(results["disk"], "vantrel", "sed -i.bak")
                if "disk" in results else None, 2.0)
        verdict("system calls per map <= 30", per_map, 30)
        verdict("clean map: vantrel / cat <= 0.7", median_ratio(clean, "vantrel", "cat"), 0.7)
        sys.exit(3 if failed else 0)


if __name__ == "__main__":
    main()
