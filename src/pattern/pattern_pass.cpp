#include "pattern/pattern_pass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "crystal/cell.h"
#include "data/point_weight.h"
#include "model/limits.h"
#include "text/edit_descriptors.h"
#include "pattern/correction_model_inputs.h"

namespace pellamar {

namespace {

constexpr float kDegrees = static_cast<float>(180.0 / std::numbers::pi);
constexpr float kRadians = static_cast<float>(std::numbers::pi / 180.0);

bool InSlots(int slot, int from, int to) { return slot >= from && slot <= to; }

static_assert(kRingSlots == Limits::NOV, "the ring holds the reflections that may reach one point");

// Ranges that name a reflection outside the merged list, or one the ring no
// longer holds (the ranges went backwards by more than the ring, or skipped
// the reflection pass): a stop instead of a read outside the ring or the list.
[[noreturn]] void StopOutOfOrder(const std::string& line) {
    ThrowComputingStop(" Reflection ranges out of order", {line}, {line});
}

[[noreturn]] void StopStaleReflection(int point, int merged) {
    StopOutOfOrder(text::Record()
                       .A(" => Point ")
                       .I(point, 5)
                       .A(" reaches reflection ")
                       .I(merged + 1, 5)
                       .A(", which the reflection pass does not hold")
                       .str());
}

}  // namespace

void CheckPatternAbscissa(const Model& model) {
    if (model.Uni == 2 || model.Uni == 3)
        ThrowComputingStop(" Q or S abscissas (Uni = 2, 3) cannot be refined: use 2theta or time of flight ");
}

void MergedReflectionOrder(const ReflectionList& list, std::vector<int>& order) {
    order.resize(static_cast<std::size_t>(list.Total()));
    for (int i = 0; i < list.Total(); ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&list](int a, int b) {
        return list.reflections[static_cast<std::size_t>(a)].position <
               list.reflections[static_cast<std::size_t>(b)].position;
    });
}

