/*
 * Computes the agreement factors of a fitted pattern and the Bragg factors of each phase.
 * ComputeAgreementSums makes one pass over the non-excluded points and accumulates, in double
 * precision, the sums for all points and for the points without a Bragg contribution; the Bragg
 * set is their difference. SumFactors fills at once the factors that need no parameter count, and
 * CompleteAgreementFactors, called through DerivedFactors, adds the ones that depend on N - P.
 * ReportAgreementFactors writes both sets to the listing, the screen, the summary and the Rpa
 * file. ApportionPhase shares each reflection's observed intensity among the points of its window
 * to give RB and RF, and it extracts F2 for phases with Jbt ±2.
 */
#include "refine/agreement_factors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "data/point_weight.h"
#include "io/units.h"
#include "model/model_store.h"
#include "pattern/background.h"
#include "pattern/pass_threads.h"
#include "refine/apportion_terms.h"
#include "refine/serial_correlation.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// Below this magnitude an observed or calculated count takes no part in the
// deviance (the logarithm would run away).
constexpr double kDevianceFloor = 1.0e-10f;  // the single-precision constant, as the counts are held

// The sums of one set, accumulated in double over the pass.
struct Accumulator {
    // The fields hold the sum of |Yobs-Ycalc|, Yobs, Ycalc, w·Yobs², the weighted residual w·d²,
    // the net counts Yobs-background with their w·net², the deviance terms, 1/Ycalc, and the
    // squared differences of successive weighted residuals.
    double absDifference = 0, yobs = 0, ycalc = 0, wYobs2 = 0, residual = 0;
    double ynet = 0, wYnet2 = 0, deviance = 0, inverseYcalc = 0, deltaR2 = 0;

    // Worked example with yo=10 and yc=8, so d=2: the deviance gains 10·ln(1.25)-2 ≈ 0.231. The
    // deviance term counts only when both counts exceed the floor in magnitude.
    void Add(double yo, double yc, double b, double w, double dr2) {
        const double d = yo - yc;
        const double net = yo - b;
        absDifference += std::fabs(d);
        yobs += yo;
        ycalc += yc;
        wYobs2 += yo * yo * w;
        residual += d * d * w;
        ynet += net;
        wYnet2 += net * net * w;
        if (std::fabs(yo) > kDevianceFloor && std::fabs(yc) > kDevianceFloor)
            deviance += yo * std::log(std::fabs(yo / yc)) - d;
        // 1/ycalc counts for an empty observed point too; only a vanishing
        // calculated count is left out, as it would make E(D) infinite.
        if (std::fabs(yc) > kDevianceFloor) inverseYcalc += 1.0 / yc;
        // dr2 is supplied by the caller, because it links this point to the previous non-excluded
        // point of the whole pattern and not to the previous point of this set.
        deltaR2 += dr2;
    }
    // The sums are narrowed to float only here, at the end of the pass, so rounding does not build
    // up point by point.
    PointSetSums Stored() const {
        return PointSetSums{static_cast<float>(absDifference), static_cast<float>(yobs),
                            static_cast<float>(ycalc),         static_cast<float>(wYobs2),
                            static_cast<float>(residual),      static_cast<float>(ynet),
                            static_cast<float>(wYnet2),        static_cast<float>(deviance),
                            static_cast<float>(inverseYcalc),  static_cast<float>(deltaR2)};
    }
    // Each point adds to the all-points sums and to at most one of the two subsets, so the
    // all-points sums minus the no-Bragg sums give the sums over the Bragg points.
    Accumulator Minus(const Accumulator& o) const {
        Accumulator r;
        r.absDifference = absDifference - o.absDifference;
        r.yobs = yobs - o.yobs;
        r.ycalc = ycalc - o.ycalc;
        r.wYobs2 = wYobs2 - o.wYobs2;
        r.residual = residual - o.residual;
        r.ynet = ynet - o.ynet;
        r.wYnet2 = wYnet2 - o.wYnet2;
        r.deviance = deviance - o.deviance;
        r.inverseYcalc = inverseYcalc - o.inverseYcalc;
        r.deltaR2 = deltaR2 - o.deltaR2;
        return r;
    }
};

