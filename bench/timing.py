"""What the benchmarks share: one timed run, the ratios and spread of the
rounds, and where and under what load they ran."""

import os
import statistics
import subprocess
import sys
import time


def timed(name, command, folder, report, fine=0):
    """Wall-clock seconds and peak resident KiB of one run; a status above
    `fine` ends the benchmark.

    GNU time reports the peak: a child forked from this Python process would
    count Python's own pages as its peak.
    """
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                              cwd=folder, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
    if done.returncode < 0 or done.returncode > fine:
        sys.exit("%s failed with status %d in %s" % (name, done.returncode, folder))
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


def ratio(a, b):
    """Median of the ratios run by run (the runs of a round are next to each other)."""
    return statistics.median(x / y for x, y in zip(a, b))


def spread(seconds):
    """(slowest - fastest) / median, in percent."""
    return (max(seconds) - min(seconds)) / statistics.median(seconds) * 100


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


def load_average():
    try:
        return "%.2f" % os.getloadavg()[0]
    except OSError:
        return "?"