void BuildPointRanges(const ModelStore& store, const std::vector<int>& order, float reach,
                      std::vector<PointRange>& ranges) {
    const PatternData& d = store.pattern;
    ranges.assign(static_cast<std::size_t>(d.NPTS + 1), PointRange{});
    for (int i = 1; i <= d.NPTS; ++i) {
        PointRange& r = ranges[static_cast<std::size_t>(i)];
        const float x = d.X[static_cast<std::size_t>(i)];
        for (int e = 0; e < store.model.Nex; ++e)
            if (x >= store.model.excludedFrom[static_cast<std::size_t>(e)] &&
                x <= store.model.excludedTo[static_cast<std::size_t>(e)])
                r.excluded = true;
        if (r.excluded) continue;
        for (int j = 0; j < static_cast<int>(order.size()); ++j) {
            const ReflectionRecord& k = store.reflections.reflections[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
            const float w = reach * std::max(k.fwhm, k.HR);
            if (std::abs(x - k.position) > w) continue;
            if (r.Empty()) r.first = j;
            r.last = j;
        }
    }
}

// ---- Per-phase set-up, once per cycle ---------------------------------------------

enum class PatternPass::Source : unsigned char {
    kScale,      // I
    kWidthH,     // dH/dslot of the profile FWHM
    kWidthHG,    // dH_G/dslot
    kWidthHL,    // dH_L/dslot
    kWidthHR,    // dH_R/dslot
    kWidthHG2,   // d(H_G^2)/dslot
    kShift,      // dT/dP ds/dslot
    kOne,
    kPk,         // P_k
    kInvP100,    // 100/P_k
    kInvP2,      // 10000/P_k^2
    kTan,        // tan(theta)
    kTanDeg,     // (180/pi) tan(theta)
    kCell,       // dT/dQ times the metric product `slot` (0 ... 5) of h + k_v
    kVector,     // dT/dQ times dQ/dk of component slot % 3 of vector slot / 3, its satellites
    kZero,
    kSycos,
    kSysin,
    kLambda,
    kD,          // time of flight: d, d^2, 1/d, 1/d^4
    kD2,
    kInvD,
    kInvD4,
    kSigmaSlot,  // dsigma^2/dslot
    kGammaSlot,  // dgamma/dslot
};

struct PatternPass::PhaseSetup {
    ProfileCode code = ProfileCode::kGaussian;
    BroadeningModels models;
    BroadeningPhase<float> values;
    WidthInstrument<float> instrument;
    CorrectionPhase<float> correction;
    CorrectionRefinement correctionRefined;
    float scale = 1.0f;
    float CenNLAT = 1.0f;
    // An asymmetry parameter is not 0 or is refined: with all of them 0 and
    // fixed the asymmetry factor is exactly 1 and is not evaluated.
    bool asymmetryInUse = false;
    std::vector<Entry> entries;
    std::vector<ParameterClass> cls;  // by parameter index
    // Maximal runs of consecutive parameters of one class that a reflection
    // of the phase moves: the point pass multiplies each run by one factor,
    // a loop the compiler vectorises.
    struct Run {
        int first, end;
        ParameterClass cls;
    };
    std::vector<Run> runs;
};

struct PatternPass::RingSlot {
    int merged = -1;   // the merged index held
    int phase = 0;
    bool active = false;
    bool asymmetry = false;
    float T = 0;            // position with the zero point and sample terms
    float tanTheta = 0, tan2Theta = 0;
    float SIG = 0;          // S_p Gamma_k I_k
    float gamma = 0;        // Gamma_k
    PeakShape<float> shape;
    CombinedWidth<float> combined;
};

PatternPass::PatternPass(ModelStore& store)
    : store_(store),
      accumulator_(store.normal),
      phases_(Limits::NPHT),
      ring_(kRingSlots),
      ringR_(static_cast<std::size_t>(kRingSlots) * Limits::MSZ, 0.0f),
      pointRow_(Limits::MSZ, 0.0f),
      background_(Limits::NGL, 0.0f) {
    for (PhaseSetup& s : phases_) {
        s.entries.reserve(4 * Limits::MPAR);
        s.cls.assign(Limits::MSZ, ParameterClass::kNone);
        s.runs.reserve(Limits::MSZ);
    }
    backgroundSlots_.reserve(Limits::NGL);
    store_.calculated.records.reserve(Limits::IRS);
}

PatternPass::~PatternPass() = default;

ParameterClass PatternPass::ClassOf(int phase, int n) const {
    if (n < 1 || n > P_) return ParameterClass::kNone;
    return phases_[static_cast<std::size_t>(phase)].cls[static_cast<std::size_t>(n - 1)];
}

void PatternPass::AddEntry(PhaseSetup& s, int number, float multiplier, Source source, int slot, ParameterClass cls) {
    if (number < 1 || number > P_) return;
    s.cls[static_cast<std::size_t>(number - 1)] = cls;
    if (cls == ParameterClass::kBackground) return;
    s.entries.push_back(Entry{number - 1, multiplier, source, slot});
}

void PatternPass::PreparePhase(int phase) {
    PhaseSetup& s = phases_[static_cast<std::size_t>(phase)];
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(phase)];
    const Model& m = store_.model;
    s.code = p.Npr;
    s.models.strainModel = p.strainModel;
    s.models.sizeModel = p.sizeModel;
    s.models.Str = p.Str;
    s.models.ModS = p.ModS;
    s.models.laue = p.symmetry.Laue;
    s.models.axialVector = p.axialVector;
    s.models.plateletVector = p.plateletVector;
    s.models.shiftAxis = p.shiftAxis;
    for (int k = 1; k < kWidthSlots; ++k) s.values.slot[static_cast<std::size_t>(k)] = p.slots.Value(k);
    for (int i = 0; i < 6; ++i) s.values.cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    s.values.metric = p.reciprocalMetric;
    s.instrument.secondWavelengthWidths = m.secondWavelengthWidths;
    s.instrument.Sycos = m.GlobalValue(global_slot::kSycos);
    s.instrument.Sysin = m.GlobalValue(global_slot::kSysin);
    s.instrument.Dtt1 = m.GlobalValue(global_slot::kDtt1);
    s.CenNLAT = p.symmetry.IntensityFactor(p.Magnetic());
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    s.correction = CorrectionPhaseFromRecord(p, m.Nor, static_cast<float>(CellVolume(cell)), s.CenNLAT);
    s.scale = p.slots.Value(phase_slot::kScale);
    s.asymmetryInUse = false;
    for (const int slot : {phase_slot::kAsy1, phase_slot::kAsy2, phase_slot::kAsy3, phase_slot::kAsy4})
        if (p.slots.Value(slot) != 0.0f || p.slots.Code(slot) != 0.0f) s.asymmetryInUse = true;

    s.entries.clear();
    std::fill(s.cls.begin(), s.cls.end(), ParameterClass::kNone);
    if (!derive_) return;
    s.correctionRefined = CorrectionRefinementFrom(p, m, store_.parameters);
    for (int v = 0; v < kCorrectionParameters; ++v) {
        const int n = s.correctionRefined.number[static_cast<std::size_t>(v)];
        if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
    }
    for (int a = 0; a < p.Nat; ++a) {
        const AtomRecord& atom = store_.atoms[static_cast<std::size_t>(p.firstAtom + a)];
        for (int k = 1; k <= Limits::NAT_P; ++k) {
            const int n = atom.slots.Number(k);
            if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
        }
    }
    using C = ParameterClass;
    using S = Source;
    auto slot = [&](int k, Source src, C cls, int arg = -1) {
        AddEntry(s, p.slots.Number(k), p.slots.Code(k), src, arg < 0 ? k : arg, cls);
    };
    slot(phase_slot::kScale, S::kScale, C::kIntensity);
    // The cell slots hold a, b, c, alpha, beta, gamma; positions follow the
    // reciprocal metric, so each cell value feeds every coefficient it moves.
    const auto dMetric = ReciprocalMetricDerivatives(cell);
    for (int t = 0; t < 6; ++t)
        for (int c = 0; c < 6; ++c) {
            const double dc = dMetric[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
            if (dc == 0.0) continue;
            AddEntry(s, p.slots.Number(phase_slot::kCell + t),
                     p.slots.Code(phase_slot::kCell + t) * static_cast<float>(dc), S::kCell, c, C::kPosition);
        }
    for (std::size_t v = 0; v < p.propagation.size(); ++v)
        for (int j = 0; j < 3; ++j)
            AddEntry(s, p.propagation[v].number[static_cast<std::size_t>(j)], p.propagation[v].code[static_cast<std::size_t>(j)],
                     S::kVector, static_cast<int>(v) * 3 + j, C::kPosition);
    slot(phase_slot::kShift1, S::kShift, C::kPosition);
    if (tof_) {
        // Variance, Lorentzian width, rise and decay.
        for (int k : {phase_slot::kSig2, phase_slot::kSig1, phase_slot::kSig0, phase_slot::kZ1})
            slot(k, S::kSigmaSlot, C::kSigma2);
        for (int k = phase_slot::kStrain; k < phase_slot::kStrain + phase_slot::kStrainCount; ++k)
            slot(k, S::kSigmaSlot, C::kSigma2);
        for (int k : {phase_slot::kGam2, phase_slot::kGam1, phase_slot::kGam0, phase_slot::kLStr})
            slot(k, S::kGammaSlot, C::kGamma);
        for (int k = phase_slot::kSize; k < phase_slot::kSize + phase_slot::kSizeCount; ++k)
            slot(k, S::kGammaSlot, C::kGamma);
        for (int k = phase_slot::kHarmonics; k < phase_slot::kHarmonics + phase_slot::kHarmonicCount; ++k)
            slot(k, S::kGammaSlot, C::kGamma);
        slot(phase_slot::kAlph0, S::kOne, C::kAlpha);
        slot(phase_slot::kAlph1, S::kInvD, C::kAlpha);
        slot(phase_slot::kBeta0, S::kOne, C::kBeta);
        slot(phase_slot::kBeta1, S::kInvD4, C::kBeta);
        return;
    }
    // Gaussian-width slots: U V W, strain, GauSiz, the lambda2 set.
    auto gaussian = [](int k) {
        return InSlots(k, phase_slot::kU, phase_slot::kW) || InSlots(k, phase_slot::kStrain, phase_slot::kGauSiz) ||
               InSlots(k, phase_slot::kU2, phase_slot::kW2);
    };
    auto lorentzian = [](int k) {
        return k == phase_slot::kX || k == phase_slot::kY ||
               InSlots(k, phase_slot::kSize, phase_slot::kSize + phase_slot::kSizeCount - 1) ||
               InSlots(k, phase_slot::kHarmonics, phase_slot::kLastWidth);
    };
    for (int k = 1; k < kWidthSlots; ++k) {
        const bool g = gaussian(k), l = lorentzian(k);
        switch (s.code) {
            case ProfileCode::kCombinedPseudoVoigt:
                if (g) slot(k, S::kWidthHG, C::kWidthG);
                if (l) slot(k, S::kWidthHL, C::kWidthL);
                break;
            case ProfileCode::kSplitPseudoVoigt:
                if (InSlots(k, phase_slot::kU, phase_slot::kW) || InSlots(k, phase_slot::kU2, phase_slot::kW2) ||
                    k == phase_slot::kSHP1)
                    slot(k, S::kWidthHG, C::kWidth);
                if (InSlots(k, phase_slot::kUr, phase_slot::kWr) || k == phase_slot::kSHP2) slot(k, S::kWidthHR, C::kWidthRight);
                if (InSlots(k, phase_slot::kStrain, phase_slot::kGauSiz)) slot(k, S::kWidthHG2, C::kWidthBoth);
                break;
            default:
                if (g) slot(k, S::kWidthH, C::kWidth);
                break;
        }
    }
    switch (s.code) {
        case ProfileCode::kPseudoVoigt:
        case ProfileCode::kAxialDivergence:
        case ProfileCode::kSplitPseudoVoigt:
            slot(phase_slot::kShape1, S::kOne, C::kEta);
            slot(phase_slot::kX, S::kPk, C::kEta);
            if (s.code == ProfileCode::kSplitPseudoVoigt) {
                slot(phase_slot::kEtar, S::kOne, C::kEtaRight);
                slot(phase_slot::kXr, S::kPk, C::kEtaRight);
            }
            if (s.code == ProfileCode::kAxialDivergence) {
                slot(phase_slot::kSHP1, S::kOne, C::kAxialSL);
                slot(phase_slot::kSHP2, S::kOne, C::kAxialDL);
            }
            break;
        case ProfileCode::kPearsonVII:
            slot(phase_slot::kShape1, S::kOne, C::kPearsonM);
            slot(phase_slot::kX, S::kInvP100, C::kPearsonM);
            slot(phase_slot::kY, S::kInvP2, C::kPearsonM);
            break;
        case ProfileCode::kTripledPseudoVoigt:
            slot(phase_slot::kShape1, S::kOne, C::kEta);
            slot(phase_slot::kX, S::kOne, C::kTripleA);
            slot(phase_slot::kY, S::kOne, C::kTripleB);
            slot(phase_slot::kSHP1, S::kTanDeg, C::kTripleDelta);
            slot(phase_slot::kSHP2, S::kTan, C::kTripleB);
            break;
        default:
            break;
    }
    slot(phase_slot::kAsy1, S::kOne, C::kAsy1);
    slot(phase_slot::kAsy2, S::kOne, C::kAsy2);
    slot(phase_slot::kAsy3, S::kOne, C::kAsy3);
    slot(phase_slot::kAsy4, S::kOne, C::kAsy4);
}

void PatternPass::BeginCycle(const std::vector<int>& order, bool derivatives) {
    ModelStore& st = store_;
    CheckPatternAbscissa(st.model);
    order_ = &order;
    tof_ = st.model.Uni == 1;
    P_ = std::min(st.parameters.MAXS, static_cast<int>(Limits::MSZ));
    derive_ = derivatives && P_ > 0 && std::abs(st.model.Job) < 2;
    ++cycle_;
    st.calculated.records.resize(static_cast<std::size_t>(st.reflections.Total()));
    for (RingSlot& r : ring_) r.merged = -1;
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) PreparePhase(ph);

    // Global parameters: positions, and the background.
    const Model& m = st.model;
    backgroundSlots_.clear();
    if (derive_) {
        for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) {
            PhaseSetup& s = phases_[static_cast<std::size_t>(ph)];
            auto add = [&](int slot, Source src) {
                AddEntry(s, st.parameters.GlobalNumber(slot), m.GlobalCode(slot), src, slot, ParameterClass::kPosition);
            };
            add(global_slot::kZero, Source::kZero);
            if (tof_) {
                add(global_slot::kDtt1, Source::kD);
                add(global_slot::kDtt2, Source::kD2);
            } else {
                add(global_slot::kSycos, Source::kSycos);
                add(global_slot::kSysin, Source::kSysin);
                add(global_slot::kLambda, Source::kLambda);
            }
        }
        using namespace global_slot;
        for (int slot = kBackground; slot <= kLastUsed; ++slot) {
            const bool background = InSlots(slot, kBackground, kBackground + kBackgroundCount - 1) ||
                                    InSlots(slot, kDebyeCoefficient, kFileTransform + kFileTransformCount - 1) ||
                                    InSlots(slot, kBackground12, kBackground12 + kBackground12Count - 1);
            if (!background) continue;
            const int n = st.parameters.GlobalNumber(slot);
            if (n < 1 || n > P_) continue;
            backgroundSlots_.push_back(slot);
            for (PhaseSetup& s : phases_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kBackground;
        }
    }
    for (PhaseSetup& s : phases_) {
        s.runs.clear();
        for (int n = 0; n < P_; ++n) {
            const ParameterClass c = s.cls[static_cast<std::size_t>(n)];
            // No reflection entry: the factor would multiply zeros.
            if (c == ParameterClass::kNone || c == ParameterClass::kBackground) continue;
            if (!s.runs.empty() && s.runs.back().end == n && s.runs.back().cls == c) ++s.runs.back().end;
            else s.runs.push_back({n, n + 1, c});
        }
    }
    correctionInstrument_ = CorrectionInstrumentFromModel(m);
    FillBackgroundSettings(st, backgroundSettings_);
    if (RecomputedEveryCycle(backgroundSettings_.model()))
        RecomputeBackground(backgroundSettings_, GlobalSlots(m.globalValue), st.pattern);
    if (derive_) accumulator_.Begin(P_);
}

