// The analysis of a refinement: each verdict at the two sides of its
// threshold, the effective number of reflections of a hand-counted case,
// and the analysis of a whole PbSO4 refinement against an evaluation of the
// same criteria of its own, from the values of the summary file and of the
// pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "output/refinement_analysis.h"
#include "run/job_driver.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

constexpr const char* kImproved = " => Your refinement could still be improved!";
constexpr const char* kRatherGood = " => Your refinement seems to be rather good!";
constexpr const char* kVeryGood = " => Your refinement seems to be very good!";
constexpr const char* kNotHigh = " => Your Chi-square is NOT HIGH but the model could be improved";
constexpr const char* kLowChi = " => Chi-square is LOW but the HIGH R-Bragg factor can be due to";
constexpr const char* kCheck = " => Please, check carefully what are you doing!";
constexpr const char* kTooLow = "  Reduced Chi-square  TOO LOW, probably the standard deviations";
constexpr const char* kTooHigh = "  Reduced Chi-square  TOO HIGH, the model is probably good but";
constexpr const char* kPeakShape = "  Try to improve the peak shape model!";
constexpr const char* kBothHigh = "  Reduced Chi-square and average R-Bragg are TOO HIGH";
constexpr const char* kEclectic = "  Eclectic-view-ratio is TOO LOW (<4), if there is no constraint";
constexpr const char* kPreferred = "  Are you really dealing with a preferred orientation problem?";

bool Has(const std::vector<std::string>& lines, const char* line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RefinementAnalysis, VerdictAtEachSideOfItsThresholds) {
    struct Case {
        float chi2B, RBavg, eclectic;
        bool preferred;
        int Job, w0;
        int w, q1, q2;
        std::vector<const char*> shown;
    };
    const std::vector<Case> cases = {
        {0.9f, 4.0f, 10.0f, false, 0, 0, 0, 10, 0, {kVeryGood}},
        {0.8999f, 4.0f, 10.0f, false, 0, 0, 1, 10, 0, {kTooLow}},  // w 1: not "very good"
        {3.0f, 4.0f, 10.0f, false, 0, 0, 0, 1, 0, {kImproved}},    // exactly 3
        {2.9999f, 4.0f, 10.0f, false, 0, 0, 0, 10, 0, {kVeryGood}},
        {3.0001f, 4.0f, 10.0f, false, 0, 0, 0, 5, 0, {kRatherGood}},
        {3.0001f, 5.0f, 10.0f, false, 0, 0, 0, 1, 0, {kImproved}},
        {3.0001f, 4.9999f, 10.0f, false, 0, 1, 1, 5, 0, {kRatherGood}},
        {2.0f, 7.9999f, 10.0f, false, 0, 0, 0, 1, 0, {kImproved}},
        {2.0f, 8.0f, 10.0f, false, 0, 0, 0, 0, 5, {kLowChi}},
        {2.0f, 14.9999f, 10.0f, false, 0, 0, 0, 0, 5, {kLowChi}},
        {2.0f, 15.0f, 10.0f, false, 0, 0, 0, 0, 1, {kNotHigh}},
        {3.0001f, 14.0f, 10.0f, false, 0, 0, 0, 0, 1, {kNotHigh}},
        {10.0f, 7.0f, 10.0f, false, 0, 0, 0, 1, 0, {kImproved}},
        {10.0001f, 5.0f, 10.0f, false, 0, 0, 0, 0, 0, {kTooHigh}},
        {10.0001f, 5.0001f, 10.0f, false, 0, 0, 0, 0, 0, {kTooHigh, kPeakShape}},
        {10.0001f, 8.0f, 10.0f, false, 0, 0, 1, 0, 0, {kBothHigh}},
        {2.0f, 4.0f, 4.0f, false, 0, 0, 0, 10, 0, {kVeryGood}},
        {2.0f, 4.0f, 3.9999f, false, 0, 0, 1, 10, 0, {kEclectic}},
        {2.0f, 4.0f, 10.0f, true, 1, 0, 1, 10, 0, {kPreferred}},
        {2.0f, 4.0f, 10.0f, true, 0, 0, 0, 10, 0, {kVeryGood}},  // X-rays: no question
        {2.0f, 6.0f, 10.0f, false, 0, 1, 1, 1, 0, {kImproved}},
        {2.0f, 6.0f, 10.0f, false, 0, 2, 2, 1, 0, {}},
        {2.0f, 6.0f, 10.0f, false, 0, 3, 3, 1, 0, {}},
        {2.0f, 4.0f, 10.0f, false, 0, 4, 4, 10, 0, {kCheck}},  // four correlations of distinct kind
    };
    const std::vector<const char*> conclusions = {kImproved, kRatherGood, kVeryGood, kNotHigh, kLowChi, kCheck,
                                                  kTooLow, kTooHigh, kPeakShape, kBothHigh, kEclectic, kPreferred};
    for (const Case& c : cases) {
        VerdictInputs in;
        in.chi2B = c.chi2B, in.RBavg = c.RBavg, in.eclectic = c.eclectic;
        in.preferredOrientation = c.preferred, in.Job = c.Job, in.w = c.w0;
        const Verdict v = RefinementVerdict(in);
        const std::string label = "chi2B " + std::to_string(c.chi2B) + " RBavg " + std::to_string(c.RBavg) +
                                  " eclectic " + std::to_string(c.eclectic) + " w0 " + std::to_string(c.w0);
        EXPECT_EQ(v.w, c.w) << label;
        EXPECT_EQ(v.q1, c.q1) << label;
        EXPECT_EQ(v.q2, c.q2) << label;
        for (const char* line : conclusions) {
            const bool expected = std::find(c.shown.begin(), c.shown.end(), line) != c.shown.end();
            EXPECT_EQ(Has(v.lines, line), expected) << label << ": " << line;
        }
    }
}

