#!/usr/bin/env python3
"""Times Vantrel against the floor of its job and the tools a user would pick instead.

usage: bench/run.py [--vantrel PATH] [--runs N] [--dir DIR] [--sizes 16,64,256]
                    [--shapes short,long] [--ends crlf,lf] [--disk DIR]
                    [--keep-maps] [--big]

e.g. a quick run: bench/run.py --shapes long --ends lf --sizes 1,2 --runs 1

Makes maps with bench/make_map.py in DIR (a tmpfs, /dev/shm by default), for
each shape, line-end style and size:
  shape short  brush planes on lines of their own (about 80 to 100 bytes),
               about a third of all lines zero lines (lines holding "0")
  shape long   whole brushes on one line (six planes, about 540 to 590 bytes) in
               entity blocks of key-value lines, about a quarter zero lines
  ends crlf    CR LF line ends;  ends lf  bare LF line ends
Then runs, alternately and each from a fresh copy of the map (the copy is not
timed), in a folder of DIR:
  vantrel   vantrel e1m1.map
  floor     cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map
  dd floor  the same with dd bs=16k, which moves the bytes through user space
            (GNU cat copies inside the kernel and never reads the bytes)
  floor over map
            cat e1m1.map > e1m1.bak && cat e1m1.bak > e1m1.map: the second copy
            over the map, whose old pages are then freed in the run, as
            Vantrel's are when it replaces the map
  grep      cp e1m1.map e1m1.bak && grep -avF '"0"' e1m1.bak > e1m1.map
            (grep's status 1, no line written, counts as success)
  sed       sed -i.bak '/"0"/d' e1m1.map
  perl      perl -i.bak -ne 'print unless /"0"/' e1m1.map
and prints a Markdown table, a row per map: median wall-clock seconds, ratios,
Vantrel's seconds per MiB of map and per MiB added since the previous size of
the same shape and line ends (with its change from the previous step, in
percent), and Vantrel's peak resident memory (from GNU time, Debian's package
`time`). The maps are removed at the end unless --keep-maps is given; kept
maps are used again by later runs.

--disk DIR times, in a folder made under DIR on a real disk, each map's
  vantrel     vantrel e1m1.map
  floor       as above
  floor+sync  the floor, then sync e1m1.bak out.map (fsync of both files)
alternately, each from a fresh copy of the map written out to the disk first,
and, in runs of their own, Vantrel under strace (Debian's package `strace`;
-f -qq -T -e trace=fsync,fdatasync,syncfs, with --seccomp-bpf when strace
takes it) to sum the seconds spent in those sync calls. It prints a second
table: Vantrel's median seconds, the median of those in its sync calls, the
difference, the floor, the floor with sync, and Vantrel's median seconds under
strace (to show strace's own cost).

--big also measures Vantrel's peak memory on a 1 GiB map and on a 256 MiB map
of one line (shape short, CR LF).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAT_FLOOR = "cat e1m1.map > e1m1.bak && cat e1m1.bak > out.map"
CONTENDERS = {
    "vantrel": None,  # filled in from --vantrel
    "floor": ["sh", "-c", CAT_FLOOR],
    # The same two copies through user space: GNU cat copies inside the kernel
    # (copy_file_range) and never reads the bytes, as any filter must.
    "dd floor": ["sh", "-c", "dd if=e1m1.map of=e1m1.bak bs=16k status=none && "
                 "dd if=e1m1.bak of=out.map bs=16k status=none"],
    # The floor's two copies, the second over the map itself, as Vantrel's
    # job is: the map's old pages are freed within the timed run.
    "floor over map": ["sh", "-c", "cat e1m1.map > e1m1.bak && cat e1m1.bak > e1m1.map"],
    "grep": ["sh", "-c", "cp e1m1.map e1m1.bak && grep -avF '\"0\"' e1m1.bak > e1m1.map"],
    "sed": ["sed", "-i.bak", '/"0"/d', "e1m1.map"],
    "perl": ["perl", "-i.bak", "-ne", 'print unless /"0"/', "e1m1.map"],
}
DISK_CONTENDERS = {
    "vantrel": None,
    "floor": CONTENDERS["floor"],
    "floor+sync": ["sh", "-c", CAT_FLOOR + " && sync e1m1.bak out.map"],
}
# Highest exit status that still means success: grep exits 1 when it writes no line.
FINE_STATUS = {"grep": 1, "vantrel @": 1}
SHAPES = ("short", "long")
ENDS = {"crlf": "CR LF", "lf": "LF"}
SYNC_CALLS = "fsync,fdatasync,syncfs"
STRACE_SECONDS = re.compile(r"<(\d+\.\d+)>\s*$")


def make_map(size_mib, path, shape="short", lf=False, one_line=False):
    """Writes the map once; a half-written one never takes the final name."""
    if os.path.exists(path):
        return
    args = [sys.executable, os.path.join(HERE, "make_map.py"), "%g" % size_mib, path + ".part",
            "--shape", shape]
    subprocess.run(args + (["--lf"] if lf else []) + (["--one-line"] if one_line else []),
                   check=True)
    os.replace(path + ".part", path)


def timed(name, command, folder, report):
    """Wall-clock seconds and peak resident KiB of one run.

    GNU time reports the peak: a child forked from this Python process would
    count Python's own pages as its peak.
    """
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                              cwd=folder, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
    if done.returncode < 0 or done.returncode > FINE_STATUS.get(name, 0):
        sys.exit("%s failed with status %d in %s" % (name, done.returncode, folder))
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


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


def measure(source, folder, runs, report):
    times = {name: [] for name in CONTENDERS}
    memory = {name: 0 for name in CONTENDERS}
    for _ in range(runs):
        for name, command in CONTENDERS.items():
            fresh(source, folder)
            seconds, kib = timed(name, command, folder, report)
            times[name].append(seconds)
            memory[name] = max(memory[name], kib)
    return {name: statistics.median(t) for name, t in times.items()}, memory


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
            times[name].append(timed(name, contender, folder, report)[0])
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
    median = {name: statistics.median(t) for name, t in times.items()}
    return median, statistics.median(in_syncs), statistics.median(traced)


def filesystem_of(path):
    """Type and source of the file system holding path, from /proc/self/mountinfo."""
    path, best = os.path.realpath(path), ("", "?", "?")
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                point = fields[4].replace("\\040", " ")
                rest = fields[fields.index("-") + 1:]
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best[0]):
                    best = (point, rest[0], rest[1])
    except (OSError, ValueError, IndexError):
        pass
    return best[1], best[2]


def added_cost(series, size_mib, seconds):
    """Seconds per MiB added since the previous map of the series, and how far
    that differs from the step before, in percent."""
    cell = "-"
    if series["previous"] is not None and size_mib != series["previous"][0]:
        added = (seconds - series["previous"][1]) / (size_mib - series["previous"][0])
        cell = "%.5f" % added
        step = series["step"]
        if step is not None:
            if step > 0:
                cell += " (%+.0f %% on the previous step)" % ((added - step) / step * 100)
            else:
                cell += " (previous step not above 0)"
        series["step"] = added
    series["previous"] = (size_mib, seconds)
    return cell


def names(text, known, option):
    chosen = [n.strip() for n in text.split(",") if n.strip()]
    unknown = [n for n in chosen if n not in known]
    if unknown or not chosen:
        sys.exit("%s takes a comma-separated list of %s" % (option, ", ".join(known)))
    return chosen


def main():
    parser = argparse.ArgumentParser(
        description="Times Vantrel against its floor, grep, sed and perl (see the docstring).")
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default="/dev/shm", help="tmpfs for the maps and the main runs")
    parser.add_argument("--sizes", default="16,64,256", help="map sizes in MiB")
    parser.add_argument("--shapes", default=",".join(SHAPES), help="short, long or both")
    parser.add_argument("--ends", default=",".join(ENDS), help="crlf, lf or both")
    parser.add_argument("--disk", metavar="DIR", help="also time syncs in a folder on a disk")
    parser.add_argument("--keep-maps", action="store_true", help="keep the maps for later runs")
    parser.add_argument("--big", action="store_true")
    args = parser.parse_args()
    if args.runs < 1:
        sys.exit("--runs takes a number from 1")
    try:
        sizes = [float(s) for s in args.sizes.split(",")]
    except ValueError:
        sys.exit("--sizes takes a comma-separated list of MiB")
    shapes = names(args.shapes, SHAPES, "--shapes")
    ends = names(args.ends, list(ENDS), "--ends")
    CONTENDERS["vantrel"] = DISK_CONTENDERS["vantrel"] = [os.path.abspath(args.vantrel),
                                                          "e1m1.map"]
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
        kind, device = filesystem_of(disk_work)
        if kind in ("tmpfs", "ramfs"):
            print("warning: %s is on %s, not on a disk" % (args.disk, kind), file=sys.stderr)
    try:
        disk_rows = run_all(args, sizes, shapes, ends, base, work, report, disk_work, strace)
        if disk_work:
            print("\nIn %s (%s on %s), syncs summed by %s:\n" % (
                disk_work, kind, device, " ".join(strace[:-1] + ["FILE"])))
            print("| map | vantrel s | of which in syncs s | vantrel without syncs s | floor s"
                  " | floor + sync s | vantrel under strace s |")
            print("|---|---|---|---|---|---|---|")
            for row in disk_rows:
                print(row)
        if args.big:
            for label, size, one_line in (("1 GiB map", 1024, False),
                                          ("256 MiB single line", 256, True)):
                source = os.path.join(base, "big%d%s" % (size, "line" if one_line else ""))
                make_map(size, source, one_line=one_line)
                fresh(source, work)
                seconds, kib = timed("vantrel", CONTENDERS["vantrel"], work, report)
                print("\n%s: vantrel %.3f s, peak resident %d KiB" % (label, seconds, kib))
                os.remove(source)
            # Response files are read within a bound: memory and time stay
            # bounded whatever they hold (both runs end with Can't open).
            words = os.path.join(work, "words")
            with open(words, "wb") as f:
                f.write(b"e1m1.map " * (100 * 1024 * 1024 // 9))
            for label, word in (("100 MiB response file", "@words"), ("@/dev/zero", "@/dev/zero")):
                seconds, kib = timed("vantrel @", [CONTENDERS["vantrel"][0], word], work, report)
                print("\n%s: vantrel %.3f s, peak resident %d KiB" % (label, seconds, kib))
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


def run_all(args, sizes, shapes, ends, base, work, report, disk_work, strace):
    """Prints the main table as it goes; returns the rows of the disk table."""
    print("| shape | line ends | map | vantrel s | floor s | dd floor s | floor over map s"
          " | grep s | sed s | perl s | vantrel / floor | vantrel / dd floor"
          " | vantrel / floor over map | grep / vantrel | sed / vantrel"
          " | perl / vantrel | vantrel s per MiB | vantrel s per added MiB"
          " | vantrel peak KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
          flush=True)
    disk_rows = []
    for shape in shapes:
        for end in ends:
            series = {"previous": None, "step": None}
            for size in sizes:
                source = os.path.join(base, "map-%s-%s-%g" % (shape, end, size))
                make_map(size, source, shape, lf=end == "lf")
                mib = os.path.getsize(source) / 1048576.0
                median, memory = measure(source, work, args.runs, report)
                v = median["vantrel"]
                over = median["floor over map"]
                print("| %s | %s | %g MiB | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f"
                      " | %.2f | %.2f | %.2f | %.2f | %.2f | %.5f | %s | %d |" % (
                          shape, ENDS[end], size, v, median["floor"], median["dd floor"], over,
                          median["grep"], median["sed"], median["perl"], v / median["floor"],
                          v / median["dd floor"], v / over, median["grep"] / v, median["sed"] / v,
                          median["perl"] / v, v / mib, added_cost(series, mib, v),
                          memory["vantrel"]), flush=True)
                if disk_work:
                    disk, in_syncs, traced = measure_disk(source, disk_work, args.runs,
                                                          report, strace)
                    disk_rows.append("| %s %s %g MiB | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |" % (
                        shape, ENDS[end], size, disk["vantrel"], in_syncs,
                        disk["vantrel"] - in_syncs, disk["floor"], disk["floor+sync"], traced))
                if not args.keep_maps:
                    os.remove(source)
    return disk_rows


if __name__ == "__main__":
    main()
