// With derivatives, a block of points summed reflection by reflection: the
// factors Gamma_k d(A Omega)/dq of each class at each point, the rows of
// derivatives, and their products into the chunk's normal equations. Here
// the derivative of a width (or any class) reaches the normal matrix.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include "data/point_weight.h"
#include "pattern/profile_kernels.h"

namespace pellamar {

using namespace pass_detail;

namespace {

// The factors Gamma_k d(A Omega)/dq of one reflection at one point for the
// quantities its widths and shape move, by how the phase forms its widths:
// one routine per family, chosen once per phase.
using ClassFactors = std::array<float, kParameterClasses>;
struct PeakFactorInputs {
    const ProfileValue<float>& v;
    const Asymmetry1993<float>& a;
    const PeakShape<float>& shape;
    const CombinedWidth<float>& combined;
    float G;      // Gamma_k
    float delta;  // x - T
};
using PeakFactorRoutine = void (*)(const PeakFactorInputs&, ClassFactors&);

float& At(ClassFactors& g, ParameterClass c) { return g[static_cast<std::size_t>(c)]; }

// The mixing and shape values of the constant-wavelength kernels.
void ShapeFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    const float GA = in.G * in.a.A;
    At(g, C::kEta) = GA * in.v.dEta;
    At(g, C::kPearsonM) = GA * in.v.dM;
    At(g, C::kTripleA) = GA * in.v.dA;
    At(g, C::kTripleB) = GA * in.v.dB;
    At(g, C::kTripleDelta) = GA * in.v.dDelta;
    At(g, C::kAxialSL) = GA * in.v.dSL;
    At(g, C::kAxialDL) = GA * in.v.dDL;
}

void SingleWidthFactors(const PeakFactorInputs& in, ClassFactors& g) {
    At(g, ParameterClass::kWidth) = in.G * (in.a.A * in.v.dH + in.v.omega * in.a.dH);
    ShapeFactors(in, g);
}

void GaussLorentzFactors(const PeakFactorInputs& in, ClassFactors& g) {
    float dHG = 0.0f, dHL = 0.0f;
    CombinedWidthGradient(in.v, in.combined, dHG, dHL);
    const float A = in.a.A, O = in.v.omega;
    At(g, ParameterClass::kWidthG) = in.G * (A * dHG + O * in.a.dH * in.combined.dH_dHG);
    At(g, ParameterClass::kWidthL) = in.G * (A * dHL + O * in.a.dH * in.combined.dH_dHL);
    ShapeFactors(in, g);
}

void SplitFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    const bool left = in.delta <= 0.0f;
    const float A = in.a.A, O = in.v.omega;
    At(g, C::kWidth) = in.G * (A * in.v.dH + (left ? O * in.a.dH : 0.0f));
    At(g, C::kWidthRight) = in.G * (A * in.v.dHR + (left ? 0.0f : O * in.a.dH));
    At(g, C::kWidthBoth) = At(g, C::kWidth) / (2.0f * in.shape.H) + At(g, C::kWidthRight) / (2.0f * in.shape.HR);
    At(g, C::kEtaRight) = in.G * A * in.v.dEtaR;
    ShapeFactors(in, g);
}

void TimeOfFlightFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    At(g, C::kSigma2) = in.G * in.v.dSigma2;
    At(g, C::kGamma) = in.G * in.v.dGamma;
    At(g, C::kAlpha) = in.G * in.v.dAlpha;
    At(g, C::kBeta) = in.G * in.v.dBeta;
}

// By width family, in the order of its kinds.
constexpr std::array<PeakFactorRoutine, 4> kPeakFactors = {SingleWidthFactors, GaussLorentzFactors, SplitFactors,
                                                           TimeOfFlightFactors};
static_assert(static_cast<int>(WidthFamily::kSingle) == 0 && static_cast<int>(WidthFamily::kGaussLorentz) == 1 &&
              static_cast<int>(WidthFamily::kSplit) == 2 && static_cast<int>(WidthFamily::kTimeOfFlight) == 3);

}  // namespace

