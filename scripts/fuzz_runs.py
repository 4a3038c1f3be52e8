#!/usr/bin/python3
"""Whole runs of the program on mutated examples.

Each run copies one example (control file and data file) into a folder of its
own, changes it in one to three places (a number of the control file set to 0,
negative, 1e30 or NaN, a refinement code flipped, a line deleted or doubled;
the data file truncated, shuffled, zeroed or made huge), runs
`pellamar --batch CODE` there as a process and classifies how it ended:

  clean        exit 0, the listings whole, every number finite, and a new
               control file (when one was written) read back by the program
  clean stop   exit 1 with the reason on standard error
  crash        killed by a signal, another exit status, or an internal error
               reported as unexpected
  hang         still running after the time limit
  garbage      exit 0 with a non-finite or overflowed number in the summary,
               listing or plot file, a listing cut short, a new control file
               that the program refuses, or a stop without a word on
               standard error

Every run is fixed by the seed and its number, so a run that went wrong is
run again alone with --seed S --first N --runs 1 --keep DIR.

    /usr/bin/python3 scripts/fuzz_runs.py --runs 40               # a short sample
    nice -n 19 /usr/bin/python3 scripts/fuzz_runs.py --runs 2000  # a long run
"""

import argparse
import collections
import math
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CLASSES = ("clean", "clean stop", "crash", "hang", "garbage")

# The examples mutated by default: those whose unchanged run takes about a
# second. The others (10 to 40 s each on a busy machine) are named with
# --examples, e.g. --examples garnet-d1a/garnet nac-powgen/nacp.
DEFAULT_EXAMPLES = ("pbso4/pbso4x", "fap-cuka/fap", "lab6-cuka/lab6")

NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eEdD][-+]?\d+)?")
# A number that did not fit its field, or is not a number.
OVERFLOW = re.compile(r"\*{3,}")
NON_FINITE = re.compile(r"(?<![A-Za-z])(?:nan|inf|infinity)(?![A-Za-z])", re.IGNORECASE)
# Lines of stars that the listings print as banners, not numbers.
BANNER = re.compile(r"^\s*\*+\s*$|^\s*\*\* .* \*\*\s*$")


# ---- Mutations ------------------------------------------------------------------

def item_lines(lines):
    """Indices of the control file's lines of items (not the title, comments, blanks)."""
    return [i for i, line in enumerate(lines) if i > 0 and line.strip() and not line.lstrip().startswith("!")
            and NUMBER.search(line)]


def set_number(lines, rng):
    candidates = item_lines(lines)
    if not candidates:
        return "no number"
    i = rng.choice(candidates)
    matches = list(NUMBER.finditer(lines[i]))
    m = rng.choice(matches)
    old = m.group(0)
    new = rng.choice(["0", "0.0", "-" + old.lstrip("+-"), "1e30", "-1e30", "NaN", "2147483647", "1e300"])
    lines[i] = lines[i][:m.start()] + new + lines[i][m.end():]
    return f"control line {i + 1}: {old} -> {new}"


def flip_code(lines, rng):
    """A refinement code (a number of ten or more, or 0.00 on a code line) turned on or off."""
    candidates = []
    for i in item_lines(lines):
        for m in NUMBER.finditer(lines[i]):
            try:
                v = float(m.group(0).replace("d", "e").replace("D", "e"))
            except ValueError:
                continue
            if "." in m.group(0) and (abs(v) >= 10.0 or v == 0.0):
                candidates.append((i, m))
    if not candidates:
        return "no code"
    i, m = rng.choice(candidates)
    old = m.group(0)
    new = "0.00" if float(old) != 0.0 else rng.choice(["11.00", "21.00", "-31.00", "991.00"])
    lines[i] = lines[i][:m.start()] + new + lines[i][m.end():]
    return f"control line {i + 1}: code {old} -> {new}"


def delete_line(lines, rng):
    candidates = item_lines(lines)
    if not candidates:
        return "no line"
    i = rng.choice(candidates)
    del lines[i]
    return f"control line {i + 1} deleted"


