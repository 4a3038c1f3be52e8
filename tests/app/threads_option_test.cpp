// --threads N and PELLAMAR_THREADS choose how many threads share a pass; the
// files of a run do not depend on it, and a count that is not one is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

// The summary of a run of the PbSO4 X-ray example without its date and time lines.
std::vector<std::string> Summary(const std::string& options) {
    for (const char* extension : {".pcr", ".dat"})
        fs::copy_file(fs::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4" / (std::string("pbso4x") + extension),
                      std::string("pbso4x") + extension, fs::copy_options::overwrite_existing);
    const testing::Outcome run = testing::RunPellamar("--batch " + options + " pbso4x");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    for (const std::string& line : testing::FileLines("pbso4x.sum"))
        if (line.find("Date:") == std::string::npos && line.find("Time") == std::string::npos) lines.push_back(line);
    return lines;
}

TEST(ThreadsOption, OptionAndEnvironmentGiveTheSameRunAndABadCountIsRefused) {
    testing::TempDir dir;
    const std::vector<std::string> one = Summary("--threads 1");
    ASSERT_GT(one.size(), 50u);
    ::setenv("PELLAMAR_THREADS", "2", 1);
    const std::vector<std::string> two = Summary("");
    ::unsetenv("PELLAMAR_THREADS");
    EXPECT_EQ(two, one);

    const testing::Outcome bad = testing::RunPellamar("--batch --threads -1 pbso4x");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--threads"), std::string::npos) << bad.err;
    // The environment is read: a bad count there is refused too.
    ::setenv("PELLAMAR_THREADS", "-1", 1);
    const testing::Outcome badEnvironment = testing::RunPellamar("--batch pbso4x");
    ::unsetenv("PELLAMAR_THREADS");
    EXPECT_EQ(badEnvironment.status, 2) << badEnvironment.err;
}

}  // namespace
}  // namespace pellamar
