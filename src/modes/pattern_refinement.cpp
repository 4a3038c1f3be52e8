/*
 * Computes one powder pattern's share of a refinement cycle. Reflections are ordered by position,
 * and each point keeps the 1-based window of ordered reflections whose peak extent reaches it. A
 * pass updates the wavelength and reflections, rebuilds the windows when needed, counts points,
 * runs the profile pass over the windows and adds any intensity observations. Scaling then turns
 * the agreement sums into the chi2 that scales the covariance, and ResultInputs and AfterResults
 * fill and reuse per-reflection apportion records in the same sorted order. AtEnd leaves the
 * windows in the pattern's NCOUNT array.
 */
#include "modes/pattern_refinement.h"

#include <algorithm>
#include <cmath>

#include "model/model_store.h"
#include "pattern/background.h"
#include "pattern/peak_shapes.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "pattern/tof_profile.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// At ln4/alpha from the peak, exp(-alpha x) has fallen to exp(-ln 4) = 1/4.
constexpr float kLn4 = 1.3862944f;

TextFile& Listing(ModelStore& store) { return store.units[unit::kListing]; }

bool SplitPseudoVoigt(const PhaseRecord& p) { return PeakShapeOf(p.Npr).widths == WidthFamily::kSplit; }

// A refined wavelength (slot 26, code set) moves both wavelengths; lambda2
// keeps its ratio to lambda1.
void CopyRefinedWavelength(ModelStore& store) {
    Model& m = store.model;
    // Uni = 1 is time of flight, which has no wavelength. The copy is also skipped when the
    // wavelength is not refined, the value is at most 0.01, or lambda1 is not positive. Example:
    // lambda1 1.5406 and Lambda2 1.5444, refined to 1.5410, keep the ratio 1.00247, so Lambda2
    // becomes about 1.5448.
    if (m.Uni == 1) return;
    if (store.parameters.GlobalNumber(global_slot::kLambda) <= 0) return;
    const float lambda = m.GlobalValue(global_slot::kLambda);
    if (lambda <= 0.01f || m.lambda1 <= 0.0f) return;
    const float ratio = m.Lambda2 / m.lambda1;
    m.lambda1 = lambda;
    m.Lambda2 = lambda * ratio;
}

bool AsymmetryInUse(const ModelStore& store) {
    for (const PhaseRecord& p : store.phases)
        for (const int slot : {phase_slot::kAsy1, phase_slot::kAsy2, phase_slot::kAsy3, phase_slot::kAsy4})
            if (p.slots.Value(slot) != 0.0f) return true;
    return false;
}

// Preferred orientation switched on by a codeword with both of its
// parameters still zero.
bool PreferredOrientationInvalid(const PhaseRecord& p) {
    // Either codeword switches preferred orientation on; the usage is invalid only when both
    // values are also exactly zero.
    const bool on = p.slots.Code(phase_slot::kPref1) != 0.0f || p.slots.Code(phase_slot::kPref2) != 0.0f;
    return on && p.slots.Value(phase_slot::kPref1) == 0.0f && p.slots.Value(phase_slot::kPref2) == 0.0f;
}

// The listing text and the log text differ only in their leading arrow; the fatal box repeats the
// log text.
void StopWithListing(ModelStore& store, const std::string& listing, const std::string& text) {
    Listing(store).WriteLine(listing);
    store.log.LogLine(text);
    store.log.FatalBox(text);
}

}  // namespace

PeakExtent PeakExtentOf(const ModelStore& store, const ReflectionRecord& r) {
    const Model& m = store.model;
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(r.phase - 1)];
    // Q and s abscissas take the extents of 2theta: their peaks have the
    // shapes of the 2theta ones.
    if (m.Uni != 1) {
        // A split pseudo-Voigt peak has its own right half width HR; other shapes are symmetric.
        const float right = SplitPseudoVoigt(p) ? r.HR : r.fwhm;
        return {r.fwhm * m.Wdt, right * m.Wdt};
    }
    // Back-to-back exponentials: the rise alpha = a0 + a1/d, the decay
    // beta = b0 + b1/d^4 widen the range by ln4/alpha and ln4/beta.
    const float dtt1 = m.GlobalValue(global_slot::kDtt1);
    // A zero Dtt1 gives d = 0, which skips the exponential tails and leaves the bare fwhm on both
    // sides. Example: fwhm 10, alpha 0.1, beta 0.05 and Wdt 4 give left (10 + 13.86) * 4 ≈ 95.5
    // and right (10 + 27.73) * 4 ≈ 150.9.
    const float d = dtt1 != 0.0f ? r.position / dtt1 : 0.0f;
    float left = r.fwhm, right = r.fwhm;
    if (d > 0.0f) {
        const RiseAndDecay<float> ab = ExponentsAt(p.slots.Value(phase_slot::kAlph0), p.slots.Value(phase_slot::kAlph1),
                                                   p.slots.Value(phase_slot::kBeta0), p.slots.Value(phase_slot::kBeta1), d);
        if (ab.alpha > 0.0f) left += kLn4 / ab.alpha;
        if (ab.beta > 0.0f) right += kLn4 / ab.beta;
    }
    return {left * m.Wdt, right * m.Wdt};
}

