#!/usr/bin/env python3
"""The tables and the options, whole process, interleaved, medians:

    bench/tables.py BUILD_DIR [--sides 2048,4096] [--runs 7] [--many 1000] [--many-runs 3]

1. --format=tsv against the floor (bench/floor_process.cpp writing as many
   bytes as the table has) and against the table as an OpenCV user writes it
   (bench/opencv_table.cpp), on every family.
2. --connectivity=8 against 4, the report to a file.
3. --threshold=1, --all-pixels, and --invert --threshold=254 on the negated
   picture, against the plain run: the options alone, on the same regions.
4. Many pictures: one run of --format=tsv over N pictures of 64² against N runs.

No display: label-regions ends after its report (status 2) or its table (0).
Every program's runs are shuffled together, so that a slow spell of the
machine falls on all alike. The spread is the interquartile range / median.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def timed(argv, cwd, out_path, env):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL, env=env).returncode
        return (time.perf_counter() - start) * 1e3, status


def spread(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return (q[2] - q[0]) / statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sides", default="2048,4096")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--many", type=int, default=1000)
    parser.add_argument("--many-runs", type=int, default=3)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    program = os.path.join(build, "app", "label-regions")
    floor = os.path.join(build, "bench", "label-floor")
    opencv = os.path.join(build, "bench", "label-opencv-table")
    writer = os.path.join(build, "bench", "label-picture")
    work = os.path.join(build, "tables")
    os.makedirs(work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    out_file = os.path.join(work, "stdout")
    sides = [int(s) for s in args.sides.split(",")]
    families = subprocess.run([writer, "--list"], check=True, capture_output=True, text=True).stdout.split()

    from PIL import Image, ImageOps  # Debian's python3-pil

    commands = {}  # (family, side, name) -> (argv, expected status)
    for family in families:
        for side in sides:
            folder = os.path.join(work, f"{family}-{side}")
            os.makedirs(folder, exist_ok=True)
            picture = os.path.join(folder, "img.bmp")
            negative = os.path.join(folder, "negative.bmp")
            if not os.path.exists(picture):
                subprocess.run([writer, family, str(side), picture], check=True)
                ImageOps.invert(Image.open(picture).convert("RGB")).save(negative)
            _, status = timed([program, "--format=tsv", "img.bmp"], folder, out_file, env)
            if status != 0:
                sys.exit(f"label-regions --format=tsv ended with {status} on {family} {side}²")
            table_bytes = os.path.getsize(out_file)
            for name, argv, expected in (
                    ("tsv", [program, "--format=tsv", "img.bmp"], 0),
                    ("floor", [floor, str(table_bytes)], 0),
                    ("opencv", [opencv, "img.bmp", "4"], 0),
                    ("report4", [program], 2),
                    ("report8", [program, "--connectivity=8"], 2),
                    ("threshold", [program, "--threshold=1"], 2),
                    ("allpixels", [program, "--all-pixels"], 2),
                    ("invert", [program, "--invert", "--threshold=254", "negative.bmp"], 2)):
                commands[(family, side, name)] = (folder, argv, expected)

    times = {key: [] for key in commands}
    keys = list(commands)
    rng = random.Random(20261221)
    for _ in range(args.runs):
        rng.shuffle(keys)
        for key in keys:
            folder, argv, expected = commands[key]
            ms, status = timed(argv, folder, out_file, env)
            if status != expected:
                sys.exit(f"{argv} ended with {status} in {folder}, not {expected}")
            times[key].append(ms)

    def med(family, side, name):
        return statistics.median(times[(family, side, name)])

    print(f"Whole process, medians of {args.runs} interleaved runs, standard output to a file.\n")
    print("| family | side | tsv ms | tsv / floor | tsv / OpenCV table | 8 / 4, report | threshold=1 / plain "
          "| all-pixels / plain | invert (negative) / plain | spread of the plain run |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for family in families:
        for side in sides:
            plain = med(family, side, "report4")
            print(f"| {family} | {side}² | {med(family, side, 'tsv'):.0f} "
                  f"| {med(family, side, 'tsv') / med(family, side, 'floor'):.2f} "
                  f"| {med(family, side, 'tsv') / med(family, side, 'opencv'):.2f} "
                  f"| {med(family, side, 'report8') / plain:.2f} "
                  f"| {med(family, side, 'threshold') / plain:.3f} "
                  f"| {med(family, side, 'allpixels') / plain:.3f} "
                  f"| {med(family, side, 'invert') / plain:.3f} "
                  f"| {spread(times[(family, side, 'report4')]):.3f} |")

    if args.many > 0:
        folder = os.path.join(work, "many")
        os.makedirs(folder, exist_ok=True)
        first = os.path.join(folder, "p0000.bmp")
        if not os.path.exists(first):
            subprocess.run([writer, "noise50", "64", first], check=True)
        names = [f"p{k:04d}.bmp" for k in range(args.many)]
        for name in names[1:]:
            if not os.path.exists(os.path.join(folder, name)):
                shutil.copyfile(first, os.path.join(folder, name))
        one_run, separate = [], []
        for _ in range(args.many_runs):
            for which in rng.sample(("one", "separate"), 2):
                if which == "one":
                    one_run.append(timed([program, "--format=tsv"] + names, folder, out_file, env)[0])
                else:
                    start = time.perf_counter()
                    for name in names:
                        timed([program, "--format=tsv", name], folder, out_file, env)
                    separate.append((time.perf_counter() - start) * 1e3)
        print(f"\n{args.many} pictures of 64², medians of {args.many_runs}: one run {statistics.median(one_run):.0f} ms, "
              f"{args.many} runs {statistics.median(separate):.0f} ms, ratio "
              f"{statistics.median(one_run) / statistics.median(separate):.3f}")


if __name__ == "__main__":
    main()
