/*
 * Analyses a finished refinement. AnalysisReflectionsOf selects the first-wavelength reflections
 * of pattern phases that have apportioned intensities, and adds d spacings and widths in Q.
 * Analysis collects from them the per-phase shares, counts, sharpest reflections and intensity
 * chi-square sums, the effective reflection counts at three resolution levels, and the parameter
 * classes from ClassifyParameters. AnalyseRefinement appends the summary sections in a fixed order
 * and ends with RefinementVerdict's advice, which depends on chi-square, average R-Bragg, the
 * eclectic ratio and the number of cross-class correlations. WriteRefinementAnalysis writes the
 * summary and the keyed rpa records, and returns each phase's share and effective count.
 */
#include "output/refinement_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>

#include "data/point_weight.h"
#include "io/run_files.h"
#include "io/units.h"
#include "output/final_pattern.h"
#include "refine/correlation_listing.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;
// Index l = 0, 1, 2 means p = 1, 1/2, 1/4 in every array below: [0] is the pessimistic count, [1]
// the eclectic one and [2] the optimistic one.
constexpr float kLevels[3] = {1.0f, 0.5f, 0.25f};  // p = 1, 1/2, 1/4
constexpr int kRpaFileOption = 4;
constexpr double kDegree = std::numbers::pi / 180.0;

// Only these phases, the ones not refined from integrated intensities, contribute reflections to
// the analysis.
bool PatternPhase(const PhaseRecord& p) { return !p.IntegratedIntensities(); }

// Intensity of each phase's reflections, for the shares x.
std::array<double, Limits::NPHT> PhaseIntensity(std::span<const AnalysisReflection> r) {
    // A negative Icalc counts as 0, and reflections whose phase is outside 1…NPHT add nothing.
    std::array<double, Limits::NPHT> sum{};
    for (const AnalysisReflection& a : r)
        if (a.phase >= 1 && a.phase <= Limits::NPHT) sum[static_cast<std::size_t>(a.phase - 1)] += std::max(a.Icalc, 0.0f);
    return sum;
}

// sharpest points into the span given to Analysis, so it is valid only while that span's data
// lives.
struct PhaseIndicators {
    double share = 0.0;                // of the total intensity
    int count = 0;                     // reflections
    std::array<float, 3> effective{};  // at p = 1, 1/2, 1/4
    const AnalysisReflection* sharpest = nullptr;
    double chi2Sum = 0.0;              // sum ((Iobs - Icalc)/sigma)^2
};

// The residual sum S = sum w (yobs - ycalc)^2 in four consecutive quarters of
// the points (excluded points left out), and the sums of the expected Rp:
// sigma, yobs and yobs - background over the same points.
struct PatternIndicators {
    std::array<double, 4> S{};
    // The abscissa values at the quarter boundaries; five values bound four quarters.
    std::array<float, 5> bounds{};
    double sigma = 0.0, yobs = 0.0, ynet = 0.0;
};

PatternIndicators PatternIndicatorsOf(const ModelStore& store) {
    const PatternData& d = store.pattern;
    const Model& m = store.model;
    const ExcludedPoints excluded = ExcludedPointRanges(d, m.excludedFrom, m.excludedTo, m.Nex);
    PatternIndicators out;
    const int n = std::max(d.NPTS, 1);
    // Boundary index 1 + q(n - 1)/4 uses integer division. Example: NPTS = 9 gives points 1, 3, 5,
    // 7 and 9.
    for (int q = 0; q <= 4; ++q) out.bounds[static_cast<std::size_t>(q)] = d.X[static_cast<std::size_t>(std::clamp(1 + q * (n - 1) / 4, 1, n))];
    for (int i = 1; i <= d.NPTS; ++i) {
        if (excluded.Contains(i)) continue;
        const auto u = static_cast<std::size_t>(i);
        // A point with zero weight adds nothing to S and nothing to the sigma sum, but it still
        // counts in both yobs sums.
        const double w = PointWeight(d.VARY[u]);
        // The residual subtracts both YCALC and BACKG from YOBS.
        const double diff = d.YOBS[u] - d.YCALC[u] - d.BACKG[u];
        // Quarter 4(i - 1)/n is capped at 3. Example: with n = 9, points 1–3 fall in quarter 0 and
        // point 9 in quarter 3.
        out.S[static_cast<std::size_t>(std::min(3, 4 * (i - 1) / n))] += w * diff * diff;
        if (w > 0.0) out.sigma += std::sqrt(d.VARY[u]);
        out.yobs += d.YOBS[u];
        out.ynet += d.YOBS[u] - d.BACKG[u];
    }
    return out;
}

