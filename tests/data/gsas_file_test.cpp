/*
 * Tests the GSAS reader, chosen by INSTR 12, against measured fixture files and short inline
 * texts. Each test picks its input with UseFixture or UseText and then calls Read or StopText with
 * 12. It then checks the fields left in p and the text written to the listing and log. A test can
 * read several files in turn by calling UseFixture again before each Read. The cases cover STD,
 * ESD and ALT data, constant-step and RALF time-of-flight bins, and the texts the reader stops
 * with on files it refuses.
 */
#include "data/gsas_file.h"

#include <gtest/gtest.h>

#include <string>

#include "data/intensity_test_support.h"

namespace pellamar {
namespace {

using testing::IntensityFileTest;

using GsasFile = IntensityFileTest;

// One row of the table: the fixture name and the values the reader must put into the p fields of
// the same names.
struct Expected {
    const char* file;
    int NPTS;
    float THMIN, STEP, THMAX, Cnorm;
};

// NPTS, range and Cnorm as the folders of the measured data state them.
TEST_F(GsasFile, MeasuredFilesGiveTheirStatedRanges) {
    // THMAX follows from the range: for PBSO4.XRA, 10 + 0.025 × (6001 − 1) = 160.0, and for
    // NIST660CBI.gsas, 15.0066 + 0.0131303 × 8377 ≈ 124.99912.
    const Expected cases[] = {
        {"PBSO4.XRA", 6001, 10.0f, 0.025f, 160.0f, 1.0f},
        {"PBSO4.CWN", 2919, 10.0f, 0.05f, 155.9f, 1.0f},
        {"NIST660CBI.gsas", 8378, 15.0066f, 0.0131303f, 124.99912f, 1.0f},
        {"FAP.XRA", 5753, 15.0f, 0.02f, 130.04f, 1.0f},
        {"garnet.raw", 2679, 24.0f, 0.05f, 157.9f, 1.0f},
        {"LaMnO3_50k.gsas", 3296, 3.0f, 0.05f, 167.75f, 1.1801f},
    };
    for (const Expected& e : cases) {
        UseFixture(e.file);
        Read(12);
        EXPECT_EQ(p.NPTS, e.NPTS) << e.file;
        EXPECT_EQ(p.CONSTEP, 1) << e.file;
        EXPECT_FLOAT_EQ(p.THMIN, e.THMIN) << e.file;
        EXPECT_FLOAT_EQ(p.STEP, e.STEP) << e.file;
        // THMAX is compared within 2e-4 rather than exactly, because it comes from a sum of many
        // float steps.
        EXPECT_NEAR(p.THMAX, e.THMAX, 2e-4) << e.file;
        // Points are indexed from 1, so the last position X[NPTS] must land on THMAX.
        EXPECT_NEAR(p.X[p.NPTS], e.THMAX, 2e-4) << e.file;
        // Cnorm is 1 for every fixture but the ESD file LaMnO3_50k.gsas.
        EXPECT_NEAR(p.Cnorm, e.Cnorm, 1e-4) << e.file;
    }
}

// The BANK line holds 6001 channels in 601 records. That is ten values to a record, so the last
// record carries one value and padding.
TEST_F(GsasFile, StandardDataWithBlankCounterFields) {
    UseFixture("PBSO4.XRA");
    Read(12);
    EXPECT_FLOAT_EQ(p.YOBS[1], 179.0f);
    EXPECT_FLOAT_EQ(p.YOBS[10], 146.0f);
    EXPECT_FLOAT_EQ(p.YOBS[6001], 368.0f);  // the last record's padding zeros are not read
    // With a blank counter field, NCOUNT is 1 and VARY equals YOBS.
    EXPECT_EQ(p.NCOUNT[1], 1);
    EXPECT_FLOAT_EQ(p.VARY[6001], 368.0f);
    const std::string listing = Listing();
    // The nine items are the fields after the word BANK: 1, 6001, 601, CONST, 1000, 2.5, 0, 0 and
    // STD.
    EXPECT_NE(listing.find("\n => Heading of GSAS file:\n"
                           "      10.000   0.025 159.00  CPD RRRR   PbSO4  Cu Ka X-ray data  22.9.89\n"
                           "    BANK 1  6001  601 CONST 1000 2.5 0 0 STD\n"
                           " => Number of items read in BANK line:  9\n"
                           " -> IBANK,NCHAN,NREC:     1 6001  601\n"
                           " -> BINTYP          : CONST   \n"
                           " -> COEFFS          :       1000.000         2.500         0.000         0.000\n"
                           " -> DATTYP          : STD     \n"),
              std::string::npos)
        << listing;
}

TEST_F(GsasFile, StandardDataWithCounterNumbers) {
    UseFixture("PBSO4.CWN");
    Read(12);
    // This file's BANK line gives one item fewer than PBSO4.XRA, eight against nine.
    EXPECT_NE(Listing().find(" => Number of items read in BANK line:  8\n"), std::string::npos);
    EXPECT_EQ(p.NCOUNT[1], 1);
    EXPECT_FLOAT_EQ(p.YOBS[1], 220.0f);
    EXPECT_EQ(p.NCOUNT[42], 2);
    EXPECT_FLOAT_EQ(p.YOBS[42], 211.0f);
    // VARY is YOBS divided by the counter number: 211 / 2 = 105.5.
    EXPECT_FLOAT_EQ(p.VARY[42], 105.5f);
    EXPECT_FLOAT_EQ(p.YOBS[2919], 450.0f);

    // The same test reads a second file; its last two channels hold zero counts.
    UseFixture("FAP.XRA");
    Read(12);
    EXPECT_FLOAT_EQ(p.YOBS[5751], 84.0f);
    EXPECT_FLOAT_EQ(p.YOBS[5752], 1.0f);  // zero counts become 1
    EXPECT_FLOAT_EQ(p.YOBS[5753], 1.0f);
}

TEST_F(GsasFile, EsdDataWithABinaryTitle) {
    UseFixture("LaMnO3_50k.gsas");
    Read(12);
    EXPECT_FLOAT_EQ(p.YOBS[1], 523.0f);
    // For ESD data the file gives sigma, so VARY is its square: 48 squared for a count of 523.
    EXPECT_FLOAT_EQ(p.VARY[1], 48.0f * 48.0f);
    EXPECT_FLOAT_EQ(p.YOBS[3296], 681.0f);
    EXPECT_FLOAT_EQ(p.VARY[3296], 34.0f * 34.0f);
    const std::string listing = Listing();
    EXPECT_EQ(listing.find('\0'), std::string::npos);  // the title's NUL byte is not echoed
    EXPECT_NE(listing.find("    lamno LaMnO3/GNLi 50K"), std::string::npos);
    EXPECT_NE(listing.find(" -> DATTYP          : ESD     \n"), std::string::npos);
}

TEST_F(GsasFile, TimeOfFlightRalfBanks) {
    struct Bank {
        const char* file;
        float THMIN, STEP, THMAX, Cnorm;
    };
    // THMIN is the first position, 81743 / 32. STEP is the first bin, 65 / 32 = 2.03125, although
    // CONSTEP is 0 because the bins vary.
    const Bank banks[] = {
        {"gem05984_bank1.gss", 2554.46875f, 2.03125f, 22452.3125f, 0.2134f},
        {"gem05984_bank3.gss", 2249.75f, 1.78125f, 19774.0f, 0.0163f},
        {"gem05984.gss", 2554.46875f, 2.03125f, 22452.3125f, 0.2134f},  // four banks: the first is read
    };
    for (const Bank& b : banks) {
        UseFixture(b.file);
        Read(12);
        EXPECT_EQ(p.NPTS, 2719) << b.file;
        EXPECT_EQ(p.CONSTEP, 0) << b.file;
        EXPECT_FLOAT_EQ(p.THMIN, b.THMIN) << b.file;
        EXPECT_FLOAT_EQ(p.STEP, b.STEP) << b.file;
        EXPECT_FLOAT_EQ(p.THMAX, b.THMAX) << b.file;
        EXPECT_NEAR(p.Cnorm, b.Cnorm, 5e-5) << b.file;
    }
    UseFixture("gem05984_bank1.gss");
    Read(12);
    // First triplet 81743 2988 83; the next position 81808: a bin of 65/32 us.
    EXPECT_FLOAT_EQ(p.X[1], 81743.0f / 32.0f);
    // The intensity 2988 is read as F7.4, giving 0.2988. It is then scaled by 1000 and divided by
    // the bin width 2.03125.
    EXPECT_FLOAT_EQ(p.YOBS[1], 1000.0f * 0.2988f / 2.03125f);
    // The sigma 83 is read as F5.4, giving 0.0083. It is corrected like the intensity and then
    // squared.
    EXPECT_FLOAT_EQ(p.VARY[1], (1000.0f * 0.0083f / 2.03125f) * (1000.0f * 0.0083f / 2.03125f));
    const std::string listing = Listing();
    EXPECT_NE(listing.find(" => Input Data for format RALF are internally modified\n"
                           " => The format of the triplets TOF,Y,Sigma is read as\n"
                           "                FMT = 4(F8.0,F7.4,F5.4)\n"),
              std::string::npos);
    // The listing states the correction applied to each read value.
    EXPECT_NE(listing.find("          Scorr(i)=1000*Sread(i)/(TOF(i+1)-TOF(i))\n"), std::string::npos);

    // Bank 3, point 2368: "4779051177912 2039", its time and intensity fields touching.
    UseFixture("gem05984_bank3.gss");
    // The fields are cut by width, not by spaces, so the touching time and intensity still
    // separate into 477905 and 117.7912.
    Read(12);
    EXPECT_FLOAT_EQ(p.X[2368], 477905.0f / 32.0f);
    EXPECT_FLOAT_EQ(p.X[2369], 478287.0f / 32.0f);
    // The bin is the gap to the next time: (478287 − 477905) / 32 = 382 / 32.
    EXPECT_FLOAT_EQ(p.YOBS[2368], 1000.0f * 117.7912f / (382.0f / 32.0f));
}

TEST_F(GsasFile, AltDataOnAConstantStep) {
    UseText("ALT test\nBANK 1 4 1 CONST 100 2 0 0 ALT\n"
            "    3200  12345 1234    3264  23456 2345    3328  34567 3456    3392  45678 4567\n");
    Read(12);
    EXPECT_EQ(p.NPTS, 4);
    EXPECT_EQ(p.CONSTEP, 1);
    // THMAX is 100 + 2 × (4 − 1) = 106.
    EXPECT_FLOAT_EQ(p.THMIN, 100.0f);  // BCOEF1 and BCOEF2 as they stand
    EXPECT_FLOAT_EQ(p.STEP, 2.0f);
    EXPECT_FLOAT_EQ(p.THMAX, 106.0f);
    // ALT intensity 23456 and sigma 2345 are read with four decimals, giving 2.3456 and 0.2345.
    EXPECT_FLOAT_EQ(p.YOBS[2], 2.3456f);
    EXPECT_FLOAT_EQ(p.VARY[2], 0.2345f * 0.2345f);
    EXPECT_FLOAT_EQ(p.X[4], 106.0f);
}

// Each case gives either a fixture or a text, and the start of the stop message the reader must
// end with.
TEST_F(GsasFile, FilesItCannotReadStopWithTheirTexts) {
    struct Case {
        const char* fixture;  // or nullptr for the text
        std::string text;
        std::string stop;
    };
    // Letter-level differences matter here. CONS is not CONST, and "1O" holds the letter O, so its
    // integer read fails. The text with 13 channels in 2 records gives one data line only. The
    // 70000 channels pass the 65536-point limit.
    const Case cases[] = {
        {"11BM_NAC_head.fxye", "", " => Error in the input GSAS-file: BANK not found!"},
        {"PG3_22048_head.gsa", "", " => Error in the input GSAS-file: BANK not found!"},
        {nullptr, "t\nBANK 1 10 1 CONS 1000 5 0 0 STD\n", " => Only BINTYP=CONST is allowed for standard data"},
        {nullptr, "t\nBANK 1 10 1 SLOG 1000 5 0 0 ESD\n", " => Only BINTYP=CONST is allowed for ESD data"},
        {nullptr, "t\nBANK 1 10 1 LOG6 1000 5 0 0 ALT\n", " => Only BINTYP=RALF or CONST is allowed for ALT data"},
        {nullptr, "t\nBANK 1 10 1 CONST 1000 5 0 0 FXYE\n", " => Only DATTYP=STD, ESD or ALT is allowed"},
        {nullptr, "t\nBANK 1 70000 7000 CONST 1000 5 0 0 STD\n", " Too many points"},
        {nullptr, "t\nBANK 1 1O 1 CONST 1000 5 0 0 STD\n", " Input error in file "},
        {nullptr, "t\nBANK 1 13 2 CONST 1000 5 0 0 STD\n   100   200\n", " Input error in file "},
        {nullptr, "t\nBANK 1 3 1 CONST 1000 5 0 0 STD\n   100   2x0     300\n", " Input error in file "},
    };
    for (const Case& c : cases) {
        if (c.fixture != nullptr) {
            UseFixture(c.fixture);
        } else {
            UseText(c.text);
        }
        // StopText runs the reader on the chosen input and returns the message it stopped with.
        const std::string stop = StopText(12);
        // Only the start is compared, because the input-error report goes on with the file name
        // and line.
        EXPECT_EQ(stop.substr(0, c.stop.size()), c.stop) << (c.fixture ? c.fixture : c.text);
    }
    // The DATTYP refusal is written to the log as well as returned.
    EXPECT_TRUE(LogHas(" => Only DATTYP=STD, ESD or ALT is allowed"));
}

}  // namespace
}  // namespace pellamar