// The factors that need no parameter count.
void SumFactors(const PointSetSums& s, SetFactors& f) {
    // Rp = 100·Σ|d|/ΣYobs. For example, Σ|d|=50 and ΣYobs=1000 give Rp=5.
    f.Rp = 100.0f * s.absDifference / s.yobs;
    f.Rwp = 100.0f * std::sqrt(s.residual / s.wYobs2);
    // The Durbin-Watson statistic is Σ(Δr)² divided by the same weighted residual that forms Rwp.
    f.DW = s.deltaR2 / s.residual;
    f.deviance = 2.0f * s.deviance;
    f.inverseYcalcSixth = s.inverseYcalc / 6.0f;
    f.conventionalRp = 100.0f * s.absDifference / s.ynet;
    f.conventionalRwp = 100.0f * std::sqrt(s.residual / s.wYnet2);
}

// The factors that need N - P; false, with them 0, when N - P <= 0.
bool CountFactors(const PointSetSums& s, int n, int P, SetFactors& f) {
    // NminusP is stored even when it is zero or negative, so that the report prints the actual
    // count beside the warning.
    f.NminusP = n - P;
    f.GoF = n > 0 ? std::sqrt(s.residual / static_cast<float>(n)) : 0.0f;
    if (f.NminusP <= 0) {
        f.Rexp = f.chi2 = f.expectedDeviance = f.devStar = f.DWexpected = f.Nsigma = 0.0f;
        f.conventionalRexp = f.conventionalChi2 = 0.0f;
        return false;
    }
    const float freedom = static_cast<float>(f.NminusP);
    // Rexp = 100·√((N-P)/Σw·Yobs²), which makes chi2 = (Rwp/Rexp)² equal to residual/(N-P). For
    // example, a residual of 1200 with N-P=1000 gives chi2=1.2 and Nsigma = 0.2·√500 ≈ 4.47.
    f.Rexp = 100.0f * std::sqrt(freedom / s.wYobs2);
    f.chi2 = (f.Rwp / f.Rexp) * (f.Rwp / f.Rexp);
    f.expectedDeviance = freedom + f.inverseYcalcSixth;
    f.devStar = f.deviance / f.expectedDeviance;
    // Expected Durbin-Watson value for N residuals and P parameters (Hill &
    // Flack 1987, the 0.1% significance line).
    f.DWexpected = 2.0f * (static_cast<float>(n - 1) / freedom - 3.0902f / std::sqrt(static_cast<float>(n + 2)));
    f.Nsigma = (f.chi2 - 1.0f) * std::sqrt(freedom / 2.0f);
    f.conventionalRexp = 100.0f * std::sqrt(freedom / s.wYnet2);
    f.conventionalChi2 = (f.conventionalRwp / f.conventionalRexp) * (f.conventionalRwp / f.conventionalRexp);
    return true;
}

// The three destinations of the agreement report besides the screen.
struct Outputs {
    // Holds only a reference to the store. Each destination is a unit looked up at every write,
    // and the screen goes through the log.
    ModelStore& store;
    void Listing(const std::string& line) { store.units[unit::kListing].WriteLine(line); }
    void Summary(const std::string& line) { store.units[unit::kSummary].WriteLine(line); }
    void Rpa(const std::string& line) { store.units[unit::kRpa].WriteLine(line); }
    void Screen(const std::string& line) { store.log.WriteRaw(line); }
};

