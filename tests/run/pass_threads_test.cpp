// The points of a pass are shared among threads in fixed chunks whose sums
// are added in chunk order, and the reflections (with their structure factors)
// are evaluated on the threads, each with a workspace of its own: a whole
// refinement gives the same files, to the last byte, with one thread and
// with two.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "run/job_driver.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

const fs::path kExampleFolder = fs::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples";

// The run's summary, profile file and new control file, without the lines
// that carry the date and the time.
std::vector<std::string> RunWithThreads(const char* folder, const char* code, int threads) {
    testing::TempDir dir;
    for (const char* extension : {".pcr", ".dat"})
        fs::copy_file(kExampleFolder / folder / (std::string(code) + extension), dir.path() / (std::string(code) + extension));
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.run.controlCode = store.run.dataCode = code;
    store.run.threads = threads;
    RunJob(store);
    std::vector<std::string> out;
    for (const char* extension : {".sum", ".prf", ".pcr"})
        for (const std::string& line : testing::FileLines(dir.path() / (std::string(code) + extension)))
            if (line.find("Date:") == std::string::npos && line.find("Time") == std::string::npos) out.push_back(line);
    return out;
}

TEST(PassThreads, ExamplesGiveTheSameFilesWithOneThreadAndWithTwo) {
    for (const auto& [folder, code] : {std::pair{"pbso4", "pbso4x"}, std::pair{"nac-powgen", "nacp"}}) {
        SCOPED_TRACE(code);
        const std::vector<std::string> one = RunWithThreads(folder, code, 1);
        ASSERT_GT(one.size(), 100u);
        EXPECT_EQ(RunWithThreads(folder, code, 2), one);
    }
}

}  // namespace
}  // namespace pellamar
