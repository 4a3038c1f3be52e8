#!/usr/bin/python3
"""Prints the range lines of the pattern set-up for the test data sets,
formatted by gfortran from the layouts of the range listing and the ranges
the data files state (PbSO4 round robin files: 10-160 deg by 0.025, 6001
points; 10-155.9 deg by 0.05, 2919 points; the small time-of-flight file of
the test: 1000 to 1021.25 microseconds, 3 points)."""
import os
import subprocess
import tempfile

SOURCE = """
program range_lines
  write(*,'(a,f8.4,a,f8.4,a,f8.4,a,i6)') '     2Thmin: ', 10.0, '  2Thmax: ', 160.0, &
       '  Step: ', 0.025, '  No. of points: ', 6001
  write(*,'(a,f8.4,a,f8.4,a,f8.4,a,i6)') '     2Thmin: ', 10.0, '  2Thmax: ', 155.9, &
       '  Step: ', 0.05, '  No. of points: ', 2919
  write(*,'(a,f10.3,a,f10.3)') '    TOFmin: ', 1000.0, '  TOFmax: ', 1021.25
  write(*,'(a,i6)') '    No. of points: ', 3
end program
"""

with tempfile.TemporaryDirectory() as d:
    src = os.path.join(d, "range_lines.f90")
    exe = os.path.join(d, "range_lines")
    with open(src, "w") as f:
        f.write(SOURCE)
    subprocess.run(["gfortran", "-o", exe, src], check=True)
    print(subprocess.run([exe], check=True, capture_output=True, text=True).stdout, end="")
