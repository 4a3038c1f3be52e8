// The reflection pass: each reflection's position, widths and shape, F^2 and
// corrections, held for the points, and its derivative vector R_k (the
// structure factor's slopes, the entries of the parameters it moves).
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include "pattern/tof_profile.h"

namespace pellamar {

using namespace pass_detail;

namespace {

// Single-precision factor from radians to degrees, used to turn the Bragg angle from asin into
// 2theta in degrees and to scale tan(theta) for the kTanDeg entries.
constexpr float kDegreesF = static_cast<float>(180.0 / std::numbers::pi);
// Factor from degrees back to radians, for half of 2theta in the Sycos slope and for sin(2theta)
// in the Sysin slope.
constexpr float kRadiansF = static_cast<float>(std::numbers::pi / 180.0);

}  // namespace

// ---- Reflection pass ----------------------------------------------------------------

void PatternPass::EvaluateReflection(int j) { EvaluateReflection(j, work_); }

// j is a position in order_, not a list index. A value outside 0 ... size-1 stops the run, and the
// message gives j counted from 1. Otherwise the time-of-flight or the angle path fills the
// reflection's held values and its R row.
void PatternPass::EvaluateReflection(int j, ReflectionWork& work) {
    const int total = static_cast<int>(order_->size());
    if (j < 0 || j >= total) {
        StopOutOfOrder(
                       text::Record().A(" => Reflection ").I(j + 1, 5).A(" outside the list of ").I(total, 5).A(" reflections").str());
    }
    if (tof_) ReflectionTof(j, work);
    else ReflectionAngle(j, work);
}

// Evaluates positions 0 to reach inclusive, in chunks of kChunk. More than one thread is used only
// where no reflection can write to a phase or to its structure-factor data. StoreStructureFactor
// moves a phase's metric, cell and propagation vectors in place when F^2 follows the cell, so
// parallel reflections of that phase would read each other's moves.
void PatternPass::EvaluateReflections(int reach) {
    [[maybe_unused]] constexpr int kChunk = 64;  // reflections a thread takes at a time
    int threads = 1;
#ifdef _OPENMP
    // Number of chunks covering reach+1 reflections. For example, reach 127 gives (127+64)/64 = 2
    // chunks, and reach 128 gives 3.
    const int chunks = (reach + kChunk) / kChunk;
    threads = PassThreads(in_.threads, chunks);
    // The loop ends as soon as one phase has forced a single thread.
    for (int ph = 0; ph < static_cast<int>(in_.phases.size()) && threads > 1; ++ph) {
        // The chains of a phase whose F^2 follows the cell move the phase itself.
        const bool movesPhase = derive_ && phases_[static_cast<std::size_t>(ph)].chainsMoveQ &&
                                in_.phases[static_cast<std::size_t>(ph)].StructureFactorFollowsCell();
        if (movesPhase || !StructureFactorsReadOnly(PhaseModel(ph).phase, in_.model.species)) threads = 1;
    }
#endif
    // The serial path uses the pass's own work_, so its warnings go straight to
    // correctionWarnings_.
    if (threads < 2) {
        for (int j = 0; j <= reach; ++j) EvaluateReflection(j, work_);
        return;
    }
#ifdef _OPENMP
    // Workspaces are kept between calls and only grown. omp_get_thread_num selects one per thread,
    // so no two threads share a structure-factor workspace or chain slopes.
    while (static_cast<int>(reflectionWorkers_.size()) < threads)
        reflectionWorkers_.push_back(std::make_unique<ReflectionWork>());
    // Each chunk warns as the pass would at its first reflection.
    chunkWarnings_.assign(static_cast<std::size_t>(chunks), CorrectionWarnings{correctionWarnings_.nonPositiveFactor,
                                                                              correctionWarnings_.marchKeptPositive});
    // One slot per chunk for the exception that stopped it; null means the chunk finished.
    reflectionStops_.assign(static_cast<std::size_t>(chunks), nullptr);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    // Chunk sizes vary in cost, so each thread takes one chunk at a time as it becomes free.
    for (int c = 0; c < chunks; ++c) {
        ReflectionWork& work = *reflectionWorkers_[static_cast<std::size_t>(omp_get_thread_num())];
        // Each chunk writes to its own warning record, which keeps the threads off
        // correctionWarnings_ until the merge below.
        work.warnings = &chunkWarnings_[static_cast<std::size_t>(c)];
        // An exception must not leave the parallel region. It is kept for the chunk and rethrown
        // after the merge, so the stop is the one the serial order would reach first.
        try {
            // Chunk c covers c*64 up to c*64+63, cut at reach. For example, c = 1 with reach 100
            // covers 64 ... 100.
            for (int j = c * kChunk; j <= std::min(reach, (c + 1) * kChunk - 1); ++j) EvaluateReflection(j, work);
        } catch (...) {
            reflectionStops_[static_cast<std::size_t>(c)] = std::current_exception();
        }
    }
    // The warnings in reflection order, each once (a chunk gives none given
    // before the pass), up to the first stop.
    std::vector<std::string>& lines = correctionWarnings_.lines;
    // Lines already in the list before this merge are not compared, so a warning repeated from an
    // earlier pass can be listed again. Only duplicates among the chunks are dropped.
    const std::size_t before = lines.size();
    for (int c = 0; c < chunks; ++c) {
        const CorrectionWarnings& w = chunkWarnings_[static_cast<std::size_t>(c)];
        for (const std::string& line : w.lines)
            if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), line) == lines.end())
                lines.push_back(line);
        // The flags are combined with OR, so one chunk that saw the condition sets it for later
        // passes.
        correctionWarnings_.nonPositiveFactor = correctionWarnings_.nonPositiveFactor || w.nonPositiveFactor;
        correctionWarnings_.marchKeptPositive = correctionWarnings_.marchKeptPositive || w.marchKeptPositive;
        // The stop is rethrown after its own chunk's warnings are merged. Warnings of later chunks
        // are not merged, as if the serial loop had stopped there.
        if (reflectionStops_[static_cast<std::size_t>(c)])
            std::rethrow_exception(reflectionStops_[static_cast<std::size_t>(c)]);
    }
