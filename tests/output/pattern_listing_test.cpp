// The pattern in the listing. Line-printer plot: a zero scale draws at 50
// counts a column and stays 50; an observed value below the scale (or
// negative) puts its "+" in column 2 with "-" beside it; a difference of
// 59 Idif or more puts "*" in column 120; every tenth point carries its
// abscissa. Observed/calculated table: the heading, four points a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"
#include "output/pattern_listing.h"
#include "support/scripted_ui.h"

namespace pellamar {
namespace {

TEST(LinePrinterPlot, ScalesMarksAndLimits) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.model.title = "Plot";
    PatternData& d = store.pattern;
    d.NPTS = 11;
    FinalPattern f;
    f.yobs.assign(13, 0.0f);
    f.ycalc.assign(13, 0.0f);
    for (int i = 1; i <= 11; ++i) d.X[static_cast<std::size_t>(i)] = 20.0f + 0.5f * static_cast<float>(i - 1);
    f.yobs[1] = 49.0f;   // below the scale: "+" in column 2
    f.ycalc[1] = 0.0f;   // "0" in column 2 overwrites the "+"; the difference 49 / 50 = 0 -> column 61
    f.yobs[2] = -80.0f;  // negative: "+" in column 2, "-" in 3
    f.ycalc[2] = 1000.0f;  // 1000 / 50 + 2 = column 22
    f.yobs[3] = 3000.0f;   // 3000 / 50 + 2 = 62: "-+-" in 61 to 63
    f.ycalc[3] = 50.0f;    // column 3; difference 2950 = 59 Idif -> column 120
    int Iscale = 0, Idif = 0;
    const std::vector<std::string> r = LinePrinterPlot(store, f, Iscale, Idif);
    EXPECT_EQ(Iscale, 50);
    EXPECT_EQ(Idif, 50);
    ASSERT_EQ(r.size(), 4u + 11u);
    EXPECT_EQ(r[0], "1" + std::string(30, ' ') + "Plot" + std::string(66, ' '));
    EXPECT_EQ(r[1], "");
    EXPECT_EQ(r[2], "        500      1000      1500      2000      2500      3000      3500      4000      4500      5000"
                    "      5500      6000");
    EXPECT_EQ(r[3], "      -2500     -2000     -1500     -1000      -500         0       500      1000      1500      2000"
                    "      2500      3000");
    // Character c of the plot is character c of the record after its blank.
    auto at = [&](int point, int c) { return r[static_cast<std::size_t>(3 + point)][static_cast<std::size_t>(c)]; };
    EXPECT_EQ(at(1, 1), '-');
    EXPECT_EQ(at(1, 2), '0');
    EXPECT_EQ(at(1, 3), '-');
    EXPECT_EQ(at(1, 61), '*');
    EXPECT_EQ(r[4].substr(114, 7), " 20.00.");  // point 1: characters 1 to 113, x (F6.2), character 120
    EXPECT_EQ(r[4].size(), 121u);
    EXPECT_EQ(at(2, 1), '-');
    EXPECT_EQ(at(2, 2), '+');
    EXPECT_EQ(at(2, 3), '-');
    EXPECT_EQ(at(2, 22), '0');
    EXPECT_EQ(at(2, 40), '*');  // -1080 / 50 = -21: column 61 - 21
    EXPECT_EQ(at(3, 61), '-');
    EXPECT_EQ(at(3, 62), '+');
    EXPECT_EQ(at(3, 63), '-');
    EXPECT_EQ(at(3, 3), '0');
    EXPECT_EQ(at(3, 120), '*');
    // A point at 0: "-0-" from column 1, "*" over the middle dot, the last dot.
    EXPECT_EQ(r[7], " -0-" + std::string(57, ' ') + "*" + std::string(58, ' ') + ".");
    EXPECT_EQ(r[14].substr(114, 7), " 25.00.");  // point 11
}

TEST(ObservedCalculatedTable, HeadingAndFourPointsALine) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    PatternData& d = store.pattern;
    d.NPTS = 5;
    FinalPattern f;
    f.yobs.assign(7, 0.0f);
    f.ycalc.assign(7, 0.0f);
    for (int i = 1; i <= 5; ++i) {
        const auto u = static_cast<std::size_t>(i);
        d.X[u] = 10.0f + 0.125f * static_cast<float>(i - 1);
        f.yobs[u] = 100.4f * static_cast<float>(i);
        f.ycalc[u] = 99.6f * static_cast<float>(i);
        d.VARY[u] = 12.5f;  // F8.0 rounds the tie to even, as gfortran prints it
    }
    const std::vector<std::string> r = ObservedCalculatedTable(store, f);
    ASSERT_EQ(r.size(), 3u);
    std::string heading = "1 ";
    for (int g = 0; g < 4; ++g) heading += "2THETA   YOBS    YCALC VARIANCE ";
    EXPECT_EQ(r[0], heading);
    EXPECT_EQ(r[1].substr(0, 32), "  10.000    100.    100.     12.");
    EXPECT_EQ(r[1].size(), 128u);
    EXPECT_EQ(r[2], "  10.500    502.    498.     12.");
    store.model.Uni = 1;
    EXPECT_EQ(ObservedCalculatedTable(store, f)[0].substr(0, 10), "1 T.O.F.  ");
}

}  // namespace
}  // namespace pellamar
