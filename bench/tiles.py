#!/usr/bin/env python3
"""Tiles against the untiled run, whole processes, interleaved, medians:

    bench/tiles.py BUILD_DIR [--side 4096] [--tiles 4] [--workers 15] [--runs 5]

Each family's picture (bench/write_picture.cpp) is cut into tiles x tiles BMP
files once, untimed. A tiled run is the tile jobs (--format=parts), up to
`workers` at a time, then one merge into TSV; the untiled run is
label-regions --format=tsv on the whole picture. Both write to files on the
local disk, and the tiled table is checked to be the untiled one. Also the
merge alone, and the parts' size.
"""
import argparse
import concurrent.futures
import os
import random
import statistics
import subprocess
import sys
import time


def run(argv, cwd, out):
    with open(out, "wb") as f:
        status = subprocess.run(argv, cwd=cwd, stdout=f, stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit(f"{argv} ended with {status} in {cwd}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--tiles", type=int, default=4, help="tiles along each side")
    parser.add_argument("--workers", type=int, default=15)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    from PIL import Image  # Debian's python3-pil

    build = os.path.abspath(args.build)
    program = os.path.join(build, "app", "label-regions")
    writer = os.path.join(build, "bench", "label-picture")
    families = subprocess.run([writer, "--list"], check=True, capture_output=True, text=True).stdout.split()
    work = os.path.join(build, "tiles")
    side, step = args.side, args.side // args.tiles
    cases = {}
    for family in families:
        folder = os.path.join(work, f"{family}-{side}-{args.tiles}")
        os.makedirs(folder, exist_ok=True)
        whole = os.path.join(folder, "img.bmp")
        if not os.path.exists(whole):
            subprocess.run([writer, family, str(side), whole], check=True)
            picture = Image.open(whole)
            for y in range(0, side, step):
                for x in range(0, side, step):
                    picture.crop((x, y, x + step, y + step)).save(os.path.join(folder, f"tile-{x}-{y}.bmp"))
        jobs = [[program, "--format=parts", f"--origin={x},{y}", f"--whole={side},{side}", f"tile-{x}-{y}.bmp"]
                for y in range(0, side, step) for x in range(0, side, step)]
        cases[family] = (folder, jobs)

    def untiled(family):
        folder, _ = cases[family]
        run([program, "--format=tsv", "img.bmp"], folder, os.path.join(folder, "untiled.tsv"))

    def merge(family):
        folder, jobs = cases[family]
        run([program, "--merge", "--name=img.bmp"] + [j[-1].replace(".bmp", ".parts") for j in jobs], folder,
            os.path.join(folder, "tiled.tsv"))

    def tiled(family):
        folder, jobs = cases[family]
        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            list(pool.map(lambda j: run(j, folder, os.path.join(folder, j[-1].replace(".bmp", ".parts"))), jobs))
        merge(family)

    kinds = {"untiled": untiled, "tiled": tiled, "merge": merge}
    for family in families:  # the parts that the merge alone reads, untimed
        tiled(family)
    times = {(f, k): [] for f in families for k in kinds}
    keys = list(times)
    rng = random.Random(20261221)
    for _ in range(args.runs):
        rng.shuffle(keys)
        for family, kind in keys:
            start = time.perf_counter()
            kinds[kind](family)
            times[(family, kind)].append((time.perf_counter() - start) * 1e3)

    print(f"{side}² in {args.tiles}x{args.tiles} tiles on {args.workers} workers, medians of {args.runs} "
          "interleaved runs (ms); the tiled table equals the untiled one in every row.\n")
    print("| family | untiled | tiled (jobs + merge) | tiled / untiled | merge alone | merge / untiled | parts MB |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for family in families:
        folder, jobs = cases[family]
        with open(os.path.join(folder, "untiled.tsv"), "rb") as a, open(os.path.join(folder, "tiled.tsv"), "rb") as b:
            if a.read() != b.read():
                sys.exit(f"{family}: the tiled table is not the untiled one")
        parts = sum(os.path.getsize(os.path.join(folder, j[-1].replace(".bmp", ".parts"))) for j in jobs)
        u, t, m = (statistics.median(times[(family, k)]) for k in ("untiled", "tiled", "merge"))
        print(f"| {family} | {u:.0f} | {t:.0f} | {t / u:.2f} | {m:.0f} | {m / u:.2f} | {parts / 1e6:.1f} |")


if __name__ == "__main__":
    main()