void PatternPass::EndCycle() {
    if (derive_) accumulator_.Flush();
    for (const std::string& line : correctionWarnings_.lines) store_.log.LogLine(line);
    correctionWarnings_.lines.clear();
}

// ---- Reflection pass ----------------------------------------------------------------

void PatternPass::EvaluateReflection(int j) {
    const int total = static_cast<int>(order_->size());
    if (j < 0 || j >= total) {
        StopOutOfOrder(
                       text::Record().A(" => Reflection ").I(j + 1, 5).A(" outside the list of ").I(total, 5).A(" reflections").str());
    }
    if (tof_) ReflectionTof(j);
    else ReflectionAngle(j);
    if (j < static_cast<int>(kept_.size())) kept_[static_cast<std::size_t>(j)] = ring_[static_cast<std::size_t>(j % kRingSlots)];
}

void PatternPass::StoreStructureFactor(int listIndex, PhaseSetup& s, const ReflectionRecord& r,
                                       const std::array<float, 3>& H, float Q, float sin2, float position,
                                       RingSlot& ring, float& I) {
    float* R = ringR_.data() + static_cast<std::size_t>(ring.merged % kRingSlots) * Limits::MSZ;
    const std::span<float> Rspan(R, static_cast<std::size_t>(derive_ ? P_ : 0));
    std::fill(Rspan.begin(), Rspan.end(), 0.0f);
    StructureFactorReflection sf;
    sf.hkl = {r.h, r.k, r.l};
    sf.vector = r.satellite;
    sf.s2 = Q / 4.0f;
    sf.partial = {r.Freal, r.Fimag};
    StructureFactorOptions options;
    options.derivatives = derive_;
    options.cycle = cycle_;
    StructureFactorValues out;
    PhaseStructureFactor(store_, ring.phase, sf, options, sfWork_, out, Rspan);
    ReflectionCalc& c = store_.calculated.records[static_cast<std::size_t>(listIndex)];
    c.F2 = out.computed ? out.F2 : r.F2;
    c.F2mag = out.F2mag;
    float F2 = c.F2;
    const CorrectionResult<float> k =
        tof_ ? CorrectionFactorTof(correctionInstrument_, s.correction, H, Q, Q / 4.0f, position, F2, derive_,
                                   correctionWarnings_)
             : CorrectionFactor(correctionInstrument_, s.correction, r.wavelength, H, Q, Q / 4.0f, sin2, F2, derive_,
                                correctionWarnings_);
    c.kappa = k.kappa;
    I = F2;
    if (derive_) {
        AddCorrectionEntries(k, s.correctionRefined, Rspan);
        for (float& e : Rspan) e *= s.scale;
    }
}

