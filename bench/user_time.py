#!/usr/bin/env python3
"""Times the user and system CPU of Vantrel builds on the same maps.

usage: user_time.py MAP[,MAP...] VANTREL [VANTREL...] [--runs N] [--dir DIR]

Each round runs every build once on a fresh copy of each map, the builds
taking turns, in DIR (a tmpfs, by default /dev/shm); it prints, per map and
build, the median user and system seconds of the runs, as the system
accounts them to the process (wait4). Make the maps with make_map.py.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("maps")
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--dir", default="/dev/shm")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vantrel-user-time-", dir=args.dir)
    try:
        for source in args.maps.split(","):
            times = {build: [] for build in args.builds}
            for _ in range(args.runs):
                for build in args.builds:
                    target = os.path.join(work, "m.map")
                    shutil.copyfile(source, target)
                    backup = os.path.join(work, "m.bak")
                    if os.path.exists(backup):
                        os.remove(backup)
                    run = subprocess.Popen([os.path.abspath(build), "m.map"], cwd=work,
                                           stdout=subprocess.DEVNULL)
                    _, status, usage = os.wait4(run.pid, 0)
                    if status != 0:
                        raise SystemExit(f"{build} on {source}: status {status}")
                    times[build].append((usage.ru_utime, usage.ru_stime))
            for build in args.builds:
                user = statistics.median(u for u, _ in times[build])
                system = statistics.median(s for _, s in times[build])
                print(f"{source}  {build}  user {user:.4f} s  system {system:.4f} s")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
