// The program as a user runs it from a script: pellamar --batch CODE.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef PELLAMAR_HAVE_QT
#include <QImage>

#include "support/plot_image_probe.h"
#endif
#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using Outcome = testing::ProcessOutcome;

using testing::RunProgramWith;

TEST(Program, MissingControlFileEndsWithStatusOne) {
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("--batch nosuch");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(" => Error opening file: nosuch.pcr Unit: 1"), std::string::npos) << outcome.err;
}

TEST(Program, BatchJobWritesListingsAndEndsWithStatusZero) {
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", testing::kMinimalControlFile);
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(" => START Date:"), std::string::npos);
    EXPECT_NE(outcome.out.find(" => END   Date:"), std::string::npos);
    EXPECT_NE(outcome.out.find("CPU Time:"), std::string::npos);
    const std::string listing = testing::ReadFile("demo.out");
    EXPECT_NE(listing.find(" => PCR file code: demo\n => DAT file code: demo\n"), std::string::npos);
    EXPECT_NE(testing::ReadFile("demo.sum").find(" => Run finished at: "), std::string::npos);
}

// A damaged data file (random bytes, control characters and escape
// sequences among them) read by several layouts: the run stops with status 1
// and says which file and which line, and what it echoes of the file reaches
// the terminal without a control character.
TEST(Program, ADataFileOfRandomBytesStopsNamingTheFileAndTheLine) {
    const std::string bytes = testing::ReadFile(std::string(PELLAMAR_TEST_DATA) + "/intensity/random_bytes.dat");
    ASSERT_NE(bytes.find('\x1b'), std::string::npos);
    struct Case {
        const char* instrument;
        const char* stop;
    };
    const Case cases[] = {
        {"10", "  => Please check your input file at line:    7 !\n => File: demo.dat"},
        {" 0", "  Error on Intensity file, check your INSTR parameter!"},
        {" 1", "  Error on Intensity file, check your INSTR parameter!"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        // The minimal job turned into a refinement of the data file demo.dat
        // read with the instrument's layout.
        std::string control = testing::kMinimalControlFile;
        control.replace(control.find("   2   5"), 8, "   0   5");
        const std::string flags = "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0\n";
        control.replace(control.find(flags), flags.size(),
                        std::string("   0   0   1   0   1   0   0   0   1   1  ") + c.instrument +
                            "   0   0   0   0   0   0\n");
        testing::WriteFile("demo.pcr", control);
        testing::WriteFile("demo.dat", bytes);
        const Outcome outcome = RunProgramWith("--batch demo");
        EXPECT_EQ(outcome.status, 1) << c.instrument;
        EXPECT_NE(outcome.err.find(c.stop), std::string::npos) << c.instrument << outcome.err;
        const std::string all = outcome.out + outcome.err;
        EXPECT_NE(all.find("demo.dat"), std::string::npos) << c.instrument;
        for (const char ch : all) {
            if (ch != '\n') {
                ASSERT_GE(static_cast<unsigned char>(ch), 0x20) << c.instrument << all;
            }
        }
    }
}

TEST(Program, WithoutDisplayAndWithoutCodesNoDialogIsPossible) {
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("command line"), std::string::npos) << outcome.err;
}

TEST(Program, HelpAndVersion) {
    testing::TempDir dir;
    Outcome outcome = RunProgramWith("--help");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("--batch"), std::string::npos);
    EXPECT_NE(outcome.out.find("--plot-png"), std::string::npos);
    outcome = RunProgramWith("--version");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("pellamar 0.2"), std::string::npos);
}

// The plot of the PbSO4 example after reading, written without a display:
// the frame, the observed points in red, the black curves (calculated =
// background before any cycle, and the difference) and one row of green
// Bragg marks for its one phase.
TEST(Program, PlotImageOfTheExampleWithoutADisplay) {
    testing::TempDir dir;
    for (const char* name : {"pbso4x.pcr", "pbso4x.dat"}) {
        std::filesystem::copy_file(std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4" / name, name);
    }
    // Run as a script would run it, without XDG_RUNTIME_DIR: the normal end
    // writes nothing on standard error.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const Outcome outcome = RunProgramWith("--batch --plot-png pbso4.png pbso4x");
    if (runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
#ifdef PELLAMAR_HAVE_QT
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const QImage image(QStringLiteral("pbso4.png"));
    ASSERT_FALSE(image.isNull()) << "no plot image written: " << outcome.err;
    EXPECT_EQ(image.width(), 1200);
    EXPECT_EQ(image.height(), 700);
    EXPECT_TRUE(testing::FrameIsDrawn(image));
    const QRect inside = testing::PlotInterior(image);
    EXPECT_GT(testing::CountColour(image, inside, testing::kProbeRed), 1000);
    EXPECT_GT(testing::CountColour(image, inside, testing::kProbeBlack), 1000);
    EXPECT_EQ(testing::ColourRowRuns(image, inside, testing::kProbeGreen).size(), 1u);

    // A file that cannot be written stops the run with an error, not success.
    const Outcome refused = RunProgramWith("--batch --plot-png no/such/folder/plot.png pbso4x");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no/such/folder/plot.png"), std::string::npos) << refused.err;
#else
    // Without Qt there is nothing to draw with: the option is refused.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("built without Qt"), std::string::npos) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists("pbso4.png"));
#endif
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// A job refined against integrated intensities alone (Cry 1), as a user runs
// it: exit 0 with the new control file (the old one kept as .bak), the CIF,
// the ".fou" file and the factors in the summary; a damaged observation file
// stops it with status 1, the file and its line on standard error.
TEST(Program, IntegratedIntensityJobEndsWithItsFilesOrStopsNamingTheFile) {
    const std::filesystem::path data = std::filesystem::path(PELLAMAR_TEST_DATA) / "modes";
    std::string control = testing::ReadFile((data / "fap_int.pcr").string());
    const std::string flags = "\n   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0\n";
    control.replace(control.find(flags), flags.size(), "\n   0   0   0   0   1   0   0   0   0   0   0   0   0   0   1   0   0\n");
    const std::string observations = testing::ReadFile((data / "fap_f2.int").string());
    {
        testing::TempDir dir;
        testing::WriteFile("fapi.pcr", control);
        testing::WriteFile("fapi1.hkl", observations);
        const Outcome outcome = RunProgramWith("--batch fapi");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        for (const char* file : {"fapi.pcr.bak", "fapi.cif", "fapi.fou"}) EXPECT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_NE(testing::ReadFile("fapi.sum").find(" =>    Chi2(Intens): "), std::string::npos);
        EXPECT_NE(testing::ReadFile("fapi.fou").find(" Phase no.:   1 Fluorapatite"), std::string::npos);
        EXPECT_EQ(testing::ReadFile("fapi1.hkl"), observations);  // the observations are left as they were
    }
    {
        testing::TempDir dir;
        testing::WriteFile("fapi.pcr", control);
        std::string damaged = observations;
        damaged.replace(damaged.find("   0   0   4"), 12, "   0   0   x");
        testing::WriteFile("fapi1.hkl", damaged);
        const Outcome outcome = RunProgramWith("--batch fapi");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("fapi1.hkl"), std::string::npos) << outcome.err;
        EXPECT_FALSE(std::filesystem::exists("fapi.pcr.bak"));
    }
}

}  // namespace
}  // namespace pellamar
