"""The Python module against the command-line program.

Run by ctest with Debian's /usr/bin/python3; PYTHONPATH holds the built
module, PELLAMAR_EXE the program and PELLAMAR_SOURCE_DIR the source tree.
Three examples are refined fully (PbSO4 X-ray, fluorapatite and LaB6,
under a second of work each); the whole set costs about a minute, so it runs
only with PELLAMAR_PYTHON_ALL_EXAMPLES=1.
"""
import logging
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import numpy as np

import pellamar

SOURCE = os.environ["PELLAMAR_SOURCE_DIR"]
EXE = os.environ["PELLAMAR_EXE"]

# (example folder, control code): refined fully, by the program and by the module.
EXAMPLES = [("pbso4", "pbso4x"), ("fap-cuka", "fap"), ("lab6-cuka", "lab6")]
if os.environ.get("PELLAMAR_PYTHON_ALL_EXAMPLES") == "1":
    # A script job reads one pattern: files of several patterns are run by the program alone.
    EXAMPLES = sorted((folder, name[:-4]) for folder in os.listdir(os.path.join(SOURCE, "examples"))
                      for name in os.listdir(os.path.join(SOURCE, "examples", folder)) if name.endswith(".pcr")
                      and len(pellamar.patterns(name[:-4], os.path.join(SOURCE, "examples", folder))) == 1)