// The per-point arrays have NPTS + 1 entries so points can be indexed 1..NPTS, with entry 0
// unused; apportion_ has one entry per reflection, in sorted order.
PatternRefinement::PatternRefinement(ModelStore& store)
    : store_(store),
      pass_(PassRecordsOf(store)),
      range_(static_cast<std::size_t>(store.pattern.NPTS) + 1, 0),
      ranges_(static_cast<std::size_t>(store.pattern.NPTS) + 1),
      first_(static_cast<std::size_t>(store.pattern.NPTS) + 1, 0),
      last_(static_cast<std::size_t>(store.pattern.NPTS) + 1, 0),
      apportion_(store.reflections.reflections.size()),
      peaks_(pass_),
      intensities_(store),
      cycle_(store, *this) {
    order_.reserve(store.reflections.reflections.size());
    pass_.KeepPeaks(true);
}

void PatternRefinement::BuildReflectionRanges() {
    ModelStore& st = store_;
    const Model& m = st.model;
    const PatternData& d = st.pattern;
    const int npts = d.NPTS;
    // A changed reflection count needs a full merged order; an unchanged count is treated as a
    // rebuild.
    if (order_.size() != st.reflections.reflections.size()) {
        MergedReflectionOrder(st.reflections, order_);
    } else {
        // A rebuild (Ias = 1): the positions moved a little, so an insertion
        // sort of the last order restores it in place.
        const auto& list = st.reflections.reflections;
        for (std::size_t i = 1; i < order_.size(); ++i) {
            const int key = order_[i];
            const float position = list[static_cast<std::size_t>(key)].position;
            std::size_t j = i;
            // The strict > keeps reflections at equal positions in their previous order.
            for (; j > 0 && list[static_cast<std::size_t>(order_[j - 1])].position > position; --j) order_[j] = order_[j - 1];
            order_[j] = key;
        }
    }
    if (m.Ls3 != 0) ListReflections();

    // Each point's first and last reflection (1-based, 0: none).
    reached_.resize(order_.size());
    // reached_ stores each ordered reflection's point span as it was when built;
    // PeaksOutgrewRanges compares later spans against it.
    for (int j = 0; j < static_cast<int>(order_.size()); ++j) reached_[static_cast<std::size_t>(j)] = PointsReached(j);
    FirstAndLastWindows(reached_, npts, first_, last_, windowWork_);
    for (int p = 0; p <= npts; ++p) {
        // Every entry is shifted, including entry 0, so that 0 can mean no reflection.
        ++first_[static_cast<std::size_t>(p)];
        ++last_[static_cast<std::size_t>(p)];
    }
    const ExcludedPoints excluded = ExcludedPointRanges(d, m.excludedFrom, m.excludedTo, m.Nex);
    for (int e = 0; e < excluded.count; ++e)
        for (int p = excluded.ranges[static_cast<std::size_t>(e)].first;
             p <= excluded.ranges[static_cast<std::size_t>(e)].second; ++p) {
            // The pair first 0, last 1 marks an excluded point, unlike a point with no
            // reflections, whose last is 0. The ranges_ loop below depends on this difference.
            first_[static_cast<std::size_t>(p)] = 0;
            last_[static_cast<std::size_t>(p)] = 1;
        }
    if (m.Ls2 == 1) ListPoints();

    for (int p = 1; p <= npts; ++p) {
        if (first_[static_cast<std::size_t>(p)] == 0) continue;
        // The argument is the number of reflections in the point's window.
        CheckPeakOverlap(p, last_[static_cast<std::size_t>(p)] - first_[static_cast<std::size_t>(p)] + 1, m.Wdt);
    }

    int firstReflectionPoint = 0;
    for (int p = 1; p <= npts; ++p) {
        const auto u = static_cast<std::size_t>(p);
        range_[u] = PackPointRange(first_[u], last_[u]);
        if (firstReflectionPoint == 0 && HasBraggContribution(range_[u])) firstReflectionPoint = p;
        PointRange& r = ranges_[u];
        r = PointRange{};
        // ranges_ holds 0-based indices into order_, while range_ keeps the packed 1-based pair.
        if (range_[u] == kExcludedPointRange) r.excluded = true;
        else if (first_[u] != 0 && last_[u] != 0) r = PointRange{first_[u] - 1, last_[u] - 1, false};
    }
    // A pattern with no point reached by any reflection cannot be refined.
    if (firstReflectionPoint == 0) st.log.FatalBox(" NO REFLECTIONS FOUND -> Check your input data");
    CheckUsage(firstReflectionPoint);
}