// These three lines are shared by the listing, the screen and the summary, which keeps their
// formats the same.
std::string RFactorsLine(const SetFactors& f) {
    return Record().A(" => R-Factors: ").E(f.Rp, 9, 3).E(f.Rwp, 9, 3).A(" Chi2: ").E(f.chi2, 10, 3)
        .A(" DW-Stat.: ").F(f.DW, 8, 4).str();
}
std::string ExpectedLine(const SetFactors& f) {
    return Record().A(" => Expected : ").X(9).E(f.Rexp, 9, 3).X(28).F(f.DWexpected, 8, 4).str();
}
std::string ConventionalLine(const SetFactors& f) {
    return Record().A(" => Rp:").E(f.conventionalRp, 9, 3).A(" Rwp:").E(f.conventionalRwp, 9, 3)
        .A(" Rexp:").FWidened(f.conventionalRexp, 8, 2).A(" Chi2:").E(f.conventionalChi2, 10, 3).str();
}

const char* const kAllHeading = " ==> RELIABILITY FACTORS WITH ALL NON-EXCLUDED POINTS:";
const char* const kBraggHeading = " ==> RELIABILITY FACTORS FOR POINTS WITH BRAGG CONTRIBUTIONS:";
const char* const kCountWarning =
    " => WARNING: N-P <= 0 (fewer points than parameters): Rexp, Chi2, Dev*, DW-exp and N-sigma are shown as 0";

// One set's blocks. `bragg` selects the second set's headings, records and widths.
void ReportSet(Outputs& out, const ModelStore& store, const PointSetSums& s, const SetFactors& f, bool bragg,
               bool listing, bool final, int cycle, const std::string& method) {
    // The order of the blocks: listing blocks when listing is set, screen lines only for the
    // all-points set, summary blocks only when final is set, and Rpa records only when final is
    // set and Rpa > 0.
    const Model& m = store.model;
    if (listing) {
        out.Listing("");
        out.Listing(bragg ? kBraggHeading : kAllHeading);
        out.Listing("");
        out.Listing(RFactorsLine(f));
        out.Listing(ExpectedLine(f));
        out.Listing(Record().A(" => Deviance :").E(f.deviance, 9, 3).X(4).A(" Dev*: ").E(f.devStar, 10, 4).str());
        out.Listing(Record().A(" => GoF-index:").E(f.GoF, 8, 2).X(5).A("Sqrt(Residual/N)").str());
        if (f.NminusP <= 0) out.Listing(kCountWarning);
    }
    if (!bragg) {
        out.Screen(RFactorsLine(f));
        out.Screen(ExpectedLine(f));
    }
    if (final) {
        out.Summary("");
        out.Summary(bragg ? kBraggHeading : kAllHeading);
        out.Summary("");
        // The cycle line appears only once in the summary, under the all-points heading.
        if (!bragg) out.Summary(Record().A(" => Cycle:").I(cycle, 3).X(1).A("=> MaxCycle:").I(m.NCY, 3).str());
    }
    const std::string count = Record().A(" => N-P+C: ").I(f.NminusP, 5).str();
    if (listing) out.Listing(count);
    if (final) out.Summary(count);
    if (listing) {
        out.Listing("");
        out.Listing(Record().A(" =>  SumYdif").X(7).A("SumYobs").X(6).A("SumYcal").X(6).A("SumwYobsSQ")
                        .A("  Residual").X(6).A("Condition").str());
        out.Listing(Record().X(1).E(s.absDifference, 14, 4).E(s.yobs, 14, 4).E(s.ycalc, 14, 4)
                        .E(s.wYobs2, 14, 4).E(s.residual, 14, 4).E(store.normal.condition, 14, 4).str());
        out.Listing("");
        out.Listing("");
        out.Listing(Record().A(" => Conventional Rietveld Rp,Rwp,Re and Chi2: ").E(f.conventionalRp, 9, 3)
                        .E(f.conventionalRwp, 9, 3).E(f.conventionalRexp, 9, 3).E(f.conventionalChi2, 10, 4).str());
        out.Listing(" => (Values obtained using Ynet, but true sigma(y))");
        out.Listing(Record().A(" =>  SumYnet, Sum(w Ynet**2): ").E(s.ynet, 14, 4).E(s.wYnet2, 14, 4).str());
        out.Listing("");
    }
    if (!bragg) {
        out.Screen(" Conventional Rietveld R-factors ==>");
        out.Screen(ConventionalLine(f));
    }
    if (final) {
        out.Summary(Record().A(" => Rp:").E(f.Rp, 9, 3).X(1).A("Rwp:").E(f.Rwp, 9, 3).X(1).A("Rexp:")
                        .FWidened(f.Rexp, 8, 2).X(1).A("Chi2:").E(f.chi2, 10, 3).X(2).A(method, 4).A(" refinement").str());
        out.Summary(" => Conventional Rietveld R-factors ==>");
        out.Summary(ConventionalLine(f));
        out.Summary(Record().A(" => Deviance: ").E(f.deviance, 9, 3).X(4).A(" Dev*  : ").E(f.devStar, 10, 4).str());
        out.Summary(Record().A(" => DW-Stat.: ").F(f.DW, 9, 4).X(4).A(" DW-exp: ").F(f.DWexpected, 10, 4).str());
        if (f.NminusP <= 0) out.Summary(kCountWarning);
        if (m.Rpa > 0) {
            out.Rpa(Record().A(bragg ? "RFBR " : "RFAR ").E(f.Rp, 10, 4).E(f.Rwp, 10, 4).E(f.Rexp, 10, 4)
                        .E(f.chi2, 10, 4).str());
            out.Rpa(Record().A(bragg ? "RFBC " : "RFAC ").E(f.conventionalRp, 10, 4).E(f.conventionalRwp, 10, 4)
                        .E(f.conventionalRexp, 10, 4).E(f.conventionalChi2, 10, 4).I(f.NminusP, 8).str());
            out.Rpa(Record().A(bragg ? "DEVB " : "DEVA ").E(f.deviance, 10, 4).E(f.devStar, 10, 4).E(f.DW, 10, 4)
                        .E(f.DWexpected, 10, 4).str());
        }
    }
    // The Bragg set prints N-sigma in a field of width 12 and the all-points set in a field of
    // width 8.
    const std::string nsigma = Record().A(" => N-sigma of the GoF: ").FWidened(f.Nsigma, bragg ? 12 : 8, 3).str();
    if (listing) out.Listing(nsigma);
    if (final) out.Summary(nsigma);
}

}  // namespace