// A zero denominator gives 0 rather than infinity; every ratio printed below relies on this.
double Ratio(double a, double b) { return b != 0.0 ? a / b : 0.0; }

void Heading(std::vector<std::string>& out) {
    const std::string dashes = "       ------------------------------------";
    out.push_back("");
    out.push_back(dashes);
    out.push_back("       -    ANALYSIS OF THE REFINEMENT    -");
    out.push_back(dashes);
}

// The high correlations: for each parameter, the parameters it is highly
// correlated with.
std::vector<std::vector<int>> HighCorrelations(const ModelStore& store) {
    // Pairs i < j of 1…P are tested once and stored on both sides, so partners[k] lists every
    // partner of k; index 0 stays empty. A pair qualifies when its absolute percentage is strictly
    // above kHighCorrelationPercent.
    const NormalEquations& ne = store.normal;
    std::vector<std::vector<int>> partners(static_cast<std::size_t>(ne.P + 1));
    for (int i = 1; i <= ne.P; ++i)
        for (int j = i + 1; j <= ne.P; ++j)
            if (std::llabs(CorrelationPercent(ne.a(i, j), ne.a(i, i), ne.a(j, j))) > kHighCorrelationPercent) {
                partners[static_cast<std::size_t>(i)].push_back(j);
                partners[static_cast<std::size_t>(j)].push_back(i);
            }
    return partners;
}

}  // namespace

ParameterClasses ClassifyParameters(const ModelStore& store) {
    // A parameter number keeps the kind it was first met with. Globals are met first, then for
    // each phase its atoms, phase slots and propagation vectors. The per-phase sets, however,
    // follow the kind of each meeting, so a number can be counted in a phase set while its overall
    // kind is another.
    ParameterClasses c;
    const int P = store.parameters.MAXS;
    c.kind.assign(static_cast<std::size_t>(P + 1), ParameterKind::kNone);
    std::array<std::set<int>, Limits::NPHT> intensity, profile;
    auto meet = [&](int k, ParameterKind kind, int phase) {
        // Numbers of 0 or below (not refined) and numbers above MAXS are ignored.
        if (k <= 0 || k > P) return;
        ParameterKind& known = c.kind[static_cast<std::size_t>(k)];
        if (known == ParameterKind::kNone) known = kind;
        if (phase < 0) return;
        if (kind == ParameterKind::kIntensity) intensity[static_cast<std::size_t>(phase)].insert(k);
        if (kind == ParameterKind::kProfile) profile[static_cast<std::size_t>(phase)].insert(k);
    };
    // A phase of -1 keeps globals out of every phase set.
    for (int s = 1; s <= Limits::NGL; ++s) meet(store.parameters.GlobalNumber(s), ParameterKind::kGlobal, -1);
    // Phases beyond NPHT are not classified, and neither are their numbers.
    const int nph = std::min(static_cast<int>(store.phases.size()), Limits::NPHT);
    for (int p = 0; p < nph; ++p) {
        const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
        // Walks the phase's Nat atoms from firstAtom, stopping at the end of the atom list.
        for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat && a < static_cast<int>(store.atoms.size()); ++a)
            for (int k : store.atoms[static_cast<std::size_t>(a)].slots.number) meet(k, ParameterKind::kIntensity, p);
        for (int s = 1; s <= Limits::MPAR; ++s) {
            const int k = phase.slots.Number(s);
            bool intensityDependent = s == phase_slot::kScale || s == phase_slot::kBov || s >= phase_slot::kFurther;
            if (phase.IntegratedIntensities()) {
                // The scales (1 to 5 and 12) and the extinction (13 to 19).
                intensityDependent = intensityDependent || s <= 5 || (s >= phase_slot::kPref1 && s <= 19);
            } else if (s == phase_slot::kPref1 || s == phase_slot::kPref2) {
                intensityDependent = true;
                // Set when a pattern phase refines either preferred-orientation slot; the verdict
                // questions this when |Job| = 1.
                c.preferredOrientation = c.preferredOrientation || k > 0;
            }
            meet(k, intensityDependent ? ParameterKind::kIntensity : ParameterKind::kProfile, p);
        }
        for (const PropagationVector& v : phase.propagation)
            for (int k : v.number) meet(k, ParameterKind::kProfile, p);
    }
    // Each number is counted once in the totals, under its first kind.
    for (int k = 1; k <= P; ++k) {
        switch (c.kind[static_cast<std::size_t>(k)]) {
            case ParameterKind::kGlobal: ++c.global; break;
            case ParameterKind::kProfile: ++c.profile; break;
            case ParameterKind::kIntensity: ++c.intensity; break;
            default: break;
        }
    }
    for (int p = 0; p < nph; ++p) {
        c.phaseIntensity[static_cast<std::size_t>(p)] = static_cast<int>(intensity[static_cast<std::size_t>(p)].size());
        c.phaseProfile[static_cast<std::size_t>(p)] = static_cast<int>(profile[static_cast<std::size_t>(p)].size());
    }
    return c;
}