#endif
}

namespace {
// Declared here because ScatteringOf uses it before its definition further down.
std::array<float, 3> ScatteringVector(const ReflectionRecord& r, const PhaseRecord& p, int& vector, float& sign);

// A reflection's scattering vector H (its propagation vector's index and
// sign with it) and 1/d^2 = H G* H^T.
struct Scattering {
    std::array<float, 3> H;
    // 1/d^2 from the reciprocal metric, so s^2 = (sin(theta)/lambda)^2 = Q/4.
    float Q;
    // Index of the propagation vector from 0, with its sign. Main reflections keep 0 and +1.
    int vector = 0;
    float sign = 1.0f;
};
Scattering ScatteringOf(const ReflectionRecord& r, const PhaseRecord& p) {
    Scattering out;
    out.H = ScatteringVector(r, p, out.vector, out.sign);
    out.Q = InverseDSquared<float>(p.reciprocalMetric, out.H[0], out.H[1], out.H[2]);
    return out;
}
}  // namespace

namespace {
// For example, d = 2 gives Q = 0.25 and s2 = 0.0625. The record's partial real and imaginary parts
// are passed on with the indices and the satellite code.
StructureFactorReflection StructureFactorInput(const ReflectionRecord& r, float Q) {
    StructureFactorReflection sf;
    sf.hkl = {r.h, r.k, r.l};
    sf.vector = r.satellite;
    sf.s2 = Q / 4.0f;
    sf.partial = {r.Freal, r.Fimag};
    return sf;
}
}  // namespace

