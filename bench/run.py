#!/usr/bin/env python3
"""Times Vantrel against the floors of its job and the tools a user would pick instead.

usage: bench/run.py [--vantrel PATH] [--runs N] [--dir DIR] [--sizes 16,64,256]
                    [--shapes short,long] [--ends crlf,lf] [--disk DIR]
                    [--keep-maps] [--big] [--check]

e.g. a quick run: bench/run.py --sizes 1,2 --runs 1
     the targets:  bench/run.py --big --disk /var/tmp/vantrelbench --check

Makes maps with bench/make_map.py in DIR (a tmpfs, /dev/shm by default), for
each shape, line-end style and size:
  shape short  brush planes on lines of their own (about 80 to 100 bytes),
               about a third of all lines zero lines (lines holding "0")
  shape long   whole brushes on one line (six planes, about 540 to 590 bytes) in
               entity blocks of key-value lines, about a quarter zero lines
  ends crlf    CR LF line ends
  ends lf      bare LF line ends: the same lines as the CR LF map of that size,
               so a byte a line smaller, and cleaned into the same map
Then runs, in a folder of DIR, in rounds (each round runs every command once on
the CR LF and then the LF map of one shape and size; N rounds, --runs, 7 by
default, for the largest size, and N times the square root of how many times
smaller for the others, so 28 for 16 MiB and 14 for 64 MiB), each run from a
fresh copy of the map that is not timed:
  vantrel   vantrel e1m1.map
  one-copy floor
            cat e1m1.map > out.map: one read and one write of the map, the
            physical job once the backup is a hard link of the map
  dd one-copy floor
            dd if=e1m1.map of=out.map bs=64k: the same through user space in
            64 KiB blocks (GNU cat copies inside the kernel, copy_file_range,
            and never reads the bytes, as any filter must)
  two-copy floor
            cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map: the job when the
            backup is a copy of the map
  dd two-copy floor
            the same with dd bs=16k, through user space
  two-copy floor over map
            cat e1m1.map > e1m1.bak && cat e1m1.bak > e1m1.map: the second copy
            over the map, whose old pages are then freed in the run, as they
            are when Vantrel replaces a map whose backup is a copy
  grep      cp e1m1.map e1m1.bak && grep -avF '"0"' e1m1.bak > e1m1.map
            (grep's status 1, no line written, counts as success)
  sed       sed -i.bak '/"0"/d' e1m1.map
  perl      perl -i.bak -ne 'print unless /"0"/' e1m1.map
  vantrel, hard-linked map
            vantrel e1m1.map on the map with a second name (other.map, made
            outside the timing): its backup is a copy, and the map is
            rewritten in place with a journal; judged against the two-copy
            floor
It prints, once all maps are done (a line on standard error after each), two
Markdown tables with a row per map:
  seconds   the median wall-clock seconds of each command, Vantrel's spread
            ((slowest - fastest) / median, in percent: a wide one says the
            machine was noisy) and Vantrel's peak resident memory (the most of
            any run, from GNU time, Debian's package `time`)
  ratios    first the ratios the targets name, each with its target in the
            heading: vantrel / one-copy floor, sed / vantrel, perl / vantrel,
            grep / vantrel, vantrel on the LF map / vantrel on the CR LF map of
            the same lines (on the LF row), Vantrel's seconds per MiB added
            since the previous size of the same shape and line ends (with its
            change from the previous step, in percent) and its peak memory;
            then vantrel / each other floor, Vantrel's seconds per MiB, and
            the one-copy floor's seconds per added MiB with its change (cat
            does the same work for each MiB, so a change there is the
            machine's speed moving between the runs of two sizes).
            Every ratio is the median of the ratios within each round, whose
            runs are next to each other in time, so it holds when the
            machine's speed drifts; it may differ a little from the ratio of
            the medians in the first table.
The maps are removed at the end unless --keep-maps is given; kept maps are used
again by later runs. A heading above each table gives the file system and the
load average (of the last minute) before and after its runs.

--disk DIR times, in a folder made under DIR on a real disk, once all runs in
the tmpfs are done (so that the disk's write-back and discards do not fall into
them), each map's
  vantrel                  vantrel e1m1.map
  one-copy floor           as above
  one-copy floor + fsync   the one-copy floor, then sync out.map (an fsync)
  two-copy floor           as above
  two-copy floor + fsync   the two-copy floor, then sync e1m1.bak out.map
alternately, each from a fresh copy of the map written out to the disk first
(as a map saved long ago), and, in runs of their own, Vantrel under strace
(Debian's package `strace`; -f -qq -T -e trace=fsync,fdatasync,syncfs, with
--seccomp-bpf when strace takes it) to sum the seconds spent in those sync
calls. It prints a third table: Vantrel's median seconds, the median of those
in its sync calls, the difference, each floor's median seconds, vantrel /
(one-copy floor + fsync) (the target), Vantrel without its syncs / the
one-copy floor, vantrel / (two-copy floor + fsync), Vantrel's median seconds
under strace (to show strace's own cost) and Vantrel's spread.

--big also measures Vantrel's peak memory on a 1 GiB map and on a 256 MiB map
of one line (shape short, CR LF), and its memory and time on a 100 MiB
response file and on @/dev/zero.

--check then prints, for each target, PASS or FAIL with the worst figure and
the map it came from (SKIP where the run did not measure it: the disk target
needs --disk, the memory of the big maps --big, the steadiness of the cost per
added MiB three sizes or more; below it, the one-copy floor's worst change
of its own), and ends with status 3 if a target failed.
The targets (each ratio on the maps of 64 and 256 MiB of every shape and line
ends measured, or on all maps when the run has neither size, as its line then
says):
  vantrel / one-copy floor <= 1.3 (in DIR, /dev/shm by default)
  sed / vantrel >= 2.5, perl / vantrel >= 2.5, grep / vantrel >= 2
  vantrel LF / vantrel CR LF <= 1.1
  cost per added MiB within 10 % of the previous step's, at every step
  (16 -> 64 -> 256 MiB)
  peak memory <= 4 MiB, on every map (and the big maps with --big)
  on the disk, vantrel / (one-copy floor + fsync) <= 1.5
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, HERE)
from timing import timed, ratio, spread, filesystem_of, load_average  # noqa: E402
ONE_COPY = "cat e1m1.map > out.map"
TWO_COPIES = "cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map"
CONTENDERS = {
    "vantrel": None,  # filled in from --vantrel
    # One read and one write of the map: the job once the backup is a link.
    "one-copy floor": ["sh", "-c", ONE_COPY],
    # The same through user space: GNU cat copies inside the kernel
    # (copy_file_range) and never reads the bytes, as any filter must.
    "dd one-copy floor": ["sh", "-c", "dd if=e1m1.map of=out.map bs=64k status=none"],
    "two-copy floor": ["sh", "-c", TWO_COPIES],
    "dd two-copy floor": ["sh", "-c", "dd if=e1m1.map of=e1m1.bak bs=16k status=none && "
                          "dd if=e1m1.bak of=out.map bs=16k status=none"],
    # The two copies, the second over the map itself, as Vantrel's job is when
    # its backup is a copy: the map's old pages are freed within the timed run.
    "two-copy floor over map": ["sh", "-c", "cat e1m1.map > e1m1.bak && cat e1m1.bak > e1m1.map"],
    "grep": ["sh", "-c", "cp e1m1.map e1m1.bak && grep -avF '\"0\"' e1m1.bak > e1m1.map"],
    "sed": ["sed", "-i.bak", '/"0"/d', "e1m1.map"],
    "perl": ["perl", "-i.bak", "-ne", 'print unless /"0"/', "e1m1.map"],
    # The map with a second name: its backup is a copy, and the map is
    # rewritten in place with a journal.
    "vantrel, hard-linked map": None,
}
HARD_LINKED = "vantrel, hard-linked map"
DISK_CONTENDERS = {
    "vantrel": None,
    "one-copy floor": CONTENDERS["one-copy floor"],
    "one-copy floor + fsync": ["sh", "-c", ONE_COPY + " && sync out.map"],
    "two-copy floor": CONTENDERS["two-copy floor"],
    "two-copy floor + fsync": ["sh", "-c", TWO_COPIES + " && sync e1m1.bak out.map"],
}
# Highest exit status that still means success: grep exits 1 when it writes no line.
FINE_STATUS = {"grep": 1, "vantrel @": 1}
SHAPES = ("short", "long")
ENDS = {"crlf": "CR LF", "lf": "LF"}
SYNC_CALLS = "fsync,fdatasync,syncfs"
STRACE_SECONDS = re.compile(r"<(\d+\.\d+)>\s*$")
# The map sizes the targets name; the cost per added MiB is checked over all sizes.
TARGET_SIZES = (64, 256)
PEAK_KIB = 4096


def make_map(size_mib, path, shape="short", lf=False, one_line=False):
    """Writes the map once; a half-written one never takes the final name."""
    if os.path.exists(path):
        return
    args = [sys.executable, os.path.join(HERE, "make_map.py"), "%g" % size_mib, path + ".part",
            "--shape", shape]
    subprocess.run(args + (["--lf"] if lf else []) + (["--one-line"] if one_line else []),
                   check=True)
    os.replace(path + ".part", path)


def fresh(source, folder, durable=False):
    """Puts a new copy of the map alone in folder; on a disk, writes it out first,
    so that no write-back of the copy falls into the timed run."""
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    target = os.path.join(folder, "e1m1.map")
    shutil.copyfile(source, target)
    if durable:
        for path, flags in ((target, os.O_RDONLY), (folder, os.O_RDONLY | os.O_DIRECTORY)):
            fd = os.open(path, flags)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)


def measure(sources, folder, runs, report):
    """Runs every contender on every map (one per line-end style) in rounds;
    returns, for each map, each contender's seconds run by run and its peak."""
    times = {key: {name: [] for name in CONTENDERS} for key in sources}
    memory = {key: {name: 0 for name in CONTENDERS} for key in sources}
    for _ in range(runs):
        for key, source in sources.items():
            for name, command in CONTENDERS.items():
                fresh(source, folder)
                if name == HARD_LINKED:
                    os.link(os.path.join(folder, "e1m1.map"), os.path.join(folder, "other.map"))
                seconds, kib = timed(name, command, folder, report, FINE_STATUS.get(name, 0))
                times[key][name].append(seconds)
                memory[key][name] = max(memory[key][name], kib)
    return times, memory


