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
its rectangle on a worker and labels it there with the Python module
label_regions, in the worker's own process (engine="module"), or gives it to
the program label-regions through its standard input (engine="program");
engine="auto" takes the module where every worker has it. The parts come back
to the client, which merges them with the module, or with label-regions
--merge. The program must then be on every worker's PATH, or named.

A path that is neither a TIFF nor a zarr store is refused before any tile
runs, with what the module reads; so are a program that a worker cannot find
and a parts folder that cannot be written.

A tile job that fails makes the run fail, with the tile named; nothing is
claimed complete. With `parts_folder`, each tile's parts are kept in a file
named after the tile and the picture, written whole or not at all, and a later
run labels only the tiles whose file is missing. The parts carry the
picture's identity (for a path: its real path, size and time of change; for a
NumPy array: a digest of its bytes), which the file names and the merge
compare, so that a folder that holds another picture's parts is never taken
for this one's.
"""

import hashlib
import os
import shutil
import subprocess
import tempfile

import numpy as np

__all__ = ["label_picture", "label_pictures", "TileFailed"]


class TileFailed(RuntimeError):
    """A tile job or the merge did not succeed: its tile and what it said."""


_READS = "a tiled TIFF (.tif, .tiff), a zarr store (a folder), or an array"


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


def _check_picture(picture):
    """A path the module cannot read in tiles is refused before any tile runs."""
    if isinstance(picture, (str, os.PathLike)):
        path = os.fspath(picture)
        if not os.path.exists(path):
            raise FileNotFoundError(f"{path}: no such file")
        if not (path.lower().endswith((".tif", ".tiff")) or os.path.isdir(path)):
            raise ValueError(f"{path}: label_picture reads {_READS}; label-regions labels other pictures whole, "
                             "or cut them into tiles first (vips dzsave, as the guide's GNU parallel recipe does)")


def _identity(picture, array):
    """What names the picture in its parts: a path by its real path, size and
    time of change, a NumPy array by a digest of its bytes, another array by
    its store's path when it has one."""
    path = os.fspath(picture) if isinstance(picture, (str, os.PathLike)) else None
    if path is None:
        path = getattr(getattr(array, "store", None), "path", None)
    digest = hashlib.sha256()
    if path is not None:
        status = os.stat(path)
        digest.update(f"{os.path.realpath(path)}\0{status.st_size}\0{status.st_mtime_ns}".encode())
    elif isinstance(array, np.ndarray):
        digest.update(f"{array.shape}{array.dtype}".encode())
        digest.update(np.ascontiguousarray(array).data)
    else:
        return None
    return digest.hexdigest()[:32]


def _has_module():
    import importlib.util

    return importlib.util.find_spec("label_regions") is not None


def _engine(client, engine, program):
    """The module where every worker has it (or where it is asked for), else
    the program, which every worker must find."""
    if engine not in ("auto", "module", "program"):
        raise ValueError("engine is auto, module or program")
    if engine != "program":
        lacking = [worker for worker, has in client.run(_has_module).items() if not has]
        if not lacking and _has_module():
            return "module"
        if engine == "module":
            where = lacking[0] if lacking else "the client"
            raise ModuleNotFoundError(f"label_regions is not importable on {where}: install the module there, "
                                      "or give engine='program'")
    _check_program(client, program)
    return "program"


def _check_program(client, program):
    """The program on every worker's PATH, or named by a path they all reach."""
    missing = [worker for worker, found in client.run(shutil.which, program).items() if not found]
    if missing:
        raise FileNotFoundError(f"{program}: not found on {len(missing)} of the workers ({missing[0]}): put it on "
                                "their PATH, or give its path as program=")


def _check_folder(folder):
    """A parts folder that can be written, tried before any tile runs."""
    try:
        os.makedirs(folder, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".probe-"):
            pass
    except OSError as error:
        raise OSError(f"the parts folder {folder} cannot be written: {error.strerror or error}") from error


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


