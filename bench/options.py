#!/usr/bin/env python3
"""Times Vantrel's options and its filter against its plain run, sed and grep,
and measures the memory of each.

usage: bench/options.py [--vantrel PATH] [--runs N] [--dir DIR] [--size MIB]
                        [--maps short,short-lf,long,long-lf,one,one-clean]
                        [--big] [--keep-maps] [--check]

e.g. a quick run: bench/options.py --size 16 --runs 1
     the targets:  bench/options.py --big --check

Makes maps of SIZE MiB (256 by default) with bench/make_map.py in DIR (a
tmpfs, /dev/shm by default):
  short      brush planes on lines of their own, a third of the lines zero
             lines (as bench/run.py makes them), CR LF line ends
  short-lf   the same lines with bare LF line ends
  long       whole brushes on one line (540 to 590 bytes), a quarter of the
             lines zero lines, CR LF
  long-lf    the same with bare LF
  one        a single line, the marker near its end, CR LF
  one-clean  a single line without the marker: cleaning leaves it as it is
Then runs, in a folder of DIR, in rounds (N rounds, --runs, 5 by default;
each round runs every command once on each map, the maps one after the
other), each run on a fresh copy of the map that is not timed:
  default           vantrel -q e1m1.map
  --keep light      vantrel -q --keep light e1m1.map
  --list            vantrel --list e1m1.map > list.txt
  --keep-line-ends  vantrel -q --keep-line-ends e1m1.map
  --check           vantrel -q --check e1m1.map
  filter            vantrel - < e1m1.map > out.map
  sed               sed '/"0"/d' e1m1.map > out.map
  filter in a pipe  cat e1m1.map | vantrel - | cat > out.map
  grep in a pipe    cat e1m1.map | grep -vF '"0"' | cat > out.map
(grep's status 1, no line written, counts as success; --check's 1, a map
that would change, too.) A command whose first run on a map takes more than
10 s (grep in a pipe holds a single line by growing its buffer) runs once on
that map.

It prints Markdown tables, a row per map:
  seconds   the median wall-clock seconds of each command
  ratios    each the median of the ratios within each round, whose runs are
            next to each other in time: each option / the default run, the
            filter / the default run, the filter in a pipe / grep in the
            same pipe, each with its target in the heading; then the
            default run / sed
  memory    the peak resident KiB of each of Vantrel's commands (the most
            of any run, from GNU time, Debian's package `time`), and the
            map's longest line in KiB
--big also measures the peak memory of each command on a map file on maps of
a single line of 1 GiB, with and without the marker.

--check then prints PASS or FAIL for each target, with the worst figure and
the map it came from, and ends with status 3 if one failed:
  --keep light, --list, --keep-line-ends, the filter <= 1.2 x the default run
  the filter in a pipe <= 1.05 x grep in the pipe on CR LF maps, <= 1.25 on LF
  peak memory <= 8 MiB on every map file in every mode but the filter, and
  the filter's <= the map's longest line + 8 MiB
The maps are removed at the end unless --keep-maps is given.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, HERE)
from timing import timed, ratio, load_average  # noqa: E402
MAPS = {
    "short": ["--shape", "short"],
    "short-lf": ["--shape", "short", "--lf"],
    "long": ["--shape", "long"],
    "long-lf": ["--shape", "long", "--lf"],
    "one": ["--one-line"],
    "one-clean": ["--one-line", "--clean"],
}
LF_MAPS = ("short-lf", "long-lf")
OPTIONS = ("--keep light", "--list", "--keep-line-ends")
# Of the commands on a map file, those that are Vantrel's; the filter reads
# standard input.
ON_MAP_FILE = ("default",) + OPTIONS + ("--check",)
FINE_STATUS = {"grep in a pipe": 1, "--check": 1, "--list": 1}
ONCE_OVER = 10.0  # seconds
SPEED = 1.2
PIPE_CRLF = 1.05
PIPE_LF = 1.25
PEAK_KIB = 8192


def commands(vantrel):
    v = vantrel
    return {
        "default": [v, "-q", "e1m1.map"],
        "--keep light": [v, "-q", "--keep", "light", "e1m1.map"],
        "--list": ["sh", "-c", '"$0" --list e1m1.map > list.txt', v],
        "--keep-line-ends": [v, "-q", "--keep-line-ends", "e1m1.map"],
        "--check": [v, "-q", "--check", "e1m1.map"],
        "filter": ["sh", "-c", '"$0" - < e1m1.map > out.map', v],
        "sed": ["sh", "-c", "sed '/\"0\"/d' e1m1.map > out.map"],
        "filter in a pipe": ["sh", "-c", 'cat e1m1.map | "$0" - | cat > out.map', v],
        "grep in a pipe": ["sh", "-c", "cat e1m1.map | grep -vF '\"0\"' | cat > out.map"],
    }


def make_map(size_mib, path, shape):
    """Writes the map once; a half-written one never takes the final name."""
    if os.path.exists(path):
        return
    subprocess.run([sys.executable, os.path.join(HERE, "make_map.py"), "%g" % size_mib,
                    path + ".part"] + MAPS[shape], check=True)
    os.replace(path + ".part", path)


def longest_line(path):
    """The most bytes of any line of the file, its line end counted."""
    longest = start = at = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            i = block.find(b"\n")
            while i >= 0:
                longest = max(longest, at + i + 1 - start)
                start = at + i + 1
                i = block.find(b"\n", i + 1)
            at += len(block)
    return max(longest, at - start)


def fresh(source, folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    shutil.copyfile(source, os.path.join(folder, "e1m1.map"))


def measure(sources, folder, runs, report, contenders):
    """Every command on every map in rounds: seconds run by run, peak KiB."""
    times = {key: {name: [] for name in contenders} for key in sources}
    memory = {key: {name: 0 for name in contenders} for key in sources}
    for round_ in range(runs):
        for key, source in sources.items():
            for name, command in contenders.items():
                if round_ > 0 and times[key][name][0] > ONCE_OVER:
                    continue
                fresh(source, folder)
                seconds, kib = timed(name, command, folder, report, FINE_STATUS.get(name, 0))
                times[key][name].append(seconds)
                memory[key][name] = max(memory[key][name], kib)
        print("round %d of %d done" % (round_ + 1, runs), file=sys.stderr, flush=True)
    return times, memory


def main():
    parser = argparse.ArgumentParser(description="Times Vantrel's options and filter.")
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default="/dev/shm", help="tmpfs for the maps and the runs")
    parser.add_argument("--size", type=float, default=256, help="MiB")
    parser.add_argument("--maps", default=",".join(MAPS))
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--keep-maps", action="store_true")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    chosen = [m.strip() for m in args.maps.split(",") if m.strip()]
    if not chosen or any(m not in MAPS for m in chosen) or args.runs < 1:
        sys.exit("--maps takes a comma-separated list of %s; --runs a number from 1"
                 % ", ".join(MAPS))
    vantrel = os.path.abspath(args.vantrel)
    if not os.access(vantrel, os.X_OK):
        sys.exit("no program at %s: build it or give --vantrel" % vantrel)
    contenders = commands(vantrel)
    base = os.path.join(args.dir, "vantrelbench-options")
    work = os.path.join(base, "work")
    report = os.path.join(base, "peak")
    os.makedirs(work, exist_ok=True)
    sources = {m: os.path.join(base, "map-%s-%g" % (m, args.size)) for m in chosen}
    made = list(sources.values())
    try:
        for key, path in sources.items():
            make_map(args.size, path, key)
        longest = {key: longest_line(path) for key, path in sources.items()}
        before = load_average()
        times, memory = measure(sources, work, args.runs, report, contenders)
        after = load_average()
        big = {}
        if args.big:
            for key in ("one", "one-clean"):
                path = os.path.join(base, "map-%s-1024" % key)
                made.append(path)
                make_map(1024, path, key)
                on_file = {name: contenders[name] for name in ON_MAP_FILE}
                _, peaks = measure({key: path}, work, 1, report, on_file)
                big[key + " 1 GiB"] = peaks[key]
                os.remove(path)
        rows = report_tables(args, chosen, times, memory, longest, big, before, after)
        failed = check(rows, big) if args.check else False
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if not args.keep_maps:
            for path in made:
                if os.path.exists(path):
                    os.remove(path)
            shutil.rmtree(base, ignore_errors=True)
    sys.exit(3 if failed else 0)


def report_tables(args, chosen, times, memory, longest, big, before, after):
    rows = []
    for key in chosen:
        t = times[key]
        row = {"map": "%s %g MiB" % (key, args.size), "key": key, "longest": longest[key]}
        row.update((name, statistics.median(s)) for name, s in t.items())
        for name in OPTIONS + ("filter",):
            row[name + " / default"] = ratio(t[name], t["default"])
        row["pipe"] = ratio(t["filter in a pipe"], t["grep in a pipe"])
        row["sed / default"] = ratio(t["sed"], t["default"])
        row["memory"] = memory[key]
        rows.append(row)
    names = list(times[chosen[0]])
    print("In %s, medians of %d runs (a command over %g s on its first run, once);"
          " load average %s before, %s after.\n" % (args.dir, args.runs, ONCE_OVER, before,
                                                    after))
    print("Seconds:\n")
    print("| map | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for row in rows:
        print("| %s | " % row["map"] + " | ".join("%.3f" % row[n] for n in names) + " |")
    print("\nRatios (medians of the ratios round by round):\n")
    print("| map | " + " | ".join("%s / default (<= %g)" % (n, SPEED) for n in OPTIONS)
          + " | filter / default (<= %g) | filter in a pipe / grep in a pipe"
          " (<= %g CR LF, %g LF) | sed / default |" % (SPEED, PIPE_CRLF, PIPE_LF))
    print("|---" * 7 + "|")
    for row in rows:
        print("| %s | " % row["map"]
              + " | ".join("%.2f" % row[n + " / default"] for n in OPTIONS + ("filter",))
              + " | %.2f | %.2f |" % (row["pipe"], row["sed / default"]))
    print("\nPeak memory, KiB (<= %d on a map file; the filter <= the longest line + %d):\n"
          % (PEAK_KIB, PEAK_KIB))
    vantrels = ON_MAP_FILE + ("filter",)
    print("| map | longest line KiB | " + " | ".join(vantrels) + " |")
    print("|---" * (len(vantrels) + 2) + "|")
    for row in rows:
        print("| %s | %d | " % (row["map"], row["longest"] // 1024)
              + " | ".join("%d" % row["memory"][n] for n in vantrels) + " |")
    for name, peaks in big.items():
        print("| %s (map file) | %d | " % (name, 1 << 20)
              + " | ".join("%d" % peaks[n] if n in peaks else "-" for n in vantrels) + " |")
    return rows


def check(rows, big):
    """Prints PASS or FAIL for each target; returns whether one failed."""
    failed = False

    def verdict(text, figures, limit):
        """figures: (value, where) pairs, each at most limit."""
        nonlocal failed
        value, where = max(figures)
        ok = value <= limit
        failed |= not ok
        print("%s  %s: worst %s (%s)" % ("PASS" if ok else "FAIL", text, "%.2f" % value
                                         if isinstance(value, float) else value, where))

    print("\nTargets:\n")
    for name in OPTIONS + ("filter",):
        verdict("%s / default <= %g" % (name, SPEED),
                [(row[name + " / default"], row["map"]) for row in rows], SPEED)
    crlf = [(row["pipe"], row["map"]) for row in rows if row["key"] not in LF_MAPS]
    lf = [(row["pipe"], row["map"]) for row in rows if row["key"] in LF_MAPS]
    if crlf:
        verdict("filter in a pipe / grep in a pipe <= %g on CR LF maps" % PIPE_CRLF, crlf,
                PIPE_CRLF)
    if lf:
        verdict("filter in a pipe / grep in a pipe <= %g on LF maps" % PIPE_LF, lf, PIPE_LF)
    on_file = [(row["memory"][n], "%s, %s" % (row["map"], n)) for row in rows
               for n in ON_MAP_FILE]
    on_file += [(peaks[n], "%s, %s" % (name, n)) for name, peaks in big.items() for n in peaks]
    verdict("peak KiB <= %d on a map file, every mode" % PEAK_KIB, on_file, PEAK_KIB)
    beyond = [(row["memory"]["filter"] - row["longest"] // 1024, row["map"]) for row in rows]
    verdict("the filter's peak KiB beyond its longest line <= %d" % PEAK_KIB, beyond, PEAK_KIB)
    if not big:
        print("SKIP  peak KiB on maps of one line of 1 GiB: needs --big")
    return failed


if __name__ == "__main__":
    main()
