#!/usr/bin/env python3
"""The Python module against its peers in one Python process, interleaved,
medians: label_regions.regions against scikit-image's label +
regionprops_table(area, bbox, centroid) and OpenCV's
connectedComponentsWithStats, on each benchmark family at 2048², with
8-connectivity and every pixel labelled (the peers' rule); then four threads
labelling four 3072² arrays at once against one after another.

    bench/python_regions.py BUILD_DIR [--side 2048] [--runs 5]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--side", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import cv2
    import label_regions as lr
    import numpy as np
    import skimage.measure
    from PIL import Image

    writer = os.path.join(build, "bench", "label-picture")
    families = subprocess.run([writer, "--list"], check=True, capture_output=True, text=True).stdout.split()
    folder = tempfile.mkdtemp()
    pictures = {}
    for family in families:
        path = os.path.join(folder, family + ".bmp")
        subprocess.run([writer, family, str(args.side), path], check=True)
        pictures[family] = np.asarray(Image.open(path).convert("L"))

    def ours(grey):
        return lr.regions(grey, connectivity=8, all_pixels=True)

    def scikit(grey):
        labels = skimage.measure.label(grey > 0, connectivity=2)
        return skimage.measure.regionprops_table(labels, properties=("area", "bbox", "centroid"))

    def opencv(grey):
        return cv2.connectedComponentsWithStats((grey > 0).astype(np.uint8), connectivity=8, ltype=cv2.CV_32S)

    peers = {"label_regions.regions": ours, "scikit-image": scikit, "OpenCV": opencv}
    print(f"{args.side}², 8-connectivity, every pixel; {args.runs} interleaved runs, medians (ms); "
          f"cv2.getNumThreads() = {cv2.getNumThreads()}\n")
    print("| family | regions | label_regions | scikit-image | OpenCV | scikit-image / ours | OpenCV / ours |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for family, grey in pictures.items():
        times = {name: [] for name in peers}
        order = [name for name in peers for _ in range(args.runs)]
        random.Random(family).shuffle(order)
        for name in order:
            start = time.perf_counter()
            peers[name](grey)
            times[name].append(time.perf_counter() - start)
        m = {name: statistics.median(t) * 1000 for name, t in times.items()}
        regions = len(ours(grey)["area"])
        print(f"| {family} | {regions} | {m['label_regions.regions']:.1f} | {m['scikit-image']:.1f} | "
              f"{m['OpenCV']:.1f} | {m['scikit-image'] / m['label_regions.regions']:.1f} | "
              f"{m['OpenCV'] / m['label_regions.regions']:.2f} |")

    # The GIL released: four threads at once against one after another.
    rng = np.random.default_rng(1)
    arrays = [((rng.random((3072, 3072)) < 0.5) * 255).astype(np.uint8) for _ in range(4)]
    sequential, together = [], []
    for _ in range(args.runs):
        start = time.perf_counter()
        for array in arrays:
            lr.regions(array, connectivity=8)
        sequential.append(time.perf_counter() - start)
        threads = [threading.Thread(target=lr.regions, args=(array,), kwargs={"connectivity": 8}) for array in arrays]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        together.append(time.perf_counter() - start)
    s, t = statistics.median(sequential), statistics.median(together)
    print(f"\nFour 3072² arrays of 50 % noise, regions(): one after another {s * 1000:.0f} ms, four threads at once "
          f"{t * 1000:.0f} ms: {t / s:.2f} of the time.")


if __name__ == "__main__":
    main()