// Fills kept with F^2 and adds the structure factor's slopes to row j of heldR_ (stride
// Limits::MSZ). Only the first P_ entries are cleared first, because PhaseStructureFactor adds to
// them. Without derivatives the span is empty and no row is touched.
void PatternPass::StructureFactorOf(int j, const PhaseSetup& s, const ReflectionRecord& r, float Q,
                                    StructureFactorWorkspace& work, PassStructureFactor& kept) {
    const int phase = r.phase - 1;
    float* R = derive_ ? heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ : nullptr;
    const std::span<float> Rspan(R, static_cast<std::size_t>(derive_ ? P_ : 0));
    std::fill(Rspan.begin(), Rspan.end(), 0.0f);
    const StructureFactorReflection sf = StructureFactorInput(r, Q);
    StructureFactorOptions options;
    options.derivatives = derive_;
    options.cycle = cycle_;
    kept.out = {};
    kept.dF2ds2 = 0.0f;
    const StructureFactorModel& model = *s.structureFactor;
    PhaseStructureFactor(model, sf, options, work, kept.out, Rspan);
    // Here a chain moves only s^2, through the metric, while F^2 itself does not follow the cell.
    // The single slope dF^2/ds^2 is then enough for every chain.
    if (derive_ && s.chainsMoveQ && kept.out.computed &&
        !in_.phases[static_cast<std::size_t>(phase)].StructureFactorFollowsCell()) {
        // F^2 through the scattering factors and the displacement factors:
        // their slopes where the species take the nine coefficients, a
        // central difference in s^2 otherwise (relative step 2e-3, single
        // precision).
        if (PhaseStructureFactorSlopeInS2(model.phase, sf, options, work, kept.dF2ds2)) return;
        // Step relative to s^2. For example, s2 = 0.0625 gives h = 1.25e-4, and the two ends are
        // 0.062375 and 0.062625.
        const float h = 2e-3f * sf.s2;
        // Derivatives are off at the two ends, so the R row filled above is left as it is.
        StructureFactorOptions plain = options;
        plain.derivatives = false;
        StructureFactorValues up, down;
        StructureFactorReflection moved = sf;
        // The atoms' sums over the operators do not move with s^2: re-summed
        // where the phase allows, evaluated whole otherwise.
        moved.s2 = sf.s2 + h;
        if (!PhaseStructureFactorAtS2(model.phase, model.species, moved, plain, work, up))
            PhaseStructureFactor(model, moved, plain, work, up);
        moved.s2 = sf.s2 - h;
        if (!PhaseStructureFactorAtS2(model.phase, model.species, moved, plain, work, down))
            PhaseStructureFactor(model, moved, plain, work, down);
        // Central difference (F^2(s^2+h) - F^2(s^2-h)) / 2h.
        kept.dF2ds2 = (up.F2 - down.F2) / (2.0f * h);
    }
}

