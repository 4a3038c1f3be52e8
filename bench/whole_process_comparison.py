#!/usr/bin/python3
"""Whole processes side by side: this program's batch run of a calculated
pattern and pyobjcryst's calculation of the same pattern in a Python process
of its own, start-up included, for the PbSO4 and 40-atom P 21/c cases of
compare_pyobjcryst.py (the same points, reflections and profile window).

Each round runs every command once, in turn (interleaved), so that a change
of the machine's speed falls on every command alike; the medians of the
rounds are printed, wall time and CPU time (user + system of the process and
its threads). The start-up of each side is measured too: the program ending
at once (a control file that does not exist) and Python importing pyobjcryst
and numpy; "work" is the whole minus that start-up. A tiny job (a pattern of
501 points, tiny_calc.pcr) is measured beside /bin/true and the reading it
must do (cat of its control file).

With --load N, N busy processes run beside the measurements (a machine whose
cores other programs also use).

Run: /usr/bin/python3 bench/whole_process_comparison.py [--rounds 7] [--load 2]
         [--program build/pellamar] [--before build-before/build/pellamar]
"""
import argparse
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_pyobjcryst as cmp  # noqa: E402

PYOBJCRYST_JOB = """
import sys
sys.path.insert(0, %r)
import compare_pyobjcryst as cmp
cmp.pyobjcryst_model(cmp.CASES[%d])
"""
PYOBJCRYST_START = """
import numpy
import pyobjcryst.powderpattern
"""


def measure(command, cwd, env=None):
    """Wall and CPU seconds of one process (its exit status must be 0 or 1)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        raise SystemExit("%s ended with status %d" % (" ".join(command), code))
    return wall, usage.ru_utime + usage.ru_stime


def busy():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "pellamar"))
    parser.add_argument("--before", default=None)
    parser.add_argument("--threads", default=None, help="PELLAMAR_THREADS for the program (default: unset)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="pellamar-whole-")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if args.threads is not None:
        env["PELLAMAR_THREADS"] = args.threads
    commands = {"/bin/true": (["/bin/true"], work, env)}
    programs = {"us": os.path.abspath(args.program)}
    if args.before:
        programs["before"] = os.path.abspath(args.before)
    # A tiny job beside /bin/true and the reading it must do (its control
    # file read by cat).
    shutil.copy(os.path.join(HERE, "tiny_calc.pcr"), work)
    commands["reading (cat tiny_calc.pcr)"] = (["cat", "tiny_calc.pcr"], work, env)
    for side, program in programs.items():
        commands["%s start-up" % side] = ([program, "--batch", "nosuch"], work, env)
        commands["%s tiny job" % side] = ([program, "--batch", "tiny_calc"], work, env)
    commands["pyobjcryst start-up"] = (["/usr/bin/python3", "-c", PYOBJCRYST_START], work, env)
    for n, case in enumerate(cmp.CASES):
        folder = os.path.join(work, case["file"])
        os.makedirs(folder)
        with open(os.path.join(folder, case["file"] + ".pcr"), "w") as f:
            f.write(cmp.control_file(case))
        for side, program in programs.items():
            commands["%s %s" % (side, case["name"])] = ([program, "--batch", case["file"]], folder, env)
        commands["pyobjcryst %s" % case["name"]] = (["/usr/bin/python3", "-c", PYOBJCRYST_JOB % (HERE, n)], folder,
                                                    env)

    loaders = [multiprocessing.Process(target=busy, daemon=True) for _ in range(args.load)]
    for p in loaders:
        p.start()
    try:
        times = {name: [] for name in commands}
        for _ in range(args.rounds):
            for name, (command, cwd, e) in commands.items():
                times[name].append(measure(command, cwd, e))
    finally:
        for p in loaders:
            p.terminate()
        shutil.rmtree(work, ignore_errors=True)

    median = {name: (statistics.median(t[0] for t in ts), statistics.median(t[1] for t in ts))
              for name, ts in times.items()}
    print("load: %d busy processes beside; os.getloadavg() at the end: %.1f %.1f %.1f; rounds: %d" %
          ((args.load,) + os.getloadavg() + (args.rounds,)))
    print("%-28s %10s %10s" % ("process (median)", "wall ms", "CPU ms"))
    for name, (wall, cpu) in median.items():
        print("%-28s %10.1f %10.1f" % (name, 1e3 * wall, 1e3 * cpu))
    print()
    print("pyobjcryst / program (> 1: the program is faster): whole process; work (start-up subtracted)")
    for case in cmp.CASES:
        py = median["pyobjcryst %s" % case["name"]]
        pys = median["pyobjcryst start-up"]
        for side in programs:
            us = median["%s %s" % (side, case["name"])]
            uss = median["%s start-up" % side]
            print("%-16s %-7s wall %5.1f  CPU %5.1f | work: wall %5.1f  CPU %5.1f" % (
                case["name"], side, py[0] / us[0], py[1] / us[1],
                (py[0] - pys[0]) / max(us[0] - uss[0], 1e-6), (py[1] - pys[1]) / max(us[1] - uss[1], 1e-6)))


if __name__ == "__main__":
    main()