def copy_example(folder, code, into, prf=None):
    """The example's control and data files in `into`; `prf` replaces the plot-file flag."""
    os.makedirs(into, exist_ok=True)
    for name in os.listdir(os.path.join(SOURCE, "examples", folder)):
        if name.startswith(code + "."):
            shutil.copy(os.path.join(SOURCE, "examples", folder, name), into)
    if prf is not None:
        path = os.path.join(into, code + ".pcr")
        with open(path) as f:
            lines = f.read().split("\n")
        i = next(n for n, line in enumerate(lines) if line.startswith("!Ipr")) + 1
        fields = lines[i].split()
        fields[9] = str(prf)
        lines[i] = "".join(f"{v:>4}" for v in fields)
        with open(path, "w") as f:
            f.write("\n".join(lines))


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def without_clock(text):
    """The listing without the lines that carry the date or the time taken."""
    clock = re.compile(r"Date:|CPU Time|^\s*[0-9.]+ minutes\s*$")
    return [line for line in text.split("\n") if not clock.search(line)]


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellamar-py-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_program(self, folder, code):
        where = os.path.join(self.tmp, "cli-" + code)
        copy_example(folder, code, where)
        run = subprocess.run([EXE, "--batch", code], cwd=where, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return where

    def test_refinement_equals_the_command_line_run(self):
        for folder, code in EXAMPLES:
            with self.subTest(code=code):
                cli = self.run_program(folder, code)
                here = os.path.join(self.tmp, "py-" + code)
                copy_example(folder, code, here)
                job = pellamar.Job(code, folder=here)
                self.assertTrue(job.refine())
                job.write()
                # The new control file holds every value as printed; the plot
                # file every point; the summary the agreement factors.
                for ext in (".pcr", ".prf"):
                    self.assertEqual(read(os.path.join(here, code + ext)), read(os.path.join(cli, code + ext)), ext)
                for ext in (".sum", ".out"):
                    self.assertEqual(without_clock(read(os.path.join(here, code + ext))),
                                     without_clock(read(os.path.join(cli, code + ext))), ext)
                # The module's own numbers are those the files print.
                summary = read(os.path.join(cli, code + ".sum"))
                self.assertIn(_fortran_e(job.agreement["Rwp"]), summary)
                pcr = read(os.path.join(cli, code + ".pcr"))
                a, esd, flag = job.parameter("ph1.a")
                # The printed cell closest to a agrees with it to its last digit.
                printed = min(re.findall(r"-?\d+\.\d+", pcr), key=lambda t: abs(float(t) - a))
                decimals = len(printed.split(".")[1])
                self.assertLessEqual(abs(float(printed) - a), 0.5001 * 10.0 ** -decimals, printed)
                self.assertGreater(esd, 0.0)
                self.assertGreater(flag, 10.0)

    def test_written_values_give_the_written_pattern(self):
        # The CIF, the plot file and the summary of a run hold what the values
        # of its new control file give: a fresh calculation from that file
        # gives them again, to the rounding of the values as printed. Three
        # cycles end far from the minimum, where the last shifts are large.
        import gemmi
        for cycles in (3, None):
            with self.subTest(cycles=cycles):
                where = os.path.join(self.tmp, "final-%s" % cycles)
                copy_example("pbso4", "pbso4x", where)
                if cycles is not None:
                    path = os.path.join(where, "pbso4x.pcr")
                    lines = read(path).split("\n")
                    i = next(n for n, line in enumerate(lines) if line.startswith("!NCY")) + 1
                    lines[i] = " %2d" % cycles + lines[i][3:]
                    with open(path, "w") as f:
                        f.write("\n".join(lines))
                run = subprocess.run([EXE, "--batch", "pbso4x"], cwd=where, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                block = next(b for b in gemmi.cif.read(os.path.join(where, "pbso4x.cif"))
                             if b.find_value("_pd_proc_number_of_points"))
                written = np.array([float(v) for v in block.find_loop("_pd_calc_intensity_total")])
                job = pellamar.Job("pbso4x", folder=where)
                job.calculate()
                fresh = job.pattern["ycalc"].astype(np.float64)
                self.assertEqual(len(fresh), len(written))
                np.testing.assert_allclose(fresh, written, rtol=0, atol=2e-4 * written.max())
                goodness = float(block.find_value("_refine_ls_goodness_of_fit_all"))
                self.assertAlmostEqual(math.sqrt(job.agreement["chi2"]), goodness, delta=2e-4 * goodness)

    def test_arrays_equal_the_plot_file(self):
        here = os.path.join(self.tmp, "prf")
        copy_example("pbso4", "pbso4x", here, prf=3)
        job = pellamar.Job("pbso4x", folder=here)
        job.refine()
        job.write()
        lines = read(os.path.join(here, "pbso4x.prf")).split("\n")
        npts = int(lines[1].split()[1])
        p = job.pattern
        self.assertEqual(len(p["x"]), npts)
        start = next(i for i, line in enumerate(lines) if "Yobs" in line) + 1
        rows = np.array([[float(v) for v in line.split("\t")[:5]] for line in lines[start:start + npts]])
        np.testing.assert_array_equal(np.round(p["x"].astype(np.float64), 4), rows[:, 0])
        np.testing.assert_array_equal(np.trunc(p["yobs"]), rows[:, 1])
        np.testing.assert_array_equal(np.trunc(p["ycalc"]), rows[:, 2])
        np.testing.assert_array_equal(np.trunc(p["background"]) - np.trunc(0.25 * p["background"].min()),
                                      rows[:, 4])
        self.assertFalse(p["excluded"][len(p["x"]) // 2])
        r = job.reflections(1)
        self.assertEqual(len(r["h"]), int(lines[2].split()[0]))
        ticks = [line.split("\t") for line in lines[start + npts:] if "(" in line]
        # The plot file lists the marks in the order of position over both wavelengths.
        ours = sorted(zip(np.round(r["position"].astype(np.float64), 4), r["h"], r["k"], r["l"]))
        theirs = sorted((float(t[0]), *[int(v) for v in t[6].strip("()").split()]) for t in ticks)
        self.assertEqual(ours, theirs)
        # Bragg's law at the first wavelength: 2theta = 2 asin(lambda / 2d) + zero.
        first = r["position"][0]
        expected = 2.0 * np.degrees(np.arcsin(1.5405 / (2.0 * r["d"][0]))) + job.parameter("Zero")[0]
        self.assertAlmostEqual(first, expected, places=3)
        self.assertTrue(np.all(r["multiplicity"] > 0))

    def test_a_bad_control_file_raises_the_stop_and_the_process_goes_on(self):
        bad = os.path.join(self.tmp, "bad")
        os.makedirs(bad)
        with open(os.path.join(bad, "bad.pcr"), "w") as f:
            f.write("BAD TITLE\nthis is not a control file\n")
        shutil.copy(os.path.join(SOURCE, "examples", "pbso4", "pbso4x.dat"), os.path.join(bad, "bad.dat"))
        run = subprocess.run([EXE, "--batch", "bad"], cwd=bad, capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        with self.assertRaises(pellamar.Stop) as stop:
            pellamar.Job("bad", folder=bad)
        self.assertTrue(str(stop.exception).strip())
        self.assertIn(str(stop.exception), run.stderr)
        with self.assertRaises(pellamar.Stop):
            pellamar.Job("nosuchcode", folder=bad)
        # The process goes on: a good job afterwards runs to its end.
        here = os.path.join(self.tmp, "after")
        copy_example("pbso4", "pbso4x", here)
        self.assertTrue(pellamar.Job("pbso4x", folder=here).refine(cycles=1))

    def test_patterns_of_a_control_file(self):
        here = os.path.join(self.tmp, "patterns")
        copy_example("pbso4", "pbso4xn", here)
        copy_example("pbso4", "pbso4x", here)
        self.assertEqual(pellamar.patterns("pbso4xn", here), [(1, "pbso4x", 1.0), (2, "pbso4n", 1.0)])
        self.assertEqual(pellamar.patterns("pbso4x", here), [(1, None, 1.0)])
        # A script job reads one pattern: several refined together are refused.
        with self.assertRaises(pellamar.JobError) as refused:
            pellamar.Job("pbso4xn", folder=here)
        self.assertIn("pellamar --batch pbso4xn", str(refused.exception))

    def test_two_jobs_share_no_state(self):
        one, two = os.path.join(self.tmp, "one"), os.path.join(self.tmp, "two")
        copy_example("pbso4", "pbso4x", one)
        copy_example("pbso4", "pbso4n", two)
        a = pellamar.Job("pbso4x", folder=one)
        b = pellamar.Job("pbso4n", folder=two)
        b.set("ph1.Scale", 2.0 * b.parameter("ph1.Scale")[0])
        b.fix("ph1.a")
        self.assertTrue(b.refine(cycles=2))
        self.assertTrue(a.refine())
        a.write()
        cli = self.run_program("pbso4", "pbso4x")
        self.assertEqual(read(os.path.join(one, "pbso4x.pcr")), read(os.path.join(cli, "pbso4x.pcr")))
        self.assertNotEqual(len(a.pattern["x"]), len(b.pattern["x"]))

    def test_fix_and_free(self):
        here = os.path.join(self.tmp, "fix")
        copy_example("pbso4", "pbso4x", here)
        job = pellamar.Job("pbso4x", folder=here)
        count = job.refined_count
        a0 = job.parameter("ph1.a")[0]
        job.fix("ph1.a")
        self.assertEqual(job.refined_count, count - 1)
        self.assertEqual(job.parameter("ph1.a")[2], 0.0)
        self.assertTrue(job.refine(cycles=2))
        self.assertEqual(job.parameter("ph1.a")[0], a0)
        job.free("ph1.a")
        self.assertEqual(job.refined_count, count)
        self.assertEqual(job.parameter("ph1.a")[2], 10.0 * count + 1.0)
        self.assertTrue(job.refine(cycles=2))
        self.assertNotEqual(job.parameter("ph1.a")[0], a0)
        with self.assertRaises(pellamar.JobError):
            job.parameter("no such name")

    def test_values_out_of_range_raise_and_leave_the_job_usable(self):
        here = os.path.join(self.tmp, "range")
        copy_example("pbso4", "pbso4x", here)
        job = pellamar.Job("pbso4x", folder=here)
        a0 = job.parameter("ph1.a")[0]
        cases = [("ph1.a", float("nan"), "not a finite number"), ("ph1.a", 0.0, "not a positive cell edge"),
                 ("ph1.a", 5000.0, "outside"), ("Zero", 3.5e38, "too large"), ("Zero", float("inf"), "not a finite"),
                 ("ph1.Pb.Biso", -1e30, "too large"), ("ph1.Pb.X", 250.0, "outside -100 <= X <= 100")]
        for name, value, why in cases:
            with self.subTest(name=name, value=value):
                with self.assertRaises(ValueError) as raised:
                    job.set(name, value)
                self.assertIsInstance(raised.exception, pellamar.ValueOutOfRange)
                self.assertIn(name, str(raised.exception))
                self.assertIn(why, str(raised.exception))
        self.assertEqual(job.parameter("ph1.a")[0], a0)
        job.calculate()
        self.assertTrue(all(np.isfinite(v) for v in (job.agreement["Rp"], job.agreement["chi2"])))
        self.assertTrue(np.all(np.isfinite(job.pattern["ycalc"])))
        job.set("ph1.a", a0 + 0.001)
        self.assertAlmostEqual(job.parameter("ph1.a")[0], a0 + 0.001, places=4)

    def test_messages_go_to_logging(self):
        here = os.path.join(self.tmp, "log")
        copy_example("lab6-cuka", "lab6", here)
        with self.assertLogs("pellamar", level="INFO") as logs:
            job = pellamar.Job("lab6", folder=here)
            job.calculate()
        self.assertTrue(any("Reading control file" in line for line in logs.output))
        self.assertGreater(job.agreement["Rwp"], 0.0)


class ScriptUseTest(unittest.TestCase):
    """What a script sees: the version, values as the control file types them,
    named parameters, a job that goes on after write(), warnings and stops."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellamar-py-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_version_is_the_project_version(self):
        cmake = read(os.path.join(SOURCE, "CMakeLists.txt"))
        version = re.search(r"project\(pellamar VERSION ([0-9.]+)", cmake).group(1)
        self.assertEqual(pellamar.__version__, version)
        run = subprocess.run([EXE, "--version"], capture_output=True, text=True)
        self.assertEqual(run.stdout.split(), ["pellamar", version])

    def test_values_read_as_the_control_file_types_them(self):
        here = os.path.join(self.tmp, "typed")
        copy_example("pbso4", "pbso4x", here)
        lines = read(os.path.join(here, "pbso4x.pcr")).split("\n")
        cell = next(i for i, line in enumerate(lines) if line.startswith("!     a")) + 1
        values, codes = lines[cell].split(), lines[cell + 1].split()
        pb = next(line for line in lines if line.startswith("Pb "))
        job = pellamar.Job("pbso4x", folder=here)
        for i, name in enumerate(("ph1.a", "ph1.b", "ph1.c")):
            p = job.parameter(name)
            self.assertIsInstance(p, pellamar.Parameter)
            self.assertEqual(p.value, float(values[i]), name)  # 8.48, not 8.4799995...
            self.assertEqual(p.esd, 0.0)
            self.assertIs(type(p.code), int)
            self.assertEqual(p.code, int(float(codes[i])))
            self.assertEqual(p, (p.value, p.esd, p.code))
        self.assertEqual(job.parameters["ph1.Pb.X"].value, float(pb.split()[2]))
        self.assertEqual(repr(job.parameter("ph1.Pb.X").value), pb.split()[2].rstrip("0"))
        self.assertIs(type(job.parameters["ph1.alpha"].code), int)

    def test_repr_names_the_job_and_its_state(self):
        here = os.path.join(self.tmp, "repr")
        copy_example("pbso4", "pbso4x", here)
        job = pellamar.Job("pbso4x", folder=here)
        text = repr(job)
        self.assertTrue(text.startswith("<pellamar.Job 'pbso4x' in '"), text)
        self.assertIn("1 phase, %d refined parameters, read" % job.refined_count, text)
        job.refine(cycles=1)
        self.assertIn(", refined, Rwp %r>" % job.agreement["Rwp"], repr(job))

    def test_write_keeps_the_job_usable(self):
        here = os.path.join(self.tmp, "write")
        copy_example("pbso4", "pbso4x", here)
        job = pellamar.Job("pbso4x", folder=here)
        self.assertTrue(job.refine())
        refined = job.parameters
        pattern = job.pattern
        job.write()
        self.assertIn("written", repr(job))
        # The refined model and pattern are still the job's.
        self.assertEqual(job.parameters, refined)
        np.testing.assert_array_equal(job.pattern["ycalc"], pattern["ycalc"])
        np.testing.assert_array_equal(job.pattern["yobs"], pattern["yobs"])
        # A refinement from the converged model moves nothing to speak of, and
        # writes on in the listings.
        self.assertTrue(job.refine(cycles=1))
        for name, p in job.parameters.items():
            self.assertLessEqual(abs(p.value - refined[name].value), max(0.05 * refined[name].esd, 1e-6), name)
        job.write()
        listing = read(os.path.join(here, "pbso4x.out"))
        self.assertEqual(listing.count(" => Run finished at: "), 2)
        # The file written twice reads back as a job.
        again = pellamar.Job("pbso4x", folder=here)
        self.assertAlmostEqual(again.parameter("ph1.a").value, refined["ph1.a"].value, places=5)

    def test_warnings_go_to_python_warnings(self):
        here = os.path.join(self.tmp, "warn")
        copy_example("pbso4", "pbso4x", here)
        path = os.path.join(here, "pbso4x.pcr")
        lines = read(path).split("\n")
        # The cycle line cut to its first nine items: two are left at their defaults.
        i = next(n for n, line in enumerate(lines) if line.startswith("!NCY")) + 1
        lines[i] = " ".join(lines[i].split()[:9])
        with open(path, "w") as f:
            f.write("\n".join(lines))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            pellamar.Job("pbso4x", folder=here)
        texts = [str(w.message) for w in caught if issubclass(w.category, pellamar.Warning)]
        self.assertEqual(len(texts), 1, texts)
        self.assertRegex(texts[0], r"Warning: line \d+ of pbso4x.pcr has 9 of its 11 items")
        self.assertTrue(issubclass(pellamar.Warning, UserWarning))

    def test_a_stop_is_raised_once_and_not_shown(self):
        bad = os.path.join(self.tmp, "bad")
        os.makedirs(bad)
        with open(os.path.join(bad, "bad.pcr"), "w") as f:
            f.write("BAD TITLE\nthis is not a control file\n")
        logger = logging.getLogger("pellamar")
        with warnings.catch_warnings(record=True) as caught, self.assertNoLogs(logger, level="WARNING"):
            warnings.simplefilter("always")
            with self.assertRaises(pellamar.Stop) as stop:
                pellamar.Job("bad", folder=bad)
        self.assertEqual(caught, [])
        self.assertTrue(str(stop.exception).strip())

    def test_a_job_from_a_cif(self):
        here = os.path.join(self.tmp, "cif")
        os.makedirs(here)
        cif = os.path.join(SOURCE, "examples", "lab6-cuka", "LaB6_SRM_660c.cif")
        # A flat x-y-sigma pattern: six comment lines, then the points.
        with open(os.path.join(here, "flat.dat"), "w") as f:
            f.write("flat\n" * 6)
            for i in range(4501):
                f.write(f"{10.0 + 0.02 * i:.2f} 100.0 10.0\n")
        job = pellamar.Job.from_cif(cif, "lab6t", data="flat", folder=here)
        a = float(re.search(r"_cell_length_a\s+([0-9.]+)", read(cif)).group(1))
        self.assertEqual(job.parameter("ph1.a").value, a)
        self.assertTrue(os.path.exists(os.path.join(here, "lab6t.pcr")))
        job.calculate()
        self.assertGreater(float(job.pattern["ycalc"].max()), 0.0)
        self.assertGreater(len(job.reflections(1)["h"]), 0)


def _fortran_e(value):
    """Rwp as the summary prints it (E10.3: 0.xxxE+yy)."""
    if value == 0:
        return "0.000E+00"
    exponent = int(np.floor(np.log10(abs(value)))) + 1
    mantissa = value / 10.0 ** exponent
    return f"Rwp:{mantissa:.3f}E{exponent:+03d}"


if __name__ == "__main__":
    unittest.main()