std::pair<int, int> PatternRefinement::PointsReached(int j) const {
    const ModelStore& st = store_;
    const ReflectionRecord& r = st.reflections.reflections[static_cast<std::size_t>(order_[static_cast<std::size_t>(j)])];
    // The record's position already carries the zero point and the
    // sample-displacement (or Dtt2) terms.
    const PeakExtent e = PeakExtentOf(st, r);
    // The span is clamped to [1, NPTS]; a peak wholly outside the pattern gives low > high.
    return {std::max(1, PointIndex(st.pattern, r.position - e.left)),
            std::min(st.pattern.NPTS, PointIndex(st.pattern, r.position + e.right))};
}

bool PatternRefinement::PeaksOutgrewRanges() const {
    // A changed reflection count or unbuilt spans always force a rebuild.
    if (reached_.size() != order_.size() || order_.size() != store_.reflections.reflections.size()) return true;
    for (int j = 0; j < static_cast<int>(order_.size()); ++j) {
        const auto [low, high] = PointsReached(j);
        const auto [builtLow, builtHigh] = reached_[static_cast<std::size_t>(j)];
        // Spans outside the pattern are ignored, and spans that only shrank never force a rebuild.
        if (low > high) continue;
        if (low < builtLow || high > builtHigh) return true;
    }
    return false;
}

void PatternRefinement::CheckUsage(int firstReflectionPoint) {
    ModelStore& st = store_;
    const Model& m = st.model;
    // k is the 1-based position in order_ of the first reflection reaching the first point with
    // Bragg terms, so r is the lowest reflection that contributes.
    const int k = RangeFirst(range_[static_cast<std::size_t>(firstReflectionPoint)]);
    const ReflectionRecord& r = st.reflections.reflections[static_cast<std::size_t>(order_[static_cast<std::size_t>(k - 1)])];
    // Asymmetry is checked only for Uni = 0. It stops the run when even that lowest reflection
    // lies at or above AsyLim.
    if (m.Uni == 0 && AsymmetryInUse(st) && m.AsyLim <= r.position)
        StopWithListing(st, " => Asymmetry parameters usage invalid !!", " Asymmetry parameters usage invalid !!");
    for (const PhaseRecord& p : st.phases)
        if (PreferredOrientationInvalid(p))
            StopWithListing(st, " => Preferred orientation usage invalid !!", " Preferred orientation usage invalid !!");
}

void PatternRefinement::ListReflections() const {
    ModelStore& st = store_;
    TextFile& out = Listing(st);
    for (int j = 0; j < static_cast<int>(order_.size()); ++j) {
        const ReflectionRecord& r = st.reflections.reflections[static_cast<std::size_t>(order_[static_cast<std::size_t>(j)])];
        const PhaseRecord& p = st.phases[static_cast<std::size_t>(r.phase - 1)];
        const bool vectors = p.Nvk != 0;
        // A page header every 60 reflections; its columns follow the phase of the reflection that
        // starts the page.
        if (j % 60 == 0) {
            out.WriteLine(vectors ? "1No.  Code    H   K   L  IVK   Phase  Hw       2THETA            "
                                  : "1No.  Code    H   K   L  Phase  Hw       2THETA            ");
            out.WriteLine("");
        }
        Record line;
        line.X(1).I(j + 1, 4).I(r.wavelength, 4).X(3).I(r.h, 4).I(r.k, 4).I(r.l, 4);
        if (vectors) line.I(std::abs(r.satellite), 4).I(r.phase, 8);
        else line.I(r.phase, 6);
        line.F(r.fwhm, 8, 3).F(r.position, 8, 3);
        out.WriteLine(line.str());
    }
}

