// The plot-macro files: text from the control file escaped for the plot
// commands, and every file of Prf 2, 4 and 5 read back by numpy
// (check_plot_macros.py) against the tab-separated plot file (Prf 3) of the
// same fit, within the precision each file prints, for 2theta and for time
// of flight.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_outputs.h"
#include "output/plot_macro.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

TEST(PlotMacro, CommandStringsCannotLeaveTheirQuotes) {
    struct Case { const char* text; const char* escaped; };
    for (const Case& c : {Case{"PbSO4", "PbSO4"}, Case{"a\"b", "a\\\"b"}, Case{"C:\\data", "C:\\\\data"},
                          Case{"x; KillWaves/A", "x, KillWaves/A"}, Case{"tab\there\r\nnext", "tab here  next"},
                          Case{"\\Z99\\r", "\\\\Z99\\\\r"}}) {
        EXPECT_EQ(PlotCommandString(c.text), c.escaped) << c.text;
    }
}

// Two phases (the second one's name meant to break out of its string), one
// excluded region, 60 points of a synthetic fit.
void MacroStore(ModelStore& store, bool tof) {
    store.files.controlCode = "macro";
    Model& m = store.model;
    m.title = "Macro \"fixture\"; X Beep";
    m.Pcr = 0;
    m.Nph = 2;
    m.Uni = tof ? 1 : 0;
    m.Job = tof ? -1 : 0;
    m.lambda1 = m.Lambda2 = 1.5406f;
    const float x0 = tof ? 5000.0f : 20.0f, step = tof ? 8.0f : 0.05f;
    m.Nex = 1;
    // Limits off the half steps: the points the index rule of the regions
    // takes are those inside the limits.
    m.excludedFrom[0] = x0 + 20.7f * step;
    m.excludedTo[0] = x0 + 26.2f * step;
    m.globalValue[0] = tof ? 2.5f : 0.013f;
    m.globalValue[7] = tof ? 4876.5f : -0.021f;
    m.globalValue[8] = tof ? -1.75f : 0.034f;
    store.agreement.all.chi2 = 2.345f;
    PatternData& d = store.pattern;
    d.NPTS = 60;
    d.THMIN = x0;
    d.STEP = step;
    d.THMAX = x0 + 59.0f * step;
    for (int i = 1; i <= d.NPTS + 1; ++i) {
        const auto u = static_cast<std::size_t>(i);
        d.X[u] = x0 + static_cast<float>(i - 1) * step;
        const float peak = 900.0f * std::exp(-0.5f * std::pow((static_cast<float>(i) - 15.3f) / 2.1f, 2.0f)) +
                           400.0f * std::exp(-0.5f * std::pow((static_cast<float>(i) - 41.7f) / 1.6f, 2.0f));
        d.BACKG[u] = 110.0f - 0.37f * static_cast<float>(i);
        d.YCALC[u] = peak;
        d.YOBS[u] = peak + d.BACKG[u] + 13.7f * std::sin(0.9f * static_cast<float>(i));
        d.VARY[u] = d.YOBS[u];
    }
    store.phases.resize(2);
    store.phases[0].name = "PbSO4";
    store.phases[1].name = "Odd \"one\" \\ ; X Beep";
    store.phases[1].propagation.push_back(PropagationVector{{0.5f, 0.0f, 0.0f}, {}, {}});
    struct R { int phase, h, k, l, sat; float at; };
    const R list[] = {{1, 1, 1, 0, 0, 14.2f}, {1, 2, 0, 0, 0, 23.0f}, {1, 1, 1, 1, 0, 41.1f},
                      {2, 0, 0, 1, 1, 8.4f},  {2, 1, 0, 1, -1, 24.6f}, {2, 2, 1, 0, 0, 51.9f}};
    for (const R& r : list) {
        ReflectionRecord rec;
        rec.phase = r.phase;
        rec.h = r.h, rec.k = r.k, rec.l = r.l, rec.satellite = r.sat;
        const float p = x0 + (r.at - 1.0f) * step;
        rec.position = p + m.globalValue[0];
        store.reflections.reflections.push_back(rec);
        ReflectionCalc c;
        c.P = p;
        c.active = true;
        store.calculated.records.push_back(c);
    }
    store.reflections.first = {0, 3};
    store.reflections.count = {3, 3};
}

std::string RunChecker(const std::string& arguments) {
    const std::string output = "checker.out";
    const std::string command = std::string("/usr/bin/python3 ") + PELLAMAR_SOURCE_DIR +
                                "/tests/output/check_plot_macros.py " + arguments + " > " + output + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!WIFEXITED(status)) return "the checker did not run: " + report;
    if (WEXITSTATUS(status) == 77) return "numpy is missing: " + report;
    return WEXITSTATUS(status) == 0 ? "" : report;
}