ExcludedPoints ExcludedPointRanges(const PatternData& pattern, std::span<const float> from,
                                   std::span<const float> to, int regions) {
    ExcludedPoints e;
    const int n = pattern.NPTS;
    // The region count is capped by both bound arrays and by IEXCL. The resulting point ranges are
    // 1-based.
    regions = std::min({regions, static_cast<int>(from.size()), static_cast<int>(to.size()), Limits::IEXCL});
    for (int r = 0; r < regions; ++r) {
        // A region ending at or below THMIN lies before the pattern and is skipped. The negated
        // comparison also skips a NaN bound.
        if (!(to[r] > pattern.THMIN)) continue;
        // The low end is clamped into 1..max(n,1), and the high end is capped at NPTS.
        const int low = std::clamp(PointIndex(pattern, from[r]), 1, std::max(n, 1));
        const int high = std::min(n, PointIndex(pattern, to[r]));
        e.ranges[e.count++] = {low, high};
        // Once a region reaches the last point, later regions cannot add points, so the scan stops
        // there.
        if (high >= n) break;
    }
    return e;
}

void ComputeAgreementSums(const AgreementPoints& points, AgreementSums& sums, AgreementFactors& factors,
                          SerialCorrelationSums* serial) {
    Accumulator all, noBragg;
    int n = 0, nb = 0;
    bool first = true;
    double previous = 0.0;
    // Points are 1-based. n counts only the non-excluded ones, and it is the N of the factors.
    for (int p = 1; p <= points.NPTS; ++p) {
        if (points.excluded.Contains(p)) continue;
        ++n;
        const double yo = points.yobs[p];
        const double b = points.background[p];
        const double yc = b + points.bragg[p];
        const double w = PointWeight(points.variance[p]);
        // The weighted residual r = d/sigma; a point of weight 0 has r = 0.
        const double r = (yo - yc) * std::sqrt(w);
        // The first non-excluded point has no predecessor and adds 0. Across an excluded region,
        // the difference is taken to the last point before that region.
        const double dr2 = first ? 0.0 : (r - previous) * (r - previous);
        first = false;
        previous = r;
        all.Add(yo, yc, b, w, dr2);
        // Only points with a Bragg contribution feed the serial correlation, which receives the
        // signed difference and the variance.
        if (HasBraggContribution(points.range[p])) {
            ++nb;
            if (serial != nullptr) serial->Add(p, static_cast<float>(yo - yc), points.variance[p]);
        } else {
            noBragg.Add(yo, yc, b, w, dr2);
        }
    }
    sums.N = n;
    sums.NB = nb;
    sums.all = all.Stored();
    sums.noBragg = noBragg.Stored();
    // The Bragg sums come from the subtraction, so nothing accumulates them directly.
    sums.bragg = all.Minus(noBragg).Stored();
    // Only the factors without P are filled here. The factors that need N - P wait for
    // CompleteAgreementFactors.
    SumFactors(sums.all, factors.all);
    SumFactors(sums.bragg, factors.bragg);
}