namespace {
// Where a pseudo-Voigt's shares take the factors of class `cls` (the
// position's with the term of a factor that reads the position: PSD,
// correction table); nullptr for the classes whose factors are 0 here (the
// other shapes' and the asymmetry's).
float** ShareColumn(PseudoVoigtShareOutputs& shares, ParameterClass cls) {
    using C = ParameterClass;
    switch (cls) {
    case C::kIntensity: return &shares.intensity;
    case C::kPosition: return &shares.position;
    case C::kWidth: return &shares.width;
    case C::kEta: return &shares.eta;
    default: return nullptr;
    }
}
}  // namespace

// The factors of class `cls` (Gamma_k d(A Omega)/dq) of a pseudo-Voigt peak
// without asymmetry, from its values and slopes at the worker's first n
// points inside its window, into out: the single-width family's factors
// with A = 1.
void PatternPass::PseudoVoigtFactors(ParameterClass cls, float G, float dlnLP, const PointWorker& w, std::size_t n,
                                     float* out) {
    PseudoVoigtShareOutputs shares;
    float** column = ShareColumn(shares, cls);
    if (column == nullptr) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    *column = out;
    shares.G = G;
    shares.dlnLP = dlnLP;
    SlopeShares(w.peakOmega.data(), w.peakDT.data(), w.peakDH.data(), w.peakDEta.data(), n, shares);
}

void PatternPass::PeakFactors(const HeldReflection& k, const PhaseSetup& s, const PeakValue& peak, float delta,
                              ClassFactors& g) const {
    using C = ParameterClass;
    const Model& m = in_.model;
    const ProfileValue<float>& v = peak.v;
    const Asymmetry1993<float>& a = peak.a;
    // Only the classes the products read must be 0 where nothing sets them.
    for (const PhaseSetup::Factor& f : s.factors) g[static_cast<std::size_t>(f.cls)] = 0.0f;
    const float G = k.gamma, A = a.A, O = v.omega, AO = A * O;
    At(g, C::kIntensity) = G * AO;
    At(g, C::kPosition) = G * (A * v.dT + O * a.dT);
    kPeakFactors[static_cast<std::size_t>(s.factorFamily)]({v, a, k.shape, k.combined, G, delta}, g);
    if (k.asymmetry && m.asymmetry1982) {
        At(g, C::kAsy1) = G * v.dAsy1;
    } else if (k.asymmetry) {
        At(g, C::kAsy1) = G * O * a.dAsy[0];
        At(g, C::kAsy2) = G * O * a.dAsy[1];
        At(g, C::kAsy3) = G * O * a.dAsy[2];
        At(g, C::kAsy4) = G * O * a.dAsy[3];
    }
    // A factor that reads the position (PSD, correction table) moves with it.
    At(g, C::kPosition) += G * AO * k.dlnLP;
    if (!s.chains.empty()) {
        // The chains' share of the asymmetry through tan(theta), tan(2theta).
        if (k.asymmetry && m.asymmetry1982) {
            // Howard's shift reads Asy1/tan(2theta).
            At(g, C::kLnTan2) = -G * s.asy[0] * v.dAsy1;
        } else if (k.asymmetry) {
            // A = 1 - (Asy1 Fa + Asy2 Fb)/tan(theta) - (Asy3 Fa + Asy4 Fb)/tan(2theta).
            At(g, C::kLnTan) = -G * O * (s.asy[0] * a.dAsy[0] + s.asy[1] * a.dAsy[1]);
            At(g, C::kLnTan2) = -G * O * (s.asy[2] * a.dAsy[2] + s.asy[3] * a.dAsy[3]);
        }
    }
}