def strace_command(trace_file):
    """strace summing nothing but the sync calls, with the seccomp filter when it has one."""
    command = ["strace", "-f", "-qq", "-T", "-e", "trace=" + SYNC_CALLS, "-o", trace_file]
    with open(os.devnull, "wb") as null:
        probe = subprocess.run(["strace", "--seccomp-bpf"] + command[1:] + ["true"],
                               stdout=null, stderr=subprocess.PIPE)
    if probe.returncode == 0 and not probe.stderr.strip():
        command.insert(1, "--seccomp-bpf")
    return command


def seconds_in_syncs(trace_file):
    """Sum of the <seconds> strace -T gave the traced calls (a call interrupted by
    another thread's line ends on its `resumed` line, which alone holds the time)."""
    total = 0.0
    with open(trace_file) as f:
        for line in f:
            found = STRACE_SECONDS.search(line)
            if found:
                total += float(found.group(1))
    return total


def measure_disk(source, folder, runs, report, strace):
    times = {name: [] for name in DISK_CONTENDERS}
    traced, in_syncs = [], []
    trace_file = report + ".strace"
    command = strace + [CONTENDERS["vantrel"][0], "e1m1.map"]
    for _ in range(runs):
        for name, contender in DISK_CONTENDERS.items():
            fresh(source, folder, durable=True)
            times[name].append(timed(name, contender, folder, report, FINE_STATUS.get(name, 0))[0])
        # A run of its own: strace slows every system call it stops, so this
        # run's wall-clock time is not Vantrel's.
        fresh(source, folder, durable=True)
        with open(os.devnull, "wb") as null:
            start = time.perf_counter()
            done = subprocess.run(command, cwd=folder, stdout=null, stderr=null)
            traced.append(time.perf_counter() - start)
        if done.returncode != 0:
            sys.exit("vantrel under strace failed with status %d" % done.returncode)
        in_syncs.append(seconds_in_syncs(trace_file))
    os.remove(trace_file)
    return times, statistics.median(in_syncs), statistics.median(traced)