namespace {

AgreementPoints StorePoints(const ModelStore& store, std::span<const int> range) {
    const PatternData& p = store.pattern;
    const Model& m = store.model;
    AgreementPoints points;
    points.NPTS = p.NPTS;
    points.yobs = p.YOBS;
    points.variance = p.VARY;
    points.background = p.BACKG;
    points.bragg = p.YCALC;
    points.range = range;
    points.excluded = ExcludedPointRanges(p, m.excludedFrom, m.excludedTo, m.Nex);
    return points;
}

}  // namespace

void ComputeAgreementSums(ModelStore& store, std::span<const int> range) {
    ComputeAgreementSums(StorePoints(store, range), store.agreementSums, store.agreement);
}

void ComputeAgreementSums(ModelStore& store, std::span<const int> range, int cycle, bool converged) {
    // The serial correlation is worked out only on the last cycle (cycle == NCY) or on
    // convergence. On any other cycle Scor keeps its earlier value.
    if (cycle != store.model.NCY && !converged) {
        ComputeAgreementSums(store, range);
        return;
    }
    SerialCorrelationSums serial;
    ComputeAgreementSums(StorePoints(store, range), store.agreementSums, store.agreement, &serial);
    // Listed with the cycle's results, after the Bragg factors.
    store.normal.Scor = serial.Result();
}

bool CompleteAgreementFactors(const AgreementSums& sums, int P, AgreementFactors& factors) {
    // Both sets are always completed, because both calls run before the && combines their results.
    const bool allDefined = CountFactors(sums.all, sums.N, P, factors.all);
    const bool braggDefined = CountFactors(sums.bragg, sums.NB, P, factors.bragg);
    return allDefined && braggDefined;
}

void DerivedFactors(ModelStore& store, int cycle) {
    store.log.LogLine(" ");
    store.log.LogValue(" CYCLE No.:", cycle, 0.0, 1);
    // P is the store's MAXS. The warning goes to the screen when either set has N - P <= 0.
    if (!CompleteAgreementFactors(store.agreementSums, store.parameters.MAXS, store.agreement))
        store.log.WriteRaw(kCountWarning);
}

void ReportAgreementFactors(ModelStore& store, bool listing, bool final, int cycle) {
    Outputs out{store};
    // Iwg > 0 labels the summary line as a maximum-likelihood refinement, and any other value as
    // least squares.
    const std::string method = store.model.Iwg > 0 ? "M.L." : "L.S.";
    ReportSet(out, store, store.agreementSums.all, store.agreement.all, false, listing, final, cycle, method);
    ReportSet(out, store, store.agreementSums.bragg, store.agreement.bragg, true, listing, final, cycle, method);
}

