#!/usr/bin/env python3
"""Times Vantrel on folders of small maps, against sed, perl and the floor of its job.

usage: bench/folder.py [--vantrel PATH] [--maps 1000,10000] [--runs N] [--dir DIR]
                       [--disk DIR] [--loops] [--loop-dir DIR] [--lf] [--seed S]
                       [--clean-mib N] [--check]

e.g. a quick run: bench/folder.py --maps 200 --runs 2
     the targets:  bench/folder.py --disk /var/tmp/vantrelbench --loops --check

Makes, in a scratch folder of DIR (a tmpfs, /dev/shm by default), a folder of
maps for each count of --maps (1,000 and 10,000 by default) with
bench/make_folder.py: maps of about 10 KB like those Worldcraft saves, 1 to
20 % of the lines of each map zero lines (lines holding "0"), one map in ten
clean; CR LF line ends, or LF with --lf (Vantrel writes CR LF, so that it
rewrites every LF map, the clean ones too); --seed picks the maps. For each
count it also makes the folder with older backups: the same maps, cleaned
once before by the tool whose backups they stand for (Vantrel's NAME.bak, or
the NAME.map.bak of sed and perl), then each given its first text back (the
zero fields back, as the editor writes them on the next save), so that every
map that changes has its backup beside it already.

Then it times, in rounds (each round every command once on each folder, in an
order that turns round by round; --runs rounds, 3 by default, at the largest
count, and N times the square root of how many times smaller at the others,
so 9 at 1,000 maps beside 10,000), each run from a fresh copy of the folder
made outside the timing (on a disk, written out to it by `sync -f` first):
  vantrel          vantrel -q m00000.map m00001.map ...: one run for all the
                   maps, which it cleans in groups (the program of --vantrel,
                   copied into the scratch folder at the start)
  floor            bench/floor.c (compiled with the system's compiler, $CC or
                   cc, into a scratch folder): the least a safe cleaner does
                   per map: open, read to the end (a clean map ends there),
                   the cleaned text written to a new file, the map linked to
                   its backup's name, NAME.bak; once a group of up to 500 maps
                   is so far, one syncfs, then each new file renamed over its
                   map, then one fsync of the folder: 9 calls a map
  sed -i.bak       sed -i.bak '/"0"/d' m00000.map ... (NAME.map.bak; no sync)
  sed -i.bak + sync
                   the same, then sync -f . (one syncfs)
  perl -i.bak      perl -i.bak -ne 'print unless /"0"/' m00000.map ...
each without and with older backups, in the places:
  tmpfs            a folder of DIR
  disk             with --disk DIR, a folder made under DIR on a disk
  ext4, xfs, btrfs with --loops (as root, with losetup and mkfs.ext4, mkfs.xfs,
                   mkfs.btrfs): each a file system of its own on a loop image
                   made in --loop-dir (/var/tmp by default, a disk), mounted
                   on a scratch folder, unmounted and removed at the end
The first round checks each command's work: every map's bytes as cleaned
(Vantrel writes CR LF line ends), its backup's bytes the map's first ones.

Then, in each place, it counts the system calls of one run over a folder of
1,000 maps (the first 1,000 of every count's; all of them where --maps is
smaller) with no older backup, by strace -f -c (Debian's package strace):
Vantrel's, the floor's, and Vantrel's over the clean maps alone. It prints the
calls of the whole run over the maps that change (those that hold a zero
line), in all and call by call.

It prints, for each place, a Markdown table of the median seconds and of the
ratios, each ratio the median of the ratios within each round, whose runs are
next to each other in time, with the load average (of the last minute) before
and after the place's runs. --clean-mib N also times a clean map of N MiB
(nothing in it holds "0", so the run only reads it) against
cat m.map > out.map, in DIR.

--check then prints each figure with PASS or FAIL and ends with status 3 if
one failed:
  vantrel / floor <= 1.25 on tmpfs, ext4 and xfs, <= 1.3 on btrfs
  vantrel / sed -i.bak <= 1.0 on tmpfs, <= 1.1 on ext4 and xfs, <= 1.5 on btrfs
  (both at every count, with no older backup)
  vantrel with older backups / vantrel without <= 1.15, everywhere
  system calls per changed map <= 20, with no older backup, in a folder of
  1,000 maps on ext4 (--disk on ext4, or --loops)
  with --clean-mib, vantrel on the clean map / cat <= 0.7
The disk of --disk is judged by the targets of its file system's type.
"""
import argparse
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, HERE)
import make_folder  # noqa: E402
from timing import ratio, spread, filesystem_of, load_average  # noqa: E402