def runs_at(size, sizes, runs):
    """Runs of the maps of one size: N at the largest, more for smaller maps,
    N times the square root of how many times smaller they are (rounded down:
    28 at 16 MiB and 14 at 64 MiB when the largest is 256 MiB and N is 7).
    A small map's run is short, so the machine's noise weighs more in it,
    and the cost per added MiB rests on the difference of two medians: four
    times the runs halve the error of a median."""
    return runs * max(1, int(math.sqrt(max(sizes) / size)))


def added_cost(series, size_mib, seconds):
    """Seconds per MiB added since the previous map of the series, and how far
    that differs from the step before, in percent (None for the first step)."""
    added = change = None
    if series["previous"] is not None and size_mib != series["previous"][0]:
        added = (seconds - series["previous"][1]) / (size_mib - series["previous"][0])
        step = series["step"]
        if step is not None and step > 0:
            change = (added - step) / step * 100
        series["step"] = added
    series["previous"] = (size_mib, seconds)
    return added, change


def added_cell(row, key="added", change="change"):
    if row[key] is None:
        return "-"
    if row[change] is not None:
        return "%.5f (%+.0f %%)" % (row[key], row[change])
    return "%.5f" % row[key]


def names(text, known, option):
    chosen = [n.strip() for n in text.split(",") if n.strip()]
    unknown = [n for n in chosen if n not in known]
    if unknown or not chosen:
        sys.exit("%s takes a comma-separated list of %s" % (option, ", ".join(known)))
    return chosen


