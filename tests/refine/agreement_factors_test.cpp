// Agreement factors against numpy/scipy/statsmodels references computed from
// the same points (tests/refine/make_agreement_references.py), the Bragg R
// values against a numpy apportioning, and the reports.
#include "refine/agreement_factors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/units.h"
#include "model/model_store.h"
#include "refine/serial_correlation.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "text/edit_descriptors.h"

namespace pellamar {
namespace {

// Everything read from the reference file: the parameter count P, the pattern, the Bragg
// contribution and range code of each point, indexed from 1 like the pattern arrays, the excluded
// point ranges, the reference factors of the all-points and Bragg sets keyed by name, the phase's
// scale and width, its reflections, RB, RF and the extracted F2 values.
struct Reference {
    int P = 0;
    PatternData pattern;
    std::vector<float> bragg = std::vector<float>(PatternData::kEntries, 0.0f);
    std::vector<int> range = std::vector<int>(PatternData::kEntries, 0);
    std::vector<std::pair<int, int>> excluded;
    std::map<std::string, double> all, braggSet;
    float scale = 0, wdt = 0;
    std::vector<ReflectionApportion> reflections;
    double RB = 0, RF = 0;
    std::vector<double> F2;
};

// The file is parsed once, on the first call, into a function-local static, and every later call
// returns that same object, so tests copy what they change, as they do with the reflections. Each
// line is keyed by its first word, and lines with an unknown key are ignored.
const Reference& References() {
    static const Reference ref = [] {
        Reference r;
        std::ifstream in(std::string(PELLAMAR_TEST_DATA) + "/agreement_references.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string key;
            f >> key;
            if (key == "P") {
                f >> r.P;
            } else if (key == "POINT") {
                int i;
                f >> i;
                f >> r.pattern.X[i] >> r.pattern.YOBS[i] >> r.pattern.VARY[i] >> r.pattern.BACKG[i] >> r.bragg[i] >>
                    r.range[i];
                // NPTS takes the index of the last POINT line read, so the file must end its
                // points with the highest index.
                r.pattern.NPTS = i;
            } else if (key == "EXCL") {
                int lo, hi;
                f >> lo >> hi;
                r.excluded.emplace_back(lo, hi);
            } else if (key == "ALL" || key == "BRAGG") {
                std::string name;
                double v;
                f >> name >> v;
                (key == "ALL" ? r.all : r.braggSet)[name] = v;
            } else if (key == "PHASE") {
                f >> r.scale >> r.wdt;
            } else if (key == "REFL") {
                ReflectionApportion a;
                float H;
                f >> a.phase >> a.centre >> a.left >> a.right >> H >> a.multiplicity >> a.correction >> a.F2 >> a.h >>
                    a.k >> a.l >> a.repeat;
                // The file gives one width H, and both halves of the peak take it, so the
                // reference peaks are symmetric.
                a.widthLeft = a.widthRight = H;
                r.reflections.push_back(a);
            } else if (key == "RB") {
                f >> r.RB;
            } else if (key == "RF") {
                f >> r.RF;
            } else if (key == "F2") {
                int k;
                double v;
                f >> k >> v;
                // The reflection number k is read and dropped; the values are kept in file order,
                // so F2[0] belongs to the first reflection.
                r.F2.push_back(v);
            }
        }
        PatternData& p = r.pattern;
        // One point is added past the end at the spacing of the last two, for example 30.0 after
        // 29.95 gives 30.05, so that code reading X[NPTS + 1] finds a value.
        p.X[p.NPTS + 1] = 2 * p.X[p.NPTS] - p.X[p.NPTS - 1];
        p.THMIN = p.X[1];
        p.THMAX = p.X[p.NPTS];
        // The step is set here rather than read, and the excluded regions in the tests, such as
        // 12.95 to 13.45 as points 60 to 70, rely on a constant spacing of 0.05.
        p.STEP = 0.05f;
        p.CONSTEP = 1;
        return r;
    }();
    return ref;
}

// Copies the reference into the plain input of ComputeAgreementSums; the excluded ranges are
// appended in file order, with count raised by one for each.
AgreementPoints PointsOf(const Reference& r) {
    AgreementPoints a;
    a.NPTS = r.pattern.NPTS;
    a.yobs = r.pattern.YOBS;
    a.variance = r.pattern.VARY;
    a.background = r.pattern.BACKG;
    a.bragg = r.bragg;
    a.range = r.range;
    for (const auto& e : r.excluded) a.excluded.ranges[a.excluded.count++] = e;
    return a;
}

// A relative tolerance of 2e-5 plus an absolute 1e-6, so factors near zero still compare; an
// expected value of 10 allows a difference of about 2.01e-4.
void ExpectClose(double expected, double actual, const std::string& name) {
    EXPECT_NEAR(actual, expected, 2e-5 * std::fabs(expected) + 1e-6) << name;
}

// Pairs each reference name with the computed sum or factor. The size check makes both sides list
// the same number of names, and at() throws on a reference name this table lacks.
void ExpectSet(const std::map<std::string, double>& ref, const PointSetSums& s, const SetFactors& f) {
    const std::map<std::string, double> got = {
        {"SumYdif", s.absDifference}, {"SumYobs", s.yobs}, {"SumYcal", s.ycalc}, {"SumwYobsSQ", s.wYobs2},
        {"Residual", s.residual}, {"SumYnet", s.ynet}, {"SumwYnetSQ", s.wYnet2}, {"Rp", f.Rp}, {"Rwp", f.Rwp},
        {"Rexp", f.Rexp}, {"Chi2", f.chi2}, {"D", f.deviance}, {"ED", f.expectedDeviance}, {"DevStar", f.devStar},
        {"GoF", f.GoF}, {"Nsigma", f.Nsigma}, {"DWexp", f.DWexpected}, {"cRp", f.conventionalRp},
        {"cRwp", f.conventionalRwp}, {"cRexp", f.conventionalRexp}, {"cChi2", f.conventionalChi2}, {"DW", f.DW}};
    ASSERT_EQ(ref.size(), got.size());
    for (const auto& [name, value] : ref) ExpectClose(value, got.at(name), name);
}

TEST(AgreementFactors, EveryFactorOfBothSetsMatchesTheReferences) {
    const Reference& r = References();
    AgreementSums sums;
    AgreementFactors factors;
    ComputeAgreementSums(PointsOf(r), sums, factors);
    EXPECT_TRUE(CompleteAgreementFactors(sums, r.P, factors));
    // The expected N of 379 is the reference's 400 points less 21 left out by its exclusions.
    EXPECT_EQ(sums.N, 400 - 11 - 10);
    ExpectSet(r.all, sums.all, factors.all);
    ExpectSet(r.braggSet, sums.bragg, factors.bragg);
    // N - P is taken per set: the all set subtracts P from N, the Bragg set from NB.
    EXPECT_EQ(factors.all.NminusP, sums.N - r.P);
    EXPECT_EQ(factors.bragg.NminusP, sums.NB - r.P);
}

// A point whose observed or calculated count vanishes adds nothing to the
// deviance; an empty observed point still adds 1/ycalc to E(D).
TEST(AgreementFactors, VanishingCountsLeaveTheDevianceButNotTheOtherSums) {
    struct Case {
        const char* what;
        float yobs, ycalc;
        double deviance, inverse;
    };
    // In the first case the expected deviance is 4 ln 2 - 2, about 0.773, and 1/ycalc is 0.5.
    const Case cases[] = {
        {"both counts", 4.0f, 2.0f, 4.0 * std::log(2.0) - 2.0, 0.5},
        {"empty observed point", 0.0f, 2.0f, 0.0, 0.5},
        {"observed at the floor", 1.0e-10f, 2.0f, 0.0, 0.5},
        {"vanishing calculated count", 3.0f, 0.0f, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        // The arrays are indexed from 1, so element 0 is padding and index 1 is the only point;
        // variance 1 and background 0 make the residual (yobs - ycalc)^2.
        const std::vector<float> yobs = {0.0f, c.yobs}, variance = {0.0f, 1.0f}, background = {0.0f, 0.0f},
                                 bragg = {0.0f, c.ycalc};
        const std::vector<int> range = {0, 1};
        AgreementPoints points;
        points.NPTS = 1;
        points.yobs = yobs;
        points.variance = variance;
        points.background = background;
        points.bragg = bragg;
        points.range = range;
        AgreementSums sums;
        AgreementFactors factors;
        ComputeAgreementSums(points, sums, factors);
        EXPECT_NEAR(sums.all.deviance, c.deviance, 1e-6) << c.what;
        EXPECT_NEAR(sums.all.inverseYcalc, c.inverse, 1e-7) << c.what;
        EXPECT_EQ(sums.N, 1) << c.what;
        EXPECT_FLOAT_EQ(sums.all.yobs, c.yobs) << c.what;
        EXPECT_FLOAT_EQ(sums.all.residual, (c.yobs - c.ycalc) * (c.yobs - c.ycalc)) << c.what;
    }
}

// The store gets its excluded regions as X values, which it turns into point ranges itself; its
// sums must match those computed from the reference's point ranges.
TEST(AgreementFactors, TheStorePatternWithItsExcludedRegionsGivesTheSameSums) {
    const Reference& r = References();
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.pattern = r.pattern;
    store.pattern.YCALC.assign(r.bragg.begin(), r.bragg.end());
    store.model.Nex = 2;
    store.model.excludedFrom[0] = 12.95f, store.model.excludedTo[0] = 13.45f;
    store.model.excludedFrom[1] = 22.45f, store.model.excludedTo[1] = 22.9f;
    // MAXS carries the parameter count into the store's version of the factors.
    store.parameters.MAXS = r.P;
    ComputeAgreementSums(store, r.range);
    EXPECT_TRUE(CompleteAgreementFactors(store.agreementSums, r.P, store.agreement));
    ExpectSet(r.all, store.agreementSums.all, store.agreement.all);
    ExpectSet(r.braggSet, store.agreementSums.bragg, store.agreement.bragg);
}

// The serial-correlation correction comes from the same pass, only in the
// last cycle or at convergence, over the non-excluded points with Bragg
// contribution.
TEST(AgreementFactors, ScorIsComputedWithTheSumsInTheLastCycleOrAtConvergence) {
    const Reference& r = References();
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.units.Open(unit::kListing, "t.out", OpenStatus::kNew);
    store.units.Open(unit::kSummary, "t.sum", OpenStatus::kNew);
    store.pattern = r.pattern;
    store.pattern.YCALC.assign(r.bragg.begin(), r.bragg.end());
    store.model.NCY = 5;
    store.model.Nex = 1;
    store.model.excludedFrom[0] = 12.95f, store.model.excludedTo[0] = 13.45f;  // points 60 to 70

    std::vector<float> residual, variance;
    std::vector<std::uint8_t> counts;
    for (int p = 1; p <= r.pattern.NPTS; ++p) {
        residual.push_back(r.pattern.YOBS[p] - r.pattern.BACKG[p] - r.bragg[p]);
        variance.push_back(r.pattern.VARY[p]);
        // Applies the same selection as the store: outside points 60 to 70, with a nonzero range
        // code that is not kExcludedPointRange.
        counts.push_back((p < 60 || p > 70) && r.range[p] != 0 && r.range[p] != kExcludedPointRange ? 1 : 0);
    }
    // Computed directly here to give the value the store's pass must reproduce.
    const float expected = SerialCorrelationCorrection(residual, variance, counts);
    ASSERT_GT(expected, 1.0f);  // the reference pattern has runs of residuals of one sign

    // Cycle 4 of NCY 5 without convergence leaves Scor at 0; cycle 2 with the convergence flag set
    // computes it.
    ComputeAgreementSums(store, r.range, 4, false);
    EXPECT_EQ(store.normal.Scor, 0.0f);
    ComputeAgreementSums(store, r.range, 2, true);
    EXPECT_NEAR(store.normal.Scor, expected, 1e-5 * expected);
    // Scor is reset so that the next call, in cycle 5, the last of NCY 5, is shown to compute it
    // by itself.
    store.normal.Scor = 0.0f;
    ComputeAgreementSums(store, r.range, 5, false);
    EXPECT_NEAR(store.normal.Scor, expected, 1e-5 * expected);
    store.units.CloseAll();
    // The factor is listed with the cycle's results, after the Bragg factors,
    // not by the sums.
    EXPECT_EQ(testing::ReadFile(dir.path() / "t.sum"), "");
}

TEST(AgreementFactors, ExcludedRegionsConvertToPointRangesAsTheReflectionRangesDo) {
    const Reference& r = References();
    // 12.95 .. 13.45 covers points 60 .. 70; a region below THMIN is ignored;
    // one reaching past the end stops the list.
    const std::vector<float> from = {5.0f, 12.95f, 29.0f, 25.0f};
    const std::vector<float> to = {9.0f, 13.45f, 40.0f, 26.0f};
    // Of four regions with a limit of 4, the first lies below THMIN and is dropped, the second
    // maps to 60 to 70, the third runs past the last X and is clipped to 381 to 400 and ends the
    // list, so the fourth, 25 to 26, is never converted although it lies inside the pattern.
    const ExcludedPoints e = ExcludedPointRanges(r.pattern, from, to, 4);
    ASSERT_EQ(e.count, 2);
    EXPECT_EQ(e.ranges[0], std::make_pair(60, 70));
    EXPECT_EQ(e.ranges[1], std::make_pair(381, 400));
}

TEST(AgreementFactors, FewerPointsThanParametersGiveZerosNotNaN) {
    const Reference& r = References();
    AgreementSums sums;
    AgreementFactors factors;
    ComputeAgreementSums(PointsOf(r), sums, factors);
    // P equal to NB makes NB - P zero while N - P stays positive: the call returns false, the all
    // set still gets an Rexp, and the Bragg factors that divide by NB - P come out 0.
    EXPECT_FALSE(CompleteAgreementFactors(sums, sums.NB, factors));  // NB - P = 0, N - P > 0
    EXPECT_GT(factors.all.Rexp, 0.0f);
    for (float v : {factors.bragg.Rexp, factors.bragg.chi2, factors.bragg.devStar, factors.bragg.DWexpected,
                    factors.bragg.Nsigma, factors.bragg.conventionalRexp, factors.bragg.conventionalChi2})
        EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(std::isfinite(factors.bragg.GoF));
}

// The Gaussian shape the references use.
class GaussianShape : public PeakShapeAtPoint {
public:
    // Holds references, so the pattern and the reflection vector must outlive the shape, as the
    // locals in each test do.
    GaussianShape(const PatternData& p, const std::vector<ReflectionApportion>& r) : p_(p), r_(r) {}
    // A normalised Gaussian whose full width at half maximum is H: at dx = H/2 the exponent is -ln
    // 2, half the peak height. Only widthLeft is read, which equals widthRight here.
    float Omega(int k, int point) const override {
        const double H = r_[k].widthLeft, dx = p_.X[point] - r_[k].centre;
        return static_cast<float>(2.0 * std::sqrt(std::log(2.0) / M_PI) / H *
                                  std::exp(-4.0 * std::log(2.0) * dx * dx / (H * H)));
    }

private:
    const PatternData& p_;
    const std::vector<ReflectionApportion>& r_;
};

TEST(AgreementFactors, BraggRAndRfAndTheExtractedIntensitiesMatchTheReferences) {
    const Reference& r = References();
    std::vector<ReflectionApportion> reflections = r.reflections;
    const GaussianShape shape(r.pattern, reflections);
    PhaseApportionSettings s;
    s.scale = r.scale;
    s.Wdt = r.wdt;
    s.extract = true;
    // With extract set, ApportionPhase writes the extracted intensities back into the reflections'
    // F2, which are then compared with the reference F2 values.
    const PhaseBraggValues v = ApportionPhase(r.pattern, r.range, reflections, shape, s, r.bragg);
    ExpectClose(r.RB, v.RB, "RB");
    ExpectClose(r.RF, v.RF, "RF");
    ASSERT_EQ(r.F2.size(), 2u);
    ExpectClose(r.F2[0], reflections[0].F2, "F2 1");
    ExpectClose(r.F2[1], reflections[1].F2, "F2 2");
}

TEST(AgreementFactors, ApportioningSkipsZeroScaleExcludedPeaksAndCopiesRepeats) {
    const Reference& r = References();
    std::vector<ReflectionApportion> reflections = r.reflections;
    const GaussianShape shape(r.pattern, reflections);
    PhaseApportionSettings s;
    s.Wdt = r.wdt;
    s.extract = true;
    s.scale = 0.0f;  // nothing to apportion: no NaN, the intensities stay
    PhaseBraggValues v = ApportionPhase(r.pattern, r.range, reflections, shape, s, r.bragg);
    EXPECT_EQ(v.RB, 0.0f);
    EXPECT_EQ(v.RF, 0.0f);
    EXPECT_EQ(reflections[0].F2, r.reflections[0].F2);

    // With Dum = 3 a region 1 below the first peak's reach leaves it out.
    s.scale = r.scale;
    const std::vector<float> from = {10.5f}, to = {11.7f};
    s.excludedFrom = from;
    s.excludedTo = to;
    // The widening of 1 is what brings the region within the first peak's reach; with 0 below, the
    // same region no longer removes it.
    s.widening = 1.0f;
    reflections[1].repeat = 2;  // takes the first one's value when indices match
    reflections[1].h = reflections[0].h;
    v = ApportionPhase(r.pattern, r.range, reflections, shape, s, r.bragg);
    EXPECT_EQ(reflections[0].F2, r.reflections[0].F2);
    EXPECT_GT(v.sumIobs, 0.0f);
    s.widening = 0.0f;
    // Restores the starting value so that the check after the next call can only pass through a
    // fresh extraction.
    reflections[0].F2 = r.reflections[0].F2;
    v = ApportionPhase(r.pattern, r.range, reflections, shape, s, r.bragg);
    EXPECT_NEAR(reflections[0].F2, r.F2[0], 1e-3 * r.F2[0]);
    EXPECT_EQ(reflections[1].F2, reflections[0].F2);
}

// The per-reflection intensities behind RB: their sums are the phase's sums,
// and the sigma of Iobs scales as the root of the points' variances.
TEST(AgreementFactors, ApportioningGivesEachReflectionsIntensities) {
    const Reference& r = References();
    std::vector<ReflectionApportion> reflections = r.reflections;
    const GaussianShape shape(r.pattern, reflections);
    PhaseApportionSettings s;
    s.scale = r.scale;
    s.Wdt = r.wdt;
    std::vector<ApportionedIntensity> intensities(reflections.size());
    // Extract is off, so F2 stays as read; the vector, one entry per reflection, receives each
    // reflection's Iobs, Icalc, sigma and used flag.
    const PhaseBraggValues v = ApportionPhase(r.pattern, r.range, reflections, shape, s, r.bragg, intensities);
    float sumAbs = 0.0f, sumObs = 0.0f;
    for (const ApportionedIntensity& i : intensities) {
        ASSERT_TRUE(i.used);
        EXPECT_GT(i.sigma, 0.0f);
        sumAbs += std::fabs(i.Iobs - i.Icalc);
        sumObs += i.Iobs;
    }
    EXPECT_FLOAT_EQ(sumAbs, v.sumAbsI);
    EXPECT_FLOAT_EQ(sumObs, v.sumIobs);

    // Quadrupling every variance must double each sigma and leave each Iobs unchanged, so Iobs
    // does not depend on the variances.
    PatternData quadrupled = r.pattern;
    for (float& variance : quadrupled.VARY) variance *= 4.0f;
    std::vector<ApportionedIntensity> wider(reflections.size());
    ApportionPhase(quadrupled, r.range, reflections, shape, s, r.bragg, wider);
    for (std::size_t k = 0; k < wider.size(); ++k) {
        EXPECT_FLOAT_EQ(wider[k].sigma, 2.0f * intensities[k].sigma);
        EXPECT_EQ(wider[k].Iobs, intensities[k].Iobs);
    }
}

// Reads a file into lines without their newlines; a file that cannot be opened gives an empty
// vector.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(AgreementFactors, ReportWritesTheListingSummaryRpaAndScreenLines) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.units.Open(unit::kListing, "t.out", OpenStatus::kNew);
    store.units.Open(unit::kSummary, "t.sum", OpenStatus::kNew);
    store.units.Open(unit::kRpa, "t.rpa", OpenStatus::kNew);
    store.model.Rpa = 1;
    store.model.NCY = 7;
    store.parameters.MAXS = References().P;
    ComputeAgreementSums(PointsOf(References()), store.agreementSums, store.agreement);
    DerivedFactors(store, 3);
    // Overwrites factors computed above so that the report's records can be compared as exact
    // strings.
    store.agreement.all.Rp = 2.5f;  // fixed values for exact records
    store.agreement.all.Rwp = 15.0f;
    store.agreement.all.Rexp = 5.0f;
    store.agreement.all.chi2 = 9.0f;
    store.agreement.all.NminusP = 374;
    ReportAgreementFactors(store, true, true, 3);
    store.units.CloseAll();

    const auto rpa = Lines("t.rpa");
    ASSERT_EQ(rpa.size(), 6u);
    // The RFAR record holds Rp, Rwp, Rexp and Chi2 in ten-character E fields with no separators,
    // so 2.5 is written as 0.2500E+01.
    EXPECT_EQ(rpa[0], "RFAR 0.2500E+010.1500E+020.5000E+010.9000E+01");
    EXPECT_EQ(rpa[1].substr(0, 5), "RFAC ");
    // The characters from position 45 on hold N - P as an integer eight characters wide.
    EXPECT_EQ(rpa[1].substr(45), "     374");
    EXPECT_EQ(rpa[3].substr(0, 5), "RFBR ");
    const auto sum = Lines("t.sum");
    EXPECT_EQ(sum[1], " ==> RELIABILITY FACTORS WITH ALL NON-EXCLUDED POINTS:");
    EXPECT_EQ(sum[3], " => Cycle:  3 => MaxCycle:  7");
    EXPECT_EQ(sum[4], " => N-P+C:   374");
    EXPECT_EQ(sum[5], " => Rp:0.250E+01 Rwp:0.150E+02 Rexp:    5.00 Chi2: 0.900E+01  L.S. refinement");
    const auto out = Lines("t.out");
    // The DW statistic comes from the sums, not from the fixed values, so its last eight
    // characters are taken from the line itself.
    EXPECT_EQ(out[3], " => R-Factors: 0.250E+010.150E+02 Chi2:  0.900E+01 DW-Stat.: " +
                          out[3].substr(out[3].size() - 8));
    EXPECT_EQ(ui.log[0], "  ");  // a blank screen line
    EXPECT_EQ(ui.log[1], " => CYCLE No.:       3");
    // The screen repeats the listing's R-factor line word for word.
    EXPECT_EQ(ui.log[2], out[3]);
    EXPECT_EQ(ui.log[4], " Conventional Rietveld R-factors ==>");
}

}  // namespace
}  // namespace pellamar
