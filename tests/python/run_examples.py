"""Runs the scripts of examples/python in a temporary folder: both make
their plot, and the parametric study finds the cells its series was made
with (within 3 standard deviations)."""
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest

SOURCE = os.environ["PELLAMAR_SOURCE_DIR"]


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, "examples", "python", name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class ExampleScripts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellamar-examples-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def assertPlot(self, png):
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(png), 20000)

    def test_pbso4_refinement(self):
        job, png = load("pbso4_refinement").main(os.path.join(self.tmp, "pbso4"))
        self.assertPlot(png)
        self.assertLess(job.agreement["Rwp"], 9.0)

    def test_parametric_study(self):
        rows, png = load("parametric_study").main(os.path.join(self.tmp, "series"), files=4)
        self.assertPlot(png)
        self.assertEqual(len(rows), 4)
        for n, a_in, a, esd, rwp in rows:
            with self.subTest(file=n):
                self.assertGreater(esd, 0.0)
                self.assertLess(abs(a - a_in), 3.0 * esd)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
