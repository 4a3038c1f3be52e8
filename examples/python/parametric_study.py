"""A parametric study: a series of LaB6 patterns refined one after the
other, the cell plotted against the file number.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/parametric_study.py [WORKDIR] [FILES]

The series is made here from the LaB6 example: the measured pattern is
refined once, then FILES patterns (default 6) are calculated from that model
with the cell expanded by 2E-5 per file (a heating ramp) and Poisson counting
noise (seeded), and written in the x-y-sigma layout. Each is refined with the
same control file; the refined cells with their standard deviations are
plotted against the file number beside the cells put in (cell_series.png),
and listed in cell_series.txt.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
try:
    import pellamar
except ImportError:
    sys.path.insert(0, os.path.join(SOURCE, "build", "python"))
    import pellamar

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

EXPANSION_PER_FILE = 2.0e-5


def with_data_layout(pcr_text, instr):
    """The control file with the data-layout flag Ins replaced."""
    lines = pcr_text.split("\n")
    i = next(n for n, line in enumerate(lines) if line.startswith("!Ipr")) + 1
    fields = lines[i].split()
    fields[10] = str(instr)
    lines[i] = "".join(f"{v:>4}" for v in fields)
    return "\n".join(lines)


def write_xy_sigma(path, x, y, sigma, title):
    with open(path, "w") as f:
        f.write("XYDATA\n" + title + "\n" + "\n" * 4)
        for row in zip(x, y, sigma):
            f.write("%12.5f %14.3f %12.4f\n" % row)


def main(workdir="lab6-series", files=6, seed=20261213):
    os.makedirs(workdir, exist_ok=True)
    for name in ("lab6.pcr", "lab6.dat"):
        shutil.copy(os.path.join(SOURCE, "examples", "lab6-cuka", name), workdir)

    # The model of the measured pattern.
    job = pellamar.Job("lab6", folder=workdir)
    job.refine()
    job.write()
    with open(os.path.join(workdir, "lab6.pcr")) as f:
        refined = f.read()
    a0 = job.parameter("ph1.a")[0]

    # The series: the refined model at an expanded cell, with counting noise.
    rng = np.random.default_rng(seed)
    cells = [a0 * (1.0 + EXPANSION_PER_FILE * n) for n in range(files)]
    for n, a in enumerate(cells, start=1):
        model = pellamar.Job("lab6", folder=workdir)
        model.set("ph1.a", a)
        model.calculate()
        p = model.pattern
        counts = rng.poisson(np.maximum(p["ycalc"], 0.0)).astype(float)
        write_xy_sigma(os.path.join(workdir, f"series_{n:02d}.dat"), p["x"], counts,
                       np.sqrt(np.maximum(counts, 1.0)), f"LaB6 series file {n}, a = {a:.6f}")
    with open(os.path.join(workdir, "series.pcr"), "w") as f:
        f.write(with_data_layout(refined, 10))

    # The study: every file refined with the same control file.
    rows = []
    for n in range(1, files + 1):
        step = pellamar.Job("series", data=f"series_{n:02d}", folder=workdir)
        step.refine()
        a, esd, _ = step.parameter("ph1.a")
        rows.append((n, cells[n - 1], a, esd, step.agreement["Rwp"]))

    table = np.array(rows)
    with open(os.path.join(workdir, "cell_series.txt"), "w") as f:
        f.write("# file  a_in  a_refined  esd  Rwp\n")
        for n, a_in, a, esd, rwp in rows:
            f.write(f"{n:4d} {a_in:10.6f} {a:10.6f} {esd:9.6f} {rwp:7.2f}\n")

    fig, ax = plt.subplots(figsize=(6.5, 4.5))
    ax.errorbar(table[:, 0], table[:, 2], yerr=table[:, 3], fmt="o", capsize=3, label="refined")
    ax.plot(table[:, 0], table[:, 1], "--", color="gray", label="put in")
    ax.set_xlabel("File number")
    ax.set_ylabel("a (Å)")
    ax.set_title("LaB6 series: cell against file number")
    ax.legend()
    fig.tight_layout()
    png = os.path.join(workdir, "cell_series.png")
    fig.savefig(png, dpi=120)
    plt.close(fig)
    return rows, png


if __name__ == "__main__":
    rows, png = main(sys.argv[1] if len(sys.argv) > 1 else "lab6-series",
                     int(sys.argv[2]) if len(sys.argv) > 2 else 6)
    for n, a_in, a, esd, rwp in rows:
        print(f"file {n:2d}: a = {a:.6f}({esd:.6f}) against {a_in:.6f}, Rwp {rwp:.2f} %")
    print("plot:", png)