namespace {

// The scattering vector (h, k, l) of a main reflection, or (h, k, l) +- k_v of
// a satellite, with the satellite's vector index (0-based) and sign.
std::array<float, 3> ScatteringVector(const ReflectionRecord& r, const PhaseRecord& p, int& vector, float& sign) {
    std::array<float, 3> H{float(r.h), float(r.k), float(r.l)};
    if (r.satellite != 0) {
        vector = std::abs(r.satellite) - 1;
        sign = r.satellite > 0 ? 1.0f : -1.0f;
        const auto& kv = p.propagation[static_cast<std::size_t>(vector)].k;
        for (int i = 0; i < 3; ++i) H[static_cast<std::size_t>(i)] += sign * kv[static_cast<std::size_t>(i)];
    }
    return H;
}

// The width calculation's view of a reflection of scattering vector H and
// 1/d^2 Q, at wavelength lambda (time of flight: the one of its 2 sin theta).
WidthReflection<float> WidthInput(const ReflectionRecord& r, const std::array<float, 3>& H, float Q, float lambda,
                                  int wavelength) {
    WidthReflection<float> in;
    in.r.hkl = {r.h, r.k, r.l};
    in.r.H = H;
    in.r.satellite = r.satellite != 0;
    in.r.SQ = Q;
    in.r.lambda = lambda;
    in.r.shiftCoefficient = r.shiftCoefficient;
    in.wavelength = wavelength;
    in.instrumentalG = r.instrumentalG;
    in.instrumentalL = r.instrumentalL;
    return in;
}

// d(1/d^2) with respect to a metric coefficient (`cell`, slot 0-5 of
// Q = c0 h^2 + c1 k^2 + c2 l^2 + c3 kl + c4 hl + c5 hk) or to a component
// of the propagation vector `vector` (slot 3 v + j); false when the
// parameter does not reach this reflection (a vector of another satellite).
// Satellites take cell derivatives too: their 1/d^2 is the metric's form of
// h + k_v.
bool InverseDSquaredDerivative(bool cell, int slot, const std::array<float, 3>& H, const std::array<float, 6>& c,
                               int satellite, int vector, float sign, float& dQ) {
    if (cell) {
        const float products[6] = {H[0] * H[0], H[1] * H[1], H[2] * H[2], H[1] * H[2], H[0] * H[2], H[0] * H[1]};
        dQ = products[slot];
        return true;
    }
    if (satellite == 0 || slot / 3 != vector) return false;
    const float dH[3] = {2.0f * c[0] * H[0] + c[4] * H[2] + c[5] * H[1], 2.0f * c[1] * H[1] + c[3] * H[2] + c[5] * H[0],
                         2.0f * c[2] * H[2] + c[3] * H[1] + c[4] * H[0]};
    dQ = sign * dH[slot % 3];
    return true;
}

}  // namespace