float EffectiveReflections(std::span<const AnalysisReflection> reflections, int phase, float p) {
    const std::array<double, Limits::NPHT> total = PhaseIntensity(reflections);
    auto share = [&](const AnalysisReflection& r) {
        const double t = r.phase >= 1 && r.phase <= Limits::NPHT ? total[static_cast<std::size_t>(r.phase - 1)] : 0.0;
        return t > 0.0 ? std::max(r.Icalc, 0.0f) / t : 0.0;
    };
    double effective = 0.0;
    for (std::size_t i = 0; i < reflections.size(); ++i) {
        const AnalysisReflection& r = reflections[i];
        if (phase != 0 && r.phase != phase) continue;
        const double low = r.position - p * r.fwhm, high = r.position + p * r.fwhm;
        double nearest = 0.0;
        for (std::size_t j = 0; j < reflections.size(); ++j)
            if (j != i && reflections[j].position >= low && reflections[j].position <= high) nearest += share(reflections[j]);
        const double x = share(r);
        effective += x + nearest > 0.0 ? x / (x + nearest) : 1.0;
    }
    return static_cast<float>(effective);
}

// w starts from the caller's count, and each warning raises it by one. The closing lines then read
// w together with the quality codes q1 and q2.
Verdict RefinementVerdict(const VerdictInputs& in) {
    Verdict v;
    v.w = in.w;
    auto add = [&](std::initializer_list<const char*> lines) {
        for (const char* l : lines) v.lines.emplace_back(l);
    };
    if (in.chi2B < 0.9f) {
        add({" => WARNING!:", "  Reduced Chi-square  TOO LOW, probably the standard deviations",
             "  of the data are not correct and/or you are using an excessive", "  number of parameters"});
        ++v.w;
    }
    if (in.preferredOrientation && std::abs(in.Job) == 1) {
        add({"  Are you really dealing with a preferred orientation problem?"});
        ++v.w;
    }
    if (in.chi2B <= 10.0f) {
        // q1 is 1 for RBavg < 8. It becomes 5 when RBavg < 5 and chi2 > 3, and 10 when RBavg < 5
        // and chi2 < 3; a chi2 of exactly 3 keeps 1. Example: chi2 = 2 with RBavg = 4 gives 10.
        if (in.RBavg < 8.0f) {
            v.q1 = 1;
            if (in.RBavg < 5.0f) {
                if (in.chi2B > 3.0f) v.q1 = 5;
                if (in.chi2B < 3.0f) v.q1 = 10;
            }
        } else {
            // RBavg of 8 or more with chi2 ≤ 10 sets q2: 1, or 5 when RBavg < 15 and chi2 < 3.
            v.q2 = 1;
            if (in.RBavg < 15.0f && in.chi2B < 3.0f) v.q2 = 5;
        }
    } else if (in.RBavg < 8.0f) {
        // A high chi2 with a low RBavg adds advice but does not raise w.
        add({"  Reduced Chi-square  TOO HIGH, the model is probably good but",
             "  the residuals are dominated by systematic errors in profile."});
        if (in.RBavg > 5.0f) add({"  Try to improve the peak shape model!"});
    } else {
        add({" => WARNING!:", "  Reduced Chi-square and average R-Bragg are TOO HIGH", "  the model should be improved  "});
        ++v.w;
    }
    if (in.eclectic < 4.0f) {
        add({"  Eclectic-view-ratio is TOO LOW (<4), if there is no constraint",
             "  your intensity-dependent parameters could be rather inaccurate !"});
        ++v.w;
    }
    // Every closing line except the first one requires w < 2, and the "very good" line requires w
    // < 1. Because w includes the distinct correlations, these lines are suppressed once such
    // correlations appear.
    if (v.w > 3) add({" => Please, check carefully what are you doing!"});
    if (v.w < 2 && v.q1 == 1) add({" => Your refinement could still be improved!"});
    if (v.w < 2 && v.q1 == 5) add({" => Your refinement seems to be rather good!"});
    if (v.w < 1 && v.q1 == 10) add({" => Your refinement seems to be very good!"});
    if (v.w < 2 && v.q2 == 1) add({" => Your Chi-square is NOT HIGH but the model could be improved", "    if the statistic is good enough!"});
    if (v.w < 2 && v.q2 == 5)
        add({" => Chi-square is LOW but the HIGH R-Bragg factor can be due to", "    a bad structural model and/or a rather poor statistic"});
    return v;
}