TEST(RefinementAnalysis, EffectiveReflectionsOfOverlappedPeaks) {
    // Shares 1/4, 1/4, 1/2 in phase 1; a lone reflection of phase 2 without
    // intensity. Within 1 FWHM the first two see each other (1/4 / (1/4 + 1/4)
    // each); within a quarter of it every reflection stands alone.
    auto at = [](int phase, float position, float Icalc) {
        AnalysisReflection r;
        r.phase = phase, r.position = position, r.fwhm = 0.1f, r.Icalc = Icalc;
        return r;
    };
    const std::vector<AnalysisReflection> r = {at(1, 10.0f, 1.0f), at(1, 10.05f, 1.0f), at(1, 20.0f, 2.0f),
                                               at(2, 30.0f, 0.0f)};
    EXPECT_FLOAT_EQ(EffectiveReflections(r, 1, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(EffectiveReflections(r, 1, 0.25f), 3.0f);
    EXPECT_FLOAT_EQ(EffectiveReflections(r, 2, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(EffectiveReflections(r, 0, 1.0f), 3.0f);
}

// Three parameters of three classes: the zero point, U of the phase and its
// scale. Correlations above 80 % count (81 and 85 %), 80 % itself does not;
// each parameter with a partner of another class is one warning.
TEST(RefinementAnalysis, CorrelationsAboveTheThreshold) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.phases.resize(1);
    store.parameters.MAXS = 3;
    store.parameters.globalNumber[0] = 1;
    store.phases[0].slots.Number(phase_slot::kU) = 2;
    store.phases[0].slots.Number(phase_slot::kScale) = 3;
    NormalEquations& ne = store.normal;
    ne.P = 3;
    const float c[3][3] = {{4.0f, 0.85f * 2.0f * 3.0f, 0.80f * 2.0f * 0.5f},
                           {0.85f * 2.0f * 3.0f, 9.0f, 0.81f * 3.0f * 0.5f},
                           {0.80f * 2.0f * 0.5f, 0.81f * 3.0f * 0.5f, 0.25f}};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) ne.a(i, j) = c[i - 1][j - 1];
    const ParameterClasses classes = ClassifyParameters(store);
    EXPECT_EQ(classes.global, 1);
    EXPECT_EQ(classes.profile, 1);
    EXPECT_EQ(classes.intensity, 1);
    const std::vector<std::string> lines = AnalyseRefinement(store, {}).summary;
    EXPECT_TRUE(Has(lines, "  -> The parameter:    2 appears    2 times"));
    EXPECT_FALSE(Has(lines, "  -> The parameter:    1 appears    2 times"));
    EXPECT_TRUE(Has(lines, "  -> The number of correlated parameters is :   3"));
    for (const char* w : {" => WARNING!!!  Parameter:    1 -> correlation of distinct kind",
                          " => WARNING!!!  Parameter:    2 -> correlation of distinct kind",
                          " => WARNING!!!  Parameter:    3 -> correlation of distinct kind"})
        EXPECT_TRUE(Has(lines, w)) << w;
}

std::vector<std::string> ReadLines(const std::string& name) { return testing::FileLines(name); }

// The number after `label` on the first line (from `from`) that starts with it.
double ValueAfter(const std::vector<std::string>& lines, const std::string& label, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind(label, 0) == 0) return std::stod(lines[i].substr(label.size()));
    ADD_FAILURE() << "no line " << label;
    return 0.0;
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(RefinementAnalysis, PbSO4RefinementAgainstItsSummary) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    std::string pcr = testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "output" / "pbso4x.pcr");
    const std::string flags = "   0   0   1   0   1   0   0   0   0   1  12   0   0   0   0   0   0";
    ASSERT_NE(pcr.find(flags), std::string::npos);
    pcr.replace(pcr.find(flags), flags.size(), "   0   0   1   0   1   0   0   0   0   1  12   0   0   0   0   0   1");
    testing::WriteFile("job.pcr", pcr);
    std::filesystem::copy_file(std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4" / "pbso4x.dat", "job.dat");
    store.run.controlCode = store.run.dataCode = "job";
    ASSERT_NO_THROW(RunJob(store));
    store.units.CloseAll();

    const std::vector<std::string> sum = ReadLines("job.sum");
    const std::size_t start = IndexOf(sum, "       -    ANALYSIS OF THE REFINEMENT    -");
    ASSERT_LT(start, sum.size());
    // The analysis runs up to the job's closing lines (an empty line and the
    // end time).
    auto end = std::find_if(sum.begin() + static_cast<long>(start), sum.end(),
                            [](const std::string& l) { return l.rfind(" => Run finished at:", 0) == 0; });
    ASSERT_NE(end, sum.end());
    const std::vector<std::string> analysis(sum.begin() + static_cast<long>(start), end - 1);

    // The summary's own values: Rp of all points, chi2 of the points with
    // Bragg contribution, and the phase's Bragg R.
    const std::size_t braggSet = IndexOf(sum, " ==> RELIABILITY FACTORS FOR POINTS WITH BRAGG CONTRIBUTIONS:");
    ASSERT_LT(braggSet, sum.size());
    std::size_t allSet = braggSet;
    while (allSet > 0 && sum[allSet].rfind(" ==> RELIABILITY FACTORS WITH ALL NON-EXCLUDED POINTS:", 0) != 0) --allSet;
    const double Rp = ValueAfter(sum, " => Rp:", allSet);
    const std::size_t chiLine = static_cast<std::size_t>(
        std::find_if(sum.begin() + static_cast<long>(braggSet), sum.end(), [](const std::string& l) { return l.rfind(" => Rp:", 0) == 0; }) -
        sum.begin());
    ASSERT_LT(chiLine, sum.size());
    const double chi2B = std::stod(sum[chiLine].substr(sum[chiLine].find("Chi2:") + 5, 10));
    const double RB = ValueAfter(sum, " => Bragg R-factor: ");

    // The summary prints three digits (E10.3).
    EXPECT_NEAR(ValueAfter(analysis, "  Reduced Chi-square : "), chi2B, 0.0006 + 0.003 * chi2B);
    // One phase: the weighted averages are its own factors.
    EXPECT_NEAR(ValueAfter(analysis, "  Weighted Average Bragg R-factor: "), RB, 0.006 + 0.01 * RB);

    // Expected Rp: sigma sqrt(2/pi) summed over the points outside the
    // excluded region (0 to 10 degrees: every point from 10.025 on).
    double sigma = 0.0, yobs = 0.0;
    const PatternData& d = store.pattern;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        if (d.X[u] <= 10.0f) continue;
        sigma += std::sqrt(static_cast<double>(d.VARY[u]));
        yobs += d.YOBS[u];
    }
    const double expectedRp = 100.0 * std::sqrt(2.0 / std::acos(-1.0)) * sigma / yobs;
    EXPECT_NEAR(ValueAfter(analysis, "  Expected  Rp (background uncorrected): "), expectedRp, 0.006 + 1e-4 * expectedRp);
    EXPECT_NEAR(ValueAfter(analysis, "  -> Ratio Rp/Exp=cRp/cExp: "), Rp / expectedRp, 0.001 + 0.003 * Rp / expectedRp);

    // The parameter classes of the control file: Zero and six background
    // coefficients; scale, Shape1, U, V, W and the cell (a, b, c); the
    // atoms' 16 values and the scale.
    EXPECT_EQ(ValueAfter(analysis, " =>             Number of global  refined parameters: "), 7);
    EXPECT_EQ(ValueAfter(analysis, "                Number of profile refined parameters: "), 7);
    EXPECT_EQ(ValueAfter(analysis, "    Number of intensity-dependent refined parameters: "), 15);

    // The verdict from the summary's values, the printed average R and
    // eclectic ratio, and the printed warnings of distinct kind.
    VerdictInputs in;
    in.chi2B = static_cast<float>(chi2B);
    in.RBavg = static_cast<float>(ValueAfter(analysis, "  Weighted Average Bragg R-factor: "));
    in.eclectic = static_cast<float>(ValueAfter(analysis, "    Eclectic    (p=0.50): "));
    in.w = static_cast<int>(std::count_if(analysis.begin(), analysis.end(),
                                          [](const std::string& l) { return l.rfind(" => WARNING!!!  Parameter: ", 0) == 0; }));
    EXPECT_GT(in.eclectic, 4.0f);
    const Verdict verdict = RefinementVerdict(in);
    ASSERT_GT(analysis.size(), verdict.lines.size());
    // The verdict closes the analysis, after an empty line.
    EXPECT_EQ(analysis[analysis.size() - verdict.lines.size() - 1], "");
    EXPECT_TRUE(std::equal(verdict.lines.begin(), verdict.lines.end(), analysis.end() - static_cast<long>(verdict.lines.size())))
        << analysis.back();
}

}  // namespace
}  // namespace pellamar