SED = ["sed", "-i.bak", '/"0"/d']
PERL = ["perl", "-i.bak", "-ne", 'print unless /"0"/']
# The backups each command makes and meets: NAME.bak, or NAME.map.bak.
STYLE = {"vantrel": "vantrel", "floor": "vantrel", "sed -i.bak": "sed",
         "sed -i.bak + sync": "sed", "perl -i.bak": "sed"}
COMMANDS = list(STYLE)
CONDITIONS = ("no older backup", "older backups")
LOOP_KINDS = ("ext4", "xfs", "btrfs")
LOOP_MIB = 3072
STRACE_MAPS = 1000
# place kind -> (vantrel / floor, vantrel / sed -i.bak)
TARGETS = {"tmpfs": (1.25, 1.0), "ext4": (1.25, 1.1), "xfs": (1.25, 1.1), "btrfs": (1.3, 1.5)}
OLDER_LIMIT = 1.15
CALLS_LIMIT = 20
CLEAN_LIMIT = 0.7


class Stop(Exception):
    """A signal ended the run: the scratch folders and mounts still go."""


def stop(signum, frame):
    raise Stop("signal %d" % signum)


def say(text):
    print(text, file=sys.stderr, flush=True)


def run(command, folder, what):
    """Wall-clock seconds of one run, which must succeed and write no error."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        done = subprocess.run(command, cwd=folder, stdout=null, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    if done.returncode != 0 or done.stderr:
        sys.exit("%s failed with status %d in %s: %s" % (
            what, done.returncode, folder, done.stderr.decode(errors="replace")[:500]))
    return seconds


def fresh(source, folder, durable):
    """folder as a new copy of source; on a disk, written out to it."""
    subprocess.run(["rm", "-rf", folder], check=True)
    subprocess.run(["cp", "-a", source, folder], check=True)
    if durable:
        subprocess.run(["sync", "-f", folder], check=True)


def cleaned(text, crlf):
    """The map's bytes once its zero lines are out; Vantrel writes CR LF line
    ends, so that it rewrites an LF map that holds no zero line too."""
    lines = text.splitlines(keepends=True)
    kept = [line for line in lines if b'"0"' not in line]
    if crlf:
        kept = [line.rstrip(b"\r\n") + b"\r\n" for line in kept]
    return b"".join(kept)


def backup_name(name, style):
    return name[:-4] + ".bak" if style == "vantrel" else name + ".bak"


def check_work(command, source, folder, names):
    """Each map cleaned and its backup its first bytes, or the benchmark ends."""
    style = STYLE[command]
    for name in names:
        with open(os.path.join(source, name), "rb") as f:
            text = f.read()
        want = cleaned(text, command == "vantrel")
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        backup = os.path.join(folder, backup_name(name, style))
        if got != want:
            sys.exit("%s left %s not as cleaned in %s" % (command, name, folder))
        if want != text or style == "sed":
            with open(backup, "rb") as f:
                if f.read() != text:
                    sys.exit("%s left the backup of %s not its original in %s" % (
                        command, name, folder))


def commands_for(vantrel, floor, names):
    return {
        "vantrel": [vantrel, "-q"] + names,
        "floor": [floor] + names,
        "sed -i.bak": SED + names,
        "sed -i.bak + sync": ["sh", "-c", '"$@" && sync -f .', "sh"] + SED + names,
        "perl -i.bak": PERL + names,
    }


def make_sources(base, count, args, vantrel):
    """The folder of maps, and the same maps with each tool's older backups."""
    maps = os.path.join(base, "maps-%d" % count)
    names = make_folder.write_folder(maps, count, args.seed, args.lf)
    sources = {"no older backup": {"vantrel": maps, "sed": maps}, "older backups": {}}
    for style, command in (("vantrel", [vantrel, "-q"]), ("sed", SED)):
        older = os.path.join(base, "older-%s-%d" % (style, count))
        fresh(maps, older, False)
        run(command + names, older, "the first cleaning, " + command[0])
        for name in names:
            with open(os.path.join(maps, name), "rb") as f:
                text = f.read()
            with open(os.path.join(older, name), "wb") as f:
                f.write(text)
        sources["older backups"][style] = older
    return names, sources