// k indexes the reflection list and intensities alike, in MergedOrder. A reflection is skipped
// when it has no used intensity, belongs to the second wavelength, or has a phase that is out of
// range or integrated.
std::vector<AnalysisReflection> AnalysisReflectionsOf(const ModelStore& store,
                                                      std::span<const ApportionedIntensity> intensities) {
    const Model& m = store.model;
    const bool tof = TimeOfFlightAbscissa(m);
    const float dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
    std::vector<AnalysisReflection> out;
    for (int k : MergedOrder(store)) {
        const auto u = static_cast<std::size_t>(k);
        const ReflectionRecord& r = store.reflections.reflections[u];
        if (u >= intensities.size() || !intensities[u].used || r.wavelength != 1) continue;
        if (r.phase < 1 || r.phase > static_cast<int>(store.phases.size()) || !PatternPhase(store.phases[static_cast<std::size_t>(r.phase - 1)]))
            continue;
        AnalysisReflection a;
        a.phase = r.phase;
        a.position = CorrectedPosition(store, k);
        const float P = UncorrectedPosition(store, k);
        // Prefers the width of the calculated record when one exists for k.
        a.fwhm = u < store.calculated.records.size() ? store.calculated.records[u].H : r.fwhm;
        // d and the width in Q = 2 pi / d: t = Dtt1 d (+ Dtt2 d^2 among the
        // sample terms) for time of flight, Bragg's law for 2theta.
        if (tof) {
            // d comes from the uncorrected position. The slope dt/dd = Dtt1 + 2·Dtt2·d turns the
            // width into dd, and dQ = 2π·dd/d².
            a.d = dtt1 != 0.0f ? P / dtt1 : 0.0f;
            const double slope = dtt1 + 2.0 * dtt2 * a.d;
            if (a.d > 0.0f && slope != 0.0)
                a.dQ = static_cast<float>(2.0 * std::numbers::pi / a.d * a.fwhm / (slope * a.d));
        } else {
            // Bragg's law, d = λ/(2 sin θ). Differentiating Q = 4π sin θ/λ with dθ equal to half
            // the 2θ width in radians gives the dQ below.
            const double s = std::sin(0.5 * P * kDegree);
            a.d = s > 0.0 ? static_cast<float>(m.lambda1 / (2.0 * s)) : 0.0f;
            if (m.lambda1 > 0.0f)
                a.dQ = static_cast<float>(2.0 * std::numbers::pi / m.lambda1 * std::cos(0.5 * P * kDegree) * a.fwhm * kDegree);
        }
        a.Icalc = intensities[u].Icalc;
        a.Iobs = intensities[u].Iobs;
        a.sigma = intensities[u].sigma;
        out.push_back(a);
    }
    return out;
}

namespace {

// What the sections share: the reflections, the per-phase indicators, the
// effective numbers of all phases and the parameter classes.
struct Analysis {
    // Per-phase indicators exist only for phases 1…min(count, NPHT); reflections of other phases
    // feed neither phases nor the weighted R averages.
    Analysis(const ModelStore& s, std::span<const AnalysisReflection> r) : store(s), reflections(r), classes(ClassifyParameters(s)) {
        const int nph = std::min(static_cast<int>(s.phases.size()), Limits::NPHT);
        const std::array<double, Limits::NPHT> intensity = PhaseIntensity(r);
        double total = 0.0;
        for (double v : intensity) total += v;
        phases.resize(static_cast<std::size_t>(nph));
        for (const AnalysisReflection& a : r) {
            if (a.phase < 1 || a.phase > nph) continue;
            PhaseIndicators& p = phases[static_cast<std::size_t>(a.phase - 1)];
            ++p.count;
            // The smallest fwhm is kept, and on a tie the earlier reflection stays.
            if (p.sharpest == nullptr || a.fwhm < p.sharpest->fwhm) p.sharpest = &a;
            // Reflections with zero sigma are left out of the chi-square sum.
            if (a.sigma > 0.0f) p.chi2Sum += std::pow((a.Iobs - a.Icalc) / a.sigma, 2.0);
            fwhm += a.fwhm;
        }
        if (!r.empty()) fwhm /= static_cast<double>(r.size());
        for (int p = 0; p < nph; ++p) {
            PhaseIndicators& ph = phases[static_cast<std::size_t>(p)];
            ph.share = total > 0.0 ? intensity[static_cast<std::size_t>(p)] / total : 0.0;
            for (int l = 0; l < 3; ++l) ph.effective[static_cast<std::size_t>(l)] = EffectiveReflections(r, p + 1, kLevels[l]);
            // RBavg and RFavg are the phases' R-factors weighted by their intensity shares; the
            // shares add to 1 whenever any intensity is positive.
            RBavg += ph.share * s.agreement.RB[static_cast<std::size_t>(p)];
            RFavg += ph.share * s.agreement.RF[static_cast<std::size_t>(p)];
        }
        for (int l = 0; l < 3; ++l) effective[static_cast<std::size_t>(l)] = EffectiveReflections(r, 0, kLevels[l]);
    }
    // Effective reflections per intensity parameter at level l (p = 1, 1/2,
    // 1/4); without intensity parameters, the effective number itself.
    double Ratio(int l) const { return effective[static_cast<std::size_t>(l)] / std::max(classes.intensity, 1); }
    // Zero STEP gives 0 through Ratio.
    double PointsPerWidth() const { return pellamar::Ratio(fwhm, store.pattern.STEP); }
    // The points within one average FWHM are not independent observations
    // (Pawley, J. Appl. Cryst. 14 (1981) 357): the square root of their
    // number, at least 1.
    double Pawley() const { return std::sqrt(std::max(PointsPerWidth(), 1.0)); }

