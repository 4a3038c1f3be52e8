// Refinements that run away from any sensible model end as failures: a
// non-zero exit status and the reason on standard error, never exit 0 with
// fields of asterisks. A new control file written on the way out holds the
// last kept model, which the program reads again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kExamples = fs::path(PELLAMAR_SOURCE_DIR) / "examples";

using testing::Replaced;

// The counts of a GSAS-layout data file, shuffled among the points.
std::string ShuffledCounts(const std::string& data) {
    std::vector<std::string> lines = testing::Lines(data);
    std::vector<std::string> counts;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        for (std::string v; in >> v;) counts.push_back(v);
    }
    std::mt19937 draw(7);
    std::shuffle(counts.begin(), counts.end(), draw);
    std::string out = lines[0] + "\n" + lines[1] + "\n";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        out += std::string(8 - std::min<std::size_t>(8, counts[i].size()), ' ') + counts[i];
        if (i % 10 == 9 || i + 1 == counts.size()) out += "\n";
    }
    return out;
}

struct RunawayCase {
    const char* what;
    const char* folder;
    const char* code;
    std::string (*pcr)(const std::string&);
    std::string (*data)(const std::string&);
};

std::string Same(const std::string& text) { return text; }

TEST(RunawayRefinement, EndsAsAFailureWithTheLastKeptModel) {
    const RunawayCase cases[] = {
        {"the counts shuffled", "pbso4", "pbso4x", Same, ShuffledCounts},
        {"a space group without the mirror of the structure", "pbso4", "pbso4x",
         [](const std::string& t) { return Replaced(t, "P n m a ", "P 21 21 21"); }, Same},
    };
    for (const RunawayCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const std::string code = c.code;
        testing::WriteFile(dir.path() / (code + ".pcr"), c.pcr(testing::ReadFile(kExamples / c.folder / (code + ".pcr"))));
        testing::WriteFile(dir.path() / (code + ".dat"), c.data(testing::ReadFile(kExamples / c.folder / (code + ".dat"))));
        const testing::ProcessOutcome run = testing::RunProgramWith("--batch " + code, dir.path().string());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("Stop/Warning Box:"), std::string::npos) << run.err;
        // What was written reads again: a run of no cycle on it ends normally.
        const std::string written = testing::ReadFile(dir.path() / (code + ".pcr"));
        std::vector<std::string> lines = testing::Lines(written);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("!NCY", 0) == 0) lines[i + 1] = "  0" + lines[i + 1].substr(3);
        std::string again;
        for (const std::string& l : lines) again += l + "\n";
        testing::WriteFile(dir.path() / (code + ".pcr"), again);
        const testing::ProcessOutcome reread = testing::RunProgramWith("--batch " + code, dir.path().string());
        EXPECT_EQ(reread.status, 0) << reread.err;
        const std::string summary = testing::ReadFile(dir.path() / (code + ".sum"));
        std::size_t stars = 0;
        for (const std::string& l : testing::Lines(summary))
            if (l.find("****") != std::string::npos && l.find_first_not_of(" *") != std::string::npos) ++stars;
        EXPECT_EQ(stars, 0u) << summary;
    }
}

}  // namespace
}  // namespace pellamar
