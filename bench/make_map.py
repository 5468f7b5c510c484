#!/usr/bin/env python3
"""Writes a Worldcraft-style map of about SIZE MiB.

usage: make_map.py SIZE_MIB OUT [--shape short|long] [--lf] [--one-line [--clean]]

--shape short  (the default) entities of one brush whose six planes are lines
               of their own (`( x y z ) ( x y z ) ( x y z ) TEX 0 0 0 1 1`),
               then key-value pairs; about a third of all lines are zero lines
               (lines holding "0", such as `"angle" "0"`).
--shape long   whole brushes on one line: six planes of nine numbers, a
               texture and its axes (`( x y z ) ( x y z ) ( x y z ) TEX
               [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1`, six times), 400 to 600 bytes a
               line, inside entity blocks (`{`, `"classname" "..."`, key-value
               lines, `}`); about a quarter of all lines are zero lines.
--lf           ends lines with a bare LF instead of CR LF: the same lines as the
               CR LF map of that size, so the map is a byte a line smaller
               (a CR LF map and an LF map of one size compare the same work).
--one-line     writes a single line of that size with the marker near its end;
               with --clean, without it (a map that cleaning leaves as it is).
"""
import argparse
import random

TEXTURES = ["GROUND1_6", "DOOR01_2", "WBRICK1_5", "METAL1_3", "SKY4", "WATER1"]
ZERO_KEYS = ["angle", "spawnflags", "delay", "style", "sounds", "wait", "worldtype", "speed"]
KEYS = ["origin", "light", "targetname", "target", "message", "_color", "lip", "wad"]
CLASSES = ["light", "func_door", "trigger_once"]
# Texture axes of the Valve 220 format: the U axis, then the V axis, of each
# pair lying in the plane of one of the three main planes.
AXES = [("1 0 0", "0 -1 0"), ("0 1 0", "0 0 -1"), ("1 0 0", "0 0 -1")]


def points(rng, reach):
    return " ".join("( %d %d %d )" % tuple(rng.randrange(-reach, reach, 16) for _ in range(3))
                    for _ in range(3))


def plane(rng):
    return "%s %s 0 0 0 1.000000 1.000000" % (points(rng, 2048), rng.choice(TEXTURES))


def short_entity(rng):
    lines = ["{", '"classname" "%s"' % rng.choice(CLASSES)]
    # One brush of six planes, then key-value pairs: about a third of all lines hold "0".
    lines += ["{"] + [plane(rng) for _ in range(6)] + ["}"]
    for _ in range(7):
        lines.append('"%s" "0"' % rng.choice(ZERO_KEYS))
    for _ in range(2):
        lines.append('"%s" "%d %d"' % (rng.choice(KEYS), rng.randrange(1, 999), rng.randrange(999)))
    lines.append("}")
    return lines


def long_plane(rng):
    u, v = rng.choice(AXES)
    return "%s %s [ %s %d ] [ %s %d ] %d %s %s" % (
        points(rng, 512), rng.choice(TEXTURES), u, rng.randrange(-64, 64, 8), v,
        rng.randrange(-64, 64, 8), rng.choice([0, 0, 90, 180]),
        rng.choice(["1", "1", "0.5", "2"]), rng.choice(["1", "1", "0.5", "2"]))


def long_entity(rng):
    brushes = rng.randint(1, 4)
    others = rng.randint(1, 3)
    # Three lines of frame (`{`, classname, `}`): a quarter of the entity's lines are zero lines.
    zeros = round((3 + brushes + others) / 3)
    pairs = ['"%s" "0"' % rng.choice(ZERO_KEYS) for _ in range(zeros)]
    pairs += ['"%s" "%d %d"' % (rng.choice(KEYS), rng.randrange(1, 999), rng.randrange(999))
              for _ in range(others)]
    rng.shuffle(pairs)
    lines = ["{", '"classname" "%s"' % rng.choice(CLASSES)] + pairs
    lines += [" ".join(long_plane(rng) for _ in range(6)) for _ in range(brushes)]
    lines.append("}")
    return lines


def main():
    parser = argparse.ArgumentParser(description="Writes a Worldcraft-style map.")
    parser.add_argument("size", type=float, help="size in MiB")
    parser.add_argument("out")
    parser.add_argument("--shape", choices=["short", "long"], default="short")
    parser.add_argument("--lf", action="store_true", help="bare LF line ends")
    parser.add_argument("--one-line", action="store_true")
    parser.add_argument("--clean", action="store_true", help="with --one-line, no marker")
    args = parser.parse_args()
    size = int(args.size * 1024 * 1024)
    end = "\n" if args.lf else "\r\n"
    rng = random.Random(1997)
    make = long_entity if args.shape == "long" else short_entity

    def entity():
        """The entity's bytes, and its length with CR LF line ends: the size
        counts CR LF lines whatever the line ends, so an LF map holds the same
        lines as the CR LF map of its size."""
        lines = make(rng)
        text = "".join(line + end for line in lines).encode()
        return text, len(text) + (len(lines) if args.lf else 0)

    with open(args.out, "wb") as f:
        if args.one_line:
            tail = (b'"1"' if args.clean else b'"0"') + b"y" * 11 + end.encode()
            f.write(b"x" * max(0, size - len(tail)) + tail)
            return
        entities = [entity() for _ in range(200)]
        chunk = b"".join(text for text, _ in entities)
        chunk_size = sum(counted for _, counted in entities)
        written = 0
        while written + chunk_size <= size:
            f.write(chunk)
            written += chunk_size
        while written < size:
            text, counted = entity()
            f.write(text)
            written += counted


if __name__ == "__main__":
    main()