void PatternPass::StoreStructureFactor(int listIndex, PhaseSetup& s, const ReflectionRecord& r,
                                       const std::array<float, 3>& H, float Q, float sin2, float position,
                                       HeldReflection& held, float& I, float& F2raw, float& dF2ds2,
                                       ReflectionWork& work) {
    const auto j = static_cast<std::size_t>(held.merged);
    PassStructureFactor sfk;
    StructureFactorOf(held.merged, s, r, Q, work.sf, sfk);
    const StructureFactorValues& out = sfk.out;
    const std::span<float> Rspan(derive_ ? heldR_.data() + j * Limits::MSZ : nullptr,
                                 static_cast<std::size_t>(derive_ ? P_ : 0));
    ReflectionCalc& c = in_.calculated.records[static_cast<std::size_t>(listIndex)];
    c.F2 = out.computed ? out.F2 : r.F2;
    c.F2mag = out.F2mag;
    float F2 = c.F2;
    const CorrectionResult<float> k =
        tof_ ? CorrectionFactorTof(correctionInstrument_, s.correction, H, Q, Q / 4.0f, position, F2, derive_,
                                   *work.warnings)
             : CorrectionFactor(correctionInstrument_, s.correction, r.wavelength, H, Q, Q / 4.0f, sin2, F2, derive_,
                                *work.warnings);
    c.kappa = k.kappa;
    I = F2;
    F2raw = c.F2;
    dF2ds2 = 0.0f;
    work.chainF2Direct = false;
    PhaseRecord& phase = in_.phases[static_cast<std::size_t>(held.phase)];
    // When F^2 follows the cell, the phase record is changed in place for each chain and restored
    // afterwards. This is why EvaluateReflections runs such a phase on one thread.
    if (derive_ && s.chainsMoveQ && out.computed && phase.StructureFactorFollowsCell()) {
        // F^2 follows each chain's own move of the metric, of the cell the
        // rigid bodies are placed in, and of the propagation vectors
        // (relative step 1e-3, single precision, the phase rebuilt from its
        // record at each end). A chain that moves none of them leaves F^2.
        work.chainF2Direct = true;
        const StructureFactorReflection sf = StructureFactorInput(r, Q);
        StructureFactorOptions plain;
        plain.derivatives = false;
        plain.cycle = 0;
        // The metric and the cell are saved here, because every chain's two ends must start from
        // the unmoved phase.
        const auto metric = phase.reciprocalMetric;
        std::array<float, phase_slot::kCellCount> cell{};
        for (int i = 0; i < phase_slot::kCellCount; ++i) cell[static_cast<std::size_t>(i)] = phase.slots.Value(phase_slot::kCell + i);
        const bool bodies = phase.UserModel();
        for (std::size_t n = 0; n < s.chains.size(); ++n) {
            const Chain& ch = s.chains[n];
            if (!ch.movesQ) {
                work.chainF2[n] = 0.0f;
                continue;
            }
            // The step follows the chain's magnitude but is at least 1e-4. For example, magnitude
            // 0.02 gives h = 1e-4, and magnitude 5 gives 5e-3.
            const float h = static_cast<float>(1e-3 * std::max(ch.magnitude, 0.1));
            float ends[2] = {0.0f, 0.0f};
            for (int e = 0; e < 2; ++e) {
                const float by = e == 0 ? h : -h;
                for (std::size_t i = 0; i < 6; ++i) phase.reciprocalMetric[i] = metric[i] + by * static_cast<float>(ch.metric[i]);
                // The cell slots are moved only for a phase built from a user model, whose rigid
                // bodies are placed in that cell.
                if (bodies)
                    for (int i = 0; i < phase_slot::kCellCount; ++i)
                        phase.slots.Value(phase_slot::kCell + i) =
                            cell[static_cast<std::size_t>(i)] + by * static_cast<float>(ch.cell[static_cast<std::size_t>(i)]);
                std::array<float, 3> kept{};
                // The propagation vector moved by the chain is saved and put back after each end.
                if (ch.vector >= 0) {
                    auto& k = phase.propagation[static_cast<std::size_t>(ch.vector)].k;
                    kept = k;
                    for (std::size_t i = 0; i < 3; ++i) k[i] += by * static_cast<float>(ch.dk[i]);
                }
                StructureFactorReflection moved = sf;
                // s^2 is recomputed from the moved metric and propagation vector, since
                // ScatteringOf reads both from the phase.
                moved.s2 = ScatteringOf(r, phase).Q / 4.0f;
                StructureFactorValues value;
                PhaseStructureFactor(PhaseModel(held.phase), moved, plain, work.sf, value);
                ends[e] = value.F2;
                if (ch.vector >= 0) phase.propagation[static_cast<std::size_t>(ch.vector)].k = kept;
            }
            // Restored before the next chain, so no chain's difference includes another chain's
            // move.
            phase.reciprocalMetric = metric;
            for (int i = 0; i < phase_slot::kCellCount; ++i) phase.slots.Value(phase_slot::kCell + i) = cell[static_cast<std::size_t>(i)];
            work.chainF2[n] = (ends[0] - ends[1]) / (2.0f * h);
        }
    } else {
        // Elsewhere, dF2ds2 is the s^2 slope from StructureFactorOf, or zero when that branch did
        // not run.
        dF2ds2 = sfk.dF2ds2;
    }
    if (derive_) {
        // The correction's entries are added first, and then the whole row, structure-factor
        // slopes included, is multiplied by the phase scale.
        AddCorrectionEntries(k, s.correctionRefined, Rspan);
        ScaledValues(Rspan.data(), Rspan.size(), s.scale, Rspan.data());
    }
}

