#!/usr/bin/env python3
"""Start-up: the whole process on a 2 x 2 picture and for --version, the
program against the same program built on another OpenCV (the system's) and
against ImageMagick's convert reading the same picture.

    bench/startup.py PROGRAM OTHER_PROGRAM [--runs 31]

Runs of every command are interleaved in a shuffled order; times are medians
and minima. The 2 x 2 runs are without windows and, with no display, with the
windows tried (status 2): the window system's libraries are loaded then.
"""
import argparse
import os
import random
import statistics
import struct
import subprocess
import tempfile
import time


def tiny_bmp(path):
    # 2 x 2, 24 bits, rows padded to 4 bytes: a diagonal of white.
    rows = [b"\x00\x00\x00\xff\xff\xff\x00\x00", b"\xff\xff\xff\x00\x00\x00\x00\x00"]
    pixels = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + pixels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("other")
    parser.add_argument("--runs", type=int, default=31)
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    picture = os.path.join(work, "tiny.bmp")
    tiny_bmp(picture)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    commands = {}
    for name, program in (("program", args.program), ("other", args.other)):
        commands[name + " 2x2 no windows"] = [program, "--no-windows", picture]
        commands[name + " 2x2 windows tried"] = [program, picture]
        commands[name + " --version"] = [program, "--version"]
    commands["convert info:"] = ["convert", picture, "info:"]
    times = {name: [] for name in commands}
    order = list(commands) * args.runs
    random.shuffle(order)
    for name in order:
        start = time.perf_counter()
        subprocess.run(commands[name], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
    median = {name: statistics.median(values) for name, values in times.items()}
    print("| command | median ms | min ms |")
    print("| --- | --- | --- |")
    for name in commands:
        print(f"| {name} | {1000 * median[name]:.1f} | {1000 * min(times[name]):.1f} |")
    print()
    print("| ratio | by medians |")
    print("| --- | --- |")
    for what in ("2x2 no windows", "2x2 windows tried", "--version"):
        print(f"| {what}: program / other | {median['program ' + what] / median['other ' + what]:.3f} |")
    for what in ("2x2 no windows", "2x2 windows tried"):
        print(f"| {what}: program / convert | {median['program ' + what] / median['convert info:']:.2f} |")


if __name__ == "__main__":
    main()