    // Held by reference, so an Analysis must not outlive the store or the reflection span.
    const ModelStore& store;
    std::span<const AnalysisReflection> reflections;
    ParameterClasses classes;
    std::vector<PhaseIndicators> phases;
    std::array<float, 3> effective{};
    double RBavg = 0.0, RFavg = 0.0, fwhm = 0.0;
};

struct Expected {
    double Rp = 0.0, cRp = 0.0, ratio = 0.0;
};

// First and last are taken in span order. inv gives 0 for a non-positive d, so a reflection with
// no spacing prints zeros instead of dividing by zero.
Expected GlobalIndicators(const Analysis& a, std::vector<std::string>& out) {
    const std::span<const AnalysisReflection> r = a.reflections;
    out.push_back(" => GLOBAL INDICATORS:");
    if (!r.empty()) {
        const AnalysisReflection& first = r.front();
        const AnalysisReflection& last = r.back();
        auto inv = [](float d) { return d > 0.0f ? 1.0 / d : 0.0; };
        const double twoPi = 2.0 * std::numbers::pi;
        out.push_back("    The first and last reflections appears at:");
        out.push_back(Record().A("  2theta(degrees)/T.O.F(microsecs) => ").F(first.position, 12, 4).F(last.position, 12, 4).str());
        out.push_back(Record().A("    s (angstroms-1) => ").F(inv(first.d), 12, 5).F(inv(last.d), 12, 5).str());
        out.push_back(Record().A("    D (angstroms  ) => ").F(first.d, 12, 5).F(last.d, 12, 5).str());
        // sin θ/λ equals 1/(2d) by Bragg's law.
        out.push_back(Record().A("    sin(theta/lamb) => ").F(0.5 * inv(first.d), 12, 5).F(0.5 * inv(last.d), 12, 5).str());
        out.push_back(Record().A("    Q (angstroms-1) => ").F(twoPi * inv(first.d), 12, 5).F(twoPi * inv(last.d), 12, 5).str());
    }
    out.push_back(Record().A("    The average FWHM is: ").F(a.fwhm, 10, 5).A("  Fwhm(av)/step = ").F(a.PointsPerWidth(), 10, 3).str());

    const PatternIndicators pattern = PatternIndicatorsOf(a.store);
    double S = 0.0;
    for (double s : pattern.S) S += s;
    out.push_back("    Residual sum S in four quarters of the points, and its share (%):");
    for (std::size_t q = 0; q < 4; ++q)
        out.push_back(Record().A("      From").F(pattern.bounds[q], 12, 4).A(" to").F(pattern.bounds[q + 1], 12, 4).A(": ")
                          .E(pattern.S[q], 12, 4).F(100.0 * Ratio(pattern.S[q], S), 8, 2).str());
    out.push_back(Record().A("      Total").X(33).E(S, 12, 4).str());
    // A point deviates from its mean by sigma sqrt(2/pi) on average (normal errors).
    const double meanDeviation = std::sqrt(2.0 / std::numbers::pi) * pattern.sigma;
    Expected e;
    // Example: a sigma sum of 1000 over a yobs sum of 50000 gives about 797.9/50000, an expected
    // Rp of 1.60. The ratio divides the achieved Rp by that value.
    e.Rp = 100.0 * Ratio(meanDeviation, pattern.yobs);
    e.cRp = 100.0 * Ratio(meanDeviation, pattern.ynet);
    e.ratio = Ratio(a.store.agreement.all.Rp, e.Rp);
    out.push_back(Record().A("  Expected  Rp (background uncorrected): ").F(e.Rp, 8, 2).str());
    out.push_back(Record().A("  Expected cRp (background   corrected): ").F(e.cRp, 8, 2).str());
    out.push_back(Record().A("  -> Ratio Rp/Exp=cRp/cExp: ").F(e.ratio, 8, 3).str());
    out.push_back(Record().A("  Weighted Average Bragg R-factor: ").F(a.RBavg, 8, 2).str());
    out.push_back(Record().A("  Weighted Average      RF-factor: ").F(a.RFavg, 8, 2).str());
    out.push_back(Record().A("  Reduced Chi-square : ").F(a.store.agreement.bragg.chi2, 10, 3).str());
    return e;
}

void ReflectionsAndParameters(const Analysis& a, std::vector<std::string>& out) {
    out.push_back("");
    out.push_back(Record().A(" => Total number of \"independent\" reflections: ").I(static_cast<long long>(a.reflections.size()), 6).str());
    out.push_back("    Effective number (account for resolution) of reflections: ");
    out.push_back(Record().A("      p=0.25:").F(a.effective[2], 10, 2).A("  p=0.50:").F(a.effective[1], 10, 2)
                      .A("  p=1.00:").F(a.effective[0], 10, 2).str());
    for (const char* l : {"    A reflection contributes as x/(x+nearest), where \"x\"  ",
                          "   is the fraction of the total area of the current phase and ",
                          "   \"nearest\" is the number of adjacent reflections verifying the formula:",
                          "     Postn-p*FWHM <= Postn(adjacent) <= Postn+p*FWHM ",
                          "   \"nearest\" is weighted by the corresponding \"x(s)\" "})
        out.emplace_back(l);
    out.push_back("");
    out.push_back(Record().A(" =>             Number of global  refined parameters: ").I(a.classes.global, 5).str());
    out.push_back(Record().A("                Number of profile refined parameters: ").I(a.classes.profile, 5).str());
    out.push_back(Record().A("    Number of intensity-dependent refined parameters: ").I(a.classes.intensity, 5).str());
    out.push_back("      (Preferred orientation belongs to this class)   ");
    out.push_back(" => (Effective Number of reflections)/(Number of intensity parameters)= refni");
    // The Ratio calls are indexed by level: 2 is p = 1/4, 0 is p = 1 and 1 is p = 1/2.
    out.push_back(Record().A("    Optimistic  (p=0.25): ").F(a.Ratio(2), 10, 3).str());
    out.push_back(Record().A("    Pessimistic (p=1.00): ").F(a.Ratio(0), 10, 3).str());
    out.push_back(Record().A("    Eclectic    (p=0.50): ").F(a.Ratio(1), 10, 3).str());
}

void PhaseIndicatorLines(const Analysis& a, std::vector<std::string>& out) {
    out.push_back("");
    out.push_back(" => PHASE DEPENDENT INDICATORS:");
    out.push_back(" => Positions and FWHM of the sharpest reflection");
    out.push_back("     Phase  2Theta/TOF  FWHM     Q       DQ      Delta   Dd/d(%)");
    for (std::size_t p = 0; p < a.phases.size(); ++p) {
        const AnalysisReflection* r = a.phases[p].sharpest;
        // A phase with no reflections in the span has no sharpest reflection and no line.
        if (r == nullptr) continue;
        const double Q = r->d > 0.0f ? 2.0 * std::numbers::pi / r->d : 0.0;
        // Delta: the length 2 pi / DQ over which the resolution still tells
        // positions apart.
        out.push_back(Record().I(static_cast<long long>(p + 1), 10).F(r->position, 12, 4).F(r->fwhm, 8, 4).F(Q, 8, 4)
                          .F(r->dQ, 8, 5).F(Ratio(2.0 * std::numbers::pi, r->dQ), 10, 2).F(100.0 * Ratio(r->dQ, Q), 8, 3).str());
    }
    out.push_back("");
    out.push_back("Phase    %Cont  Nintdp  Nprofp   Nref      Enref(Effective)   R:p=1  R:p=1/2  R:p=1/4");
    for (std::size_t p = 0; p < a.phases.size(); ++p) {
        const PhaseIndicators& ph = a.phases[p];
        const int nint = a.classes.phaseIntensity[p];
        // At least 1, so a phase without intensity parameters shows its effective counts
        // themselves.
        const double per = std::max(nint, 1);
        out.push_back(Record().I(static_cast<long long>(p + 1), 5).F(100.0 * ph.share, 9, 2).I(nint, 8).I(a.classes.phaseProfile[p], 8)
                          .I(ph.count, 7).F(ph.effective[1], 16, 2).X(6).F(ph.effective[0] / per, 7, 2)
                          .F(ph.effective[1] / per, 9, 2).F(ph.effective[2] / per, 9, 2).str());
    }
    out.push_back("  %Cont: share of the phase in the calculated integrated intensity");
    out.push_back("  Nintdp, Nprofp: intensity-dependent and profile parameters of the phase");
    out.push_back("  Enref: effective reflections at p=1/2; R: effective reflections per Nintdp at p");
}

// Per phase: the degrees of freedom of its integrated intensities (effective
// reflections less intensity parameters), their chi-square, and the factor
// sqrt(chi2 of the intensities / chi2 of the pattern); returns those factors
// averaged over the phases by their shares.
std::array<double, 3> StandardDeviations(const Analysis& a, std::vector<std::string>& out) {
    const float chi2B = a.store.agreement.bragg.chi2;
    std::array<double, 3> scott{};
    out.push_back("");
    out.push_back(" => ANALYSIS OF STANDARD DEVIATIONS");
    for (std::size_t p = 0; p < a.phases.size(); ++p) {
        const PhaseIndicators& ph = a.phases[p];
        std::array<double, 3> dof{}, chi2{}, factor{};
        for (std::size_t l = 0; l < 3; ++l) {
            // Example: 50 effective reflections, 10 intensity parameters and a chi2Sum of 80 give
            // 40 degrees of freedom and a chi2 of 2. With a pattern chi2 of 1.25, the factor is
            // sqrt(1.6) ≈ 1.265. Zero or negative degrees of freedom give 0.
            dof[l] = ph.effective[l] - a.classes.phaseIntensity[p];
            chi2[l] = dof[l] > 0.0 ? ph.chi2Sum / dof[l] : 0.0;
            factor[l] = chi2[l] > 0.0 && chi2B > 0.0f ? std::sqrt(chi2[l] / chi2B) : 0.0;
            scott[l] += ph.share * factor[l];
        }
        out.push_back(Record().A(" => Phase:").I(static_cast<long long>(p + 1), 3).str());
        out.push_back(Record().A("    Degrees of freedom (p=1,1/2,1/4) = ").F(dof[0], 10, 2).F(dof[1], 10, 2).F(dof[2], 10, 2).str());
        out.push_back(Record().A("    Chi2 of the integrated intensities = ").E(chi2[0], 11, 4).E(chi2[1], 11, 4).E(chi2[2], 11, 4).str());
        out.push_back(Record().A("    SCOR(p=1,1/2,1/4) = ").F(factor[0], 8, 3).F(factor[1], 8, 3).F(factor[2], 8, 3).str());
    }
    for (const char* l : {" => Standard deviations concern the PRECISION of parameters and",
                          "    represent ACCURACY only if there is no systematic errors",
                          "    A better estimate of the accuracy of structural parameters",
                          "    is obtained multiplying sigmas by the parameter SCOR"})
        out.emplace_back(l);
    out.push_back(Record().A(" -> SCOR = ").F(a.store.normal.Scor, 7, 4).A(" { Berar'S FORMULA}").str());
    out.push_back(Record().A(" -> SCOR = ").F(a.Pawley(), 7, 4).A(" {Pawley'S FORMULA}").str());
    out.push_back(" -> Application of modified Scott'S FORMULA");
    out.push_back(Record().A("    SCOR(p=1,1/2,1/4) = ").F(scott[0], 8, 3).F(scott[1], 8, 3).F(scott[2], 8, 3).str());
    out.push_back("   Warning! Do not take into account Scott'S SCOR");
    out.push_back("            These indicators are under test....");
    return scott;
}

// The parameters in high correlations; returns the number of those
// correlated with a parameter of another class.
int CorrelatedParameters(const Analysis& a, std::vector<std::string>& out) {
    const std::vector<std::vector<int>> partners = HighCorrelations(a.store);
    out.push_back("");
    out.push_back(" => ANALYSIS OF CORRELATED PARAMETERS ");
    int correlated = 0, distinct = 0;
    for (std::size_t k = 1; k < partners.size(); ++k) {
        const auto n = static_cast<long long>(partners[k].size());
        // Every parameter with at least one partner is counted, but only one with two or more gets
        // its own line.
        correlated += n > 0;
        if (n > 1) out.push_back(Record().A("  -> The parameter: ").I(static_cast<long long>(k), 4).A(" appears ").I(n, 4).A(" times").str());
    }
    out.push_back(Record().A("  -> The number of correlated parameters is :").I(correlated, 4).str());
    const std::vector<ParameterKind>& kind = a.classes.kind;
    auto kindOf = [&](std::size_t k) { return k < kind.size() ? kind[k] : ParameterKind::kNone; };
    for (std::size_t k = 1; k < partners.size(); ++k) {
        // A parameter is flagged when at least one partner has a different kind, kNone included.
        if (std::none_of(partners[k].begin(), partners[k].end(), [&](int j) { return kindOf(static_cast<std::size_t>(j)) != kindOf(k); }))
            continue;
        ++distinct;
        out.push_back(Record().A(" => WARNING!!!  Parameter: ").I(static_cast<long long>(k), 4).A(" -> correlation of distinct kind").str());
    }
    return distinct;
}

}  // namespace

