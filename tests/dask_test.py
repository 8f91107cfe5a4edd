"""The Dask module on a LocalCluster of worker processes, against the built
program's untiled runs: a tiled TIFF, a zarr array (grey and colour), many
pictures in batches, a tile job that fails and a run that labels only the
tiles an earlier one left.

    python3 tests/dask_test.py PROGRAM [MODULE_FOLDER]

With MODULE_FOLDER, the workers label the tiles with the Python module found
there too.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

# The program from the command line, passed on to the workers, which import
# this file anew as they start.
if __name__ == "__main__" and len(sys.argv) > 1:
    os.environ["LABEL_REGIONS_PROGRAM"] = os.path.abspath(sys.argv.pop(1))
if __name__ == "__main__" and len(sys.argv) > 1:
    os.environ["LABEL_REGIONS_MODULE"] = os.path.abspath(sys.argv.pop(1))
PROGRAM = os.environ.get("LABEL_REGIONS_PROGRAM", "label-regions")
MODULE = os.environ.get("LABEL_REGIONS_MODULE", "")
ENGINES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engines")
FOLDERS = [ENGINES] + ([MODULE] if MODULE else [])
sys.path[:0] = FOLDERS
# The workers are processes of their own: they import the modules the same way.
os.environ["PYTHONPATH"] = os.pathsep.join(FOLDERS + [os.environ.get("PYTHONPATH", "")])
ENGINES_TRIED = ["program", "module"] if MODULE else ["program"]

import label_regions_dask as lrd  # noqa: E402
import tifffile  # noqa: E402
import zarr  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from PIL import Image  # noqa: E402


def blobs(height, width, seed, channels=0):
    """Noise thickened into blobs of all sizes, with grey values 0 to 255."""
    rng = np.random.default_rng(seed)
    grey = (rng.random((height, width)) < 0.45).astype(np.uint8)
    grey[:-1] |= grey[1:] & (rng.random((height - 1, width)) < 0.5)
    grey *= rng.integers(1, 256, (height, width), dtype=np.uint8)
    if channels:
        return np.stack([grey, grey // 2, 255 - grey], axis=2) * (grey[..., None] > 0)
    return grey


def untiled(path, *args):
    return subprocess.run([PROGRAM, "--format=tsv", *args, path], check=True, capture_output=True).stdout.decode()


class DaskEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
        cls.client = Client(cls.cluster)
        cls.dir = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_tiled_tiff_is_the_untiled_table(self):
        picture = blobs(300, 410, 1)
        path = os.path.join(self.dir, "slide.tif")
        tifffile.imwrite(path, picture, tile=(64, 64))
        for engine in ENGINES_TRIED:
            for connectivity, filters in ((4, {}), (8, {}), (8, {"min_area": 3, "exclude_border": True})):
                with self.subTest(engine=engine, connectivity=connectivity, filters=filters):
                    table = lrd.label_picture(self.client, path, tile=(100, 90), connectivity=connectivity,
                                              program=PROGRAM, name=path, engine=engine, **filters)
                    args = [f"-c{connectivity}"]
                    if filters:
                        args += ["--min-area=3", "--exclude-border"]
                    self.assertEqual(table, untiled(path, *args))
                    self.assertGreater(table.count("\n"), 20)

    def test_zarr_grey_and_colour(self):
        for channels in (0, 3):
            with self.subTest(channels=channels):
                picture = blobs(257, 190, 2, channels)
                store = os.path.join(self.dir, f"picture-{channels}.zarr")
                array = zarr.open(store, mode="w", shape=picture.shape, chunks=(64, 64) + picture.shape[2:],
                                  dtype=np.uint8)
                array[...] = picture
                png = os.path.join(self.dir, f"picture-{channels}.png")
                Image.fromarray(picture).save(png)
                table = lrd.label_picture(self.client, store, tile=64, connectivity=8, threshold=40, invert=True,
                                          all_pixels=True, program=PROGRAM, format="json", name=png)
                expected = subprocess.run([PROGRAM, "-f", "json", "-c8", "-t", "40", "--invert", "--all-pixels",
                                           png], check=True, capture_output=True).stdout.decode()
                self.assertEqual(table, expected)

    def test_many_pictures_are_the_single_runs(self):
        paths = []
        for k in range(7):
            paths.append(os.path.join(self.dir, f"many-{k}.png"))
            Image.fromarray(blobs(40 + k, 50, 10 + k)).save(paths[-1])
        table = lrd.label_pictures(self.client, paths, batch=3, program=PROGRAM)
        singles = [untiled(p) for p in paths]
        self.assertEqual(table, singles[0] + "".join(s.partition("\n")[2] for s in singles[1:]))
        with self.assertRaises(lrd.TileFailed) as failed:
            lrd.label_pictures(self.client, paths[:2] + ["missing.png"], batch=2, program=PROGRAM)
        self.assertIn("missing.png: no such file", str(failed.exception))
        self.assertEqual(failed.exception.table, singles[0] + singles[1].partition("\n")[2])

    def test_failed_tile_is_named_and_a_rerun_labels_the_rest(self):
        picture = blobs(150, 200, 3)
        path = os.path.join(self.dir, "fails.tif")
        tifffile.imwrite(path, picture, tile=(64, 64))
        failing = os.path.join(self.dir, "failing-label-regions")
        with open(failing, "w") as script:
            script.write(f'#!/bin/sh\ncase "$*" in *--origin=100,50*) echo "killed" >&2; exit 137;; esac\n'
                         f'exec "{PROGRAM}" "$@"\n')
        os.chmod(failing, 0o755)
        parts = os.path.join(self.dir, "fails-parts")
        with self.assertRaises(lrd.TileFailed) as failed:
            lrd.label_picture(self.client, path, tile=50, program=failing, parts_folder=parts, engine="program")
        self.assertIn("tile 100,50", str(failed.exception))
        self.assertIn("137", str(failed.exception))
        left = set(os.listdir(parts))
        self.assertFalse([name for name in left if name.startswith("tile-100-50-")], left)
        self.assertFalse([name for name in left if not name.endswith(".parts")], "a file half written")
        # The program that does not fail labels the missing tile alone.
        for engine in ENGINES_TRIED:
            table = lrd.label_picture(self.client, path, tile=50, program=PROGRAM, parts_folder=parts, name=path,
                                      engine=engine)
            self.assertEqual(table, untiled(path))

    def test_another_pictures_parts_are_never_taken(self):
        parts = os.path.join(self.dir, "shared-parts")
        tables = []
        for seed in (4, 5):  # two pictures of one size, one path, one folder
            path = os.path.join(self.dir, "same-name.tif")
            tifffile.imwrite(path, blobs(120, 130, seed), tile=(64, 64))
            os.utime(path, ns=(seed * 10**9, seed * 10**9))
            table = lrd.label_picture(self.client, path, tile=64, program=PROGRAM, parts_folder=parts, name=path,
                                      engine=ENGINES_TRIED[-1])
            self.assertEqual(table, untiled(path))
            tables.append(table)
        self.assertNotEqual(tables[0], tables[1])

    def test_numpy_array_is_the_untiled_table(self):
        picture = blobs(140, 170, 6)
        png = os.path.join(self.dir, "array.png")
        Image.fromarray(picture).save(png)
        for engine in ENGINES_TRIED:
            table = lrd.label_picture(self.client, picture, tile=(60, 50), connectivity=8, program=PROGRAM, name=png,
                                      engine=engine)
            self.assertEqual(table, untiled(png, "-c8"))

    def test_what_cannot_work_is_refused_before_any_tile(self):
        path = os.path.join(self.dir, "refused.tif")
        tifffile.imwrite(path, blobs(64, 64, 7), tile=(64, 64))
        png = os.path.join(self.dir, "refused.png")
        Image.fromarray(blobs(64, 64, 7)).save(png)
        with self.assertRaisesRegex(ValueError, "refused.png: label_picture reads a tiled TIFF"):
            lrd.label_picture(self.client, png, program=PROGRAM)
        with self.assertRaisesRegex(FileNotFoundError, "no-such-label-regions: not found on 3 of the workers"):
            lrd.label_picture(self.client, path, program="no-such-label-regions", engine="program")
        if not MODULE:
            with self.assertRaisesRegex(ModuleNotFoundError, "label_regions is not importable"):
                lrd.label_picture(self.client, path, program=PROGRAM, engine="module")
        blocked = os.path.join(path, "parts")  # under a file: no folder can be made
        with self.assertRaisesRegex(OSError, "the parts folder .*refused.tif/parts cannot be written"):
            lrd.label_picture(self.client, path, program=PROGRAM, parts_folder=blocked)


class SeparateProcesses(unittest.TestCase):
    """A scheduler and two workers started as processes of their own over TCP,
    as on several machines."""

    def test_tiles_over_tcp_are_the_untiled_table(self):
        import socket
        import time

        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        address = f"tcp://127.0.0.1:{port}"
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        started = [subprocess.Popen(["/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                     "--no-dashboard"], **quiet)]
        try:
            for _ in range(2):
                started.append(subprocess.Popen(["/usr/bin/dask-worker", address, "--nthreads", "1",
                                                 "--no-dashboard"], **quiet))
            with Client(address, timeout=60) as client:
                client.wait_for_workers(2, timeout=60)
                folder = tempfile.mkdtemp()
                path = os.path.join(folder, "tcp.tif")
                tifffile.imwrite(path, blobs(200, 230, 8), tile=(64, 64))
                for engine in ENGINES_TRIED:
                    with self.subTest(engine=engine):
                        table = lrd.label_picture(client, path, tile=64, connectivity=8, program=PROGRAM, name=path,
                                                  engine=engine)
                        self.assertEqual(table, untiled(path, "-c8"))
        finally:
            for process in reversed(started):
                process.terminate()
            for process in started:
                process.wait(timeout=30)


if __name__ == "__main__":
    unittest.main()
