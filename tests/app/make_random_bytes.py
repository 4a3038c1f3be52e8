# Writes tests/data/intensity/random_bytes.dat: 4 KiB of random bytes, as a
# damaged data file would be, from a fixed seed so that it can be made again.
import pathlib
import random

rng = random.Random(20261213)
data = bytes(rng.randrange(256) for _ in range(4096))
assert b"\x1b" in data and b"\x07" in data
(pathlib.Path(__file__).parent.parent / "data" / "intensity" / "random_bytes.dat").write_bytes(data)
