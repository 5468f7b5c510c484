#!/usr/bin/env python3
"""Writes a folder of small maps like those Worldcraft saves for Quake.

usage: make_folder.py DIR [--maps N] [--seed S] [--lf]

Writes N maps (1,000 by default), m00000.map, m00001.map, ..., into DIR, each
about 10 KB: about 150 lines, most of them brush planes
(`( -1024 512 64 ) ( -1024 528 64 ) ( -1024 512 80 ) WBRICK1_5 0 0 0 1 1`,
about 70 bytes), the rest entity blocks (`{`, `}`) and key-value lines
(`"classname" "light"`, `"origin" "0 0 64"`, `"light" "200"`). In each map 1 to
20 % of the lines (a share drawn for the map) are zero lines, fields whose
value is exactly "0" (`"angle" "0"`, `"spawnflags" "0"`); one map in each ten
(which one drawn for each ten) is clean, with no zero line. No other line
holds the three characters "0". Lines end in CR LF, or LF with --lf.

The same seed (--seed, 1997 by default) writes the same maps, byte for byte,
and map n is the same whatever N.
"""
import argparse
import os
import random

TEXTURES = ["GROUND1_6", "WBRICK1_5", "METAL1_3", "CITY4_7", "TECH08_2", "SKY4",
            "DOOR02_1", "*WATER1", "SLIP2", "WIZMET1_2", "TLIGHT11", "BRICKA2_4"]
ZERO_KEYS = ["angle", "spawnflags", "sounds", "style", "delay", "wait", "lip", "health",
             "speed", "dmg", "worldtype", "light"]
POINT_CLASSES = ["light", "light", "light", "light_fluoro", "info_player_deathmatch",
                 "monster_army", "monster_dog", "item_health", "weapon_nailgun",
                 "item_shells", "info_intermission", "path_corner"]
WADS = ["gfx/base.wad", "gfx/medieval.wad", "gfx/metal.wad", "gfx/start.wad"]
# The mean bytes of a line (CR LF counted), to draw a map's count of zero lines.
LINE_BYTES = 51
MESSAGES = ["The Slipgate Complex", "Castle of the Damned", "The Necropolis",
            "Ziggurat Vertigo", "The Grisly Grotto", "Gloom Keep"]


def coordinate(rng):
    return rng.randrange(-4096, 4096, 8)


def plane(rng):
    """Three points of a brush face, its texture and Worldcraft's texture axes."""
    x, y, z = coordinate(rng), coordinate(rng), coordinate(rng)
    step = rng.choice([16, 32, 64, 128, 256])
    points = [(x, y, z), (x, y + step, z), (x, y, z + step)]
    rng.shuffle(points)
    shift = "%d %d %d" % ((0, 0, 0) if rng.random() < 0.7 else
                          (rng.randrange(-64, 64, 8), rng.randrange(-64, 64, 8),
                           rng.choice([0, 90, 180])))
    return "%s %s %s 1 1" % (" ".join("( %d %d %d )" % p for p in points),
                             rng.choice(TEXTURES), shift)


def brush(rng):
    """Mostly boxes; some wedges, and some cut brushes of more faces."""
    faces = rng.choice([6, 6, 6, 6, 5, 7, 8, 9])
    return ["{"] + [plane(rng) for _ in range(faces)] + ["}"]


def value(rng, key):
    """A field's value that is never exactly "0"."""
    if key == "origin":
        return "%d %d %d" % (coordinate(rng), coordinate(rng), rng.randrange(0, 512, 8))
    if key == "light":
        return str(rng.choice([150, 200, 250, 300, 400]))
    if key == "angle":
        return str(rng.choice([-1, -2, 45, 90, 180, 270]))
    if key == "targetname" or key == "target":
        return "t%d" % rng.randrange(1, 40)
    return str(rng.randrange(1, 600))


def entity(classname, pairs, zeros, brushes):
    lines = ["{", '"classname" "%s"' % classname]
    lines += ['"%s" "%s"' % pair for pair in pairs]
    lines += ['"%s" "0"' % key for key in zeros]
    for planes in brushes:
        lines += planes
    return lines + ["}"]


def size_of(lines):
    """Bytes of the lines with CR LF line ends (an LF map holds the same lines)."""
    return sum(len(line) + 2 for line in lines)


def map_lines(rng, clean):
    """About 10 KB: the world's brushes, then point entities, with the map's
    share of zero lines spread over the entities."""
    size = rng.randint(8500, 11500)
    zero_count = 0 if clean else max(1, round(rng.uniform(0.01, 0.20) * size / LINE_BYTES))
    points = max(2, -(-zero_count // 5)) + rng.randint(0, 2)
    holders = [[] for _ in range(points + 1)]  # 0: the world
    for _ in range(zero_count):
        chosen = rng.choice([h for h in holders if len(h) < len(ZERO_KEYS)])
        chosen.append(rng.choice([k for k in ZERO_KEYS if k not in chosen]))
    entities = []
    for zeros in holders[1:]:
        pairs = [("origin", value(rng, "origin"))]
        for key in rng.sample(["light", "angle", "target", "targetname"], rng.randint(0, 2)):
            if key not in zeros:
                pairs.append((key, value(rng, key)))
        entities += entity(rng.choice(POINT_CLASSES), pairs, zeros, [])
    world_pairs = [("wad", rng.choice(WADS))]
    if rng.random() < 0.5:
        world_pairs.append(("message", rng.choice(MESSAGES)))
    brushes, used = [], size_of(entity("worldspawn", world_pairs, holders[0], [])) + size_of(
        entities)
    while used < size:
        brushes.append(brush(rng))
        used += size_of(brushes[-1])
    return entity("worldspawn", world_pairs, holders[0], brushes) + entities


def write_folder(folder, maps, seed=1997, lf=False):
    """Writes the maps; returns their names, in order."""
    os.makedirs(folder, exist_ok=True)
    end = "\n" if lf else "\r\n"
    names = []
    for n in range(maps):
        block = n // 10
        clean = n % 10 == random.Random("%d:clean:%d" % (seed, block)).randrange(10)
        lines = map_lines(random.Random("%d:map:%d" % (seed, n)), clean)
        name = "m%05d.map" % n
        with open(os.path.join(folder, name), "wb") as f:
            f.write("".join(line + end for line in lines).encode())
        names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser(description="Writes a folder of small Worldcraft maps.")
    parser.add_argument("folder")
    parser.add_argument("--maps", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1997)
    parser.add_argument("--lf", action="store_true", help="bare LF line ends")
    args = parser.parse_args()
    write_folder(args.folder, args.maps, args.seed, args.lf)


if __name__ == "__main__":
    main()
