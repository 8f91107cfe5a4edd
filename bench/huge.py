#!/usr/bin/env python3
"""A procedural 65536 x 65536 picture (4.3 G pixels: beyond OpenCV's limit
and, as one matrix, this machine's memory), made tile by tile and never
whole, labelled in tiles under a memory cap on GNU parallel and on a Dask
LocalCluster; its merged table must equal the known ground truth.

    bench/huge.py BUILD_DIR [--side 65536] [--tile 4096] [--workers 15] [--cap-mb 1024]
    bench/huge.py tile X Y SIDE TILE        (one tile as a PGM on standard output)

The picture: horizontal bands of 3 rows across the whole width in its upper
half, vertical bands of 3 columns down its lower half, both half a tile off
the tiles' seams, and a disc of radius 40 on every point where four tiles
meet: every region crosses seams, the discs at the corners of four tiles.
The regions are known exactly, so the ground truth's table is computed here
from integer sums, not by labelling.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

RADIUS = 40
BAND = 3



class ProceduralPicture:
    """The picture as an array that makes only the rectangle sliced."""

    def __init__(self, side, tile):
        self.side, self.tile = side, tile
        self.shape = (side, side)
        self.dtype = np.dtype(np.uint8)

    def rows_of_bands(self):
        return [b for b in range(self.tile // 2, self.side // 2 - 2 * BAND, self.tile)]

    def columns_of_bands(self):
        return [c for c in range(self.tile // 2, self.side, self.tile)]

    def disc_centres(self):
        return [(x, y) for y in range(self.tile, self.side, self.tile) for x in range(self.tile, self.side, self.tile)]

    def __getitem__(self, key):
        rows, cols = key
        y0, y1 = rows.start or 0, min(rows.stop, self.side)
        x0, x1 = cols.start or 0, min(cols.stop, self.side)
        out = np.zeros((y1 - y0, x1 - x0), np.uint8)
        for b in self.rows_of_bands():
            if b + BAND > y0 and b < y1:
                out[max(b, y0) - y0 : min(b + BAND, y1) - y0, :] = 255
        half = self.side // 2
        if y1 > half:
            for c in self.columns_of_bands():
                if c + BAND > x0 and c < x1:
                    out[max(half, y0) - y0 :, max(c, x0) - x0 : min(c + BAND, x1) - x0] = 200
        yy, xx = np.ogrid[-RADIUS : RADIUS + 1, -RADIUS : RADIUS + 1]
        disc = xx * xx + yy * yy <= RADIUS * RADIUS
        for cx, cy in self.disc_centres():
            if cx + RADIUS >= x0 and cx - RADIUS < x1 and cy + RADIUS >= y0 and cy - RADIUS < y1:
                for dy in range(-RADIUS, RADIUS + 1):
                    y = cy + dy
                    if y0 <= y < y1:
                        row = disc[dy + RADIUS]
                        xs = np.nonzero(row)[0] - RADIUS + cx
                        xs = xs[(xs >= x0) & (xs < x1)]
                        out[y - y0, xs - x0] = 150
        return out

    def truth(self, name):
        """The table every labelling must give, from the regions' known pixels:
        row 0 and column 0 are left out, as the program does."""
        regions = []
        w = self.side
        for b in self.rows_of_bands():
            xs = np.arange(1, w, dtype=np.int64)
            regions.append((b, 1, BAND * (w - 1), 1, b, w - 1, BAND, BAND * int(xs.sum()), (w - 1) * (3 * b + 3)))
        half = self.side // 2
        for c in self.columns_of_bands():
            ys = np.arange(half, self.side, dtype=np.int64)
            n = len(ys)
            regions.append((half, c, BAND * n, c, half, BAND, n, n * (3 * c + 3), BAND * int(ys.sum())))
        for cx, cy in self.disc_centres():
            ys, xs = np.nonzero(np.add.outer(np.arange(-RADIUS, RADIUS + 1) ** 2, np.arange(-RADIUS, RADIUS + 1) ** 2)
                                <= RADIUS * RADIUS)
            ys, xs = ys.astype(np.int64) - RADIUS + cy, xs.astype(np.int64) - RADIUS + cx
            first = np.lexsort((xs, ys))[0]
            regions.append((int(ys[first]), int(xs[first]), len(xs), int(xs.min()), int(ys.min()),
                            int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1), int(xs.sum()), int(ys.sum())))
        regions.sort()

        def mean(total, count):
            thousandths = (2000 * total + count) // (2 * count)
            return f"{thousandths // 1000}.{thousandths % 1000:03d}"

        lines = ["picture\tlabel\tx\ty\tarea\tleft\ttop\twidth\theight\tcentroid_x\tcentroid_y"]
        for label, (y, x, area, left, top, width, height, sx, sy) in enumerate(regions, 1):
            lines.append(f"{name}\t{label}\t{x}\t{y}\t{area}\t{left}\t{top}\t{width}\t{height}\t"
                         f"{mean(sx, area)}\t{mean(sy, area)}")
        return "\n".join(lines) + "\n"


def pgm(tile):
    return b"P5\n%d %d\n255\n" % (tile.shape[1], tile.shape[0]) + np.ascontiguousarray(tile).tobytes()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "tile":
        x, y, side, tile = map(int, sys.argv[2:6])
        picture = ProceduralPicture(side, tile)
        sys.stdout.buffer.write(pgm(picture[y : y + tile, x : x + tile]))
        return

    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--side", type=int, default=65536)
    parser.add_argument("--tile", type=int, default=4096)
    parser.add_argument("--workers", type=int, default=15)
    parser.add_argument("--cap-mb", type=int, default=1024, help="each tile job's address space")
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "app", "label-regions")
    here = os.path.abspath(__file__)
    picture = ProceduralPicture(args.side, args.tile)
    truth = picture.truth("huge")
    work = tempfile.mkdtemp()
    # Each job's peak resident size, through a wrapper that caps its address space.
    peaks = os.path.join(work, "peaks")
    capped = os.path.join(work, "capped-label-regions")
    with open(capped, "w") as script:
        script.write(f'#!/bin/sh\nexec /usr/bin/time -f %M -a -o "{peaks}" prlimit --as={args.cap_mb << 20} '
                     f'"{program}" "$@"\n')
    os.chmod(capped, 0o755)
    tiles = range(0, args.side, args.tile)
    print(f"{args.side}² ({args.side * args.side / 1e9:.1f} G pixels) in {len(tiles) ** 2} tiles of {args.tile}², "
          f"{args.workers} workers, each tile job under prlimit --as={args.cap_mb} MiB; "
          f"{truth.count(chr(10)) - 1} regions.\n")
    print("| engine | tile jobs s | merge s | whole s | peak resident per tile job MB (max) | table = truth |")
    print("| --- | --- | --- | --- | --- | --- |")

    # GNU parallel: each tile made by this script and piped to a tile job.
    folder = os.path.join(work, "parallel")
    os.makedirs(folder)
    start = time.perf_counter()
    subprocess.run(["parallel", "--halt", "now,fail=1", "-j", str(args.workers),
                    f"{sys.executable} {here} tile {{1}} {{2}} {args.side} {args.tile} | {capped} --format=parts "
                    f"-c 8 --origin={{1}},{{2}} --whole={args.side},{args.side} - > tile-{{1}}-{{2}}.parts",
                    ":::", *map(str, tiles), ":::", *map(str, tiles)], cwd=folder, check=True)
    jobs = time.perf_counter() - start
    parts = sorted(f for f in os.listdir(folder) if f.endswith(".parts"))
    start = time.perf_counter()
    table = subprocess.run([program, "--merge", "--name=huge"] + parts, cwd=folder, check=True,
                           capture_output=True).stdout.decode()
    merge = time.perf_counter() - start
    with open(peaks) as f:
        peak = max(int(line) for line in f if line.strip()) / 1024
    print(f"| GNU parallel | {jobs:.1f} | {merge:.2f} | {jobs + merge:.1f} | {peak:.0f} | {table == truth} |")
    os.remove(peaks)

    # Dask: the same picture as an array that the workers slice, labelled by
    # the program in a process per tile, and by the Python module (the
    # build's, when it has one) in the workers' own processes.
    module = os.path.join(os.path.abspath(args.build), "python")
    folders = [os.path.dirname(here), os.path.join(os.path.dirname(here), "..", "engines")]
    if os.path.isdir(module):
        folders.append(module)
    sys.path[:0] = folders
    os.environ["PYTHONPATH"] = os.pathsep.join(folders)
    import label_regions_dask as lrd
    from distributed import Client, LocalCluster

    engines = ["program", "module"] if os.path.isdir(module) else ["program"]
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        for engine in engines:
            start = time.perf_counter()
            table = lrd.label_picture(client, HugePicture(args.side, args.tile), tile=args.tile, connectivity=8,
                                      program=capped, name="huge", engine=engine)
            whole = time.perf_counter() - start
            if engine == "program":
                with open(peaks) as f:
                    peak = f"{max(int(line) for line in f if line.strip()) / 1024:.0f}"
            else:
                peak = "(in the workers)"
            print(f"| Dask LocalCluster, the {engine} | | | {whole:.1f} | {peak} | {table == truth} |")
    shutil.rmtree(work)


# What the Dask workers unpickle: the class by this module's own name.
HugePicture = ProceduralPicture

if __name__ == "__main__":
    main()
