"""Refinements of the bundled examples from many first guesses, through the
Python module: how many of them reach the minimum of the published start.

A first guess moves every refined coordinate by a size drawn from [lo, hi]
(sign drawn too; coordinates tied by one parameter move together), sets every
B to 0.5, lengthens the cell by `cell` (relative), puts the zero point at 0,
flattens the background to its first coefficient and takes a generic
instrument's U V W. A run reaches the minimum when its Rwp is within 1 % of
the published start's and every refined coordinate is within one esd of it.

    PYTHONPATH=build/python /usr/bin/python3 tests/refine/first_guess_campaign.py \
        --seeds 10 [--harsh] [--case pbso4n]

Prints one line per run and the count per case.
"""
import argparse
import math
import os
import random
import shutil
import sys
import tempfile

import pellamar

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")

LABORATORY = (0.01, -0.01, 0.01)
NEUTRON = (0.3, -0.4, 0.3)
GENERIC_NEUTRON = (0.4, -0.4, 0.2)

CASES = {
    "pbso4x": ("pbso4", "pbso4x", [LABORATORY]),
    "pbso4n": ("pbso4", "pbso4n", [NEUTRON, GENERIC_NEUTRON, LABORATORY]),
    "garnet": ("garnet-d1a", "garnet", [NEUTRON, GENERIC_NEUTRON]),
    "lab6": ("lab6-cuka", "lab6", [LABORATORY]),
}


def job_in(folder, code, work):
    for ext in (".pcr", ".dat"):
        shutil.copy(os.path.join(EXAMPLES, folder, code + ext), work)
    return pellamar.Job(code, folder=work)


def decode(code):
    c = abs(code)
    n = int(c / 10.0 + 1e-6)
    m = c - 10 * n
    return n, (m if code >= 0 else -m)


def first_guess(job, uvw, seed, sizes, cell):
    draw = random.Random(seed)
    moves = {}
    params = job.parameters
    job.set("Zero", 0.0)
    for name in params:
        if name.startswith("Bc") and name != "Bc1":
            job.set(name, 0.0)
    for name, (value, esd, code) in params.items():
        parts = name.split(".")
        if len(parts) == 2 and parts[1] in ("a", "b", "c"):
            job.set(name, value * (1.0 + cell))
        elif len(parts) == 2 and parts[1] in ("U", "V", "W"):
            job.set(name, uvw["UVW".index(parts[1])])
        elif len(parts) == 3 and parts[2] == "Biso":
            job.set(name, 0.5)
        elif len(parts) == 3 and parts[2] in ("X", "Y", "Z"):
            n, m = decode(code)
            if n < 1:
                continue
            if n not in moves:
                moves[n] = draw.choice((-1.0, 1.0)) * draw.uniform(*sizes)
            job.set(name, value + m * moves[n])


def coordinates(job):
    return {k: v for k, v in job.parameters.items() if k.count(".") == 2 and k.split(".")[2] in ("X", "Y", "Z")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--harsh", action="store_true", help="cell +0.3 %%, coordinates moved 0.015-0.03")
    ap.add_argument("--case", action="append")
    args = ap.parse_args()
    sizes, cell = ((0.015, 0.03), 0.003) if args.harsh else ((0.01, 0.02), 0.001)
    total = reached = 0
    for name in args.case or list(CASES):
        folder, code, uvws = CASES[name]
        with tempfile.TemporaryDirectory() as work:
            ref = job_in(folder, code, work)
            ok = ref.refine()
            rwp = ref.agreement["Rwp"]
            want = coordinates(ref)
        count = runs = 0
        for uvw in uvws:
            for seed in range(args.first_seed, args.first_seed + args.seeds):
                with tempfile.TemporaryDirectory() as work:
                    job = job_in(folder, code, work)
                    first_guess(job, uvw, seed, sizes, cell)
                    try:
                        done = job.refine()
                        stop = ""
                    except pellamar.Stop as s:
                        done, stop = False, str(s).strip()
                    got = coordinates(job)
                    g_rwp = job.agreement["Rwp"] if done else float("nan")
                    off = [k for k, (v, e, c) in want.items() if decode(c)[0] > 0 and
                           not abs(got[k][0] - v) <= abs(decode(c)[1]) * e]
                    good = done and abs(g_rwp - rwp) <= 0.01 * rwp and not off
                    params = job.parameters
                    extra = ""
                    if "ph1.SHP1" in params:
                        extra = " S/L %.4f D/L %.4f" % (params["ph1.SHP1"][0], params["ph1.SHP2"][0])
                    print("%-8s uvw %-18s seed %2d  Rwp %7.3f (min %7.3f) %s%s %s" %
                          (name, uvw, seed, g_rwp, rwp, "reached" if good else "MISSED",
                           extra, (stop or ("off: " + " ".join(off[:4]) if off else ""))), flush=True)
                    runs += 1
                    count += good
        print("%s: %d of %d reached the minimum" % (name, count, runs), flush=True)
        total += runs
        reached += count
    print("all: %d of %d" % (reached, total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
