/*
 * Checks the correlation listing written by ListCorrelationMatrix. Listing opens the listing unit
 * as a new file, writes the matrix, then closes every unit so the text is on disk before it is
 * read back. The cases cover how the percentages are rounded, how the matrix splits into blocks of
 * nineteen columns, and that nothing is written when Mat is 0 or Job is -2. A last case calls
 * CorrelationPercent directly on edge values.
 */
#include "refine/correlation_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "text/edit_descriptors.h"

namespace pellamar {
namespace {

std::string Listing(ModelStore& store) {
    testing::TempDir dir;
    store.units.Open(unit::kListing, "job.out", OpenStatus::kNew);
    ListCorrelationMatrix(store);
    store.units.CloseAll();
    return testing::ReadFile(dir.path() / "job.out");
}

TEST(CorrelationListing, RoundsTowardZeroAfterAddingOneHalf) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.model.Mat = 1;
    NormalEquations& c = store.normal;
    c.P = 3;
    // Correlations: (1,2) -0.5 %, (1,3) -37.8 %, (2,3) 50 %; diagonals 1, 1, 4.
    const float C[3][3] = {{1.0f, -0.005f, -0.756f}, {-0.005f, 1.0f, 1.0f}, {-0.756f, 1.0f, 4.0f}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.a(i + 1, j + 1) = C[i][j];
    EXPECT_EQ(Listing(store),
              "\n\n => Correlation matrix ==>\n"
              "          1     2     3\n"
              "    1   100     0   -37\n"
              "    2     0   100    50\n"
              "    3   -37    50   100\n");
}

TEST(CorrelationListing, BlocksOfNineteenColumns) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.model.Mat = 2;
    NormalEquations& c = store.normal;
    c.P = 20;
    for (int i = 1; i <= 20; ++i) c.a(i, i) = static_cast<float>(i);
    const std::string listing = Listing(store);
    std::string firstHeader = "     ";
    for (int j = 1; j <= 19; ++j) firstHeader += text::FormatI(j, 6);
    EXPECT_NE(listing.find("\n" + firstHeader + "\n    1   100     0"), std::string::npos);
    // The second block holds column 20 alone, for all 20 rows.
    EXPECT_NE(listing.find("\n         20\n    1     0\n"), std::string::npos);
    EXPECT_NE(listing.find("\n   20   100\n"), std::string::npos);
    // Three newlines come from the two blank lines and the title; each of the two blocks adds a
    // header line and 20 rows.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3 + 2 * 21);
}

TEST(CorrelationListing, NotWrittenForACalculationOrWithoutMat) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.normal.P = 1;
    store.normal.a(1, 1) = 1.0f;
    store.model.Mat = 0;
    EXPECT_EQ(Listing(store), "");
    store.model.Mat = 1;
    store.model.Job = -2;
    EXPECT_EQ(Listing(store), "");
}

TEST(CorrelationListing, EdgeValues) {
    // A zero variance yields 0 rather than a division by zero.
    EXPECT_EQ(CorrelationPercent(1.0f, 0.0f, 1.0f), 0);
    // Variances near 1E-24 keep their correlation (their product is below
    // the single-precision range).
    EXPECT_EQ(CorrelationPercent(-0.5e-24f, 1.0e-24f, 1.0e-24f), -49);
    // A negative product takes its sign into the denominator.
    EXPECT_EQ(CorrelationPercent(-0.5f, -1.0f, 1.0f), 50);
}

}  // namespace
}  // namespace pellamar
