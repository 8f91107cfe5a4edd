#!/usr/bin/env python3
"""The whole run as a user meets it: the built label-regions against its floor,
process by process, on the benchmark pictures as files.

    bench/process.py BUILD_DIR [--sides 1024,2048,4096] [--runs 7] [--warm-up]
                     [--json FILE] [--plot FILE] [--program PATH] [--versus PATH]

The floor (bench/floor_process.cpp), a static program on no library, reads
the same picture with one read, decodes it by hand into a grey picture and
writes as many bytes as the report has in 1 MiB writes. Both run without a display, so label-regions
ends after its report (status 2). Standard output goes to a file on the local
disk and to /dev/null. The runs of all pictures, both programs and both
outputs are interleaved in a shuffled order, so that a slow spell of the
machine falls on all of them alike; times are the minimum and the median of
the runs. A 2 x 2 picture's run gives the fixed cost of a process, for the
growth figure: (run at 4096² - 2 x 2 run) / (run at 2048² - 2 x 2 run), by
the medians and by the minima.

With --versus a second program's runs are interleaved with the first's,
for an A/B table of the two: B / A by the medians, with each one's spread.

With --warm-up every timed run follows an untimed run of the same command.
A virtual machine may hand the memory its processes give back to its host,
which then supplies it afresh at many times the cost of memory freed a
moment before; a run straight after its own finds the memory it needs just
freed, so the figures show the programs rather than the host's reclaim.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time


def run(argv, cwd, stdout_path, env):
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL, env=env).returncode
        return time.perf_counter() - start, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sides", default="1024,2048,4096")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--json")
    parser.add_argument("--plot")
    parser.add_argument("--program", help="another label-regions to time, instead of the build's")
    parser.add_argument("--versus", help="a second label-regions, timed interleaved with the first for an A/B table")
    parser.add_argument("--warm-up", action="store_true",
                        help="an untimed run of the same command before each timed one")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    program = os.path.abspath(args.program) if args.program else os.path.join(build, "app", "label-regions")
    floor = os.path.join(build, "bench", "label-floor")
    writer = os.path.join(build, "bench", "label-picture")
    work = os.path.join(build, "process")
    os.makedirs(work, exist_ok=True)
    sides = [int(s) for s in args.sides.split(",")]
    families = subprocess.run([writer, "--list"], check=True, capture_output=True, text=True).stdout.split()
    # No display: the program ends after its report, as a script's run would.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    file_out = os.path.join(work, "stdout")  # on the local disk, beside the build

    pictures = [(f, s) for f in families for s in sides] + [("all", 2)]
    report_bytes = {}
    for family, side in pictures:
        folder = os.path.join(work, f"{family}-{side}")
        os.makedirs(folder, exist_ok=True)
        picture = os.path.join(folder, "img.bmp")
        if not os.path.exists(picture):
            subprocess.run([writer, family, str(side), picture], check=True)
        _, status = run([program], folder, file_out, env)
        if status != 2:
            sys.exit(f"label-regions ended with {status} on {family} {side}², not 2 (report complete, no display)")
        report_bytes[(family, side)] = os.path.getsize(file_out)

    whos = ("program", "floor") + (("versus",) if args.versus else ())
    cases = [(f, s, target, who) for (f, s) in pictures for target in ("file", "null") for who in whos]
    times = {c: [] for c in cases}
    rng = random.Random(20261218)
    for _ in range(args.runs):
        rng.shuffle(cases)
        for family, side, target, who in cases:
            folder = os.path.join(work, f"{family}-{side}")
            argv = {"program": [program], "versus": [os.path.abspath(args.versus or "")],
                    "floor": [floor, str(report_bytes[(family, side)])]}[who]
            out = file_out if target == "file" else os.devnull
            if args.warm_up:
                run(argv, folder, out, env)
            seconds, status = run(argv, folder, out, env)
            if status != (0 if who == "floor" else 2):
                sys.exit(f"{who} ended with {status} on {family} {side}²")
            times[(family, side, target, who)].append(seconds * 1e3)

    def stat(family, side, target, who, how):
        values = times[(family, side, target, who)]
        return min(values) if how == "min" else statistics.median(values)

    after = ", each straight after an untimed run of itself" if args.warm_up else ""
    print(f"Whole process / floor, {args.runs} interleaved runs each{after}; report bytes from "
          f"{min(report_bytes.values())} to {max(report_bytes.values())}.\n")
    print("| family | side | to a file, min | to a file, median | to /dev/null, min | to /dev/null, median "
          "| label-regions median ms (file) | floor median ms (file) |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for family in families:
        for side in sides:
            cells = [stat(family, side, t, "program", h) / stat(family, side, t, "floor", h)
                     for t in ("file", "null") for h in ("min", "median")]
            print(f"| {family} | {side}² | " + " | ".join(f"{c:.2f}" for c in cells) +
                  f" | {stat(family, side, 'file', 'program', 'median'):.0f}"
                  f" | {stat(family, side, 'file', 'floor', 'median'):.0f} |")

    if args.versus:
        # The spread of a program's runs: the middle half of them, around the
        # median, as a share of it.
        def spread(values):
            q = statistics.quantiles(values, n=4)
            return (q[2] - q[0]) / statistics.median(values)

        print(f"\nA/B: {args.versus} (B) / {program} (A), by the medians; the spread is each "
              "one's interquartile range / median:\n")
        print("| family | side | B / A, to a file | spread A / B | B / A, to /dev/null | spread A / B |")
        print("| --- | --- | --- | --- | --- | --- |")
        for family in families:
            for side in sides:
                cells = []
                for target in ("file", "null"):
                    a = times[(family, side, target, "program")]
                    b = times[(family, side, target, "versus")]
                    cells.append(f"{statistics.median(b) / statistics.median(a):.3f}")
                    cells.append(f"{spread(a):.2f} / {spread(b):.2f}")
                print(f"| {family} | {side}² | " + " | ".join(cells) + " |")

    if len(sides) >= 2:
        big, small = sides[-1], sides[-2]
        # The growth divides by what 2048² adds to a 2 x 2 run, a few tens of
        # milliseconds: by the medians it carries the spread of three medians,
        # by the minima it compares each picture's fastest runs.
        print(f"\nGrowth of each program minus its own 2 x 2 picture's run, {big}² / {small}², "
              "by the medians and by the minima (4 is linear):\n")
        print("| family | label-regions, to a file | label-regions, to /dev/null "
              "| floor, to a file | floor, to /dev/null |")
        print("| --- | --- | --- | --- | --- |")
        for family in families:
            cells = []
            for who in ("program", "floor"):
                for target in ("file", "null"):
                    growth = []
                    for how in ("median", "min"):
                        base = stat("all", 2, target, who, how)
                        growth.append((stat(family, big, target, who, how) - base) /
                                      (stat(family, small, target, who, how) - base))
                    cells.append(f"{growth[0]:.2f} / {growth[1]:.2f}")
            print(f"| {family} | " + " | ".join(cells) + " |")
        print(f"\nA 2 x 2 picture's run, median / minimum: {stat('all', 2, 'file', 'program', 'median'):.0f} / "
              f"{stat('all', 2, 'file', 'program', 'min'):.0f} ms (floor "
              f"{stat('all', 2, 'file', 'floor', 'median'):.0f} / {stat('all', 2, 'file', 'floor', 'min'):.0f} ms)")

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"|".join(map(str, k)): v for k, v in times.items()}, f)

    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, axes = plt.subplots(1, 2, figsize=(13, 5.0), sharey=True)
        width = 0.8 / len(sides)
        for axis, target, title, limit in ((axes[0], "file", "standard output to a file", 2.0),
                                           (axes[1], "null", "standard output to /dev/null", 2.5)):
            for k, side in enumerate(sides):
                ratios = [stat(f, side, target, "program", "median") / stat(f, side, target, "floor", "median")
                          for f in families]
                axis.bar([i + (k - (len(sides) - 1) / 2) * width for i in range(len(families))], ratios,
                         width, label=f"{side}²")
            axis.axhline(limit, color="black", linestyle="--", linewidth=1, label=f"target at 4096²: {limit}")
            axis.set_xticks(range(len(families)))
            axis.set_xticklabels(families, rotation=30)
            axis.set_title(title)
            axis.grid(True, axis="y", alpha=0.3)
        if args.warm_up:
            fig.suptitle("each timed run straight after an untimed run of itself")
        axes[0].set_ylabel("whole process / floor (medians)")
        axes[1].legend(fontsize=8)
        fig.tight_layout()
        fig.savefig(args.plot, dpi=90)
        print(f"\nPlot: {args.plot}", file=sys.stderr)


if __name__ == "__main__":
    main()