def double_line(lines, rng):
    candidates = item_lines(lines)
    if not candidates:
        return "no line"
    i = rng.choice(candidates)
    lines.insert(i, lines[i])
    return f"control line {i + 1} doubled"


def data_lines(text):
    return text.splitlines(keepends=True)


def truncate_data(text, rng):
    cut = rng.randrange(0, max(1, len(text)))
    return text[:cut], f"data cut at byte {cut}"


def shuffle_data(text, rng):
    lines = data_lines(text)
    if len(lines) < 4:
        return text, "data too short to shuffle"
    start = rng.randrange(len(lines) // 4, len(lines) - 2)
    part = lines[start:start + rng.randrange(2, 40)]
    rng.shuffle(part)
    lines[start:start + len(part)] = part
    return "".join(lines), f"data lines from {start + 1} shuffled"


def scale_counts(text, rng, factor, name):
    """Every number of the data lines after the first few multiplied by `factor`."""
    lines = data_lines(text)
    # The counts: after the BANK line of a GSAS file, else after a few header lines.
    banks = [i for i, line in enumerate(lines) if line.startswith("BANK")]
    skip = banks[0] + 1 if banks else min(len(lines), rng.randrange(1, 6))

    def scaled(m):
        try:
            v = float(m.group(0))
        except ValueError:
            return m.group(0)
        return repr(v * factor) if factor != 0.0 else "0"

    for i in range(skip, len(lines)):
        lines[i] = NUMBER.sub(scaled, lines[i])
    return "".join(lines), name


def zero_data(text, rng):
    return scale_counts(text, rng, 0.0, "data zeroed")


def huge_data(text, rng):
    return scale_counts(text, rng, 1.0e30, "data made huge")


CONTROL_MUTATIONS = (set_number, set_number, set_number, flip_code, delete_line, double_line)
DATA_MUTATIONS = (truncate_data, shuffle_data, zero_data, huge_data)


def mutate(folder, code, rng):
    pcr = folder / (code + ".pcr")
    dat = folder / (code + ".dat")
    lines = pcr.read_text(encoding="latin-1").splitlines()
    data = dat.read_text(encoding="latin-1")
    changes = []
    for _ in range(rng.randint(1, 3)):
        if rng.random() < 0.75:
            changes.append(rng.choice(CONTROL_MUTATIONS)(lines, rng))
        else:
            data, change = rng.choice(DATA_MUTATIONS)(data, rng)
            changes.append(change)
    pcr.write_text("\n".join(lines) + "\n", encoding="latin-1")
    dat.write_text(data, encoding="latin-1")
    return changes


# ---- Running and classifying ----------------------------------------------------

def run(program, folder, code, timeout):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PELLAMAR"):
        env.pop(name, None)
    try:
        done = subprocess.run([str(program), "--batch", code], cwd=folder, env=env, timeout=timeout,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except subprocess.TimeoutExpired:
        return None, "", ""
    return (done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1"))


def bad_numbers(path):
    """The first line of the file with a non-finite or overflowed number, or None."""
    if not path.exists():
        return None
    with open(path, encoding="latin-1") as f:
        for n, line in enumerate(f, 1):
            if BANNER.match(line) or line.lstrip().startswith("!"):
                continue
            if OVERFLOW.search(line) or NON_FINITE.search(line):
                return f"{path.name} line {n}: {line.strip()[:100]}"
    return None


def classify(program, folder, code, timeout):
    pcr = folder / (code + ".pcr")
    before = pcr.read_bytes()
    status, out, err = run(program, folder, code, timeout)
    if status is None:
        return "hang", "no end within the time limit"
    if status < 0:
        return "crash", f"signal {-status}"
    if "unexpected error" in err:
        return "crash", err.strip().splitlines()[-1][:200]
    if status not in (0, 1, 2):
        return "crash", f"exit status {status}"
    if status != 0:
        if not err.strip():
            return "garbage", f"exit {status} without a word on standard error"
        return "clean stop", err.strip().splitlines()[0][:200]
    for name in (code + ".sum", code + ".out", code + ".prf"):
        problem = bad_numbers(folder / name)
        if problem:
            return "garbage", problem
    listing = folder / (code + ".out")
    if not listing.exists() or " => Run finished at:" not in listing.read_text(encoding="latin-1"):
        return "garbage", "the listing is cut short"
    if pcr.read_bytes() != before:
        # The new control file must read back: the program runs on it again,
        # reading, setting up and calculating the pattern once (NCY 0).
        readback = folder / "readback"
        readback.mkdir()
        lines = pcr.read_text(encoding="latin-1").splitlines()
        for i, line in enumerate(lines[:-1]):
            if line.startswith("!NCY") and NUMBER.match(lines[i + 1].lstrip()):
                lines[i + 1] = NUMBER.sub("0", lines[i + 1], count=1)
                break
        (readback / (code + ".pcr")).write_text("\n".join(lines) + "\n", encoding="latin-1")
        shutil.copy(folder / (code + ".dat"), readback / (code + ".dat"))
        again, _, err2 = run(program, readback, code, timeout)
        if again is None:
            return "hang", "the rewritten control file's run did not end"
        if again != 0:
            return "garbage", "the new control file is refused: " + (err2.strip().splitlines() or [""])[0][:200]
    return "clean", ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=40, help="number of runs (default 40)")
    parser.add_argument("--first", type=int, default=0, help="number of the first run (default 0)")
    parser.add_argument("--seed", type=int, default=31, help="seed of the mutations (default 31)")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds before a run counts as hung (default 300: a run of 20 s alone can take "
                             "minutes on a busy machine at low priority)")
    parser.add_argument("--program", default=str(ROOT / "build" / "pellamar"), help="the program to run")
    parser.add_argument("--examples", nargs="*", default=list(DEFAULT_EXAMPLES),
                        help="folder/code of the examples to mutate, below examples/")
    parser.add_argument("--keep", help="copy the folders of runs that were not clean or a clean stop here")
    parser.add_argument("--verbose", action="store_true", help="print every run, not only the faults")
    parser.add_argument("--fail-on-faults", action="store_true",
                        help="exit status 1 when a run crashed, hung or gave garbage")
    args = parser.parse_args()

    program = pathlib.Path(args.program).resolve()
    if not program.exists():
        sys.exit(f"fuzz_runs: no program at {program}")
    counts = collections.Counter()
    faults = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="pellamar-fuzz-") as scratch:
        for number in range(args.first, args.first + args.runs):
            rng = random.Random(args.seed * 1_000_003 + number)
            example = rng.choice(args.examples)
            source = ROOT / "examples" / pathlib.Path(example).parent
            code = pathlib.Path(example).name
            folder = pathlib.Path(scratch) / f"run{number}"
            folder.mkdir()
            for suffix in (".pcr", ".dat"):
                shutil.copy(source / (code + suffix), folder / (code + suffix))
            changes = mutate(folder, code, rng)
            kind, detail = classify(program, folder, code, args.timeout)
            counts[kind] += 1
            if args.verbose and kind not in ("crash", "hang", "garbage"):
                print(f"run {number} ({example}; {'; '.join(changes)}): {kind}: {detail}", flush=True)
            if kind in ("crash", "hang", "garbage"):
                faults.append((number, example, changes, kind, detail))
                print(f"run {number} ({example}; {'; '.join(changes)}): {kind}: {detail}", flush=True)
                if args.keep:
                    shutil.copytree(folder, pathlib.Path(args.keep) / f"run{number}", dirs_exist_ok=True)
            shutil.rmtree(folder, ignore_errors=True)
    elapsed = time.monotonic() - started
    print(f"{args.runs} runs (seed {args.seed}, first {args.first}) in {elapsed:.0f} s: " +
          ", ".join(f"{name} {counts[name]}" for name in CLASSES))
    if args.fail_on_faults and faults:
        sys.exit(1)


if __name__ == "__main__":
    main()
