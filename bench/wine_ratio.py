#!/usr/bin/env python3
"""The Windows program under Wine against the Linux program, process by
process, on one benchmark picture, with the report going to a file and to the
null device.

    bench/wine_ratio.py BUILD_DIR EXE [EXE...] [--family noise50] [--side 4096] [--runs 5]

BUILD_DIR is a benchmark build (its label-picture makes the picture and its
label-regions is the Linux program); each EXE is a label-regions.exe, run with
the Wine prefix in WINEPREFIX (bench/run --wine sets it up). All run with
--no-windows. The file is one on the local disk; the null device is /dev/null
for Linux and NUL for Windows, through cmd /c, whose start the figure
includes (the row "cmd alone" shows it). The runs of every program and both
outputs are interleaved in a shuffled order; times are medians, with the
interquartile range over the median as the spread.
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time


def timed(argv, cwd, stdout_path):
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, stdout=out, stderr=subprocess.DEVNULL).returncode
        return time.perf_counter() - start, status


def spread(times):
    q = statistics.quantiles(times, n=4) if len(times) > 1 else [times[0]] * 3
    return (q[2] - q[0]) / statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("exes", nargs="+")
    parser.add_argument("--family", default="noise50")
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    linux = os.path.join(build, "app", "label-regions")
    work = tempfile.mkdtemp(prefix="wine-ratio-")
    subprocess.run([os.path.join(build, "bench", "label-picture"), args.family, str(args.side),
                    os.path.join(work, "img.bmp")], check=True)
    report = os.path.join(work, "report")
    cases = {("Linux", "file"): ([linux, "--no-windows"], report),
             ("Linux", "null"): ([linux, "--no-windows"], os.devnull),
             ("cmd alone", "null"): (["wine", "cmd", "/c", "exit 0"], os.devnull)}
    for exe in args.exes:
        name = os.path.abspath(exe)
        cases[(name, "file")] = (["wine", name, "--no-windows"], report)
        windows_name = "Z:" + name.replace("/", "\\")
        cases[(name, "null")] = (["wine", "cmd", "/c", windows_name + " --no-windows > NUL"], os.devnull)
    order = [key for key in cases for _ in range(args.runs)]
    random.shuffle(order)
    times = {key: [] for key in cases}
    for key in order:
        argv, out = cases[key]
        seconds, status = timed(argv, work, out)
        if status != 0:
            raise SystemExit(f"{' '.join(argv)} ended with {status}")
        times[key].append(seconds)

    print(f"{args.family} {args.side}², {args.runs} runs each, medians in seconds (spread)")
    print("| program | to a file | / Linux | to the null device | / Linux |")
    print("| --- | --- | --- | --- | --- |")
    base = {output: statistics.median(times[("Linux", output)]) for output in ("file", "null")}
    for program in dict.fromkeys(key[0] for key in cases):
        cells = []
        for output in ("file", "null"):
            if (program, output) not in times:
                cells += ["", ""]
                continue
            t = times[(program, output)]
            cells += [f"{statistics.median(t):.2f} ({spread(t):.2f})", f"{statistics.median(t) / base[output]:.2f}"]
        print(f"| {program} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