def rounds_at(count, counts, runs):
    """N rounds at the largest count, N times the square root of how many times
    smaller at the others: their runs are shorter, and noisier."""
    return runs * max(1, int(math.sqrt(max(counts) / count)))


def measure(place, count, names, sources, commands, rounds):
    """Seconds of each command in each condition, round by round."""
    pairs = [(condition, command) for condition in CONDITIONS for command in COMMANDS]
    times = {pair: [] for pair in pairs}
    for turn in range(rounds):
        shift = turn % len(pairs)
        for condition, command in pairs[shift:] + pairs[:shift]:
            source = sources[condition][STYLE[command]]
            fresh(source, place["work"], place["durable"])
            seconds = run(commands[command], place["work"], command)
            if turn == 0:
                check_work(command, source, place["work"], names)
            times[(condition, command)].append(seconds)
    subprocess.run(["rm", "-rf", place["work"]], check=True)
    return times


def summary(times):
    rows = []
    for condition in CONDITIONS:
        t = {command: times[(condition, command)] for command in COMMANDS}
        row = {"condition": condition, "rounds": len(t["vantrel"]),
               "spread": spread(t["vantrel"])}
        row.update((command, statistics.median(s)) for command, s in t.items())
        for command in COMMANDS[1:]:
            row["vantrel / " + command] = ratio(t["vantrel"], t[command])
        if condition == "older backups":
            for command in COMMANDS:
                row["older / none " + command] = ratio(
                    t[command], times[("no older backup", command)])
        rows.append(row)
    return rows


def strace_counts(command, folder):
    """Calls (and failed calls) by name, from strace -f -c of one run."""
    out = tempfile.NamedTemporaryFile(prefix="vantrelfolder-strace-", delete=False)
    out.close()
    try:
        with open(os.devnull, "wb") as null:
            subprocess.run(["strace", "-f", "-c", "-o", out.name] + command, cwd=folder,
                           stdout=null, stderr=null, check=True)
        calls = {}
        with open(out.name) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == "total":
                    continue
                errors = int(fields[4]) if len(fields) == 6 else 0
                calls[fields[-1]] = (int(fields[3]), errors)
        return calls
    finally:
        os.remove(out.name)


def count_calls(place, count, names, source, commands):
    """Calls of one run of Vantrel and of the floor, and of Vantrel over the clean maps."""
    clean = [n for n in names if not has_zero(os.path.join(source, n))]
    result = {"maps": count, "changed": count - len(clean), "clean maps": len(clean)}
    for key, command in (("vantrel", commands["vantrel"]), ("floor", commands["floor"]),
                         ("vantrel, clean maps", [commands["vantrel"][0], "-q"] + clean)):
        fresh(source, place["work"], place["durable"])
        result[key] = strace_counts(command, place["work"])
    subprocess.run(["rm", "-rf", place["work"]], check=True)
    return result


def has_zero(path):
    with open(path, "rb") as f:
        return b'"0"' in f.read()


def compile_floor(scratch):
    floor = os.path.join(scratch, "floor")
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-Wall", "-Wextra", "-o", floor,
                    os.path.join(HERE, "floor.c")], check=True)
    return floor


def loop_place(kind, loop_dir, scratch, mounted):
    """A file system of kind on a loop image, mounted on a scratch folder."""
    image = os.path.join(loop_dir, "vantrelfolder-%s-%d.img" % (kind, os.getpid()))
    point = os.path.join(scratch, "mnt-" + kind)
    os.makedirs(point)
    mounted.append((point, image))
    with open(image, "wb") as f:
        f.truncate(LOOP_MIB * 1024 * 1024)
    # ext4's tables made whole at once: no thread writes them during the runs.
    options = {"ext4": ["-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"], "xfs": ["-f"],
               "btrfs": ["-f"]}[kind]
    subprocess.run(["mkfs." + kind, "-q"] + options + [image], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["mount", "-o", "loop", image, point], check=True)
    return {"name": kind, "kind": kind, "work": os.path.join(point, "work"), "durable": True,
            "where": "%s on a loop image in %s" % (kind, loop_dir)}


