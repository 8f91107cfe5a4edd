"""label-regions on a Dask cluster: pictures too large for one memory, labelled
tile by tile and merged into the table an untiled run gives, and many pictures
in batches.

    from distributed import Client, LocalCluster
    import label_regions_dask as lrd

    with Client(LocalCluster(n_workers=8)) as client:      # or Client("tcp://scheduler:8786")
        table = lrd.label_picture(client, "slide.tif", tile=4096, connectivity=8)
        tables = lrd.label_pictures(client, ["a.png", "b.png", ...], batch=200)

A picture is a tiled TIFF (read by tifffile, a tile's region at a time), a zarr
array or the path of one (read by zarr), or a NumPy array: 2-D grey or 3-D
with its colour last (RGB, as tifffile and zarr hold it). Each tile job reads
its rectangle on a worker and gives it to label-regions through its standard
input; the parts come back to the client, which merges them with
label-regions --merge. The program must be on every worker's PATH, or named.

A tile job that fails makes the run fail, with the tile named; nothing is
claimed complete. With `parts_folder`, each tile's parts are kept in a file
named after the tile, written whole or not at all, and a later run labels only
the tiles whose file is missing.
"""

import os
import subprocess
import tempfile

import numpy as np

__all__ = ["label_picture", "label_pictures", "TileFailed"]


class TileFailed(RuntimeError):
    """A tile job or the merge did not succeed: its tile and what it said."""


def _open(picture):
    """The picture as an array that reads only what is sliced."""
    if isinstance(picture, (str, os.PathLike)):
        path = os.fspath(picture)
        import zarr

        if path.lower().endswith((".tif", ".tiff")):
            import tifffile

            return zarr.open(tifffile.imread(path, aszarr=True), mode="r")
        return zarr.open(path, mode="r")
    return picture


def _pnm(tile):
    """A tile as a binary PGM or PPM, which label-regions reads from standard input."""
    tile = np.ascontiguousarray(tile)
    if tile.dtype != np.uint8:
        raise ValueError(f"the picture must be 8-bit, not {tile.dtype}")
    if tile.ndim == 2:
        magic, height, width = b"P5", tile.shape[0], tile.shape[1]
    elif tile.ndim == 3 and tile.shape[2] == 3:
        magic, height, width = b"P6", tile.shape[0], tile.shape[1]
    else:
        raise ValueError(f"a tile of shape {tile.shape}: give 2-D grey or 3-D RGB")
    return magic + b"\n%d %d\n255\n" % (width, height) + tile.tobytes()


def _labelling_args(connectivity, threshold, invert, all_pixels):
    args = [f"--connectivity={connectivity}", f"--threshold={int(threshold)}"]
    if invert:
        args.append("--invert")
    if all_pixels:
        args.append("--all-pixels")
    return args


def _label_tile(picture, x, y, width, height, whole, program, labelling):
    """One tile job: its rectangle read here, its parts returned."""
    tile = np.asarray(_open(picture)[y : y + height, x : x + width])
    done = subprocess.run(
        [program, "--format=parts", f"--origin={x},{y}", f"--whole={whole[0]},{whole[1]}", *labelling, "-"],
        input=_pnm(tile),
        capture_output=True,
    )
    if done.returncode != 0:
        raise TileFailed(f"tile {x},{y}: {program} ended with {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def _write_whole(path, data):
    """A file written beside its name and renamed over it."""
    part = f"{path}.{os.getpid()}.part"
    with open(part, "wb") as out:
        out.write(data)
    os.replace(part, path)


def label_picture(client, picture, *, tile=1024, program="label-regions", connectivity=4, threshold=0,
                  invert=False, all_pixels=False, min_area=0, exclude_border=False, format="tsv", name="-",
                  parts_folder=None):
    """The table of `picture` (format "tsv" or "json"), labelled in tiles of
    `tile` pixels a side (or (width, height)) on the client's workers: the same
    text as label-regions --format=FORMAT on the whole picture, with `name` in
    its picture column."""
    if format not in ("tsv", "json"):
        raise ValueError("format is tsv or json")
    array = _open(picture)
    height, width = array.shape[0], array.shape[1]
    tile_width, tile_height = (tile, tile) if np.isscalar(tile) else tile
    labelling = _labelling_args(connectivity, threshold, invert, all_pixels)
    with tempfile.TemporaryDirectory() as scratch:
        folder = parts_folder or scratch
        os.makedirs(folder, exist_ok=True)
        jobs = {}
        for y in range(0, height, tile_height):
            for x in range(0, width, tile_width):
                path = os.path.join(folder, f"tile-{x}-{y}.parts")
                if parts_folder and os.path.exists(path):
                    continue  # labelled by an earlier run
                jobs[path] = client.submit(_label_tile, picture, x, y, min(tile_width, width - x),
                                           min(tile_height, height - y), (width, height), program, labelling,
                                           pure=False)
        # Every tile that was labelled is kept, even when another failed.
        from distributed import wait

        wait(list(jobs.values()))
        failures = []
        for path, job in jobs.items():
            if job.status == "finished":
                _write_whole(path, job.result())
            else:
                failures.append(job.exception())
        if failures:
            raise failures[0]  # it names its tile
        parts = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".parts"))
        command = [program, "--merge", f"--format={format}", f"--name={name}", *parts]
        if min_area:
            command.append(f"--min-area={int(min_area)}")
        if exclude_border:
            command.append("--exclude-border")
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 0:
            raise TileFailed(f"the merge: {program} ended with {done.returncode}: "
                             f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode()


def _label_batch(paths, program, args):
    done = subprocess.run([program, *args, *paths], capture_output=True)
    # 255: a picture of the batch could not be loaded; its line says which.
    if done.returncode not in (0, 255):
        raise TileFailed(f"the batch from {paths[0]}: {program} ended with {done.returncode}: "
                         f"{done.stderr.decode(errors='replace').strip()}")
    return done.returncode, done.stdout.decode(), done.stderr.decode(errors="replace")


def label_pictures(client, paths, *, batch=100, program="label-regions", format="tsv", connectivity=4,
                   threshold=0, invert=False, all_pixels=False, min_area=0, exclude_border=False):
    """The table of many pictures, one process per batch of `batch` paths (the
    program's many-picture run), in the order of `paths` under one header: the
    text of one label-regions --format=FORMAT run over them all. Pictures that
    cannot be loaded are left out, and listed in the exception raised at the
    end with the lines the program wrote of them."""
    if format not in ("tsv", "json"):
        raise ValueError("format is tsv or json")
    args = [f"--format={format}", *_labelling_args(connectivity, threshold, invert, all_pixels)]
    if min_area:
        args.append(f"--min-area={int(min_area)}")
    if exclude_border:
        args.append("--exclude-border")
    paths = [os.fspath(p) for p in paths]
    jobs = [client.submit(_label_batch, paths[k : k + batch], program, args, pure=False)
            for k in range(0, len(paths), batch)]
    header = ""
    rows = []
    unloaded = []
    for job in jobs:
        status, text, errors = job.result()
        if format == "tsv":
            header, _, text = text.partition("\n")
            header += "\n"
        rows.append(text)
        if status != 0:
            unloaded.append(errors.strip())
    table = header + "".join(rows)
    if unloaded:
        error = TileFailed("pictures that could not be loaded:\n" + "\n".join(unloaded))
        error.table = table  # the others' table, whole
        raise error
    return table