// ---- Bragg R and RF ------------------------------------------------------------------

namespace {

// Whether reflection r of the phase is apportioned: a reflection without
// scale or multiplicity has no intensity to apportion (its F and F^2 would
// be 0/0), and one inside an excluded region (widened by its extents for
// Dum = 3) is left out.
bool Apportioned(const ReflectionApportion& r, const PhaseApportionSettings& settings) {
    // settings.phase is 1-based (see PhaseApportionSettingsOf), and so is the phase carried by
    // each reflection.
    if (r.phase != settings.phase || settings.scale == 0.0f || r.multiplicity == 0.0f) return false;
    const auto regions = std::min(settings.excludedFrom.size(), settings.excludedTo.size());
    for (std::size_t e = 0; e < regions; ++e)
        if (r.centre >= settings.excludedFrom[e] - settings.widening * r.left &&
            r.centre <= settings.excludedTo[e] + settings.widening * r.right)
            return false;
    return true;
}

// The sums over the points of reflection k's window: hp Omega, its share
// of Yobs - background and the variance of that share, from the points'
// prepared values (indexed by point).
std::array<double, 3> ApportionSums(const PatternData& pattern, const ReflectionApportion& r, int k,
                                    const PeakShapeAtPoint& shape, float wdt2, const ApportionPointValues& prepared) {
    // Each reflection's Omega over its points, read at once (one buffer per
    // thread, grown, never shrunk).
    thread_local std::vector<float> omegas;
    // The window spans centre-left to centre+right and is clamped to the points. An empty window
    // gives zero sums.
    const int low = std::max(1, PointIndex(pattern, r.centre - r.left));
    const int high = std::min(pattern.NPTS, PointIndex(pattern, r.centre + r.right));
    if (high < low) return {};
    const auto count = static_cast<std::size_t>(high - low + 1);
    if (omegas.size() < count) omegas.resize(count);
    shape.Omegas(k, low, high, omegas.data());
    // The prepared columns are indexed by point, so offsetting them by low lines them up with
    // X[low] and with omegas[0].
    const auto at = static_cast<std::size_t>(low);
    const ApportionPoints points{&pattern.X[low],       omegas.data(),           prepared.step + at,
                                 prepared.net + at,     prepared.variance + at,  prepared.bragg + at,
                                 count};
    // From the way ApportionPhase reads the result, [0] is the calculated sum, [1] the share of
    // observed net counts, and [2] its variance.
    return ApportionTerms(points, {r.centre, r.widthLeft, r.widthRight, wdt2});
}

}  // namespace