float PatternPass::PointSum(int i, const PointRange& range, int onlyPhase) {
    const float x = in_.pattern.X[static_cast<std::size_t>(i)];
    float y = 0.0f;
    if (!range.Empty() && (range.first < 0 || range.last >= static_cast<int>(order_->size())))
        StopStaleReflection(i, range.first < 0 ? range.first : range.last);
    for (int j = range.first; j <= range.last; ++j) {
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(i, j);
        if (!k.active || (onlyPhase >= 0 && k.phase != onlyPhase)) continue;
        const PeakValue peak = Peak(k, x - k.T, false);
        const std::size_t kept = onlyPhase < 0 ? KeptPeak(j, i) : kNotKept;
        const float AO = peak.inside ? peak.a.A * peak.v.omega : 0.0f;
        if (kept != kNotKept) peakValues_[kept] = AO;
        if (peak.inside) y += k.SIG * AO;
    }
    return y;
}

void PatternPass::JoinBlock(PointWorker& w, int i, const PointRange& range) {
    DerivativeProducts* products = !productRuns_.empty() || !chainTerms_.empty() ? &w.products : nullptr;
    if (w.blockPoints == PointWorker::kBlock) SumBlock(w);
    float* row = w.accumulator.Row(w.blockPoints);
    if (products != nullptr && !range.Empty() && !products->Join(row, range.first, range.last)) {
        SumBlock(w);
        row = w.accumulator.Row(0);
        products->Join(row, range.first, range.last);
    }
    const auto b = static_cast<std::size_t>(w.blockPoints++);
    w.block[b] = {i, &range, row, products != nullptr && !range.Empty() ? products->JoinedRow() : -1};
    w.blockX[b] = in_.pattern.X[static_cast<std::size_t>(i)];
    w.blockY[b] = 0.0f;
    // The products are added before the accumulator reads the rows.
    if (w.blockPoints == w.accumulator.Free()) SumBlock(w);
}

PatternPass::BlockSurvey PatternPass::SurveyBlock(PointWorker& w, int count) const {
    const int total = static_cast<int>(order_->size());
    int reached = 0, lowest = total, highest = -1;
    bool growing = true, increasing = true;
    for (int b = 0; b < count; ++b) {
        const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
        const PointRange& r = *p.range;
        if (r.Empty()) continue;
        if (r.first < 0 || r.last >= total) StopStaleReflection(p.i, r.first < 0 ? r.first : r.last);
        if (reached > 0) {
            const PointWorker::BlockPoint& before = w.block[static_cast<std::size_t>(w.reached[reached - 1])];
            growing = growing && r.first >= before.range->first && r.last >= before.range->last;
            increasing = increasing && w.blockX[static_cast<std::size_t>(b)] >=
                                           w.blockX[static_cast<std::size_t>(w.reached[reached - 1])];
        }
        w.reached[static_cast<std::size_t>(reached++)] = b;
        lowest = std::min(lowest, r.first);
        highest = std::max(highest, r.last);
    }
    // Every point reached, with ranges that grow and numbers one after
    // another: the points of a window are then an interval of the block,
    // whose values are kept one after another.
    const bool consecutive =
        growing && reached == count && w.block[static_cast<std::size_t>(count - 1)].i - w.block[0].i == count - 1;
    return {reached, lowest, highest, growing, increasing, consecutive};
}

