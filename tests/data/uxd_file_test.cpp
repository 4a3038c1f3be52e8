/*
 * Tests the UXD layout (INSTR 9) through the shared intensity fixture: a full keyword file whose
 * experimental conditions are echoed into both the listing and the summary, a counts section that
 * ends early, and two inputs that must stop the run. Each test writes the data file, calls Read(9)
 * and then checks the pattern fields in p or the text the stop carries.
 */
#include "data/uxd_file.h"

#include <gtest/gtest.h>

#include <string>

#include "data/intensity_test_support.h"

namespace pellamar {
namespace {

using testing::IntensityFileTest;

using UxdFile = IntensityFileTest;

TEST_F(UxdFile, ReadsTheFirstRangeWithLowerCaseKeywords) {
    UseFixture("instr9_quartz.uxd", ".uxd");  // found after the missing .dat
    Read(9);
    EXPECT_EQ(p.NPTS, 10);
    EXPECT_EQ(p.CONSTEP, 1);
    EXPECT_FLOAT_EQ(p.THMIN, 20.0f);  // from "_2theta="
    EXPECT_FLOAT_EQ(p.STEP, 0.02f);
    // THMAX is derived as THMIN + (NPTS - 1) * STEP = 20 + 9 * 0.02 = 20.18.
    EXPECT_FLOAT_EQ(p.THMAX, 20.18f);
    EXPECT_FLOAT_EQ(p.Tsample, 25.0f);
    EXPECT_FLOAT_EQ(p.YOBS[1], 120.0f);
    EXPECT_FLOAT_EQ(p.YOBS[6], 1.0f);  // a zero count becomes 1
    EXPECT_FLOAT_EQ(p.YOBS[10], 118.0f);
    EXPECT_FLOAT_EQ(p.VARY[9], 125.0f);
    EXPECT_FLOAT_EQ(p.X[10], 20.18f);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
    // The block has to appear verbatim, including the identifier padded with 69 blanks and the
    // closing empty line; find() ignores whatever surrounds it in the file.
    const std::string block =
        " => Experimental conditions:\n"
        "    Date of experiment: 02-JAN-1995 12:00:00\n"
        "    Data from file:  QUARTZ  \n"
        "    Data identifier: QUARTZ TEST" + std::string(69, ' ') + "\n"
        "    Run time:    120.0 for    10 points   Step size =  0.020\n"
        "    Scan mode: COUPLED /continuous scan Counting time:  1.0 secs/step  Sample rotation:  \n"
        "    Angles: 2-theta=   20.000  omega=   10.000  chi=    0.000  phi=    0.000\n"
        "                tr1=    0.000    tr2=    0.000\n"
        "    Generator settings:\n"
        "        KV=   0. kV MA=   0. mA  HV=   0.  Gain=   0.  LLD= 0.000 V  ULD= 0.000 V\n"
        "    Wavelengths:\n"
        "        Anode=CU  Wav1=  1.54056  Wav2=  1.54439  Wav3=  1.39222  WaveRatio=  0.50000\n"
        "\n";
    // Listing() flushes before it reads, so calling it a second time for the failure message
    // returns the same text.
    EXPECT_NE(Listing().find(block), std::string::npos) << Listing();
    EXPECT_NE(Summary().find(block), std::string::npos);
}

TEST_F(UxdFile, CountsThatEndEarlyShortenThePattern) {
    // One line of eight counts (blank fields read as 0), then the end of the file.
    UseText("_2THETA=10.0\n_STEPSIZE=0.1\n_STEPCOUNT=12\n_COUNTS\n     100     200     300     400\n");
    Read(9);
    // Eight fields are read where twelve were announced, so NPTS follows the counts actually read:
    // THMAX = 10 + 7 * 0.1 = 10.7, checked with a tolerance because the float sum is not exact.
    EXPECT_EQ(p.NPTS, 8);
    EXPECT_NEAR(p.THMAX, 10.7f, 1e-5);
    EXPECT_FLOAT_EQ(p.YOBS[4], 400.0f);
    // The fifth field is blank, reads as 0 and is raised to 1 like any zero count.
    EXPECT_FLOAT_EQ(p.YOBS[5], 1.0f);
    EXPECT_NE(Listing().find(" => Only 8 of the 12 counts announced could be read"), std::string::npos);
}

TEST_F(UxdFile, ReportsWhatItCannotRead) {
    UseText("_2THETA=10.0\n_STEPSIZE=0.1\n_STEPCOUNT=12\n");
    // Only the first 31 characters are compared: the header without a _COUNTS section stops with
    // an input error naming the data file.
    EXPECT_EQ(StopText(9).substr(0, 31), " Input error in file sample.dat");
    // A step count of 70000 stops the run before any count is stored.
    UseText("_2THETA=10.0\n_STEPSIZE=0.1\n_STEPCOUNT=70000\n_COUNTS\n     100\n");
    EXPECT_EQ(StopText(9), " Too many points");
}

}  // namespace
}  // namespace pellamar
