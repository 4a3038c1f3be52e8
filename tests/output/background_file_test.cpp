// The background/difference file: the three contents by Ppl, the integer
// rounding away from zero (-2.5 is written -3), the variable-step layout, and
// the replacement of an existing file (the background read as input) through
// a temporary file, with the old file kept as ".bac.bak".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/background_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// Fills a three-point constant-step pattern, with control code "job" and data code "data" kept
// different so each header shows which one it names.
void ThreePoints(ModelStore& store) {
    store.files.controlCode = "job";
    store.files.dataCode = "data";
    PatternData& d = store.pattern;
    d.NPTS = 3;
    d.THMIN = 10.0f;
    d.STEP = 0.05f;
    d.THMAX = 10.1f;
    // YCALC holds the Bragg part, and the backgrounds -2.5 and 2.49 probe rounding away from zero,
    // giving -3 and 2.
    const float x[] = {10.0f, 10.05f, 10.1f}, yobs[] = {100.0f, 52.5f, 7.0f}, ybragg[] = {20.0f, 40.0f, 9.5f},
                backg[] = {-2.5f, 15.0f, 2.49f};
    // Pattern arrays are indexed from 1 to NPTS, so point i takes element i - 1 of the local
    // tables.
    for (int i = 1; i <= 3; ++i) {
        const auto u = static_cast<std::size_t>(i);
        d.X[u] = x[i - 1];
        d.YOBS[u] = yobs[i - 1];
        d.YCALC[u] = ybragg[i - 1];
        d.BACKG[u] = backg[i - 1];
    }
}

TEST(BackgroundFile, ContentsByPpl) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    ThreePoints(store);
    // With a constant step the first record starts with THMIN, STEP and THMAX, then names the
    // contents.
    const std::string range = "     10.0000      0.0500     10.1000";
    struct Case { int Ppl; std::vector<std::string> records; };
    const Case cases[] = {
        {2, {range + "  Background of: data", "      -3      15       2"}},
        // yobs - yBragg - background: 82.5, -2.5, -4.99
        {3, {range + "  Difference of: job", "      83      -3      -5"}},
        // yobs - yBragg: 80, 12.5, -2.5
        {4, {range + "  Diff+Back of: job", "      80      13      -3"}},
        {1, {}},
    };
    // Ppl 1 writes no records at all.
    for (const Case& c : cases) EXPECT_EQ(BackgroundFileRecords(store, c.Ppl), c.records) << c.Ppl;
    // A zero CONSTEP switches to the variable-step layout: no range in the header, and one x,
    // value pair per line, unrounded.
    store.pattern.CONSTEP = 0;
    EXPECT_EQ(BackgroundFileRecords(store, 2),
              (std::vector<std::string>{"  Background of: data", "       10.0000       -2.5000",
                                        "       10.0500       15.0000", "       10.1000        2.4900"}));
}

TEST(BackgroundFile, ReplacesTheFileReadKeepingABackup) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    ThreePoints(store);
    store.model.Ppl = 2;
    // Named from the data code, this stands for the background read as input, which must survive
    // as data.bac.bak.
    testing::WriteFile("data.bac", "the background that was read\n");
    WriteBackgroundFile(store);
    std::ifstream bak("data.bac.bak"), bac("data.bac");
    std::string line;
    std::getline(bak, line);
    EXPECT_EQ(line, "the background that was read");
    std::getline(bac, line);
    EXPECT_EQ(line, "     10.0000      0.0500     10.1000  Background of: data");
    std::getline(bac, line);
    EXPECT_EQ(line, "      -3      15       2");
    EXPECT_FALSE(std::getline(bac, line));
    // The temporary file is renamed into place, and the background unit is closed afterwards.
    EXPECT_FALSE(std::filesystem::exists("data.bac.tmp"));
    EXPECT_FALSE(store.units.IsOpen(unit::kBackground));
}

}  // namespace
}  // namespace pellamar
