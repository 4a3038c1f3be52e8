// The peaks at the points: a held reflection's profile value (and slopes)
// at an offset, the vector loops over a window, and the peak values a pass
// keeps for the final outputs.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include "pattern/profile_kernels.h"
#include "pattern/tof_profile.h"

namespace pellamar {

using namespace pass_detail;

// ---- Point pass ------------------------------------------------------------------------

ProfileValue<float> PatternPass::EvaluateProfile(ProfileCode code, float delta, const PeakShape<float>& shape) {
    return Profile(code, delta, shape);
}

ProfileValue<float> PatternPass::EvaluateProfile1982(ProfileCode code, float delta, const PeakShape<float>& shape,
                                                     float asy1, float tan2Theta) {
    return ProfileWithAsymmetry1982(code, delta, shape, asy1, tan2Theta);
}

PatternPass::PeakValue PatternPass::Peak(const HeldReflection& k, float delta, bool slopes) const {
    const Model& m = in_.model;
    const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
    PeakValue out;
    if (tof_) {
        if (s.widths == WidthFamily::kTimeOfFlight) {
            TimeOfFlightPeaks(k, &delta, 1, &out.v);
        } else if (slopes) {
            out.v = EvaluateProfile(s.code, delta, k.shape);
        } else {
            out.v.omega = ProfileOmega(s.code, delta, k.shape);
        }
        return out;
    }
    const float width = WidthAt(s.code, delta, k.shape);
    if (!InPeakWindow(delta, width, m.Wdt)) {
        out.inside = false;
        return out;
    }
    if (k.asymmetry && m.asymmetry1982) {
        out.v = EvaluateProfile1982(s.code, delta, k.shape, s.asy[0], k.tan2Theta);
    } else {
        if (slopes) out.v = EvaluateProfile(s.code, delta, k.shape);
        else out.v.omega = ProfileOmega(s.code, delta, k.shape);
        if (k.asymmetry) out.a = AsymmetryFactor1993(delta, width, s.asy, k.tanTheta, k.tan2Theta);
    }
    return out;
}

void PatternPass::TimeOfFlightPeaks(const HeldReflection& k, const float* delta, std::size_t n,
                                    ProfileValue<float>* out) {
    // The mixing of the reflection's widths was formed with it.
    const PeakShape<float>& p = k.shape;
    TimeOfFlightProfiles(delta, n, p.alpha, p.beta, p.sigma2, p.gamma, k.combined, out);
}

void PatternPass::AddPeakTerms(const HeldReflection& k, const float* x, std::size_t n, float scale, float* y,
                               float* kept, std::span<float> offsets, std::span<ProfileValue<float>> profiles) const {
    const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
    // As the last pass took them: with derivatives only the pseudo-Voigt
    // goes through the vector loop (the Gaussian and the Lorentzian through
    // the scalar profile with their slopes).
    const bool vector = derive_ ? s.vector == VectorProfile::kPseudoVoigt : s.vector != VectorProfile::kNone;
    if (!tof_ && !k.asymmetry && vector) {
        const float eta = s.vector == VectorProfile::kGaussian     ? 0.0f
                          : s.vector == VectorProfile::kLorentzian ? 1.0f
                                                                   : k.shape.eta;
        PseudoVoigtAddTo(x, n, k.T, k.shape.H, eta, in_.model.Wdt, scale, y, kept);
        return;
    }
    if (tof_ && s.widths == WidthFamily::kTimeOfFlight) {
        // In pieces of the scratch's length.
        for (std::size_t from = 0; from < n; from += offsets.size()) {
            const std::size_t m = std::min(offsets.size(), n - from);
            for (std::size_t p = 0; p < m; ++p) offsets[p] = x[from + p] - k.T;
            TimeOfFlightPeaks(k, offsets.data(), m, profiles.data());
            for (std::size_t p = 0; p < m; ++p) y[from + p] += scale * profiles[p].omega;
            if (kept != nullptr)
                for (std::size_t p = 0; p < m; ++p) kept[from + p] = profiles[p].omega;
        }
        return;
    }
    for (std::size_t p = 0; p < n; ++p) {
        const PeakValue peak = Peak(k, x[p] - k.T, false);
        const float value = peak.inside ? peak.a.A * peak.v.omega : 0.0f;
        if (peak.inside) y[p] += scale * value;
        if (kept != nullptr) kept[p] = value;
    }
}

float PatternPass::PeakAt(int j, int i) const {
    float value = 0.0f;
    PeaksAt(j, i, i, &value);
    return value;
}

void PatternPass::PeaksAt(int j, int first, int last, float* out) const {
    if (j < 0 || j >= static_cast<int>(held_.size())) {
        std::fill(out, out + (last - first + 1), 0.0f);
        return;
    }
    const KeptSpan kept = KeptOf(j);
    const HeldReflection& k = held_[static_cast<std::size_t>(j)];
    const bool evaluated = k.merged == j && k.active;
    // The points outside the kept values, or not evaluated by the pass (a
    // pass without derivatives keeps none), through the profile's vector
    // loop as the pass took them: 0 + 1 A Omega is A Omega to the bit.
    const auto evaluate = [&](int from, int to) {
        if (from > to) return;
        float* values = out + (from - first);
        const auto n = static_cast<std::size_t>(to - from + 1);
        std::fill_n(values, n, 0.0f);
        if (!evaluated) return;
        std::array<float, 64> offsets;
        std::array<ProfileValue<float>, 64> profiles;
        AddPeakTerms(k, &in_.pattern.X[static_cast<std::size_t>(from)], n, 1.0f, values, nullptr, offsets,
                     profiles);
    };
    // The kept values at once.
    const int low = std::max(first, kept.first), high = std::min(last, kept.last);
    if (low <= high &&
        !CopyValues(&peakValues_[kept.At(low)], static_cast<std::size_t>(high - low + 1), out + (low - first))) {
        evaluate(first, low - 1);
        evaluate(high + 1, last);
        return;
    }
    // Some not evaluated: every point, then the kept values over them.
    evaluate(first, last);
    for (int i = low; i <= high; ++i)
        if (const float value = peakValues_[kept.At(i)]; !std::isnan(value)) out[i - first] = value;
}

namespace {
// The mark of a kept value the pass has not written.
constexpr float kNotEvaluated = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// Each reflection's kept values span the points whose ranges reach it.
void PatternPass::PreparePeakValues(const std::vector<PointRange>& ranges, int points) {
    const std::size_t reflections = order_->size();
    peakFirst_.assign(reflections, std::numeric_limits<int>::max());
    peakLast_.assign(reflections, -1);
    // The points the pass skips: left out, reached by no reflection, or
    // with a range outside the list (the pass stops there).
    const auto skipped = [&](int i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        return r.excluded || r.Empty() || r.first < 0 || r.last >= static_cast<int>(reflections);
    };
    // The points in increasing order: a reflection's first point is the
    // first that reaches it, its last the last. While the ranges grow with
    // the points only the reflections entering or leaving the open range
    // (the last one taken) are touched; after a range that does not grow,
    // every reflection of every range.
    PointRange open;
    int openPoint = 0;
    bool growing = true;
    for (int i = 1; i <= points; ++i) {
        if (skipped(i)) continue;
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (growing && !open.Empty() && (r.first < open.first || r.last < open.last)) {
            for (int j = open.first; j <= open.last; ++j) peakLast_[static_cast<std::size_t>(j)] = openPoint;
            growing = false;
        }
        if (!growing) {
            for (int j = r.first; j <= r.last; ++j) {
                const auto u = static_cast<std::size_t>(j);
                peakFirst_[u] = std::min(peakFirst_[u], i);
                peakLast_[u] = std::max(peakLast_[u], i);
            }
            continue;
        }
        for (int j = open.Empty() ? r.first : std::max(r.first, open.last + 1); j <= r.last; ++j)
            peakFirst_[static_cast<std::size_t>(j)] = i;
        for (int j = open.first; j <= std::min(open.last, r.first - 1); ++j)
            peakLast_[static_cast<std::size_t>(j)] = openPoint;
        open = r;
        openPoint = i;
    }
    if (growing)
        for (int j = open.first; j <= open.last; ++j) peakLast_[static_cast<std::size_t>(j)] = openPoint;
    peakOffset_.resize(reflections);
    std::size_t total = 0;
    for (std::size_t j = 0; j < reflections; ++j) {
        peakOffset_[j] = total;
        if (peakLast_[j] >= peakFirst_[j]) total += static_cast<std::size_t>(peakLast_[j] - peakFirst_[j] + 1);
    }
    // Not a number marks the values the pass does not write. While the
    // ranges grow, every point of a reflection's span that the pass takes
    // reaches it, and the pass writes the value there (0 outside the
    // window): only the points it skips and the reflections it did not
    // evaluate are marked, and storage gained is first touched by the pass's
    // threads as they write it. Otherwise every value is marked, on the
    // threads.
    if (peakValues_.size() < total) peakValues_.resize(total);
    peakTotal_ = total;
    peaksKept_ = true;
    if (!growing) {
        FillOnThreads(peakValues_.data(), total, kNotEvaluated, in_.threads);
        return;
    }
    // skippedBefore_[i]: the points skipped among 1 ... i - 1.
    skippedBefore_.resize(static_cast<std::size_t>(points) + 2);
    skippedBefore_[1] = 0;
    for (int i = 1; i <= points; ++i) {
        const auto u = static_cast<std::size_t>(i);
        skippedBefore_[u + 1] = skippedBefore_[u] + (skipped(i) ? 1 : 0);
    }
    for (std::size_t j = 0; j < reflections; ++j) {
        const int first = peakFirst_[j], last = peakLast_[j];
        if (last < first) continue;
        float* values = peakValues_.data() + peakOffset_[j];
        const HeldReflection& k = held_[j];
        if (k.merged != static_cast<int>(j) || !k.active) {
            std::fill_n(values, last - first + 1, kNotEvaluated);
            continue;
        }
        const bool skips =
            skippedBefore_[static_cast<std::size_t>(last) + 1] != skippedBefore_[static_cast<std::size_t>(first)];
        if (!skips) continue;
        for (int i = first; i <= last; ++i)
            if (skipped(i)) values[i - first] = kNotEvaluated;
    }
}

// Every kept value marked not evaluated, the marking shared among the
// threads.
void PatternPass::MarkAllPeaksNotEvaluated() {
    FillOnThreads(peakValues_.data(), peakTotal_, kNotEvaluated, in_.threads);
}

}  // namespace pellamar
