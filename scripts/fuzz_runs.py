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

With --kinds readers (or a list of kinds) the runs attack the other readers
and modes instead, each run one of:

  intensities  the integrated-intensity file of a single-crystal job mutated
  resolution   the resolution file (table or parameters) of a calculation
  series       the series mode ("cyc"): its answers, its numbered data files
               mutated or deleted
  starting     the template control file ("starting") and its two answers
  cif          --template-from-cif on a mutated structure file (numbers set to
               ?, NaN, 0, negative, huge; labels with blanks; other elements)
  python       the Python module: set() of bad values, steps in the wrong
               order, files deleted between the steps

classified as above, and also as garbage: a success message for a file that
is not there, a written template or control file that the program refuses,
a script step that returns normally with non-finite agreement factors or
pattern, and a Python exception that is not the module's own.

Every run is fixed by the seed and its number, so a run that went wrong is
run again alone with --seed S --first N --runs 1 --keep DIR.

    /usr/bin/python3 scripts/fuzz_runs.py --runs 40                    # a short sample
    /usr/bin/python3 scripts/fuzz_runs.py --kinds readers --runs 24    # the other readers
    nice -n 19 /usr/bin/python3 scripts/fuzz_runs.py --runs 2000       # a long run
"""

import argparse
import json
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

def run(program, folder, code, timeout, command=None, stdin=None):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PELLAMAR"):
        env.pop(name, None)
    env["PYTHONPATH"] = str(pathlib.Path(program).parent / "python")
    try:
        done = subprocess.run(command or [str(program), "--batch", code], cwd=folder, env=env, timeout=timeout,
                              input=(stdin or "").encode("latin-1"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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


def ended(status, err):
    """The class of a run that did not end with exit 0, or None."""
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
    return None


def classify(program, folder, code, timeout, command=None, stdin=None):
    pcr = folder / (code + ".pcr")
    before = pcr.read_bytes()
    inputs = [path for path in folder.iterdir() if path.is_file() and path != pcr]
    status, out, err = run(program, folder, code, timeout, command, stdin)
    end = ended(status, err)
    if end:
        return end
    for name in (code + ".sum", code + ".out", code + ".prf", code + ".log"):
        problem = bad_numbers(folder / name)
        if problem:
            return "garbage", problem
    listing = folder / (code + ".out")
    if not listing.exists() or " => Run finished at:" not in listing.read_text(encoding="latin-1"):
        return "garbage", "the listing is cut short"
    if pcr.read_bytes() != before:
        # The new control file must read back: the program runs on it again,
        # reading, setting up and calculating the pattern once (NCY 0).
        return read_back(program, pcr, code, inputs, timeout, "the new control file")
    return "clean", ""


def read_back(program, pcr, code, inputs, timeout, what, calculation=False, data_code=None):
    """Runs the program once more on the control file `pcr` written by a run,
    beside the run's input files (and on `data_code`'s data when given): NCY
    0, or a pattern calculation (Job 2)."""
    readback = pcr.parent / "readback"
    readback.mkdir()
    lines = pcr.read_text(encoding="latin-1").splitlines()
    for i, line in enumerate(lines[:-1]):
        if line.startswith("!NCY") and NUMBER.match(lines[i + 1].lstrip()):
            lines[i + 1] = NUMBER.sub("0", lines[i + 1], count=1)
        if calculation and line.startswith("!Job") and NUMBER.match(lines[i + 1].lstrip()):
            lines[i + 1] = NUMBER.sub("2", lines[i + 1], count=1)
    (readback / (code + ".pcr")).write_text("\n".join(lines) + "\n", encoding="latin-1")
    for path in inputs:
        if path.exists():
            shutil.copy(path, readback / path.name)
    again, _, err2 = run(program, readback, code, timeout,
                         [str(program), "--batch", code, data_code] if data_code else None)
    if again is None:
        return "hang", f"{what}'s run did not end"
    if again != 0:
        return "garbage", f"{what} is refused: " + (err2.strip().splitlines() or [""])[0][:200]
    return "clean", ""


# ---- The other readers and modes -----------------------------------------------

DATA = ROOT / "tests" / "data"
# Values a number of a file is set to.
BAD_NUMBERS = ["0", "0.0", "-4.1", "1e30", "-1e30", "1e10", "NaN", "inf", "3.4e38", "1e11", "?", "abc", "1e-40"]

def minimal_control_file():
    """The smallest pattern calculation of the tests, from tests/support/minimal_control_file.h."""
    header = (ROOT / "tests" / "support" / "minimal_control_file.h").read_text(encoding="latin-1")
    return "".join(json.loads('"' + part + '"') for part in re.findall(r'^\s*"((?:[^"\\]|\\.)*)"', header, re.M))


# The smallest pattern calculation with the combined pseudo-Voigt (Npr 7) and
# the resolution file inst.irf of kind RES; a scale that keeps the narrow
# peaks of the instrument inside the plot file's fields.
RESOLUTION_JOB = minimal_control_file().replace(
    "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n",
    "   2   7   1   0   0   0   0   0   0   0   0 RES   1   0   0   0   0\ninst.irf\n", 1).replace(
    " 1.0 0.5 0.0 0.0 0.0 0.0 0\n", " 1.0E-5 0.5 0.0 0.0 0.0 0.0 0\n", 1)
RESOLUTION_FILES = {
    "4": "Tabulated widths\n   4\n  10.0  0.20  0.010\n  40.0  0.15  0.020\n  70.0  0.25  0.040\n 100.0  0.40  0.060\n",
    "1": "Parameters\n 0.01 -0.01 0.01 0.02 0.0 0.01\n 0.01 -0.01 0.01 0.02 0.0 0.01\n",
    "3": "Parameters\n 1e-6 -1e-5 0.001 1e-6 0.0 0.01\n 1e-6 -1e-5 0.001 1e-6 0.0 0.01\n",
}


def mutate_numbers(text, rng, first_line=1, changes=None):
    """One to three numbers of the lines from `first_line` on set to bad values,
    or a line deleted, doubled or cut."""
    lines = text.splitlines(keepends=True)
    done = []
    for _ in range(rng.randint(1, 3)):
        numbered = [i for i in range(first_line, len(lines)) if NUMBER.search(lines[i])]
        if not numbered:
            break
        i = rng.choice(numbered)
        what = rng.random()
        if what < 0.75:
            m = rng.choice(list(NUMBER.finditer(lines[i])))
            new = rng.choice(BAD_NUMBERS)
            # Fixed columns keep their width where the new text fits.
            if len(new) < len(m.group(0)):
                new = new.rjust(len(m.group(0)))
            lines[i] = lines[i][:m.start()] + new + lines[i][m.end():]
            done.append(f"line {i + 1}: {m.group(0).strip()} -> {new.strip()}")
        elif what < 0.85:
            del lines[i]
            done.append(f"line {i + 1} deleted")
        elif what < 0.95:
            lines.insert(i, lines[i])
            done.append(f"line {i + 1} doubled")
        else:
            lines = lines[:i]
            done.append(f"cut before line {i + 1}")
    return "".join(lines), done


def intensities_run(program, folder, rng, timeout):
    source = rng.choice(["fap_f2.int", "fap_f.int"])
    # The structure-factor flag of the file's header says F or F^2.
    shutil.copy(DATA / "modes" / "fap_int.pcr", folder / "fapi.pcr")
    text, changes = mutate_numbers((DATA / "modes" / source).read_text(encoding="latin-1"), rng, first_line=2)
    (folder / "fapi1.hkl").write_text(text, encoding="latin-1")
    kind, detail = classify(program, folder, "fapi", timeout)
    return [source] + changes, kind, detail


def resolution_run(program, folder, rng, timeout):
    res = rng.choice(sorted(RESOLUTION_FILES))
    (folder / "demo.pcr").write_text(RESOLUTION_JOB.replace("RES", res.rjust(3)), encoding="latin-1")
    text, changes = mutate_numbers(RESOLUTION_FILES[res], rng, first_line=1)
    (folder / "inst.irf").write_text(text, encoding="latin-1")
    kind, detail = classify(program, folder, "demo", timeout)
    return [f"Res {res}"] + changes, kind, detail


def series_run(program, folder, rng, timeout):
    source = ROOT / "examples" / "lab6-cuka"
    shutil.copy(source / "lab6.pcr", folder / "ser.pcr")
    data = (source / "lab6.dat").read_text(encoding="latin-1")
    changes = []
    for n in (1, 2):
        text = data
        if rng.random() < 0.3:
            text, change = rng.choice(DATA_MUTATIONS)(text, rng)
            changes.append(f"ser{n}.dat: {change}")
        if rng.random() < 0.15:
            changes.append(f"ser{n}.dat deleted")
            continue
        (folder / f"ser{n}.dat").write_text(text, encoding="latin-1")
    answers = ["ser", rng.choice(["", "ser", "nosuch"]), "1", "2"]
    if rng.random() < 0.4:
        i = rng.randrange(4)
        answers[i] = rng.choice(["", "x", "-1", "99999", "1e30", "ser ser", "2147483648"])
        changes.append(f"answer {i + 1}: {answers[i]!r}")
    pcr = folder / "ser.pcr"
    before = pcr.read_bytes()
    inputs = [path for path in folder.iterdir() if path.is_file() and path != pcr]
    stdin = "\n".join(answers[:rng.randint(2, 4)] if rng.random() < 0.1 else answers) + "\n"
    status, out, err = run(program, folder, "ser", timeout, [str(program), "--batch", "cyc"], stdin)
    changes = changes or ["series of 2"]
    end = ended(status, err)
    if end:
        return changes, *end
    # A series of no existing file ends normally with its log alone.
    for name in ("ser.log", "ser.rpa", "ser.sum", "ser.out", "ser.prf"):
        problem = bad_numbers(folder / name)
        if problem:
            return changes, "garbage", problem
    listing = folder / "ser.out"
    if listing.exists() and " => Run finished at:" not in listing.read_text(encoding="latin-1"):
        return changes, "garbage", "the listing is cut short"
    if pcr.read_bytes() != before:
        last = [path.stem for path in sorted(inputs) if path.suffix == ".dat"]
        return changes, *read_back(program, pcr, "ser", inputs, timeout, "the series' control file",
                                   data_code=last[-1] if last else None)
    return changes, "clean", ""


def starting_run(program, folder, rng, timeout):
    answers = [rng.choice(["", "s", "d", "x", "1"]), rng.choice(["", "1", "2", "3", "x"])]
    stdin = "\n".join(answers[:rng.randint(0, 2)]) + "\n"
    status, out, err = run(program, folder, "starting", timeout, [str(program), "--batch", "starting"], stdin)
    end = ended(status, err)
    changes = [f"answers {stdin!r}"]
    if end and end[0] != "clean stop":
        return changes, *end
    pcr = folder / "starting.pcr"
    if "has been created" in out + err and not pcr.exists():
        return changes, "garbage", "a success message for starting.pcr, which is not there"
    if end:
        return changes, *end
    if not pcr.exists():
        return changes, "garbage", "exit 0 without starting.pcr"
    shutil.copy(pcr, folder / "tpl.pcr")
    # The templates are pattern calculations already.
    return changes, *read_back(program, folder / "tpl.pcr", "tpl", [], timeout, "the template")


CIFS = (ROOT / "examples" / "lab6-cuka" / "LaB6_SRM_660c.cif", ROOT / "examples" / "pbso4" / "PbSO4-Wyckoff.cif")


def mutate_cif(text, rng):
    lines = text.splitlines(keepends=True)
    cell = [i for i, line in enumerate(lines) if line.startswith(("_cell_length", "_cell_angle"))]
    sites = [i for i, line in enumerate(lines) if re.match(r"^[A-Z][a-z]?\d*\s", line) and NUMBER.search(line)]
    done = []
    for _ in range(rng.randint(1, 2)):
        what = rng.random()
        if what < 0.4 and cell:
            i = rng.choice(cell)
            new = rng.choice(BAD_NUMBERS)
            tag = lines[i].split()[0]
            lines[i] = f"{tag} {new}\n"
            done.append(f"{tag} -> {new}")
        elif what < 0.8 and sites:
            i = rng.choice(sites)
            words = lines[i].split()
            j = rng.randrange(1, len(words))
            words[j] = rng.choice(BAD_NUMBERS)
            lines[i] = " ".join(words) + "\n"
            done.append(f"site {words[0]} item {j + 1} -> {words[j]}")
        elif what < 0.9 and sites:
            i = rng.choice(sites)
            words = lines[i].split()
            words[0] = rng.choice(["'" + words[0] + " 1'", "!x", "ABCDEFGH"])
            lines[i] = " ".join(words) + "\n"
            done.append(f"label -> {words[0]}")
        elif sites:
            i = rng.choice(sites)
            words = lines[i].split()
            words[0] = rng.choice(["Og1", "Xx1", "D1", "Bk1", "Cf1"])
            lines[i] = " ".join(words) + "\n"
            done.append(f"element -> {words[0]}")
    return "".join(lines), done


def cif_run(program, folder, rng, timeout):
    source = rng.choice(CIFS)
    text, changes = mutate_cif(source.read_text(encoding="latin-1"), rng)
    (folder / "in.cif").write_text(text, encoding="latin-1")
    status, out, err = run(program, folder, "made", timeout, [str(program), "--template-from-cif", "in.cif", "made"])
    changes = [source.name] + changes
    pcr = folder / "made.pcr"
    if " written" in out and not pcr.exists():
        return changes, "garbage", "a success message for made.pcr, which is not there"
    end = ended(status, err)
    if end:
        return changes, *end
    if not pcr.exists():
        return changes, "garbage", "exit 0 without made.pcr"
    return changes, *read_back(program, pcr, "made", [], timeout, "the template", calculation=True)


# A script of module calls: each step's outcome as a word, and every number
# the step returned checked finite. The module's own exceptions (Stop,
# JobError, ValueError) are clean; any other is a crash.
SCRIPT = """
import json, math, os, sys
import pellamar
steps = json.loads(sys.argv[1])
seen = []
def finite(job):
    a = job.agreement
    p = job.pattern
    bad = [k for k, v in a.items() if not isinstance(v, list) and not math.isfinite(v)]
    if bad or not all(math.isfinite(v) for v in p["ycalc"]):
        print("GARBAGE non-finite result after " + " ".join(seen + bad))
        sys.exit(3)