void PatternPass::SumBlock(PointWorker& w) {
    const int count = w.blockPoints;
    if (count == 0) return;
    w.blockPoints = 0;
    DerivativeProducts* products = !productRuns_.empty() || !chainTerms_.empty() ? &w.products : nullptr;
    const BlockSurvey survey = SurveyBlock(w, count);
    const int reached = survey.reached, lowest = survey.lowest, highest = survey.highest;
    const bool growing = survey.growing, increasing = survey.increasing, consecutive = survey.consecutive;
    const float wdt = in_.model.Wdt;
    ClassFactors g{};
    // The terms of reflections lowest ... highest, zero as the last block
    // left them.
    const std::size_t termRows = highest >= lowest ? static_cast<std::size_t>(highest - lowest + 1) : 0;
    if (w.terms.size() < termRows * PointWorker::kBlock) w.terms.resize(termRows * PointWorker::kBlock, 0.0f);
    w.termRows = termRows;
    const auto Term = [&w, lowest](int b, int j) -> float& {
        return w.terms[static_cast<std::size_t>(j - lowest) * PointWorker::kBlock + static_cast<std::size_t>(b)];
    };
    // Reflection j's peak at block point b: its share of the point's sum,
    // its kept value, its factors for the products.
    auto add = [&](int b, int j, const HeldReflection& k, const PhaseSetup& s, const PeakValue& peak, float delta,
                   std::size_t kept) {
        const float AO = peak.a.A * peak.v.omega;
        if (kept != kNotKept) peakValues_[kept] = AO;
        Term(b, j) = k.SIG * AO;
        if (products == nullptr) return;
        PeakFactors(k, s, peak, delta, g);
        const int productRow = w.block[static_cast<std::size_t>(b)].productRow;
        for (const PhaseSetup::Factor& f : s.factors)
            products->Set(f.pair, productRow, j, g[static_cast<std::size_t>(f.cls)]);
    };
    int low = 0, high = -1;  // with growing ranges, the reached points reflection j reaches
    for (int j = lowest; j <= highest; ++j) {
        // The block points reflection j reaches.
        const int* reaching = w.reached.data();
        int m = 0;
        if (growing) {
            while (w.block[static_cast<std::size_t>(w.reached[low])].range->last < j) ++low;
            while (high + 1 < reached && w.block[static_cast<std::size_t>(w.reached[high + 1])].range->first <= j) ++high;
            reaching += low;
            m = high - low + 1;
        } else {
            for (int c = 0; c < reached; ++c) {
                const PointRange& r = *w.block[static_cast<std::size_t>(w.reached[c])].range;
                if (j >= r.first && j <= r.last) w.candidates[static_cast<std::size_t>(m++)] = w.reached[c];
            }
            reaching = w.candidates.data();
        }
        if (m <= 0) continue;
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(w.block[static_cast<std::size_t>(reaching[0])].i, j);
        if (!k.active) continue;
        const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
        const KeptSpan kept = KeptOf(j);
        if (tof_ && s.widths == WidthFamily::kTimeOfFlight) {
            // The peak has no window: its profile at every point it reaches, at once.
            for (int c = 0; c < m; ++c)
                w.offsets[static_cast<std::size_t>(c)] = w.blockX[static_cast<std::size_t>(reaching[c])] - k.T;
            TimeOfFlightPeaks(k, w.offsets.data(), static_cast<std::size_t>(m), w.profiles.data());
            PeakValue peak;
            for (int c = 0; c < m; ++c) {
                const int b = reaching[c];
                peak.v = w.profiles[static_cast<std::size_t>(c)];
                add(b, j, k, s, peak, w.offsets[static_cast<std::size_t>(c)],
                    kept.At(w.block[static_cast<std::size_t>(b)].i));
            }
            continue;
        }
        const bool vector = !tof_ && !k.asymmetry && s.vector == VectorProfile::kPseudoVoigt;
        int n = 0;              // the points inside the reflection's window
        bool interval = false;  // they are block points inside[0], inside[0] + 1, ...
        if (vector && increasing) {
            // (delta/H)^2 rounds monotonically in |delta|: the points inside
            // form an interval, found from its two ends.
            const auto outside = [&](int c) {
                const auto b = static_cast<std::size_t>(reaching[c]);
                if (InPeakWindow(w.blockX[b] - k.T, k.shape.H, wdt)) return false;
                if (const std::size_t at = kept.At(w.block[b].i); at != kNotKept) peakValues_[at] = 0.0f;
                return true;
            };
            int c0 = 0, c1 = m - 1;
            while (c0 <= c1 && outside(c0)) ++c0;
            while (c1 > c0 && outside(c1)) --c1;
            if (consecutive && c0 <= c1) {
                interval = true;
                n = c1 - c0 + 1;
                const int b0 = reaching[c0];
                // The ends; the points between only where they are read one by one.
                w.inside[0] = b0;
                w.inside[static_cast<std::size_t>(n - 1)] = b0 + n - 1;
                if (s.factorFamily != WidthFamily::kSingle)
                    for (int c = 1; c < n - 1; ++c) w.inside[static_cast<std::size_t>(c)] = b0 + c;
            } else {
                for (int c = c0; c <= c1; ++c) {
                    w.inside[static_cast<std::size_t>(n)] = reaching[c];
                    w.delta[static_cast<std::size_t>(n++)] = w.blockX[static_cast<std::size_t>(reaching[c])] - k.T;
                }
            }
        } else {
            for (int c = 0; c < m; ++c) {
                const int b = reaching[c];
                const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
                const float delta = w.blockX[static_cast<std::size_t>(b)] - k.T;
                if (vector) {
                    if (InPeakWindow(delta, k.shape.H, wdt)) {
                        w.inside[static_cast<std::size_t>(n)] = b;
                        w.delta[static_cast<std::size_t>(n++)] = delta;
                    } else if (const std::size_t at = kept.At(p.i); at != kNotKept) {
                        peakValues_[at] = 0.0f;
                    }
                    continue;
                }
                const PeakValue peak = Peak(k, delta, true);
                if (!peak.inside) {
                    if (const std::size_t at = kept.At(p.i); at != kNotKept) peakValues_[at] = 0.0f;
                    continue;
                }
                add(b, j, k, s, peak, delta, kept.At(p.i));
            }
        }
        if (n == 0) continue;
        const auto un = static_cast<std::size_t>(n);
        if (s.factorFamily == WidthFamily::kSingle && interval) {
            // The window's points, their kept values and their rows of
            // factors each lying together: the peak's shares of all at once.
            const auto b0 = static_cast<std::size_t>(w.inside[0]);
            const std::size_t at0 = kept.At(w.block[b0].i);
            const bool keptTogether = at0 != kNotKept && kept.At(w.block[b0 + un - 1].i) != kNotKept;
            const int row = w.block[b0].productRow;
            const bool together = w.block[b0 + un - 1].productRow - row == n - 1;
            if ((keptTogether || !peaksKept_) && (products == nullptr || together)) {
                PseudoVoigtShareOutputs shares;
                shares.terms = &Term(b0, j);
                shares.scale = k.SIG;
                if (keptTogether) shares.kept = peakValues_.data() + at0;
                shares.G = k.gamma;
                shares.dlnLP = k.dlnLP;
                if (products != nullptr) {
                    for (const PhaseSetup::Factor& f : s.factors) {
                        float* column = products->Factors(f.pair, j) + row;
                        if (float** to = ShareColumn(shares, f.cls)) *to = column;
                        else std::fill_n(column, un, 0.0f);
                    }
                }
                PseudoVoigtShares(w.blockX.data() + b0, un, k.T, k.shape.H, k.shape.eta, shares);
                continue;
            }
        }
        // The offsets of an interval, formed only now that they are read.
        if (interval) Offsets(w.blockX.data() + w.inside[0], un, k.T, w.delta.data());
        PseudoVoigtWithSlopes(w.delta.data(), un, k.shape.H, k.shape.eta,
                              {w.peakOmega.data(), w.peakDT.data(), w.peakDH.data(), w.peakDEta.data()});
        if (s.factorFamily == WidthFamily::kSingle) {
            // Without asymmetry (A = 1) the factors read the pseudo-Voigt's
            // values and slopes alone: each class's over the points at once.
            // Block point of the c-th point inside the window.
            const auto insidePoint = [&w, interval](std::size_t c) {
                return static_cast<std::size_t>(interval ? w.inside[0] + static_cast<int>(c) : w.inside[c]);
            };
            if (interval) {
                const auto b0 = static_cast<std::size_t>(w.inside[0]);
                ScaledValues(w.peakOmega.data(), un, k.SIG, &Term(b0, j));
                const std::size_t at0 = kept.At(w.block[b0].i);
                if (at0 != kNotKept && kept.At(w.block[b0 + un - 1].i) != kNotKept) {
                    std::copy_n(w.peakOmega.data(), un, peakValues_.begin() + static_cast<std::ptrdiff_t>(at0));
                } else if (peaksKept_) {
                    for (std::size_t c = 0; c < un; ++c)
                        if (const std::size_t at = kept.At(w.block[b0 + c].i); at != kNotKept)
                            peakValues_[at] = w.peakOmega[c];
                }
            } else {
                for (std::size_t c = 0; c < un; ++c) {
                    const auto b = static_cast<std::size_t>(w.inside[c]);
                    if (const std::size_t at = kept.At(w.block[b].i); at != kNotKept) peakValues_[at] = w.peakOmega[c];
                    Term(b, j) = k.SIG * w.peakOmega[c];
                }
            }
            if (products == nullptr) continue;
            // Points that follow one another in the block are rows that do:
            // their factors are written in place.
            const int row = w.block[static_cast<std::size_t>(w.inside[0])].productRow;
            const bool together = w.block[static_cast<std::size_t>(w.inside[un - 1])].productRow - row == n - 1;
            for (const PhaseSetup::Factor& f : s.factors) {
                float* column = products->Factors(f.pair, j);
                if (together) {
                    PseudoVoigtFactors(f.cls, k.gamma, k.dlnLP, w, un, column + row);
                    continue;
                }
                PseudoVoigtFactors(f.cls, k.gamma, k.dlnLP, w, un, w.factor.data());
                for (std::size_t c = 0; c < un; ++c) column[w.block[insidePoint(c)].productRow] = w.factor[c];
            }
            continue;
        }
        // Only the values the pseudo-Voigt gives change; the others (and the
        // asymmetry factor 1) stay as constructed.
        PeakValue peak;
        for (std::size_t c = 0; c < un; ++c) {
            peak.v.omega = w.peakOmega[c];
            peak.v.dT = w.peakDT[c];
            peak.v.dH = w.peakDH[c];
            peak.v.dEta = w.peakDEta[c];
            const int b = w.inside[c];
            add(b, j, k, s, peak, w.delta[c], kept.At(w.block[static_cast<std::size_t>(b)].i));
        }
    }
    CompleteBlock(w, count, products);
}