def _label_tile(picture, x, y, width, height, whole, program, labelling, options, identity):
    """One tile job: its rectangle read here, its parts returned."""
    tile = np.asarray(_open(picture)[y : y + height, x : x + width])
    if program is None:
        import label_regions

        try:
            return label_regions.tile_parts(tile, (x, y), whole, picture_id=identity or "", **options)
        except (TypeError, ValueError, MemoryError) as error:
            raise TileFailed(f"tile {x},{y}: {error}") from error
    done = subprocess.run(
        [program, "--format=parts", f"--origin={x},{y}", f"--whole={whole[0]},{whole[1]}", *labelling, "-"],
        input=_pnm(tile),
        capture_output=True,
    )
    if done.returncode != 0:
        raise TileFailed(f"tile {x},{y}: {program} ended with {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def _write_whole(path, data):
    """A file written beside its name and renamed over it, or not at all."""
    part = f"{path}.{os.getpid()}.part"
    try:
        with open(part, "wb") as out:
            out.write(data)
        os.replace(part, path)
    except BaseException:
        if os.path.exists(part):
            os.remove(part)
        raise


def label_picture(client, picture, *, tile=1024, program="label-regions", connectivity=4, threshold=0,
                  invert=False, all_pixels=False, min_area=0, exclude_border=False, format="tsv", name="-",
                  parts_folder=None, engine="auto"):
    """The table of `picture` (format "tsv" or "json"), labelled in tiles of
    `tile` pixels a side (or (width, height)) on the client's workers: the same
    text as label-regions --format=FORMAT on the whole picture, with `name` in
    its picture column. The first tile that fails ends the run, the tiles not
    yet labelled cancelled, with an error that names it."""
    if format not in ("tsv", "json"):
        raise ValueError("format is tsv or json")
    _check_picture(picture)
    array = _open(picture)
    height, width = array.shape[0], array.shape[1]
    tile_width, tile_height = (tile, tile) if np.isscalar(tile) else tile
    identity = _identity(picture, array)
    if parts_folder and identity is None:
        raise ValueError("parts_folder keeps the parts of a picture by its identity: give a path or a NumPy array")
    labelling = _labelling_args(connectivity, threshold, invert, all_pixels)
    if identity:
        labelling.append(f"--picture-id={identity}")
    options = {"connectivity": connectivity, "threshold": int(threshold), "invert": invert, "all_pixels": all_pixels}
    # The files of this picture, labelling and tiling alone.
    key = hashlib.sha256(f"{identity}\0{labelling}\0{tile_width}x{tile_height}".encode()).hexdigest()[:16]
    use = _engine(client, engine, program)
    if parts_folder:
        _check_folder(parts_folder)
    # An array that is not read from a file goes to each worker once, not
    # with every tile.
    source = picture
    if not isinstance(picture, (str, os.PathLike)):
        source = client.scatter(picture, broadcast=True)
    with tempfile.TemporaryDirectory() as scratch:
        folder = parts_folder or scratch
        paths = []
        jobs = {}
        for y in range(0, height, tile_height):
            for x in range(0, width, tile_width):
                path = os.path.join(folder, f"tile-{x}-{y}-{key}.parts")
                paths.append(path)
                if parts_folder and os.path.exists(path):
                    continue  # labelled by an earlier run
                jobs[client.submit(_label_tile, source, x, y, min(tile_width, width - x),
                                   min(tile_height, height - y), (width, height),
                                   None if use == "module" else program, labelling, options, identity,
                                   pure=False)] = path
        parts = {}
        _gather_parts(jobs, parts, parts_folder)
        for path in paths:
            if path not in parts:
                with open(path, "rb") as part:
                    parts[path] = part.read()
        if use == "module":
            import label_regions

            try:
                return label_regions.merge_parts([parts[p] for p in paths], min_area=int(min_area),
                                                 exclude_border=exclude_border, name=name, format=format)[1]
            except ValueError as error:
                raise TileFailed(f"the merge: {error}") from error
        for path in paths:
            if not os.path.exists(path):
                _write_whole(path, parts[path])
        command = [program, "--merge", f"--format={format}", f"--name={name}", *paths]
        if min_area:
            command.append(f"--min-area={int(min_area)}")
        if exclude_border:
            command.append("--exclude-border")
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 0:
            raise TileFailed(f"the merge: {program} ended with {done.returncode}: "
                             f"{done.stderr.decode(errors='replace').strip()}")
        return done.stdout.decode()


def _gather_parts(jobs, parts, parts_folder):
    """Each tile's parts as it is labelled, kept in `parts` and, with a
    folder, in its file; the first failure cancels the tiles not yet
    labelled and is raised, naming its tile."""
    from distributed import as_completed

    for job in as_completed(list(jobs)):
        if job.status != "finished":
            for other in jobs:
                if other is not job:
                    other.cancel()
            raise job.exception()  # it names its tile
        data = job.result()
        parts[jobs[job]] = data
        if parts_folder:
            _write_whole(jobs[job], data)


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