void PatternRefinement::ListPoints() const {
    ModelStore& st = store_;
    const Model& m = st.model;
    const PatternData& d = st.pattern;
    static const char* const kNames[4] = {"  2theta  ", " T.O.F. us", "  Q-value ", "  S-value "};
    // Uni is clamped to 0..3 so any value picks one of the four names.
    const std::string name = kNames[std::clamp(m.Uni, 0, 3)];
    TextFile& out = Listing(st);
    out.WriteLine("");
    // With a constant step the step size is printed; otherwise only the range is.
    if (d.CONSTEP != 0)
        out.WriteLine(Record().A(" Pattern from ").F(d.THMIN, 12, 3).A(" to").F(d.THMAX, 12, 3).A(" in steps of ")
                          .F(d.STEP, 8, 3).X(1).A(name, 10).str());
    else
        out.WriteLine(Record().A("Pattern from ").F(d.THMIN, 12, 3).A(" to ").F(d.THMAX, 12, 3).A(" in").X(1)
                          .A(name, 10).str());
    out.WriteLine("");
    out.WriteLine("   " + name + "       Ytotal         Backg" + "         Ynet      Variance  K11  K21");
    for (int p = 1; p <= d.NPTS; ++p) {
        const auto u = static_cast<std::size_t>(p);
        out.WriteLine(Record().X(1).F(d.X[u], 12, 3).F(d.YOBS[u], 14, 2).F(d.BACKG[u], 14, 2)
                          .F(d.YOBS[u] - d.BACKG[u], 14, 2).F(d.VARY[u], 12, 3).I(first_[u], 5).I(last_[u], 5).str());
    }
}

void PatternRefinement::Accumulate(int cycle) { Pass(cycle, true); }

void PatternRefinement::Evaluate(int cycle) { Pass(cycle, false); }

void PatternRefinement::Pass(int cycle, bool equations) {
    ModelStore& st = store_;
    const Model& m = st.model;
    // The wavelength is copied before the reflections are updated, so positions use the refined
    // value.
    CopyRefinedWavelength(st);
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph)
        UpdatePhaseReflections(PhaseReflectionModelOf(st, ph));
    // Without Ias the ranges of the first cycle are kept as long as they
    // hold every peak: peaks grown wider than the starting widths (or moved)
    // would lose their tails and hold the refinement away from its minimum.
    if (m.Ias == 1 || cycle == 1 || PeaksOutgrewRanges()) {
        st.log.LogLine(" Ordering reflections contributing to each point...");
        BuildReflectionRanges();
    }
    N_ = 0;
    NB_ = 0;
    // N_ counts the non-excluded points, and NB_ those among them reached by at least one
    // reflection; Scaling divides by NB_ - P.
    for (int p = 1; p <= st.pattern.NPTS; ++p) {
        const PointRange& r = ranges_[static_cast<std::size_t>(p)];
        if (r.excluded) continue;
        ++N_;
        if (!r.Empty()) ++NB_;
    }
    st.log.LogLine(" Calculation of Yi for all points + Normal Matrix & Vector...");
    pass_.Run(order_, ranges_, equations);
    intensities_.Add(cycle);
}

void PatternRefinement::FillApportion() {
    const ModelStore& st = store_;
    for (std::size_t j = 0; j < order_.size(); ++j) {
        const auto li = static_cast<std::size_t>(order_[j]);
        const ReflectionRecord& r = st.reflections.reflections[li];
        const ReflectionCalc& calc = st.calculated.records[li];
        const PhaseRecord& p = st.phases[static_cast<std::size_t>(r.phase - 1)];
        const PeakExtent e = PeakExtentOf(st, r);
        ReflectionApportion& a = apportion_[j];
        a.phase = r.phase;
        a.centre = r.position;
        a.left = e.left;
        a.right = e.right;
        // The widths whose Wdt multiples bound the peak: for time of flight
        // they include the exponential tails.
        const float wdt = st.model.Wdt > 0.0f ? st.model.Wdt : 1.0f;
        a.widthLeft = e.left / wdt;
        a.widthRight = e.right / wdt;
        // Inactive reflections get zero multiplicity, so they receive no apportioned intensity.
        a.multiplicity = calc.active ? r.intensityFactor : 0.0f;
        a.correction = calc.kappa;
        // In profile matching the record's own F2, the value kept from the previous cycle, is used
        // in place of the calculated one.
        a.F2 = p.ProfileMatching() ? r.F2 : calc.F2;
        a.repeat = r.wavelength;
        a.h = r.h;
        a.k = r.k;
        a.l = r.l;
        a.vector = std::abs(r.satellite);
    }
}