job = None
for step in steps:
    name, args = step[0], step[1:]
    seen.append(name)
    try:
        if name == "job":
            job = pellamar.Job(*args)
        elif job is None:
            continue
        elif name == "delete":
            for f in args:
                if os.path.exists(f):
                    os.remove(f)
        elif name == "set":
            job.set(args[0], float(args[1]))
        elif name == "calculate":
            job.calculate()
            finite(job)
        elif name == "refine":
            if job.refine(cycles=2):
                finite(job)
        elif name == "write":
            job.write()
            if not os.path.exists(args[0]):
                print("GARBAGE write() returned but " + args[0] + " is not there")
                sys.exit(3)
        elif name == "reflections":
            job.reflections(int(args[0]))
        else:
            getattr(job, name)(*args)
    except (pellamar.Stop, pellamar.JobError, ValueError) as e:
        print("refused", name, type(e).__name__, str(e)[:120])
print("done")
"""


def python_run(program, folder, rng, timeout):
    for suffix in (".pcr", ".dat"):
        shutil.copy(ROOT / "examples" / "pbso4" / ("pbso4x" + suffix), folder / ("pbso4x" + suffix))
    names = ["ph1.a", "ph1.b", "Zero", "ph1.Scale", "ph1.Pb.X", "ph1.Pb.Biso", "ph1.U", "ph1.W", "no.such"]
    steps = [["job", "pbso4x"]]
    pool = ["set", "set", "set", "calculate", "refine", "write", "reflections", "delete", "free", "fix"]
    for _ in range(rng.randint(2, 6)):
        what = rng.choice(pool)
        if what == "set":
            steps.append(["set", rng.choice(names), rng.choice(["nan", "inf", "-inf", "3.5e38", "1e30", "0", "-1",
                                                                "1e-30", "5000", "6.0"])])
        elif what == "write":
            steps.append(["write", "pbso4x.prf"])
        elif what == "reflections":
            steps.append(["reflections", rng.choice(["1", "0", "2"])])
        elif what == "delete":
            steps.append(["delete", rng.choice(["pbso4x.dat", "pbso4x.pcr"])])
        elif what in ("free", "fix"):
            steps.append([what, rng.choice(names)])
        else:
            steps.append([what])
    status, out, err = run(program, folder, "pbso4x", timeout,
                           ["/usr/bin/python3", "-c", SCRIPT, json.dumps(steps)])
    changes = [" ".join(step) for step in steps[1:]]
    if status is None:
        return changes, "hang", "no end within the time limit"
    if status < 0:
        return changes, "crash", f"signal {-status}"
    if "GARBAGE" in out:
        return changes, "garbage", out.strip().splitlines()[-1][:200]
    if status != 0 or "Traceback" in err:
        return changes, "crash", (err.strip().splitlines() or [f"exit {status}"])[-1][:200]
    refused = [line for line in out.splitlines() if line.startswith("refused")]
    return changes, ("clean stop" if refused else "clean"), (refused[0][:200] if refused else "")


READER_KINDS = {"intensities": intensities_run, "resolution": resolution_run, "series": series_run,
                "starting": starting_run, "cif": cif_run, "python": python_run}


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
    parser.add_argument("--kinds", nargs="*", default=["examples"],
                        help="what the runs attack: examples (the control and data files of the examples, the "
                             "default), readers (all of " + ", ".join(READER_KINDS) + "), or some of those")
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
        kinds = [k for name in args.kinds for k in (READER_KINDS if name == "readers" else [name])]
        for name in kinds:
            if name != "examples" and name not in READER_KINDS:
                sys.exit(f"fuzz_runs: no kind {name}")
        per_kind = collections.Counter()
        for number in range(args.first, args.first + args.runs):
            rng = random.Random(args.seed * 1_000_003 + number)
            folder = pathlib.Path(scratch) / f"run{number}"
            folder.mkdir()
            # One kind draws nothing, so that the runs of the examples stay those of their seeds.
            attacked = rng.choice(kinds) if len(kinds) > 1 else kinds[0]
            if attacked == "examples":
                example = rng.choice(args.examples)
                source = ROOT / "examples" / pathlib.Path(example).parent
                code = pathlib.Path(example).name
                for suffix in (".pcr", ".dat"):
                    shutil.copy(source / (code + suffix), folder / (code + suffix))
                changes = mutate(folder, code, rng)
                kind, detail = classify(program, folder, code, args.timeout)
            else:
                example = attacked
                changes, kind, detail = READER_KINDS[attacked](program, folder, rng, args.timeout)
            counts[kind] += 1
            per_kind[(attacked, kind)] += 1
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
    if len(kinds) > 1:
        for attacked in kinds:
            print(f"  {attacked}: " + ", ".join(f"{name} {per_kind[(attacked, name)]}" for name in CLASSES))
    if args.fail_on_faults and faults:
        sys.exit(1)


if __name__ == "__main__":
    main()