RefinementAnalysis AnalyseRefinement(const ModelStore& store, std::span<const AnalysisReflection> reflections) {
    const Analysis a(store, reflections);
    RefinementAnalysis result;
    std::vector<std::string>& out = result.summary;
    Heading(out);
    const Expected expected = GlobalIndicators(a, out);
    ReflectionsAndParameters(a, out);
    PhaseIndicatorLines(a, out);
    // Per phase, the share in percent and the effective count at p = 1/2.
    for (const PhaseIndicators& ph : a.phases) result.phaseValues.push_back({static_cast<float>(100.0 * ph.share), ph.effective[1]});
    const std::array<double, 3> scott = StandardDeviations(a, out);
    const int distinct = CorrelatedParameters(a, out);

    VerdictInputs in;
    in.chi2B = store.agreement.bragg.chi2;
    in.RBavg = static_cast<float>(a.RBavg);
    in.eclectic = static_cast<float>(a.Ratio(1));
    in.preferredOrientation = a.classes.preferredOrientation;
    in.Job = store.model.Job;
    // Seeding w with the distinct-kind count makes each such correlation weigh as one warning.
    in.w = distinct;
    const Verdict verdict = RefinementVerdict(in);
    out.push_back("");
    out.insert(out.end(), verdict.lines.begin(), verdict.lines.end());

    const auto count = static_cast<long long>(reflections.size());
    // Five keyed records. REFL lists the effective counts in the order p = 1/4, 1/2, 1, and SCOR
    // ends with Scott's factor at p = 1/2.
    result.rpa.push_back(Record().A("EXRP ").E(expected.Rp, 12, 4).E(expected.cRp, 12, 4).E(expected.ratio, 12, 4).str());
    result.rpa.push_back(Record().A("REFL ").I(count, 8).E(a.effective[2], 12, 4).E(a.effective[1], 12, 4).E(a.effective[0], 12, 4).str());
    result.rpa.push_back(Record().A("REFP ").I(a.classes.global, 8).I(a.classes.profile, 8).I(a.classes.intensity, 8).str());
    result.rpa.push_back(Record().A("SOLV ").E(a.Ratio(2), 12, 4).E(a.Ratio(0), 12, 4).E(a.Ratio(1), 12, 4).str());
    result.rpa.push_back(Record().A("SCOR ").E(store.normal.Scor, 12, 4).E(a.Pawley(), 12, 4).E(scott[1], 12, 4).str());
    return result;
}

std::vector<std::array<float, 2>> WriteRefinementAnalysis(ModelStore& store,
                                                          std::span<const ApportionedIntensity> intensities) {
    const std::vector<AnalysisReflection> reflections = AnalysisReflectionsOf(store, intensities);
    const RefinementAnalysis analysis = AnalyseRefinement(store, reflections);
    // The summary is written only if its unit is already open. The rpa file is opened with option
    // 4 when Rpa > 0 and the unit is still closed.
    if (store.units.IsOpen(unit::kSummary))
        for (const std::string& l : analysis.summary) store.units[unit::kSummary].WriteLine(l);
    if (store.model.Rpa > 0) {
        if (!store.units.IsOpen(unit::kRpa)) OpenRunFile(store.files, store.units, store.log, kRpaFileOption);
        for (const std::string& l : analysis.rpa) store.units[unit::kRpa].WriteLine(l);
    }
    return analysis.phaseValues;
}

}  // namespace pellamar