TEST(PlotMacro, EveryFileReadsBackAsThePlotFile) {
    for (const bool tof : {false, true}) {
        testing::TempDir dir;
        for (const int Prf : {3, 2, 4, 5}) {
            testing::ScriptedUI ui;
            ModelStore store(ui);
            MacroStore(store, tof);
            store.model.Prf = Prf;
            store.units.Open(unit::kListing, "macro.out", OpenStatus::kNew);
            WriteFinalOutputs(store);
            if (Prf == 3) std::rename("macro.prf", "macro-tab.prf");
            store.units.CloseAll();
        }
        EXPECT_EQ(RunChecker(std::string("macro ") + (tof ? "tof" : "2theta")), "") << (tof ? "tof" : "2theta");
    }
}

// A time-of-flight pattern calculation: the calculated pattern against its
// TOF wave, and the text box of a simulation with noise.
TEST(PlotMacro, PatternCalculationOfTimeOfFlight) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    MacroStore(store, true);
    store.model.Job = -2;
    store.model.Dum = 1;
    const std::vector<std::string> r = PlotMacroRecords(store, FormFinalPattern(store), "01/02/2026", "03:04:05");
    auto has = [&](const std::string& line) { return std::find(r.begin(), r.end(), line) != r.end(); };
    EXPECT_TRUE(has("WAVES     TOF,       Icalc"));
    EXPECT_TRUE(has("X Display Icalc vs TOF"));
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind("X Modify offset(Diff)", 0) == 0; }), 0);
    const auto box = std::find_if(r.begin(), r.end(), [](const std::string& l) { return l.rfind("X TextBox", 0) == 0; });
    ASSERT_NE(box, r.end());
    EXPECT_EQ(*box, "X TextBox /F=2/S=3/A=RT \"File:macro\\rPattern calculation: \\Z09 01/02/2026/ 03:04:05"
                    "\\Z12\\rRandomized with Poisson noise\\rPbSO4\\rOdd \\\"one\\\" \\\\ , X Beep\"");
}

// The range of the bottom axis of a time-of-flight pattern that reaches
// beyond 1e5 microseconds: gfortran's WRITE(*,'(A,F12.2,A,F12.2)') of the
// two REAL(4) bounds, no field of asterisks; 2theta keeps its F8.2.
TEST(PlotMacro, AxisRangeOfALongTimeOfFlightPattern) {
    for (const bool tof : {true, false}) {
        testing::ScriptedUI ui;
        ModelStore store(ui);
        MacroStore(store, tof);
        store.pattern.THMIN = tof ? 6777.08f : 5.0f;
        store.pattern.THMAX = tof ? 123456.78f : 150.0f;
        const std::vector<std::string> r = PlotMacroRecords(store, FormFinalPattern(store), "01/02/2026", "03:04:05");
        const std::string line = tof ? "X SetAxis bottom      6777.08,    123456.78" : "X SetAxis bottom     5.00,   150.00";
        EXPECT_NE(std::find(r.begin(), r.end(), line), r.end()) << line;
    }
}

// The fixed-column files leave the refined-parameter file, open on its own
// unit since the control file was read, to the phase records that follow.
TEST(PlotMacro, ColumnFilesLeaveTheRefinedParameterFileAlone) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    MacroStore(store, false);
    store.model.Prf = 5;
    store.model.Rpa = 1;
    store.units.Open(unit::kListing, "macro.out", OpenStatus::kNew);
    ASSERT_TRUE(store.units.Open(unit::kRpa, "macro.rpa", OpenStatus::kNew));
    WriteFinalOutputs(store);
    store.units.CloseAll();
    const std::string rpa = testing::ReadFile("macro.rpa");
    EXPECT_NE(rpa.find("BRAG1"), std::string::npos) << rpa;
    EXPECT_NE(rpa.find("BRAG2"), std::string::npos) << rpa;
    const std::string ticks = testing::ReadFile("macro.plt2");
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), '\n'), 6);
    EXPECT_EQ(ticks.find("BRAG"), std::string::npos);
}

// The number files are written only when the largest intensity exceeds the
// smallest background.
TEST(PlotMacro, PairFilesNeedARange) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    MacroStore(store, false);
    FinalPattern flat;
    flat.yobs.assign(62, 5.0f);
    flat.ycalc.assign(62, 5.0f);
    flat.ymax = 5.0f;
    flat.bmin = 5.0f;
    EXPECT_FALSE(PlotPairRecords(store, flat).has_value());
    flat.ymax = 5.5f;
    EXPECT_TRUE(PlotPairRecords(store, flat).has_value());
}

}  // namespace
}  // namespace pellamar