PhaseBraggValues ApportionPhase(const PatternData& pattern, std::span<const int> range,
                                std::span<ReflectionApportion> reflections, const PeakShapeAtPoint& shape,
                                const PhaseApportionSettings& settings, std::span<const float> bragg,
                                std::span<ApportionedIntensity> intensities) {
    PhaseBraggValues v;
    const int n = pattern.NPTS;
    const float s = settings.scale;
    const float wdt2 = settings.Wdt * settings.Wdt;
    const int K = static_cast<int>(reflections.size());
    // What every point gives the windows that hold it, and each
    // reflection's sums: these on the threads when there are several (each
    // reflection's the same whichever thread takes it), the rest in
    // reflection order. X(NPTS + 1) is kept one step past the last point, so
    // the last point weighs by the step before it; the standard deviation of
    // Iobs takes the same weights on the points' variances.
    thread_local std::vector<float> net, braggPart;
    thread_local std::vector<double> step, netShare, varianceShare;
    thread_local std::vector<std::array<double, 3>> sums;
    const auto size = static_cast<std::size_t>(n) + 1;
    for (auto* column : {&net, &braggPart})
        if (column->size() < size) column->resize(size);
    for (auto* column : {&step, &netShare, &varianceShare})
        if (column->size() < size) column->resize(size);
    const ApportionPointValues prepared{step.data(), netShare.data(), varianceShare.data(), braggPart.data()};
    // Points past the ranges or the Bragg parts given add nothing. The
    // others in pieces on the threads.
    const int known = std::min({n, static_cast<int>(range.size()) - 1, static_cast<int>(bragg.size()) - 1});
    constexpr int kPiece = 8192;
    // The points are split into pieces of 8192. For example, known=20000 gives three pieces:
    // 1–8192, 8193–16384 and 16385–20000.
    const int pieces = known >= 1 ? (known + kPiece - 1) / kPiece : 0;
    float* netAll = net.data();
    [[maybe_unused]] const int pointThreads = PassThreads(settings.threads, pieces);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(pointThreads)
#endif
    for (int piece = 0; piece < pieces; ++piece) {
        const int first = 1 + piece * kPiece, last = std::min(known, first + kPiece - 1);
        // Each piece fills its own net counts before preparing them, so no piece reads what
        // another thread writes.
        for (int p = first; p <= last; ++p) netAll[p] = pattern.YOBS[p] - pattern.BACKG[p];
        const auto at = static_cast<std::size_t>(first);
        PrepareApportionPoints(&pattern.X[first], netAll + first, &bragg[at], &pattern.VARY[first], &range[at],
                               static_cast<std::size_t>(last - first + 1),
                               {prepared.step + at, prepared.net + at, prepared.variance + at, prepared.bragg + at});
    }
    // The Bragg part of the points past known is set to 0 on every call, since the buffer keeps
    // values from earlier calls.
    std::fill(braggPart.begin() + std::max(known, 0) + 1, braggPart.begin() + n + 1, 0.0f);
    if (sums.size() < reflections.size()) sums.resize(reflections.size());
    std::array<double, 3>* sumsAll = sums.data();
    // Only apportioned reflections write their slot. The serial loop skips the other reflections
    // with the same test, so their old entries are never read.
    const auto sumsOf = [&](int k) {
        if (Apportioned(reflections[k], settings))
            sumsAll[k] = ApportionSums(pattern, reflections[k], k, shape, wdt2, prepared);
    };
    [[maybe_unused]] const int threads = PassThreads(settings.threads, K);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
#endif
    // Each k writes only sums[k], so the threads share nothing. The dynamic schedule evens out
    // windows of different sizes.
    for (int k = 0; k < K; ++k) sumsOf(k);
    // This loop runs serially in reflection order, because extraction copies F2 from earlier
    // reflections that this same loop has already updated.
    for (int k = 0; k < K; ++k) {
        ReflectionApportion& r = reflections[k];
        if (!Apportioned(r, settings)) continue;
        const double sumCalc = sumsAll[k][0];
        double sumObs = sumsAll[k][1];
        const double sumVariance = sumsAll[k][2];
        // A negative observed share is replaced by 1e-6, which keeps Iobs positive.
        if (sumObs < 0.0) sumObs = 1.0e-6;
        // Worked example with s=2, multiplicity 4, correction 1, F2=9 and sumObs=1.1: Ck=72,
        // Iobs=79.2 and Fobs=√(79.2/8)≈3.15.
        const float Ck = s * r.multiplicity * r.correction * r.F2;
        const float Iobs = Ck * static_cast<float>(sumObs);
        const float Icalc = Ck * static_cast<float>(sumCalc);
        const float Fobs = std::sqrt(std::fabs(Iobs / (r.multiplicity * s)));
        const float Fcalc = std::sqrt(std::fabs(Icalc / (r.multiplicity * s)));
        v.sumAbsI += std::fabs(Iobs - Icalc);
        v.sumIobs += Iobs;
        v.sumAbsF += std::fabs(Fobs - Fcalc);
        v.sumFobs += Fobs;
        // Intensities are stored only for k inside the span given. The standard deviation is
        // |Ck|·√(sum of variances).
        if (k < static_cast<int>(intensities.size()))
            intensities[k] = {Iobs, Icalc, std::fabs(Ck) * static_cast<float>(std::sqrt(sumVariance)), true};
        if (!settings.extract) continue;
        // A repeated reflection (repeat ≥ 2) takes F2 from the nearest earlier reflection with the
        // same phase, hkl and vector. Any other reflection with a nonzero correction gets F2 =
        // Iobs/(s·mult·corr), which is its old F2 multiplied by sumObs.
        if (r.repeat >= 2) {
            for (int j = k - 1; j >= 0; --j) {
                const ReflectionApportion& o = reflections[j];
                if (o.phase == r.phase && o.h == r.h && o.k == r.k && o.l == r.l && o.vector == r.vector) {
                    r.F2 = o.F2;
                    break;
                }
            }
        } else if (r.correction != 0.0f) {
            r.F2 = Iobs / (s * r.multiplicity * r.correction);
        }
    }
    // The denominators are kept at least 1. For example, ΣIobs=0.2 with Σ|ΔI|=0.1 gives RB=10 and
    // not 50.
    v.RB = 100.0f * v.sumAbsI / std::max(v.sumIobs, 1.0f);
    v.RF = 100.0f * v.sumAbsF / std::max(v.sumFobs, 1.0f);
    return v;
}

