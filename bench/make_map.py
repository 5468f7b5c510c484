#!/usr/bin/env python3
"""Writes a Worldcraft-style map of about SIZE MiB, about a third of its lines zero lines.

usage: make_map.py SIZE_MIB OUT [--one-line]
--one-line writes a single line of that size with the marker near its end.
"""
import random
import sys

TEXTURES = ["GROUND1_6", "DOOR01_2", "WBRICK1_5", "METAL1_3", "SKY4", "WATER1"]
ZERO_KEYS = ["angle", "spawnflags", "delay", "style", "sounds", "wait", "worldtype", "speed"]
KEYS = ["origin", "light", "targetname", "target", "message", "_color", "lip", "wad"]


def plane(rng):
    pts = " ".join("( %d %d %d )" % tuple(rng.randrange(-2048, 2048, 16) for _ in range(3))
                   for _ in range(3))
    return "%s %s 0 0 0 1.000000 1.000000" % (pts, rng.choice(TEXTURES))


def entity(rng):
    lines = ["{", '"classname" "%s"' % rng.choice(["light", "func_door", "trigger_once"])]
    # One brush of six planes, then key-value pairs: about a third of all lines hold "0".
    lines += ["{"] + [plane(rng) for _ in range(6)] + ["}"]
    for _ in range(7):
        lines.append('"%s" "0"' % rng.choice(ZERO_KEYS))
    for _ in range(2):
        lines.append('"%s" "%d %d"' % (rng.choice(KEYS), rng.randrange(1, 999), rng.randrange(999)))
    lines.append("}")
    return "".join(line + "\r\n" for line in lines).encode()


def main():
    size = int(float(sys.argv[1]) * 1024 * 1024)
    out = sys.argv[2]
    rng = random.Random(1997)
    with open(out, "wb") as f:
        if "--one-line" in sys.argv[3:]:
            f.write(b"x" * (size - 16) + b'"0"' + b"y" * 11 + b"\r\n")
            return
        chunk = b"".join(entity(rng) for _ in range(200))
        written = 0
        while written + len(chunk) <= size:
            f.write(chunk)
            written += len(chunk)
        while written < size:
            e = entity(rng)
            f.write(e)
            written += len(e)


if __name__ == "__main__":
    main()
