"""Hostile parts against the built program's merge: the parts of a picture's
four tiles, each mutated in a seeded run (bytes flipped, counts and sizes
made huge, cut short, grown, doubled), merged under an address-space limit
of 1 GiB. Whatever the bytes, the merge ends with status 0 or 1, by itself,
in time, and a refused merge writes nothing to standard output.

    python3 tests/hostile_parts_test.py PROGRAM [LIMIT]

LIMIT is the address-space limit in bytes (0: none, for the sanitizers'
builds, which cannot run under one).
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

PROGRAM = os.path.abspath(sys.argv.pop(1)) if __name__ == "__main__" and len(sys.argv) > 1 else "label-regions"
LIMIT = int(sys.argv.pop(1)) if __name__ == "__main__" and len(sys.argv) > 1 else 1 << 30
MUTANTS = 1500


def limited():
    if LIMIT:
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def mutate(part, rng):
    """One of the faults a damaged or hostile part may carry."""
    data = bytearray(part)
    kind = rng.randrange(6)
    if kind == 0:  # bytes flipped anywhere
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == 1:  # a 64-bit word made huge: counts, areas, sums
        at = rng.randrange(0, len(data) - 8)
        data[at:at + 8] = struct.pack("<Q", rng.choice([2**63, 2**64 - 1, 10**9, 2**32, 2**40 + 7]))
    elif kind == 2:  # a 32-bit word made huge: sizes, coordinates, flags
        at = rng.randrange(0, len(data) - 4)
        data[at:at + 4] = struct.pack("<I", rng.choice([2**32 - 1, 2**31, 65536, 0, 1 << rng.randrange(32)]))
    elif kind == 3:  # cut short
        del data[rng.randrange(len(data)):]
    elif kind == 4:  # grown
        data += bytes(rng.randrange(1, 4096))
    else:  # doubled
        data += part
    return bytes(data)


class HostileParts(unittest.TestCase):
    def test_no_mutant_ends_the_merge_abnormally(self):
        with tempfile.TemporaryDirectory() as folder:
            rng = np.random.default_rng(7)
            picture = ((rng.random((64, 80)) < 0.5) * 255).astype(np.uint8)
            names = []
            for y in (0, 32):
                for x in (0, 40):
                    name = f"tile-{x}-{y}"
                    Image.fromarray(picture[y:y + 32, x:x + 40]).save(os.path.join(folder, name + ".png"))
                    with open(os.path.join(folder, name + ".parts"), "wb") as out:
                        subprocess.run([PROGRAM, "--format=parts", f"--origin={x},{y}", "--whole=80,64",
                                        name + ".png"], cwd=folder, stdout=out, check=True)
                    names.append(name + ".parts")
            parts = {n: open(os.path.join(folder, n), "rb").read() for n in names}
            seeded = random.Random(1500)
            outcomes = {0: 0, 1: 0}
            for k in range(MUTANTS):
                victim = seeded.choice(names)
                with open(os.path.join(folder, "mutant.parts"), "wb") as out:
                    out.write(mutate(parts[victim], seeded))
                args = [PROGRAM, "--merge", seeded.choice(["--format=tsv", "--format=json", "--format=parts"])]
                args += ["mutant.parts" if n == victim else n for n in names]
                run = subprocess.run(args, cwd=folder, capture_output=True, timeout=30, preexec_fn=limited)
                with self.subTest(mutant=k):
                    self.assertIn(run.returncode, (0, 1), run.stderr)
                    if run.returncode == 1:
                        self.assertEqual(run.stdout, b"")
                        self.assertEqual(run.stderr.count(b"\n"), 1, run.stderr)
                outcomes[run.returncode] = outcomes.get(run.returncode, 0) + 1
            # Most mutants are refused; a run that refused none tried nothing.
            self.assertGreater(outcomes[1], MUTANTS // 2)


if __name__ == "__main__":
    unittest.main()
