// The seed of the counting noise: a simulated pattern with noise is the same
// from run to run, and --seed N draws another one, the same for the same N.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/reference_file.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// The .sim file of one batch run, or "" when the run failed.
std::string SimulatedPattern(const std::string& options) {
    std::filesystem::remove("job.sim");
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + PELLAMAR_EXE +
                                " --batch " + options + " job >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return "";
    return testing::ReadFile("job.sim");
}

TEST(SeedOption, ChoosesTheNoiseOfASimulatedPattern) {
    testing::TempDir dir;
    // The PbSO4 control file as a pattern calculation (Job 2) with noise (Dum 1).
    std::string pcr = testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "output" / "pbso4x.pcr");
    const std::string flags = "   0   5   1   0   1   0   0   0";
    ASSERT_NE(pcr.find(flags), std::string::npos);
    pcr.replace(pcr.find(flags), flags.size(), "   2   5   1   0   1   0   0   1");
    testing::WriteFile("job.pcr", pcr);
    std::filesystem::copy_file(std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4" / "pbso4x.dat", "job.dat");

    const std::string fixed = SimulatedPattern("");
    ASSERT_GT(fixed.size(), 1000u) << testing::ReadFile("stderr.txt");
    EXPECT_EQ(SimulatedPattern(""), fixed);
    const std::string seven = SimulatedPattern("--seed 7");
    ASSERT_GT(seven.size(), 1000u);
    EXPECT_NE(seven, fixed);
    EXPECT_EQ(SimulatedPattern("--seed 7"), seven);
    EXPECT_NE(SimulatedPattern("--seed 8"), seven);
}

}  // namespace
}  // namespace pellamar