void PatternPass::CompleteBlock(PointWorker& w, int count, DerivativeProducts* products) {
    // Each point's sum: its terms in the reflections' order.
    AddRowsAndClear(w.terms.data(), w.termRows, PointWorker::kBlock, static_cast<std::size_t>(count),
                    w.blockY.data());
    w.termRows = 0;
    // The rows completed (background, products) before the accumulator
    // reads them, then committed in point order.
    PatternData& d = in_.pattern;
    std::array<float, PointWorker::kBlock> weight{}, residual{};
    for (int b = 0; b < count; ++b) {
        const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
        const float y = w.blockY[static_cast<std::size_t>(b)];
        const float B = StorePoint(p.i, y);
        BackgroundDerivatives(w, p.i, p.row);
        const auto u = static_cast<std::size_t>(p.i);
        weight[static_cast<std::size_t>(b)] = PointWeight(d.VARY[u]);
        residual[static_cast<std::size_t>(b)] = d.YOBS[u] - B - y;
    }
    if (products != nullptr) {
        products->Form(heldR_.data(), heldK_.data());
        if (w.bandedChunk) AddBandedBlock(w, count, weight.data(), residual.data());
        products->Clear();
    }
    for (int b = 0; b < count; ++b)
        w.accumulator.Commit(w.block[static_cast<std::size_t>(b)].row, weight[static_cast<std::size_t>(b)],
                             residual[static_cast<std::size_t>(b)]);
}

}  // namespace pellamar