PhaseApportionSettings PhaseApportionSettingsOf(const ModelStore& store, int phase) {
    const Model& m = store.model;
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    PhaseApportionSettings settings;
    // Reflections carry 1-based phase numbers, so the 0-based index is shifted here.
    settings.phase = phase + 1;
    settings.scale = p.slots.Value(phase_slot::kScale);
    settings.Wdt = m.Wdt;
    settings.widening = m.agreementSwitch;
    settings.extract = p.Jbt == 2 || p.Jbt == -2;
    settings.threads = store.run.threads;
    // Only the first Nex regions are passed on, the same ones ExcludedPointRanges uses.
    settings.excludedFrom = std::span<const float>(m.excludedFrom.data(), static_cast<std::size_t>(m.Nex));
    settings.excludedTo = std::span<const float>(m.excludedTo.data(), static_cast<std::size_t>(m.Nex));
    return settings;
}

void PhaseBraggFactors(ModelStore& store, bool listing, std::span<const int> range, std::span<const float> bragg,
                       std::span<ReflectionApportion> reflections, const PeakShapeAtPoint& shape) {
    Outputs out{store};
    for (int i = 0; i < static_cast<int>(store.phases.size()); ++i) {
        const PhaseRecord& phase = store.phases[i];
        // Phases given as integrated intensities are skipped, and their RB and RF keep their
        // earlier values.
        if (phase.IntegratedIntensities()) continue;
        const PhaseBraggValues v =
            ApportionPhase(store.pattern, range, reflections, shape, PhaseApportionSettingsOf(store, i), bragg);
        store.agreement.RB[i] = v.RB;
        store.agreement.RF[i] = v.RF;
        const std::string phaseLine = Record().A(" => Phase:").I(i + 1, 3).str();
        // Phases with Jbt ±1 or ±5 report only RB, as a magnetic R-factor, and reach the screen
        // through LogValue. Other phases print RB and RF to the listing and the screen.
        const bool magnetic = phase.Jbt == 1 || phase.Jbt == -1 || phase.Jbt == 5 || phase.Jbt == -5;
        if (magnetic) {
            if (listing) {
                out.Listing(phaseLine);
                out.Listing(Record().A(" => Magnetic R-factor:").E(v.RB, 9, 3).str());
            }
            store.log.LogValue(" => Phase:", i + 1, 0.0, 1);
            store.log.LogValue(" => Magnetic R-factor:", 0, v.RB, 2);
        } else {
            const std::string rb = Record().A(" =>    Bragg R-factor:").E(v.RB, 9, 3).str();
            const std::string rf = Record().A(" =>    RF-factor     :").E(v.RF, 9, 3).str();
            for (const std::string* line : {&phaseLine, &rb, &rf}) {
                if (listing) out.Listing(*line);
                out.Screen(*line);
            }
        }
    }
}

}  // namespace pellamar
