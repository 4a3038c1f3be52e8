"""PbSO4, laboratory Cu Ka: the refinement of the bundled example from a
script, cell by cell as in a notebook, ending with a plot of the fit.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/pbso4_refinement.py [WORKDIR]

The example's files are copied to WORKDIR (default: ./pbso4-python), which
then holds the program's outputs and pbso4_fit.png.
"""
# %% The module: from PYTHONPATH, or from the build tree beside the sources.
import logging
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


def main(workdir="pbso4-python", show_log=False):
    # %% The run's files in a folder of their own.
    os.makedirs(workdir, exist_ok=True)
    for name in ("pbso4x.pcr", "pbso4x.dat"):
        shutil.copy(os.path.join(SOURCE, "examples", "pbso4", name), workdir)
    # The program's log goes to the logger "pellamar".
    logging.basicConfig(level=logging.INFO if show_log else logging.WARNING, format="%(message)s")

    # %% Read the control file and the data, and look at the starting model.
    job = pellamar.Job("pbso4x", folder=workdir)
    job.calculate()
    print(f"start:  Rwp {job.agreement['Rwp']:.2f} %")

    # %% Refine to convergence.
    job.refine()
    agreement = job.agreement
    print(f"end:    Rwp {agreement['Rwp']:.2f} %  Rexp {agreement['Rexp']:.2f} %  chi2 {agreement['chi2']:.2f}  "
          f"RB {agreement['RB'][0]:.2f} %")

    # %% The refined values with their standard deviations.
    for name, (value, esd, code) in job.parameters.items():
        if code != 0:
            print(f"  {name:16s} {value:12.6f} ({esd:.6f})")

    # %% The fit: observed points, calculated curve, difference and Bragg marks.
    p = job.pattern
    r = job.reflections(1)
    used = ~p["excluded"]
    x, yobs, ycalc = p["x"][used], p["yobs"][used], p["ycalc"][used]
    fig, ax = plt.subplots(figsize=(10, 5.5))
    ax.plot(x, yobs, "o", ms=1.5, color="tab:red", label="observed")
    ax.plot(x, ycalc, "-", lw=0.7, color="black", label="calculated")
    offset = yobs.min() - 0.1 * (yobs.max() - yobs.min())
    ax.plot(x, yobs - ycalc + offset, "-", lw=0.6, color="tab:blue", label="observed - calculated")
    ticks = r["position"][(r["position"] >= x.min()) & (r["position"] <= x.max())]
    ax.plot(ticks, np.full_like(ticks, offset - 0.05 * (yobs.max() - offset)), "|", ms=6, color="tab:green",
            label="Bragg positions")
    ax.set_xlabel("2θ (°)")
    ax.set_ylabel("Intensity (counts)")
    ax.set_title(f"PbSO4, Cu Kα: Rwp {agreement['Rwp']:.2f} %")
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    png = os.path.join(workdir, "pbso4_fit.png")
    fig.savefig(png, dpi=120)
    plt.close(fig)
    print("plot:  ", png)

    # %% The listing, the plot file and the refined control file, as a run writes them.
    job.write()
    return job, png


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "pbso4-python", show_log=False)