namespace {

// The scattering vector (h, k, l) of a main reflection, or (h, k, l) +- k_v of
// a satellite, with the satellite's vector index (0-based) and sign.
std::array<float, 3> ScatteringVector(const ReflectionRecord& r, const PhaseRecord& p, int& vector, float& sign) {
    std::array<float, 3> H{float(r.h), float(r.k), float(r.l)};
    // The satellite code is signed and counted from 1. For example, -2 gives vector 1 and sign -1,
    // so H = (h, k, l) - k_2.
    if (r.satellite != 0) {
        vector = std::abs(r.satellite) - 1;
        sign = r.satellite > 0 ? 1.0f : -1.0f;
        const auto& kv = p.propagation[static_cast<std::size_t>(vector)].k;
        for (int i = 0; i < 3; ++i) H[static_cast<std::size_t>(i)] += sign * kv[static_cast<std::size_t>(i)];
    }
    return H;
}

}  // namespace

// j selects the held slot and its R row, and li = order_[j] selects the record and its calculated
// values. The record's phase is counted from 1.
PatternPass::ReflectionStart PatternPass::StartReflection(int j) {
    const int li = (*order_)[static_cast<std::size_t>(j)];
    const ReflectionRecord& r = in_.reflections.reflections[static_cast<std::size_t>(li)];
    HeldReflection& held = held_[static_cast<std::size_t>(j)];
    held.merged = j;
    held.phase = r.phase - 1;
    const PhaseRecord& p = in_.phases[static_cast<std::size_t>(held.phase)];
    const Scattering scattering = ScatteringOf(r, p);
    PhaseSetup& s = phases_[static_cast<std::size_t>(held.phase)];
    ReflectionCalc& calc = in_.calculated.records[static_cast<std::size_t>(li)];
    return {li, r, held, s, p, calc, scattering.H, scattering.Q, scattering.vector, scattering.sign};
}