PatternPass::ReflectionStart PatternPass::StartReflection(int j) {
    const int li = (*order_)[static_cast<std::size_t>(j)];
    const ReflectionRecord& r = store_.reflections.reflections[static_cast<std::size_t>(li)];
    RingSlot& ring = ring_[static_cast<std::size_t>(j % kRingSlots)];
    ring.merged = j;
    ring.phase = r.phase - 1;
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(ring.phase)];
    int vector = 0;
    float sign = 1.0f;
    const std::array<float, 3> H = ScatteringVector(r, p, vector, sign);
    PhaseSetup& s = phases_[static_cast<std::size_t>(ring.phase)];
    ReflectionCalc& calc = store_.calculated.records[static_cast<std::size_t>(li)];
    const float Q = InverseDSquared<float>(p.reciprocalMetric, H[0], H[1], H[2]);
    return {li, r, ring, s, p, calc, H, Q, vector, sign};
}

void PatternPass::ReflectionAngle(int j) {
    const auto [li, r, ring, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = store_.model;

    // The widths and the Bragg angle.
    const float lambda = r.wavelength == 1 ? m.lambda1 : m.Lambda2;
    const ConstantWavelengthWidths<float> w =
        ConstantWavelengthWidth(s.code, s.models, s.values, WidthInput(r, H, Q, lambda, r.wavelength), s.instrument);
    if (w.status == WidthStatus::kBraggAngle) {
        // Out of reach at the present cell and wavelength: nothing this cycle.
        ring.active = calc.active = false;
        return;
    }
    const float P = 2.0f * std::asin(w.sinTheta) * kDegrees + w.shift;
    if (w.status != WidthStatus::kOk) StopSquareWidth(P, r.phase);
    const float zero = m.GlobalValue(global_slot::kZero), sycos = m.GlobalValue(global_slot::kSycos),
                sysin = m.GlobalValue(global_slot::kSysin);
    const float half = 0.5f * P * kRadians;
    ring.T = P + zero + sycos * std::cos(half) + sysin * std::sin(P * kRadians);
    const float dTdP = 1.0f - sycos * std::sin(half) * 0.5f * kRadians + sysin * std::cos(P * kRadians) * kRadians;
    ring.tanTheta = w.tanTheta;
    ring.tan2Theta = std::abs(P - 90.0f) < 1e-5f ? 1e38f : std::tan(P * kRadians);
    ring.asymmetry = P <= m.AsyLim && s.asymmetryInUse;
    ring.active = calc.active = true;

    // Shape values of the reflection.
    PeakShape<float> shape;
    shape.H = w.H;
    shape.HR = w.HR;
    shape.position = ring.T;
    shape.axialAsymmetry = P <= m.AsyLim;
    shape.table = &m.numericalProfile;
    const float shape1 = p.slots.Value(phase_slot::kShape1), X = p.slots.Value(phase_slot::kX),
                Y = p.slots.Value(phase_slot::kY);
    const float shp1 = p.slots.Value(phase_slot::kSHP1), shp2 = p.slots.Value(phase_slot::kSHP2);
    switch (s.code) {
        case ProfileCode::kPseudoVoigt:
        case ProfileCode::kAxialDivergence:
        case ProfileCode::kSplitPseudoVoigt:
            shape.eta = shape1 + X * P;
            shape.etaR = p.slots.Value(phase_slot::kEtar) + p.slots.Value(phase_slot::kXr) * P;
            shape.SL = shp1;
            shape.DL = shp2;
            break;
        case ProfileCode::kPearsonVII:
            shape.m = shape1 + 100.0f * X / P + 10000.0f * Y / (P * P);
            break;
        case ProfileCode::kCombinedPseudoVoigt:
            shape.eta = w.eta;
            ring.combined = CombineWidths(w.HG, w.HL);
            break;
        case ProfileCode::kTripledPseudoVoigt:
            shape.eta = shape1;
            shape.a = X;
            shape.b = Y + shp2 * w.tanTheta;
            shape.delta = kDegrees * w.tanTheta * shp1;
            break;
        default:
            break;
    }
    // The shape is checked once here, not by the kernels at every point.
    CheckPeakShape(s.code, shape);
    ring.shape = shape;

    calc.P = P;
    calc.H = w.H;
    calc.HG = w.HG;
    calc.HL = s.code == ProfileCode::kSplitPseudoVoigt ? w.HR : w.HL;
    calc.eta = s.code == ProfileCode::kPearsonVII ? shape.m : shape.eta;
    calc.etaR = shape.etaR;

    float I = 0.0f;
    StoreStructureFactor(li, s, r, H, Q, w.sinTheta * w.sinTheta, P, ring, I);
    ring.gamma = r.intensityFactor;
    ring.SIG = s.scale * ring.gamma * I;
    if (!derive_) return;

    float* R = ringR_.data() + static_cast<std::size_t>(j % kRingSlots) * Limits::MSZ;
    const float SI = s.scale * I;
    // dT/dQ: the position in degrees moves with 1/d^2 as (180/pi) lambda^2/(4 sin cos).
    const float G = dTdP * kDegrees * lambda * lambda / (4.0f * w.sinTheta * w.cosTheta);
    const auto& c = p.reciprocalMetric;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kWidthH: v = w.dH[k]; break;
            case Source::kWidthHG: v = w.dHG[k]; break;
            case Source::kWidthHL: v = w.dHL[k]; break;
            case Source::kWidthHR: v = w.dHR[k]; break;
            case Source::kWidthHG2: v = 2.0f * w.HG * w.dHG[k]; break;
            case Source::kShift: v = dTdP * w.dShift[k]; break;
            case Source::kOne: v = 1.0f; break;
            case Source::kPk: v = P; break;
            case Source::kInvP100: v = 100.0f / P; break;
            case Source::kInvP2: v = 10000.0f / (P * P); break;
            case Source::kTan: v = w.tanTheta; break;
            case Source::kTanDeg: v = kDegrees * w.tanTheta; break;
            case Source::kCell:
            case Source::kVector:
                if (!InverseDSquaredDerivative(e.source == Source::kCell, e.slot, H, c, r.satellite, vector, sign, v))
                    continue;
                v *= G;
                break;
            case Source::kZero: v = 1.0f; break;
            case Source::kSycos: v = std::cos(half); break;
            case Source::kSysin: v = std::sin(P * kRadians); break;
            // lambda2 follows lambda1 in proportion.
            case Source::kLambda: v = dTdP * 2.0f * kDegrees * w.tanTheta / m.lambda1; break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
}

void PatternPass::ReflectionTof(int j) {
    const auto [li, r, ring, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = store_.model;

    const float twoSinTh = m.GlobalValue(global_slot::kLambda);
    const float lambda = Q > 0.0f ? twoSinTh / std::sqrt(Q) : 0.0f;
    const TimeOfFlightWidths<float> w = TimeOfFlightWidth(s.models, s.values, WidthInput(r, H, Q, lambda, 1), s.instrument);
    if (w.status == WidthStatus::kBraggAngle) {
        ring.active = calc.active = false;
        return;
    }
    const float dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
    const float d = w.d;
    const float t = dtt1 * d + w.shift;
    if (w.status != WidthStatus::kOk) {
        const bool gaussian = w.status != WidthStatus::kLorentzianNegative;
        const int first = gaussian ? phase_slot::kU : phase_slot::kUr;
        StopTimeOfFlightWidth(w.status, t, r.phase,
                              {p.slots.Value(first), p.slots.Value(first + 1), p.slots.Value(first + 2)});
    }
    // The point pass places the peak at t + Zero + Dtt2 (t/Dtt1)^2.
    const float dd = t / dtt1;
    ring.T = t + m.GlobalValue(global_slot::kZero) + dtt2 * dd * dd;
    const float dTdt = 1.0f + 2.0f * dtt2 * dd / dtt1;
    ring.active = calc.active = true;
    ring.asymmetry = false;
    PeakShape<float> shape;
    shape.H = w.H;
    shape.sigma2 = w.sigma2;
    shape.gamma = w.gamma;
    shape.alpha = p.slots.Value(phase_slot::kAlph0) + p.slots.Value(phase_slot::kAlph1) / d;
    shape.beta = p.slots.Value(phase_slot::kBeta0) + p.slots.Value(phase_slot::kBeta1) / (d * d * d * d);
    shape.position = ring.T;
    ring.shape = shape;
    calc.P = t;
    calc.H = w.H;
    calc.HG = w.sigma2;
    calc.HL = w.gamma;
    calc.eta = w.eta;

    float I = 0.0f;
    const float sinTheta = 0.5f * twoSinTh;
    StoreStructureFactor(li, s, r, H, Q, sinTheta * sinTheta, t, ring, I);
    ring.gamma = r.intensityFactor;
    ring.SIG = s.scale * ring.gamma * I;
    if (!derive_) return;

    float* R = ringR_.data() + static_cast<std::size_t>(j % kRingSlots) * Limits::MSZ;
    const float SI = s.scale * I;
    // dT/dQ through d = Q^(-1/2): (dT/dt) Dtt1 (-d^3/2) plus Dtt2's own term.
    const float G = dTdt * dtt1 * (-0.5f * d * d * d);
    const auto& c = p.reciprocalMetric;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kShift: v = dTdt * w.dShift[k]; break;
            case Source::kOne: v = 1.0f; break;
            case Source::kInvD: v = 1.0f / d; break;
            case Source::kInvD4: v = 1.0f / (d * d * d * d); break;
            case Source::kSigmaSlot: v = w.dSigma2[k]; break;
            case Source::kGammaSlot: v = w.dGamma[k]; break;
            case Source::kCell:
            case Source::kVector:
                if (!InverseDSquaredDerivative(e.source == Source::kCell, e.slot, H, c, r.satellite, vector, sign, v))
                    continue;
                v *= G;
                break;
            case Source::kZero: v = 1.0f; break;
            // T = Dtt1 d + s + Zero + Dtt2 ((Dtt1 d + s)/Dtt1)^2.
            case Source::kD: v = dTdt * d - 2.0f * dtt2 * dd * dd / dtt1; break;
            case Source::kD2: v = dd * dd; break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
}

// ---- Point pass ------------------------------------------------------------------------

ProfileValue<float> PatternPass::EvaluateProfile(ProfileCode code, float delta, const PeakShape<float>& shape) {
    return Profile(code, delta, shape);
}

ProfileValue<float> PatternPass::EvaluateProfile1982(ProfileCode code, float delta, const PeakShape<float>& shape,
                                                     float asy1, float tan2Theta) {
    return ProfileWithAsymmetry1982(code, delta, shape, asy1, tan2Theta);
}

PatternPass::PeakValue PatternPass::Peak(const RingSlot& k, float delta) {
    const Model& m = store_.model;
    const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(k.phase)];
    PeakValue out;
    if (tof_) {
        out.v = EvaluateProfile(s.code, delta, k.shape);
        return out;
    }
    const float width = WidthAt(s.code, delta, k.shape);
    if (!InPeakWindow(delta, width, m.Wdt)) {
        out.inside = false;
        return out;
    }
    if (k.asymmetry && m.asymmetry1982) {
        out.v = EvaluateProfile1982(s.code, delta, k.shape, p.slots.Value(phase_slot::kAsy1), k.tan2Theta);
    } else {
        out.v = EvaluateProfile(s.code, delta, k.shape);
        if (k.asymmetry) {
            const std::array<float, 4> asy{p.slots.Value(phase_slot::kAsy1), p.slots.Value(phase_slot::kAsy2),
                                           p.slots.Value(phase_slot::kAsy3), p.slots.Value(phase_slot::kAsy4)};
            out.a = AsymmetryFactor1993(delta, width, asy, k.tanTheta, k.tan2Theta);
        }
    }
    return out;
}

void PatternPass::KeepPeaks(int reflections) { kept_.assign(static_cast<std::size_t>(std::max(reflections, 0)), RingSlot{}); }

float PatternPass::PeakAt(int j, int i) {
    if (j < 0 || j >= static_cast<int>(kept_.size())) return 0.0f;
    const RingSlot& k = kept_[static_cast<std::size_t>(j)];
    if (k.merged != j || !k.active) return 0.0f;
    const PeakValue peak = Peak(k, store_.pattern.X[static_cast<std::size_t>(i)] - k.T);
    return peak.inside ? peak.a.A * peak.v.omega : 0.0f;
}

float PatternPass::PointSum(int i, const PointRange& range, float* D, int onlyPhase) {
    const Model& m = store_.model;
    const float x = store_.pattern.X[static_cast<std::size_t>(i)];
    float y = 0.0f;
    std::array<float, kParameterClasses> g{};
    // More reflections than the ring holds would read overwritten slots.
    if (!range.Empty()) {
        if (range.first < 0) StopStaleReflection(i, range.first);
        CheckPeakOverlap(store_.log, store_.units, i, range.last - range.first + 1, m.Wdt);
    }
    for (int j = range.first; j <= range.last; ++j) {
        const RingSlot& k = ring_[static_cast<std::size_t>(j % kRingSlots)];
        if (k.merged != j) StopStaleReflection(i, j);
        if (!k.active || (onlyPhase >= 0 && k.phase != onlyPhase)) continue;
        const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
        const float delta = x - k.T;
        const PeakValue peak = Peak(k, delta);
        if (!peak.inside) continue;
        const ProfileValue<float>& v = peak.v;
        const Asymmetry1993<float>& a = peak.a;
        const float AO = a.A * v.omega;
        y += k.SIG * AO;
        if (D == nullptr) continue;

        // Gamma_k d(A Omega)/dq for every quantity q.
        using C = ParameterClass;
        auto at = [&g](C c) -> float& { return g[static_cast<std::size_t>(c)]; };
        const float G = k.gamma, A = a.A, O = v.omega;
        g.fill(0.0f);
        at(C::kIntensity) = G * AO;
        at(C::kPosition) = G * (A * v.dT + O * a.dT);
        if (tof_) {
            at(C::kSigma2) = G * v.dSigma2;
            at(C::kGamma) = G * v.dGamma;
            at(C::kAlpha) = G * v.dAlpha;
            at(C::kBeta) = G * v.dBeta;
        } else {
            switch (s.code) {
                case ProfileCode::kCombinedPseudoVoigt: {
                    float dHG = 0.0f, dHL = 0.0f;
                    CombinedWidthGradient(v, k.combined, dHG, dHL);
                    at(C::kWidthG) = G * (A * dHG + O * a.dH * k.combined.dH_dHG);
                    at(C::kWidthL) = G * (A * dHL + O * a.dH * k.combined.dH_dHL);
                    break;
                }
                case ProfileCode::kSplitPseudoVoigt: {
                    const bool left = delta <= 0.0f;
                    at(C::kWidth) = G * (A * v.dH + (left ? O * a.dH : 0.0f));
                    at(C::kWidthRight) = G * (A * v.dHR + (left ? 0.0f : O * a.dH));
                    at(C::kWidthBoth) = at(C::kWidth) / (2.0f * k.shape.H) + at(C::kWidthRight) / (2.0f * k.shape.HR);
                    at(C::kEtaRight) = G * A * v.dEtaR;
                    break;
                }
                default:
                    at(C::kWidth) = G * (A * v.dH + O * a.dH);
                    break;
            }
            at(C::kEta) = G * A * v.dEta;
            at(C::kPearsonM) = G * A * v.dM;
            at(C::kTripleA) = G * A * v.dA;
            at(C::kTripleB) = G * A * v.dB;
            at(C::kTripleDelta) = G * A * v.dDelta;
            at(C::kAxialSL) = G * A * v.dSL;
            at(C::kAxialDL) = G * A * v.dDL;
            if (k.asymmetry && m.asymmetry1982) {
                at(C::kAsy1) = G * v.dAsy1;
            } else if (k.asymmetry) {
                at(C::kAsy1) = G * O * a.dAsy[0];
                at(C::kAsy2) = G * O * a.dAsy[1];
                at(C::kAsy3) = G * O * a.dAsy[2];
                at(C::kAsy4) = G * O * a.dAsy[3];
            }
        }
        const float* R = ringR_.data() + static_cast<std::size_t>(j % kRingSlots) * Limits::MSZ;
        for (const PhaseSetup::Run& run : s.runs) {
            const float f = g[static_cast<std::size_t>(run.cls)];
            for (int n = run.first; n < run.end; ++n) D[n] += f * R[n];
        }
    }
    return y;
}

void PatternPass::BackgroundDerivatives(int i, float* D) {
    if (backgroundSlots_.empty()) return;
    const Model& m = store_.model;
    BackgroundGradientAt(backgroundSettings_, GlobalSlots(m.globalValue), store_.pattern, i, background_);
    for (const int slot : backgroundSlots_) {
        const int n = store_.parameters.GlobalNumber(slot);
        D[n - 1] += m.GlobalCode(slot) * background_[static_cast<std::size_t>(slot - 1)];
    }
}

void PatternPass::EvaluatePoint(int i, const PointRange& range) {
    PatternData& d = store_.pattern;
    const auto u = static_cast<std::size_t>(i);
    float* D = derive_ ? accumulator_.Row() : nullptr;
    const float y = PointSum(i, range, D, -1);
    d.YCALC[u] = y;
    if (std::abs(store_.model.Job) >= 2) return;
    if (D != nullptr) BackgroundDerivatives(i, D);
    const float B = BackgroundAt(backgroundSettings_, GlobalSlots(store_.model.globalValue), d, i);
    if (store_.model.Iwg == 1)
        d.VARY[u] = std::abs(d.Cnorm * (B + y) / static_cast<float>(d.NCOUNT[u]));
    if (D != nullptr) accumulator_.Commit(PointWeight(d.VARY[u]), d.YOBS[u] - B - y);
}

void PatternPass::Run(const std::vector<int>& order, const std::vector<PointRange>& ranges, bool derivatives) {
    BeginCycle(order, derivatives);
    const bool everyPoint = RecomputedEveryCycle(backgroundSettings_.model());
    int next = 0;
    for (int i = 1; i <= store_.pattern.NPTS && i < static_cast<int>(ranges.size()); ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded) continue;
        if (r.Empty()) {
            if (everyPoint) EvaluatePoint(i, r);
            continue;
        }
        while (next <= r.last) EvaluateReflection(next++);
        EvaluatePoint(i, r);
    }
    EndCycle();
}

void PatternPass::PhaseOnly(int phase, const std::vector<int>& order, const std::vector<PointRange>& ranges) {
    BeginCycle(order, false);
    int next = 0;
    PatternData& d = store_.pattern;
    for (int i = 1; i <= d.NPTS; ++i) {
        const bool passed = i < static_cast<int>(ranges.size()) && !ranges[static_cast<std::size_t>(i)].excluded &&
                            !ranges[static_cast<std::size_t>(i)].Empty();
        if (!passed) {
            d.YCALC[static_cast<std::size_t>(i)] = 0.0f;
            continue;
        }
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        while (next <= r.last) EvaluateReflection(next++);
        d.YCALC[static_cast<std::size_t>(i)] = PointSum(i, r, nullptr, phase);
    }
}

}  // namespace pellamar