def label(row):
    return "%s %s %g MiB" % (row["shape"], ENDS[row["end"]], row["size"])


def main():
    parser = argparse.ArgumentParser(
        description="Times Vantrel against its floors, grep, sed and perl (see the docstring).")
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default="/dev/shm", help="tmpfs for the maps and the main runs")
    parser.add_argument("--sizes", default="16,64,256", help="map sizes in MiB")
    parser.add_argument("--shapes", default=",".join(SHAPES), help="short, long or both")
    parser.add_argument("--ends", default=",".join(ENDS), help="crlf, lf or both")
    parser.add_argument("--disk", metavar="DIR", help="also time syncs in a folder on a disk")
    parser.add_argument("--keep-maps", action="store_true", help="keep the maps for later runs")
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--check", action="store_true",
                        help="print PASS or FAIL for each target; status 3 if one failed")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("--runs takes a number from 1")
    try:
        sizes = [float(s) for s in args.sizes.split(",")]
    except ValueError:
        sys.exit("--sizes takes a comma-separated list of MiB")
    shapes = names(args.shapes, SHAPES, "--shapes")
    chosen_ends = names(args.ends, list(ENDS), "--ends")
    ends = [end for end in ENDS if end in chosen_ends]  # CR LF first: LF / CR LF needs it
    CONTENDERS["vantrel"] = DISK_CONTENDERS["vantrel"] = [os.path.abspath(args.vantrel),
                                                          "e1m1.map"]
    CONTENDERS[HARD_LINKED] = CONTENDERS["vantrel"]
    if not os.access(CONTENDERS["vantrel"][0], os.X_OK):
        sys.exit("no program at %s: build it or give --vantrel" % CONTENDERS["vantrel"][0])
    base = os.path.join(args.dir, "vantrelbench")
    work = os.path.join(base, "work")
    report = os.path.join(base, "peak")
    os.makedirs(work, exist_ok=True)
    disk_work = made_disk = strace = None
    if args.disk:
        if shutil.which("strace") is None:
            sys.exit("--disk needs strace (Debian's package strace)")
        strace = strace_command(report + ".strace")
        made_disk = not os.path.isdir(args.disk)
        disk_work = os.path.join(args.disk, "vantrelbench-work")
        os.makedirs(disk_work, exist_ok=True)
        disk_kind, disk_device = filesystem_of(disk_work)
        if disk_kind in ("tmpfs", "ramfs"):
            print("warning: %s is on %s, not on a disk" % (args.disk, disk_kind), file=sys.stderr)
    big = []
    try:
        rows, disk_rows, loads = run_all(args, sizes, shapes, ends, base, work, report,
                                         disk_work, strace)
        kind, device = filesystem_of(work)
        print_tables(rows, "%s (%s on %s)" % (work, kind, device), loads[0], loads[1])
        if disk_work:
            print("\nIn %s (%s on %s), medians of %d runs; load average %s before, %s after;"
                  " syncs summed by %s:\n" % (disk_work, disk_kind, disk_device, args.runs,
                                               loads[1], loads[2],
                                               " ".join(strace[:-1] + ["FILE"])))
            print("| map | vantrel s | of which in syncs s | vantrel without syncs s"
                  " | one-copy floor s | one-copy floor + fsync s | two-copy floor s"
                  " | two-copy floor + fsync s | vantrel / (one-copy floor + fsync) (<= 1.5)"
                  " | vantrel without syncs / one-copy floor"
                  " | vantrel / (two-copy floor + fsync) | vantrel under strace s"
                  " | vantrel spread % |")
            print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
            for row in disk_rows:
                print("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f"
                      " | %.3f | %.0f |" % (
                          label(row), row["vantrel"], row["in syncs"], row["without syncs"],
                          row["one-copy floor"], row["one-copy floor + fsync"],
                          row["two-copy floor"], row["two-copy floor + fsync"],
                          row["/ one-copy + fsync"], row["without syncs / one-copy"],
                          row["/ two-copy + fsync"], row["traced"], row["spread"]))
        if args.big:
            for name, size, one_line in (("1 GiB map", 1024, False),
                                         ("256 MiB single line", 256, True)):
                source = os.path.join(base, "big%d%s" % (size, "line" if one_line else ""))
                make_map(size, source, one_line=one_line)
                fresh(source, work)
                seconds, kib = timed("vantrel", CONTENDERS["vantrel"], work, report)
                print("\n%s: vantrel %.3f s, peak resident %d KiB" % (name, seconds, kib))
                big.append((name, kib))
                os.remove(source)
            # Response files are read within a bound: memory and time stay
            # bounded whatever they hold (both runs end with Can't open).
            words = os.path.join(work, "words")
            with open(words, "wb") as f:
                f.write(b"e1m1.map " * (100 * 1024 * 1024 // 9))
            for name, word in (("100 MiB response file", "@words"), ("@/dev/zero", "@/dev/zero")):
                seconds, kib = timed("vantrel @", [CONTENDERS["vantrel"][0], word], work, report,
                                     FINE_STATUS["vantrel @"])
                print("\n%s: vantrel %.3f s, peak resident %d KiB" % (name, seconds, kib))
            os.remove(words)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for leftover in (report, report + ".strace"):
            if os.path.exists(leftover):
                os.remove(leftover)
        if not args.keep_maps:
            shutil.rmtree(base, ignore_errors=True)
        if disk_work:
            shutil.rmtree(disk_work, ignore_errors=True)
            if made_disk:
                try:
                    os.rmdir(args.disk)
                except OSError:
                    pass
    if args.check:
        failed = check(args, rows, disk_rows, big)
        sys.exit(3 if failed else 0)


def run_all(args, sizes, shapes, ends, base, work, report, disk_work, strace):
    """Measures every map in DIR, then on the disk, saying on standard error
    when each is done; returns the rows of the main tables and of the disk
    table, and the load average before, between and after."""
    rows, disk_rows, made, loads = [], [], [], [load_average()]
    series = {(shape, end, name): {"previous": None, "step": None}
              for shape in shapes for end in ends for name in ("vantrel", "one-copy floor")}
    for shape in shapes:
        for size in sizes:
            sources = {}
            for end in ends:
                sources[end] = os.path.join(base, "map-%s-%s-%g" % (shape, end, size))
                make_map(size, sources[end], shape, lf=end == "lf")
            runs = runs_at(size, sizes, args.runs)
            times, memory = measure(sources, work, runs, report)
            for end in ends:
                t = times[end]
                mib = os.path.getsize(sources[end]) / 1048576.0
                row = {"shape": shape, "end": end, "size": size, "mib": mib, "runs": runs,
                       "peak": memory[end]["vantrel"], "spread": spread(t["vantrel"])}
                row.update((name, statistics.median(s)) for name, s in t.items())
                for name in CONTENDERS:
                    if name in ("grep", "sed", "perl"):
                        row[name + " / vantrel"] = ratio(t[name], t["vantrel"])
                    elif name not in ("vantrel", HARD_LINKED):
                        row["vantrel / " + name] = ratio(t["vantrel"], t[name])
                row["copy path / two-copy floor"] = ratio(t[HARD_LINKED], t["two-copy floor"])
                row["lf / crlf"] = None
                if end == "lf" and "crlf" in times:
                    row["lf / crlf"] = statistics.median(
                        lf / crlf for lf, crlf in zip(t["vantrel"], times["crlf"]["vantrel"]))
                row["added"], row["change"] = added_cost(series[(shape, end, "vantrel")], mib,
                                                         row["vantrel"])
                row["floor added"], row["floor change"] = added_cost(
                    series[(shape, end, "one-copy floor")], mib, row["one-copy floor"])
                rows.append(row)
                print("%s: vantrel %.3f s, one-copy floor %.3f s, sed %.3f s (%d runs)" % (
                    label(row), row["vantrel"], row["one-copy floor"], row["sed"], runs),
                    file=sys.stderr, flush=True)
            made.append((shape, size, sources))
    loads.append(load_average())
    # The disk's runs come last, so that its write-back and discards do not
    # fall into the runs in DIR.
    for shape, size, sources in made if disk_work else ():
        for end in ends:
            t, in_syncs, traced = measure_disk(sources[end], disk_work, args.runs, report, strace)
            row = {"shape": shape, "end": end, "size": size,
                   "in syncs": in_syncs, "traced": traced, "spread": spread(t["vantrel"])}
            row.update((name, statistics.median(s)) for name, s in t.items())
            row["without syncs"] = row["vantrel"] - in_syncs
            row["/ one-copy + fsync"] = ratio(t["vantrel"], t["one-copy floor + fsync"])
            row["/ two-copy + fsync"] = ratio(t["vantrel"], t["two-copy floor + fsync"])
            row["without syncs / one-copy"] = row["without syncs"] / row["one-copy floor"]
            disk_rows.append(row)
            print("%s on the disk: vantrel %.3f s, in syncs %.3f s (%d runs)" % (
                label(row), row["vantrel"], in_syncs, args.runs), file=sys.stderr, flush=True)
    loads.append(load_average())
    if not args.keep_maps:
        for _, _, sources in made:
            for source in sources.values():
                os.remove(source)
    return rows, disk_rows, loads


def print_tables(rows, where, load_before, load_after):
    counts = sorted({(row["size"], row["runs"]) for row in rows}, reverse=True)
    print("In %s, medians of %s; load average %s before, %s after.\n" % (
        where, ", ".join("%d runs of the %g MiB maps" % (n, size) for size, n in counts),
        load_before, load_after))
    print("Seconds:\n")
    timed_names = [name for name in CONTENDERS]
    print("| map | " + " | ".join(name + " s" for name in timed_names)
          + " | vantrel spread % | vantrel peak KiB |")
    print("|---" * (len(timed_names) + 3) + "|")
    for row in rows:
        print("| %s | " % label(row) + " | ".join("%.3f" % row[name] for name in timed_names)
              + " | %.0f | %d |" % (row["spread"], row["peak"]))
    print("\nRatios (medians of the ratios run by run), the targets first:\n")
    floors = [name for name in CONTENDERS
              if name not in ("vantrel", "one-copy floor", "grep", "sed", "perl", HARD_LINKED)]
    print("| map | vantrel / one-copy floor (<= 1.3) | sed / vantrel (>= 2.5)"
          " | perl / vantrel (>= 2.5) | grep / vantrel (>= 2) | vantrel LF / CR LF (<= 1.1)"
          " | vantrel s per added MiB (change within 10 %%) | vantrel peak KiB (<= %d)"
          " | vantrel on a hard-linked map / two-copy floor (<= 1.25) | "
          % PEAK_KIB + " | ".join("vantrel / " + name for name in floors)
          + " | vantrel s per MiB | one-copy floor s per added MiB (change) |")
    print("|---" * (len(floors) + 11) + "|")
    for row in rows:
        lf = "-" if row["lf / crlf"] is None else "%.2f" % row["lf / crlf"]
        print("| %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %d | %.2f | " % (
            label(row), row["vantrel / one-copy floor"], row["sed / vantrel"],
            row["perl / vantrel"], row["grep / vantrel"], lf, added_cell(row), row["peak"],
            row["copy path / two-copy floor"])
            + " | ".join("%.2f" % row["vantrel / " + name] for name in floors)
            + " | %.5f | %s |" % (row["vantrel"] / row["mib"],
                                 added_cell(row, "floor added", "floor change")))


def check(args, rows, disk_rows, big):
    """Prints PASS, FAIL or SKIP for each target; returns whether one failed."""
    failed = False

    def targeted(table):
        chosen = [row for row in table if row["size"] in TARGET_SIZES]
        if chosen or not table:
            return chosen, ""
        return table, " (on %s MiB only, not the sizes the targets name)" % ", ".join(
            "%g" % s for s in sorted({row["size"] for row in table}))

    def verdict(text, table, value, limit, most, shown=lambda row, v: "%.3f" % v, note="",
                why="not measured"):
        """The worst of value(row) over the rows against limit (most: at most),
        printed as shown(row, value)."""
        nonlocal failed
        table = [row for row in table if value(row) is not None]
        if not table:
            print("SKIP  %s: %s" % (text, why))
            return
        worst = (max if most else min)(table, key=value)
        ok = value(worst) <= limit if most else value(worst) >= limit
        failed |= not ok
        print("%s  %s: worst %s (%s)%s" % ("PASS" if ok else "FAIL", text,
                                           shown(worst, value(worst)),
                                           worst.get("where") or label(worst), note))

    print("\nTargets, in %s%s:\n" % (args.dir, ", the last in %s" % args.disk if args.disk else ""))
    main_rows, note = targeted(rows)
    for text, key, limit, most in (
            ("vantrel / one-copy floor <= 1.3", "vantrel / one-copy floor", 1.3, True),
            ("sed / vantrel >= 2.5", "sed / vantrel", 2.5, False),
            ("perl / vantrel >= 2.5", "perl / vantrel", 2.5, False),
            ("grep / vantrel >= 2", "grep / vantrel", 2.0, False)):
        verdict(text, main_rows, lambda row, key=key: row[key], limit, most, note=note)
    verdict("vantrel on a hard-linked map (a copy and a journal) / two-copy floor <= 1.25",
            main_rows, lambda row: row["copy path / two-copy floor"], 1.25, True, note=note)
    verdict("vantrel LF / CR LF of the same lines <= 1.1", main_rows,
            lambda row: row["lf / crlf"], 1.1, True, note=note,
            why="needs both line ends (--ends crlf,lf)")
    verdict("cost per added MiB within 10 % of the previous step's", rows,
            lambda row: None if row["change"] is None else abs(row["change"]), 10.0, True,
            shown=lambda row, v: "%+.0f %%" % row["change"],
            why="needs three sizes or more (e.g. --sizes 16,64,256)")
    steps = [row for row in rows if row["floor change"] is not None]
    if steps:
        # cat's job grows in proportion to the map: where its own step moves
        # as far, the machine's speed moved between the sizes' runs.
        worst = max(steps, key=lambda row: abs(row["floor change"]))
        print("      (the one-copy floor's own, in the same rounds: worst %+.0f %% (%s))" % (
            worst["floor change"], label(worst)))
    memory = rows + [{"peak": kib, "where": name} for name, kib in big]
    verdict("peak memory <= %d KiB on every map%s" % (
        PEAK_KIB, ", the 1 GiB map and the 256 MiB single line" if big else ""),
        memory, lambda row: row["peak"], PEAK_KIB, True, shown=lambda row, v: "%d KiB" % v)
    if not big:
        print("SKIP  peak memory <= %d KiB on a 1 GiB map and a 256 MiB single line:"
              " needs --big" % PEAK_KIB)
    chosen, note = targeted(disk_rows)
    verdict("on the disk, vantrel / (one-copy floor + fsync) <= 1.5", chosen,
            lambda row: row["/ one-copy + fsync"], 1.5, True, note=note,
            why="needs --disk DIR")
    return failed


if __name__ == "__main__":
    main()
