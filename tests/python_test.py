"""The Python module against the built program on the same pictures (label
image and table equal), against scikit-image's label for the label image, on
views with strides, bool and RGB arrays, on tiles and their merge, and on the
wrong inputs.

    python3 tests/python_test.py PROGRAM MODULE_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy as np

if __name__ == "__main__" and len(sys.argv) > 2:
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, os.path.abspath(sys.argv.pop(1)))
else:
    PROGRAM = "label-regions"

import label_regions as lr  # noqa: E402
import skimage.measure  # noqa: E402
import tifffile  # noqa: E402
from PIL import Image  # noqa: E402


def picture(height, width, density, seed, grey_levels=False):
    rng = np.random.default_rng(seed)
    mask = rng.random((height, width)) < density
    if grey_levels:
        return (rng.integers(1, 256, (height, width)) * mask).astype(np.uint8)
    return (mask * 255).astype(np.uint8)


def by_first_pixel(labels):
    """Labels renumbered 1, 2, ... in raster order of their first pixel."""
    flat = labels.ravel()
    values, first = np.unique(flat, return_index=True)
    order = values[values != 0][np.argsort(first[values != 0])]
    mapping = np.zeros(int(flat.max()) + 1 if flat.size else 1, dtype=np.int64)
    mapping[order] = np.arange(1, len(order) + 1)
    return mapping[labels]


def cli_args(options):
    args = [f"-c{options.get('connectivity', 4)}", f"-t{options.get('threshold', 0)}"]
    for flag in ("invert", "all_pixels", "exclude_border"):
        if options.get(flag):
            args.append("--" + flag.replace("_", "-"))
    if options.get("min_area"):
        args.append(f"--min-area={options['min_area']}")
    return args


def as_tsv(table, name):
    """The module's table in the program's text."""
    names = list(table)
    lines = ["\t".join(["picture"] + names)]
    for k in range(len(table["label"])):
        cells = [name] + [f"{table[n][k]:.3f}" if table[n].dtype.kind == "f" else str(table[n][k]) for n in names]
        lines.append("\t".join(cells))
    return "\n".join(lines) + "\n"


OPTIONS = [
    {},
    {"connectivity": 8},
    {"all_pixels": True, "connectivity": 8},
    {"threshold": 100, "invert": True},
    {"min_area": 3, "exclude_border": True, "connectivity": 8},
]


class AgainstTheProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def program(self, path, options, *extra):
        return subprocess.run([PROGRAM, "-f", "tsv", *cli_args(options), *extra, path], check=True,
                              capture_output=True, text=True).stdout

    def test_label_image_and_table_are_the_programs(self):
        rows = 0
        for seed, (density, grey_levels) in enumerate([(0.3, False), (0.5, True), (0.7, False)]):
            array = picture(61, 83, density, seed, grey_levels)
            path = os.path.join(self.dir, f"p{seed}.png")
            Image.fromarray(array).save(path)
            for options in OPTIONS:
                with self.subTest(seed=seed, options=options):
                    labels_path = os.path.join(self.dir, "labels.tif")
                    text = self.program(path, options, f"--labels={labels_path}")
                    expected_labels = tifffile.imread(labels_path)
                    np.testing.assert_array_equal(lr.label(array, **options), expected_labels)
                    table = lr.regions(array, **options)
                    self.assertEqual(as_tsv(table, path), text)
                    rows += len(table["label"])
        self.assertGreater(rows, 500)  # the pictures hold regions to compare

    def test_rgb_arrays_are_read_as_pictures_are(self):
        rng = np.random.default_rng(9)
        array = (rng.integers(0, 4, (40, 50, 3)) * 60).astype(np.uint8)
        path = os.path.join(self.dir, "rgb.png")
        Image.fromarray(array).save(path)  # RGB, as PIL, imageio and scikit-image hold it
        for options in ({"threshold": 90}, {"threshold": 30, "connectivity": 8}):
            with self.subTest(options=options):
                self.assertEqual(as_tsv(lr.regions(array, **options), path), self.program(path, options))

    def test_otsu_is_the_programs(self):
        array = picture(70, 70, 0.9, 4, grey_levels=True)
        path = os.path.join(self.dir, "otsu.png")
        Image.fromarray(array).save(path)
        text = subprocess.run([PROGRAM, "-f", "tsv", "--threshold=otsu", path], check=True, capture_output=True,
                              text=True).stdout
        self.assertEqual(as_tsv(lr.regions(array, threshold="otsu"), path), text)

    def test_tiles_and_their_merge_are_the_programs_bytes(self):
        array = picture(50, 64, 0.55, 5)
        parts = []
        for y in (0, 25):
            for x in (0, 32):
                tile = array[y:y + 25, x:x + 32]
                path = os.path.join(self.dir, f"tile-{x}-{y}.png")
                Image.fromarray(tile).save(path)
                part = lr.tile_parts(tile, (x, y), (64, 50), connectivity=8, picture_id="p")
                expected = subprocess.run([PROGRAM, "--format=parts", "-c8", f"--origin={x},{y}", "--whole=64,50",
                                           "--picture-id=p", path], check=True, capture_output=True).stdout
                self.assertEqual(part, expected)
                with open(path + ".parts", "wb") as out:
                    out.write(part)
                parts.append(part)
        table, text = lr.merge_parts(parts, min_area=2, name="whole.png")
        merged = subprocess.run([PROGRAM, "--merge", "--min-area=2", "--name=whole.png",
                                 *[os.path.join(self.dir, f"tile-{x}-{y}.png.parts") for y in (0, 25)
                                   for x in (0, 32)]], check=True, capture_output=True, text=True).stdout
        self.assertEqual(text, merged)
        self.assertEqual(as_tsv(table, "whole.png"), merged)
        whole = lr.regions(array, connectivity=8, min_area=2)
        for name in whole:
            np.testing.assert_array_equal(table[name], whole[name])
        with self.assertRaisesRegex(ValueError, "a tile's part is missing"):
            lr.merge_parts(parts[:3])
        with self.assertRaisesRegex(ValueError, "part 1: not the parts of a tile"):
            lr.merge_parts([parts[0], b"garbage"])


class Arrays(unittest.TestCase):
    def test_against_scikit_image(self):
        for seed in range(4):
            array = picture(97, 131, 0.45 + 0.1 * seed, 20 + seed)
            for connectivity in (4, 8):
                with self.subTest(seed=seed, connectivity=connectivity):
                    expected = skimage.measure.label(array > 0, connectivity=1 if connectivity == 4 else 2)
                    labels = lr.label(array, connectivity=connectivity, all_pixels=True)
                    np.testing.assert_array_equal(labels, by_first_pixel(expected))

    def test_views_bool_and_copies_give_the_same_labels(self):
        base = picture(120, 150, 0.5, 7)
        for view in (base[::2, ::3], base[10:90, 5:140], base[::-1, :], base[:, ::-1], np.asfortranarray(base),
                     base.T):
            with self.subTest(shape=view.shape, strides=view.strides):
                np.testing.assert_array_equal(lr.label(view, connectivity=8), lr.label(np.ascontiguousarray(view),
                                                                                         connectivity=8))
        np.testing.assert_array_equal(lr.label(base > 0), lr.label(base))
        rgb = np.stack([base, base // 2, base // 3], axis=2)
        np.testing.assert_array_equal(lr.label(rgb[:, ::2], threshold=50), lr.label(np.ascontiguousarray(
            rgb[:, ::2]), threshold=50))

    def test_empty_arrays_give_empty_results(self):
        for shape in ((0, 0), (0, 7), (5, 0)):
            with self.subTest(shape=shape):
                self.assertEqual(lr.label(np.zeros(shape, np.uint8)).shape, shape)
                table = lr.regions(np.zeros(shape, np.uint8))
                self.assertEqual(len(table["area"]), 0)
        self.assertEqual(list(lr.regions(np.zeros((4, 4), np.uint8), columns=["area", "label"])), ["area", "label"])

    def test_wrong_inputs_are_said(self):
        good = np.zeros((4, 4), np.uint8)
        cases = [
            (TypeError, "not uint16 of shape \\(4, 4\\)", lambda: lr.label(np.zeros((4, 4), np.uint16))),
            (TypeError, "not float64", lambda: lr.label(np.zeros((4, 4)))),
            (TypeError, "of shape \\(4,\\)", lambda: lr.label(np.zeros(4, np.uint8))),
            (TypeError, "of shape \\(4, 4, 4\\)", lambda: lr.regions(np.zeros((4, 4, 4), np.uint8))),
            (TypeError, "of shape \\(2, 2, 2, 2\\)", lambda: lr.label(np.zeros((2, 2, 2, 2), np.uint8))),
            (ValueError, "not 256", lambda: lr.label(good, threshold=256)),
            (ValueError, "not -1", lambda: lr.label(good, threshold=-1)),
            (ValueError, "or 'otsu', not 'mean'", lambda: lr.label(good, threshold="mean")),
            (TypeError, "not float", lambda: lr.label(good, threshold=1.5)),
            (ValueError, "not 6", lambda: lr.regions(good, connectivity=6)),
            (ValueError, "0 or more", lambda: lr.regions(good, min_area=-1)),
            (ValueError, "threads is a count of threads", lambda: lr.label(good, threads=-1)),
            (TypeError, "incompatible function arguments", lambda: lr.regions(good, threads="all")),
            (ValueError, "no column 'perimeter'", lambda: lr.regions(good, columns=["perimeter"])),
            (TypeError, "a list of column names", lambda: lr.regions(good, columns="area")),
            (ValueError, "does not fit the whole", lambda: lr.tile_parts(good, (2, 0), (5, 4))),
            (ValueError, "not 'otsu'", lambda: lr.tile_parts(good, (0, 0), (4, 4), threshold="otsu")),
            (TypeError, "a list of bytes", lambda: lr.merge_parts(["text"])),
            (ValueError, "no parts to merge", lambda: lr.merge_parts([])),
        ]
        for error, message, call in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(error, message):
                    call()

    def test_any_thread_count_gives_the_same_results(self):
        # Large enough for the labelling to be cut into stripes.
        array = picture(700, 500, 0.5, 60)
        for connectivity in (4, 8):
            labels = lr.label(array, connectivity=connectivity, threads=1)
            table = lr.regions(array, connectivity=connectivity, threads=1)
            for threads in (0, 2, 7, 16):
                with self.subTest(connectivity=connectivity, threads=threads):
                    np.testing.assert_array_equal(lr.label(array, connectivity=connectivity, threads=threads), labels)
                    got = lr.regions(array, connectivity=connectivity, threads=threads)
                    for name in table:
                        np.testing.assert_array_equal(got[name], table[name])

    def test_labelling_runs_beside_other_threads(self):
        # The GIL is released while labelling: four threads give the four
        # label images one after another gives.
        arrays = [picture(300, 300, 0.5, 40 + k) for k in range(4)]
        results = [None] * 4

        def work(k):
            results[k] = lr.label(arrays[k], connectivity=8)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for k in range(4):
            np.testing.assert_array_equal(results[k], lr.label(arrays[k], connectivity=8))


if __name__ == "__main__":
    unittest.main()