std::span<ReflectionApportion> PatternRefinement::FinalApportion() {
    FillApportion();
    return apportion_;
}

// Profile matching with a fixed scale: the intensities apportioned in this
// cycle are the squared structure factors of the next.
void PatternRefinement::KeepExtractedIntensities() {
    ModelStore& st = store_;
    for (std::size_t j = 0; j < order_.size(); ++j) {
        ReflectionRecord& r = st.reflections.reflections[static_cast<std::size_t>(order_[j])];
        const PhaseRecord& p = st.phases[static_cast<std::size_t>(r.phase - 1)];
        // apportion_ must have been refilled this cycle (ResultInputs calls FillApportion) before
        // this runs; otherwise an earlier cycle's values would be copied.
        if (p.Jbt == 2 || p.Jbt == -2) r.F2 = apportion_[j].F2;
    }
}

float PatternRefinement::Scaling(int cycle, int P, bool last) {
    ModelStore& st = store_;
    // In the last cycle the sums carry the serial-correlation correction.
    ComputeAgreementSums(st, range_, cycle, last);
    // The run is stopped when NB_ <= P, which also keeps the division below away from zero or a
    // negative denominator.
    if (NB_ - P <= 0) {
        const std::string line =
            Record().A(" => Points with Bragg contributions (").I(NB_, 8).A(") do not exceed the refined parameters (")
                .I(P, 5).A(")").str();
        Listing(st).WriteLine(line);
        st.log.LogLine(line);
        st.log.FatalBox(" Too few points with Bragg contributions for the refined parameters");
    }
    // Example: residual 1960, NB_ 1000 and P 20 give chi2s = 2.
    const float chi2s = st.agreementSums.all.residual / static_cast<float>(NB_ - P);
    if (!intensities_.Active()) return chi2s;
    // Observations beside the pattern: the mean of the pattern's value and
    // the phases' chi2(Intens); 1 with unit weights.
    if (!last) intensities_.Evaluate(true);
    int count = 0;
    const float sum = intensities_.Chi2Sum(count);
    // Example: chi2s 2 with one phase of chi2(Intens) 3 gives (2 + 3) / 2 = 2.5; Iwg = 2 gives 1
    // whatever the values.
    return st.model.Iwg == 2 ? 1.0f : (chi2s + sum) / static_cast<float>(count + 1);
}

void PatternRefinement::ResultInputs(CycleResultInputs& in) {
    FillApportion();
    in.range = range_;
    in.bragg = std::span<const float>(store_.pattern.YCALC);
    in.reflections = apportion_;
    in.shape = &peaks_;
}

double PatternRefinement::Residual() const {
    // Observations beside the pattern carry weights of their own.
    if (intensities_.Active()) return std::nan("");
    return store_.agreementSums.all.residual;
}

void PatternRefinement::AfterResults() {
    KeepExtractedIntensities();
    if (intensities_.Active()) intensities_.WriteScreen();
}

void PatternRefinement::AtEnd() {
    // The final outputs read the last shifts' wavelength and the ranges.
    CopyRefinedWavelength(store_);
    // Points 1..NPTS of range_ go to the same indices of NCOUNT; entry 0 is not copied.
    std::copy(range_.begin() + 1, range_.end(), store_.pattern.NCOUNT.begin() + 1);
}

void PatternRefinement::Calculate() {
    // Only calculates, without shifting: the equations are sized for every refinable parameter,
    // and cycle 1 forces the windows to be built.
    store_.normal.P = std::clamp(store_.parameters.MAXS, 0, static_cast<int>(Limits::MSZ));
    Evaluate(1);
    ComputeAgreementSums(store_, range_);
    CompleteAgreementFactors(store_.agreementSums, store_.normal.P, store_.agreement);
}

bool Refine(ModelStore& store) {
    PatternRefinement refinement(store);
    return refinement.Refine(store.parameters.MAXS);
}

void PatternRefinement::WriteIntensityTables() const {
    // false keeps the observations' own plot file from being written; a pattern's plot file keeps
    // that name.
    if (intensities_.Active()) intensities_.WriteFinal(false);
}

}  // namespace pellamar