def unmount_all(mounted):
    for point, image in reversed(mounted):
        if os.path.ismount(point):
            subprocess.run(["umount", point])
        if os.path.exists(image):
            os.remove(image)


def loops_missing():
    if os.geteuid() != 0:
        return "not root"
    for tool in ("losetup", "mount", "mkfs.ext4", "mkfs.xfs", "mkfs.btrfs"):
        if shutil.which(tool) is None:
            return "no " + tool
    return None


def clean_map_ratio(vantrel, folder, mib, runs):
    """Vantrel on a clean map of mib MiB, which it only reads, against cat."""
    os.makedirs(folder)
    block = '{\r\n"classname" "light"\r\n"origin" "0 0 64"\r\n}\r\n'
    with open(os.path.join(folder, "clean.map"), "w", newline="") as f:
        f.write(block * (mib * 1024 * 1024 // len(block)))
    times = {"vantrel": [], "cat": []}
    for _ in range(runs):
        times["vantrel"].append(run([vantrel, "-q", "clean.map"], folder, "vantrel"))
        times["cat"].append(run(["sh", "-c", "cat clean.map > out.map"], folder, "cat"))
        os.remove(os.path.join(folder, "out.map"))
    shutil.rmtree(folder)
    return times


def print_place(place, results, loads):
    kind, device = filesystem_of(os.path.dirname(place["work"]))
    print("\n### %s (%s on %s)\n" % (place["where"], kind, device))
    print("Load average %s before, %s after. Medians of the rounds, in seconds; every ratio"
          " the median of the ratios within each round.\n" % loads)
    print("| maps | backups | rounds | vantrel | floor | sed -i.bak | sed -i.bak + sync"
          " | perl -i.bak | vantrel / floor | vantrel / sed -i.bak"
          " | vantrel / (sed -i.bak + sync) | vantrel / perl -i.bak | vantrel spread %"
          " | with older / without: vantrel | floor | sed -i.bak | perl -i.bak |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for count, rows in results:
        for row in rows:
            older = ["%.2f" % row["older / none " + c] if "older / none " + c in row else ""
                     for c in ("vantrel", "floor", "sed -i.bak", "perl -i.bak")]
            print("| %d | %s | %d | %s | %.2f | %.2f | %.2f | %.2f | %.0f | %s |" % (
                count, row["condition"], row["rounds"],
                " | ".join("%.3f" % row[c] for c in COMMANDS),
                row["vantrel / floor"], row["vantrel / sed -i.bak"],
                row["vantrel / sed -i.bak + sync"], row["vantrel / perl -i.bak"],
                row["spread"], " | ".join(older)))


def print_calls(calls_by_place):
    if not calls_by_place:
        return
    print("\n### System calls per changed map (strace -f -c of one run, no older backup)\n")
    first = calls_by_place[0][1]
    print("%d maps, of which %d change; each figure is the calls of the whole run (its"
          " start and the clean maps' calls too) over the maps that change.\n" % (
              first["maps"], first["changed"]))
    heads = []
    for name, c in calls_by_place:
        heads += ["%s vantrel" % name, "%s floor" % name]
    print("| call | " + " | ".join(heads) + " |")
    print("|---|" + "---|" * len(heads))
    names = set()
    for _, c in calls_by_place:
        names |= set(c["vantrel"]) | set(c["floor"])

    def per_map(c, key, name):
        calls, errors = c[key].get(name, (0, 0))
        return calls / c["changed"], errors / c["changed"]

    rows = []
    for name in names:
        cells = []
        for _, c in calls_by_place:
            for key in ("vantrel", "floor"):
                cells.append(per_map(c, key, name))
        if max(calls for calls, _ in cells) >= 0.005:
            rows.append((name, cells))
    rows.sort(key=lambda row: -max(calls for calls, _ in row[1]))
    for name, cells in rows:
        print("| %s | %s |" % (name, " | ".join(
            ("%.2f (%.2f failed)" % cell if cell[1] else "%.2f" % cell[0]) if cell[0] else ""
            for cell in cells)))
    totals = []
    for _, c in calls_by_place:
        for key in ("vantrel", "floor"):
            totals.append("**%.1f**" % (calls_total(c[key]) / c["changed"]))
    print("| **total** | " + " | ".join(totals) + " |")
    print()
    for name, c in calls_by_place:
        print("%s: a clean map alone (vantrel over the %d clean maps): %.1f calls a map" % (
            name, c["clean maps"], calls_total(c["vantrel, clean maps"]) / c["clean maps"]))


def calls_total(calls):
    return sum(n for n, _ in calls.values())


def check(measured, calls_by_place, clean):
    """Prints each figure with PASS or FAIL; True where one failed."""
    failed = False

    def verdict(text, value, limit):
        nonlocal failed
        ok = value <= limit
        failed |= not ok
        print("%s  %s: %.2f (<= %g)" % ("PASS" if ok else "FAIL", text, value, limit))

    print("\n### Targets\n")
    for place, results in measured:
        limits = TARGETS.get(place["kind"])
        for count, rows in results:
            none, older = rows
            where = "%s, %d maps" % (place["name"], count)
            if limits:
                verdict("vantrel / floor, %s" % where, none["vantrel / floor"], limits[0])
                verdict("vantrel / sed -i.bak, %s" % where, none["vantrel / sed -i.bak"],
                        limits[1])
            else:
                print("      no target on %s (%s): vantrel / floor %.2f, vantrel / sed -i.bak"
                      " %.2f" % (place["kind"], where, none["vantrel / floor"],
                                 none["vantrel / sed -i.bak"]))
            verdict("vantrel with older backups / without, %s" % where,
                    older["older / none vantrel"], OLDER_LIMIT)
    judged = False
    for name, c in calls_by_place:
        if c["kind"] == "ext4" and c["maps"] == STRACE_MAPS:
            judged = True
            verdict("system calls per changed map, %d maps on ext4 (%s)" % (c["maps"], name),
                    calls_total(c["vantrel"]) / c["changed"], CALLS_LIMIT)
    if not judged:
        print("SKIP  system calls per changed map on ext4: needs --disk on ext4 or --loops,"
              " and --maps reaching 1000")
    if clean is not None:
        verdict("clean map: vantrel / cat", ratio(clean["vantrel"], clean["cat"]), CLEAN_LIMIT)
    return failed


def main():
    parser = argparse.ArgumentParser(
        description="Times Vantrel on folders of small maps (see the docstring).")
    parser.add_argument("--vantrel", default=os.path.join(HERE, "..", "build", "vantrel"))
    parser.add_argument("--maps", default="1000,10000", help="counts of maps, comma-separated")
    parser.add_argument("--runs", type=int, default=3, help="rounds at the largest count")
    parser.add_argument("--dir", default="/dev/shm", help="tmpfs for the maps and its runs")
    parser.add_argument("--disk", metavar="DIR", help="also in a folder of a disk")
    parser.add_argument("--loops", action="store_true",
                        help="also on loop images of ext4, xfs and btrfs (root)")
    parser.add_argument("--loop-dir", default="/var/tmp", help="where the loop images go")
    parser.add_argument("--lf", action="store_true", help="maps with LF line ends")
    parser.add_argument("--seed", type=int, default=1997)
    parser.add_argument("--clean-mib", type=int, default=0,
                        help="also time a clean map of this many MiB against cat")
    parser.add_argument("--check", action="store_true",
                        help="print PASS or FAIL for each target; status 3 if one failed")
    args = parser.parse_args()
    try:
        counts = sorted({int(n) for n in args.maps.split(",") if n.strip()})
    except ValueError:
        counts = []
    if not counts or counts[0] < 1 or args.runs < 1:
        sys.exit("--maps takes counts of maps, comma-separated, and --runs a number from 1")
    vantrel = os.path.abspath(args.vantrel)
    if not os.access(vantrel, os.X_OK):
        sys.exit("no program at %s: build it or give --vantrel" % vantrel)
    if shutil.which("strace") is None:
        sys.exit("the count of system calls needs strace (Debian's package strace)")
    if args.loops and loops_missing():
        sys.exit("--loops: %s" % loops_missing())
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    scratch = tempfile.mkdtemp(prefix="vantrelfolder-", dir=args.dir)
    disk_base = made_disk = None
    mounted = []
    try:
        floor = compile_floor(scratch)
        # The program run is a copy made now: a build meanwhile changes no round.
        print("Vantrel: %s (%d bytes, copied at the start); %d processors; %s UTC" % (
            vantrel, os.path.getsize(vantrel), os.cpu_count(),
            time.strftime("%Y-%m-%d %H:%M", time.gmtime())), flush=True)
        vantrel = shutil.copy2(vantrel, os.path.join(scratch, "vantrel"))
        places = [{"name": "tmpfs", "kind": filesystem_of(scratch)[0],
                   "work": os.path.join(scratch, "work"), "durable": False,
                   "where": "tmpfs, in %s" % args.dir}]
        if args.disk:
            made_disk = not os.path.isdir(args.disk)
            os.makedirs(args.disk, exist_ok=True)
            disk_base = tempfile.mkdtemp(prefix="vantrelfolder-", dir=args.disk)
            kind = filesystem_of(disk_base)[0]
            if kind in ("tmpfs", "ramfs"):
                say("warning: %s is on %s, not on a disk" % (args.disk, kind))
            places.append({"name": "disk " + kind, "kind": kind,
                           "work": os.path.join(disk_base, "work"), "durable": True,
                           "where": "a disk, in %s" % args.disk})
        if args.loops:
            for kind in LOOP_KINDS:
                places.append(loop_place(kind, args.loop_dir, scratch, mounted))
        sources = {}
        for count in counts:
            say("making %d maps and their older backups" % count)
            sources[count] = make_sources(scratch, count, args, vantrel)
        # The calls are counted on a folder of 1,000 maps (the first 1,000 of
        # every count's), or of the largest count where that is smaller.
        traced = min(STRACE_MAPS, counts[-1])
        if traced in sources:
            traced_names = sources[traced][0]
            traced_maps = sources[traced][1][CONDITIONS[0]]["vantrel"]
        else:
            traced_maps = os.path.join(scratch, "maps-%d" % traced)
            traced_names = make_folder.write_folder(traced_maps, traced, args.seed, args.lf)
        measured, calls_by_place = [], []
        for place in places:
            loads = [load_average()]
            results = []
            for count in counts:
                names, folders = sources[count]
                commands = commands_for(vantrel, floor, names)
                rounds = rounds_at(count, counts, args.runs)
                start = time.perf_counter()
                times = measure(place, count, names, folders, commands, rounds)
                results.append((count, summary(times)))
                say("%s, %d maps: %d rounds in %.0f s" % (place["name"], count, rounds,
                                                          time.perf_counter() - start))
            calls = count_calls(place, traced, traced_names, traced_maps,
                                commands_for(vantrel, floor, traced_names))
            calls["kind"] = place["kind"]
            calls_by_place.append((place["name"], calls))
            loads.append(load_average())
            measured.append((place, results))
            print_place(place, results, tuple(loads))
        print_calls(calls_by_place)
        clean = None
        if args.clean_mib:
            clean = clean_map_ratio(vantrel, os.path.join(scratch, "clean"), args.clean_mib,
                                    args.runs)
            print("\nclean %d MiB map: vantrel %.3f s, cat %.3f s, vantrel / cat %.2f" % (
                args.clean_mib, statistics.median(clean["vantrel"]),
                statistics.median(clean["cat"]), ratio(clean["vantrel"], clean["cat"])))
    except Stop as why:
        sys.exit("stopped by %s" % why)
    finally:
        unmount_all(mounted)
        subprocess.run(["rm", "-rf", "--one-file-system", scratch])
        if disk_base:
            subprocess.run(["rm", "-rf", disk_base])
            if made_disk:
                try:
                    os.rmdir(args.disk)
                except OSError:
                    pass
    if args.check:
        sys.exit(3 if check(measured, calls_by_place, clean) else 0)


if __name__ == "__main__":
    main()
