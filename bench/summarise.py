#!/usr/bin/env python3
"""Reads label-bench's JSON output and prints the ratio table; with --plot FILE,
also draws time against pixel count for the project and OpenCV.

    label-bench --benchmark_out=bench.json --benchmark_out_format=json
    bench/summarise.py bench.json --plot docs/performance.png
"""
import argparse
import json
import sys
from collections import defaultdict


def load(path):
    """{(stage, family, side): min real time in ms}"""
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "min":
            continue
        stage, family, side = b["run_name"].split("/")[:3]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(stage, family, int(side))] = b["real_time"] * scale
    return data.get("context", {}), times


def ratio(times, a, b, family, side):
    try:
        return times[(a, family, side)] / times[(b, family, side)]
    except KeyError:
        return float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json")
    parser.add_argument("--plot")
    args = parser.parse_args()
    context, times = load(args.json)

    # The benchmark's own order of families, whatever order the shuffled runs
    # reported them in; any other family after them.
    known = ["noise20", "noise50", "noise75", "blobs", "checkerboard", "snakes", "text", "all"]
    found = {f for (_, f, _) in times}
    families = [f for f in known if f in found] + sorted(found - set(known))
    sides = sorted({s for (_, _, s) in times})
    # The floor last, for reference: what plain streaming through memory grows by.
    stages = ["labelling", "labelRegions", "report_writer", "opencv_labelling_1thread", "opencv_pipeline", "floor"]
    print(f"Machine: {context.get('num_cpus', '?')} cores, {context.get('mhz_per_cpu', '?')} MHz; "
          "times are the minimum of the repetitions.\n")
    print("| family | side | labelling / OpenCV 1 thread | labelling / OpenCV threads "
          "| labelRegions / OpenCV pipeline | printf / report writer | labelling / floor |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for family in families:
        for side in sides:
            print(f"| {family} | {side}² "
                  f"| {ratio(times, 'labelling', 'opencv_labelling_1thread', family, side):.2f} "
                  f"| {ratio(times, 'labelling', 'opencv_labelling_threads', family, side):.2f} "
                  f"| {ratio(times, 'labelRegions', 'opencv_pipeline', family, side):.3f} "
                  f"| {ratio(times, 'report_printf', 'report_writer', family, side):.1f} "
                  f"| {ratio(times, 'labelling', 'floor', family, side):.1f} |")

    if len(sides) >= 2:
        big, small = sides[-1], sides[-2]
        print(f"\nGrowth, time at {big}² / time at {small}² (4 would be linear):\n")
        print("| family | " + " | ".join(stages) + " |")
        print("| --- |" + " --- |" * len(stages))
        for family in families:
            cells = []
            for stage in stages:
                try:
                    cells.append(f"{times[(stage, family, big)] / times[(stage, family, small)]:.2f}")
                except KeyError:
                    cells.append("–")
            print(f"| {family} | " + " | ".join(cells) + " |")

    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        pairs = [("labelling", "opencv_labelling_1thread", "labelling vs cv::connectedComponents (1 thread)"),
                 ("labelRegions", "opencv_pipeline", "labelRegions vs the OpenCV-only pipeline")]
        fig, axes = plt.subplots(1, 2, figsize=(13, 5.5))
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        for axis, (ours, theirs, title) in zip(axes, pairs):
            for i, family in enumerate(families):
                c = colours[i % len(colours)]
                xs = [s * s for s in sides if (ours, family, s) in times]
                axis.plot(xs, [times[(ours, family, s)] for s in sides if (ours, family, s) in times],
                          "-o", color=c, label=f"{family}: label-regions")
                axis.plot(xs, [times[(theirs, family, s)] for s in sides if (theirs, family, s) in times],
                          "--x", color=c, label=f"{family}: OpenCV")
            axis.set_xscale("log")
            axis.set_yscale("log")
            axis.set_xlabel("pixels")
            axis.set_ylabel("time (ms, min of runs)")
            axis.set_title(title)
            axis.grid(True, which="both", alpha=0.3)
        axes[1].legend(fontsize=7, ncol=2)
        fig.tight_layout()
        fig.savefig(args.plot, dpi=90)
        print(f"\nPlot: {args.plot}", file=sys.stderr)


if __name__ == "__main__":
    main()