void PatternPass::ReflectionAngle(int j, ReflectionWork& work) {
    const auto [li, r, held, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = in_.model;

    // The widths and the Bragg angle.
    const float lambda = r.wavelength == 1 ? m.lambda1 : m.Lambda2;
    const ConstantWavelengthWidths<float> w =
        ConstantWavelengthWidth(s.code, s.models, s.values, WidthInput(r, H, Q, lambda, r.wavelength), s.instrument);
    // The reflection is marked inactive in both the held data and the calculated list, so the
    // points skip it and its R row is not rebuilt this cycle.
    if (w.status == WidthStatus::kBraggAngle) {
        // Out of reach at the present cell and wavelength: nothing this cycle.
        held.active = calc.active = false;
        return;
    }
    // For example, sinTheta 0.5 gives 2 * 30 = 60 degrees, plus the width model's shift.
    const float P = 2.0f * std::asin(w.sinTheta) * kDegreesF + w.shift;
    // Any other failed status stops, after P is known, so the message can give the position.
    if (w.status != WidthStatus::kOk) StopSquareWidth(P, r.phase);
    const float zero = m.GlobalValue(global_slot::kZero), sycos = m.GlobalValue(global_slot::kSycos),
                sysin = m.GlobalValue(global_slot::kSysin);
    const float half = 0.5f * P * kRadiansF;
    const bool vectorAbscissa = ScatteringVectorAbscissa(m.Uni);
    // The abscissa is Q-based when the units give the scattering vector. Otherwise it is 2theta
    // with the zero and the sample-displacement terms.
    held.T = vectorAbscissa ? ScatteringVectorPosition(m.Uni, Q, zero) : SamplePosition(P, zero, sycos, sysin);
    held.tanTheta = w.tanTheta;
    held.tan2Theta = TanTwoTheta(P);
    // The asymmetry corrections are made for angles in degrees.
    held.asymmetry = P <= m.AsyLim && s.asymmetryInUse && !vectorAbscissa;
    held.active = calc.active = true;

    // Shape values of the reflection.
    PeakShape<float> shape = AngleShape(s.code, s.values.slot, P, w);
    shape.position = held.T;
    shape.axialAsymmetry = P <= m.AsyLim && !vectorAbscissa;
    shape.table = &m.numericalProfile;
    if (s.code == ProfileCode::kCombinedPseudoVoigt) held.combined = CombineWidths(w.HG, w.HL);
    // The shape is checked once here, not by the kernels at every point.
    CheckPeakShape(s.code, shape);
    held.shape = shape;

    calc.P = P;
    calc.H = w.H;
    calc.HG = w.HG;
    // The split pseudo-Voigt keeps its right-hand width in HL, and Pearson VII keeps its exponent
    // m in eta.
    calc.HL = s.code == ProfileCode::kSplitPseudoVoigt ? w.HR : w.HL;
    calc.eta = s.code == ProfileCode::kPearsonVII ? shape.m : shape.eta;
    calc.etaR = shape.etaR;

    float I = 0.0f, F2 = 0.0f, dF2ds2 = 0.0f;
    // sin^2(theta) goes to the angle correction, and P goes to its position argument.
    StoreStructureFactor(li, s, r, H, Q, w.sinTheta * w.sinTheta, P, held, I, F2, dF2ds2, work);
    held.gamma = r.intensityFactor;
    // The reflection's intensity without the profile: scale times intensity factor times the
    // corrected F^2.
    held.SIG = s.scale * held.gamma * I;
    if (!derive_) return;
    held.dlnLP = PositionSlopeOfLP(r, w.sinTheta, w.cosTheta, 0.0);

    // The same row that StructureFactorOf filled, so the entries below add to the structure-factor
    // slopes.
    float* R = heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ;
    const float SI = s.scale * I;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kWidthH: v = w.dH[k]; break;
            case Source::kWidthHG: v = w.dHG[k]; break;
            case Source::kWidthHL: v = w.dHL[k]; break;
            case Source::kWidthHR: v = w.dHR[k]; break;
            // The slope of HG^2 from that of HG: 2 HG dHG.
            case Source::kWidthHG2: v = 2.0f * w.HG * w.dHG[k]; break;
            case Source::kOne: v = 1.0f; break;
            case Source::kPk: v = P; break;
            case Source::kInvP100: v = 100.0f / P; break;
            // 10000/P^2, the square of the 100/P entry.
            case Source::kInvP2: v = 10000.0f / (P * P); break;
            case Source::kTan: v = w.tanTheta; break;
            case Source::kTanDeg: v = kDegreesF * w.tanTheta; break;
            case Source::kZero: v = 1.0f; break;
            // half is theta in radians, so this is cos(theta). The Sysin entry uses sin(2theta).
            case Source::kSycos: v = std::cos(half); break;
            case Source::kSysin: v = std::sin(P * kRadiansF); break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
    // Chains add their entries from I, F^2 and either dF2ds2 or the per-chain slopes in
    // work.chainF2.
    if (!s.chains.empty()) ChainEntries(j, s, r, H, I, F2, dF2ds2, work);
}

void PatternPass::ReflectionTof(int j, ReflectionWork& work) {
    const auto [li, r, held, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = in_.model;

    const float twoSinTh = m.GlobalValue(global_slot::kLambda);
    // d = 1/sqrt(Q), so lambda = 2 sin(theta) d. For example, Q = 0.25 and 2 sin(theta) = 1.5 give
    // d = 2 and lambda = 3. Q not positive gives 0.
    const float lambda = Q > 0.0f ? twoSinTh / std::sqrt(Q) : 0.0f;
    const TimeOfFlightWidths<float> w = TimeOfFlightWidth(s.models, s.values, WidthInput(r, H, Q, lambda, 1), s.instrument);
    if (w.status == WidthStatus::kBraggAngle) {
        held.active = calc.active = false;
        return;
    }
    const float dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
    const float d = w.d;
    const float t = dtt1 * d + w.shift;
    if (w.status != WidthStatus::kOk) {
        // A Gaussian failure reports U, V, W, and a Lorentzian one reports the three slots from Ur
        // on.
        const bool gaussian = w.status != WidthStatus::kLorentzianNegative;
        const int first = gaussian ? phase_slot::kU : phase_slot::kUr;
        StopTimeOfFlightWidth(w.status, t, r.phase,
                              {p.slots.Value(first), p.slots.Value(first + 1), p.slots.Value(first + 2)});
    }
    // dd = d + shift/Dtt1, whose square is the slope of T in Dtt2.
    const float dd = t / dtt1;
    held.T = TofPosition(t, dtt1, dtt2, m.GlobalValue(global_slot::kZero));
    held.active = calc.active = true;
    // The rise and decay exponents below carry the time-of-flight asymmetry, so the angle
    // asymmetry stays off.
    held.asymmetry = false;
    PeakShape<float> shape;
    shape.H = w.H;
    shape.sigma2 = w.sigma2;
    shape.gamma = w.gamma;
    const RiseAndDecay<float> ab = ExponentsAt(p.slots.Value(phase_slot::kAlph0), p.slots.Value(phase_slot::kAlph1),
                                               p.slots.Value(phase_slot::kBeta0), p.slots.Value(phase_slot::kBeta1), d);
    shape.alpha = ab.alpha;
    shape.beta = ab.beta;
    shape.position = held.T;
    held.shape = shape;
    held.combined = CombineWidths(2.0f * std::sqrt(w.sigma2), w.gamma);
    calc.P = t;
    calc.H = w.H;
    // For time of flight the calculated list keeps sigma^2 in HG and gamma in HL.
    calc.HG = w.sigma2;
    calc.HL = w.gamma;
    calc.eta = w.eta;

    float I = 0.0f, F2 = 0.0f, dF2ds2 = 0.0f;
    // The fixed bank angle gives sin^2(theta) from the kLambda value read as 2 sin(theta).
    const float sinTheta = 0.5f * twoSinTh;
    StoreStructureFactor(li, s, r, H, Q, sinTheta * sinTheta, t, held, I, F2, dF2ds2, work);
    held.gamma = r.intensityFactor;
    held.SIG = s.scale * held.gamma * I;
    if (!derive_) return;
    held.dlnLP = PositionSlopeOfLP(r, 0.0, 0.0, d);

    float* R = heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ;
    const float SI = s.scale * I;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kOne: v = 1.0f; break;
            case Source::kInvD: v = 1.0f / d; break;
            // Slopes of the d-dependent width or shift terms, 1/d and 1/d^4.
            case Source::kInvD4: v = 1.0f / (d * d * d * d); break;
            case Source::kSigmaSlot: v = w.dSigma2[k]; break;
            case Source::kGammaSlot: v = w.dGamma[k]; break;
            case Source::kZero: v = 1.0f; break;
            // T = Dtt1 d + s + Zero + Dtt2 ((Dtt1 d + s)/Dtt1)^2.
            case Source::kD2: v = dd * dd; break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
    // As on the angle path, chain entries are added only for a phase with chains.
    if (!s.chains.empty()) ChainEntries(j, s, r, H, I, F2, dF2ds2, work);
}

}  // namespace pellamar
