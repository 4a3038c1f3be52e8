// What the pass sets up once per cycle: each phase's parameter classes, its
// entries (how a refined parameter reaches a reflection's derivative vector),
// its chains, and the pass's state for the cycle.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include "pattern/correction_model_inputs.h"

namespace pellamar {

using namespace pass_detail;

namespace {

// Inclusive at both ends: InSlots(5, 3, 5) and InSlots(3, 3, 5) are true, InSlots(6, 3, 5) is
// false.
bool InSlots(int slot, int from, int to) { return slot >= from && slot <= to; }

}  // namespace

// ---- Per-phase set-up, once per cycle ---------------------------------------------

StructureFactorModel PatternPass::PhaseModel(int phase) {
    // Builds the phase's structure-factor model from the atoms of that phase, the model's species
    // and Nsc, and the pass's log and listing; PreparePhase re-creates it each cycle in the
    // phase's setup.
    return {PhaseAtomsOf(in_.phases, in_.atoms, phase), {in_.model.species, in_.model.Nsc}, in_.log, in_.listing};
}

// Makes one setup for each of Limits::NPHT phases, whatever the number of phases in the records,
// and reserves every per-phase and per-pass list at its Limits size.
PatternPass::PatternPass(const PassRecords& records)
    : in_(records),
      phases_(Limits::NPHT) {
    // Warnings raised while corrections are computed land in correctionWarnings_; EndCycle logs
    // them and empties the list.
    work_.warnings = &correctionWarnings_;
    for (PhaseSetup& s : phases_) {
        s.entries.reserve(4 * Limits::MPAR);
        // One class per parameter number minus one; BeginCycle caps P_ at MSZ, so every index n -
        // 1 with n in 1..P_ falls inside.
        s.cls.assign(Limits::MSZ, ParameterClass::kNone);
        s.runs.reserve(Limits::MSZ);
        s.factors.reserve(kParameterClasses);
        s.chains.reserve(Limits::MSZ);
        s.chainClasses.reserve(kParameterClasses);
    }
    backgroundSlots_.reserve(Limits::NGL);
    productRuns_.reserve(static_cast<std::size_t>(Limits::NPHT) * Limits::MSZ);
    chainGroups_.reserve(Limits::NPHT);
    chainTerms_.reserve(static_cast<std::size_t>(Limits::NPHT) * kParameterClasses);
    chainParameters_.reserve(static_cast<std::size_t>(Limits::NPHT) * Limits::MSZ);
    in_.calculated.records.reserve(Limits::IRS);
}

PatternPass::~PatternPass() = default;

// Parameter numbers are 1-based; any number outside 1..P_ reads as kNone. phase must index
// phases_.
ParameterClass PatternPass::ClassOf(int phase, int n) const {
    if (n < 1 || n > P_) return ParameterClass::kNone;
    return phases_[static_cast<std::size_t>(phase)].cls[static_cast<std::size_t>(n - 1)];
}

// Records the class of a 1-based parameter number, so a later call for the same number overwrites
// it. A background parameter gets only its class and no entry; any other gets an entry with its
// 0-based index, multiplier (the slot's code), source and slot. Numbers outside 1..P_ are ignored.
void PatternPass::AddEntry(PhaseSetup& s, int number, float multiplier, Source source, int slot, ParameterClass cls) {
    if (number < 1 || number > P_) return;
    s.cls[static_cast<std::size_t>(number - 1)] = cls;
    if (cls == ParameterClass::kBackground) return;
    s.entries.push_back(Entry{number - 1, multiplier, source, slot});
}

// Returns the chain that parameter `number` feeds, creating it when none matches, or null for a
// number outside 1..P_. A vector below 0 matches any chain of that number, so a cell chain and a
// propagation-vector chain on parameter 7 become one chain, taking the vector's index. The pointer
// points into s.chains; callers use it before their next ChainOf.
PatternPass::Chain* PatternPass::ChainOf(PhaseSetup& s, int number, int vector, float value) {
    if (number < 1 || number > P_) return nullptr;
    s.cls[static_cast<std::size_t>(number - 1)] = ParameterClass::kChain;
    // When several chains match, the last one in the list is taken.
    Chain* found = nullptr;
    for (Chain& c : s.chains)
        if (c.index == number - 1 && (vector < 0 || c.vector < 0 || c.vector == vector)) found = &c;
    if (found == nullptr) {
        s.chains.emplace_back();
        found = &s.chains.back();
        found->index = number - 1;
    }
    if (vector >= 0) found->vector = vector;
    // Keeps the largest absolute value seen across the slots that share the chain, which
    // FinishChains turns into the step.
    found->magnitude = std::max(found->magnitude, static_cast<double>(std::abs(value)));
    return found;
}

// Called once per phase from SizeHeldReflections, after PreparePhase and AddGlobalEntries have
// added every chain, because the lambda and Dtt1 chains come from the global entries. The order of
// chainClasses fixes the layout of each reflection's held chain values: one block of the chain
// count per class, as PlanProducts' term offsets assume.
void PatternPass::FinishChains(PhaseSetup& s) {
    s.chainClasses.clear();
    s.chainsMoveQ = false;
    s.chainsReadTan = false;
    // Setups of phases that were never prepared have no chains and return here, before the phase
    // index below is taken from the setup's position.
    if (s.chains.empty()) return;
    using C = ParameterClass;
    for (Chain& c : s.chains) {
        // A relative step of 1e-6 of the values moved: far above the
        // rounding of double precision, far below any curvature.
        c.step = 1e-6 * std::max(c.magnitude, 0.1);
        // A chain moves Q when it follows a propagation vector or has a non-zero reciprocal-metric
        // derivative; a chain made only of lambda, Shift1 or Dtt1 has neither.
        c.movesQ = c.vector >= 0;
        for (double v : c.metric) c.movesQ = c.movesQ || v != 0.0;
        s.chainsMoveQ = s.chainsMoveQ || c.movesQ;
    }
    const PhaseRecord& p = in_.phases[static_cast<std::size_t>(&s - phases_.data())];
    // true only when no preferred orientation is active, all four of strainModel, sizeModel, Str
    // and ModS are 0, the structure factor does not follow the cell, and there is no
    // time-of-flight extinction.
    s.throughQ = !PreferredOrientationActive(s.correction) && s.models.strainModel == 0 && s.models.sizeModel == 0 &&
                 s.models.Str == 0 && s.models.ModS == 0 && !p.StructureFactorFollowsCell() && !(tof_ && s.correction.Extinc > 0.0f);
    auto add = [&s](C c) { s.chainClasses.push_back(c); };
    add(C::kIntensity);
    add(C::kPosition);
    // Time of flight takes its four profile classes and returns, so its chains never add the tan
    // classes.
    if (tof_) {
        for (C c : {C::kSigma2, C::kGamma, C::kAlpha, C::kBeta}) add(c);
        return;
    }
    // The widths and shape values the phase's profile reads, by its kind.
    switch (s.widths) {
        case WidthFamily::kGaussLorentz: add(C::kWidthG), add(C::kWidthL); break;
        case WidthFamily::kSplit:
            for (C c : {C::kWidth, C::kWidthRight, C::kEta, C::kEtaRight}) add(c);
            break;
        default:
            add(C::kWidth);
            switch (PeakShapeOf(s.code).shape) {
                case ShapeParameters::kEta: add(C::kEta); break;
                case ShapeParameters::kPearsonM: add(C::kPearsonM); break;
                case ShapeParameters::kTripled: add(C::kTripleB), add(C::kTripleDelta); break;
                default: break;
            }
            break;
    }
    // The asymmetry corrections read tan(theta) and tan(2theta); without
    // asymmetry in use (every parameter 0 and fixed) no point takes them.
    s.chainsReadTan = in_.model.AsyLim > 0.0f && s.asymmetryInUse;
    if (s.chainsReadTan) add(C::kLnTan), add(C::kLnTan2);
}

// Runs for every phase in BeginCycle, after tof_, P_ and derive_ are set. Each later step may
// overwrite the class of a parameter number an earlier step set: a number used by an atom and also
// by a cell slot ends up as kChain. Without derivatives, only the phase's values and model are
// taken.
void PatternPass::PreparePhase(int phase) {
    PhaseSetup& s = phases_[static_cast<std::size_t>(phase)];
    const PhaseRecord& p = in_.phases[static_cast<std::size_t>(phase)];
    const CellParameters cell = TakePhaseValues(s, p);
    s.structureFactor.emplace(PhaseModel(phase));
    s.entries.clear();
    s.chains.clear();
    s.chainClasses.clear();
    std::fill(s.cls.begin(), s.cls.end(), ParameterClass::kNone);
    if (!derive_) return;
    ClassifyIntensityParameters(s, p);
    AddSlotEntry(s, p, phase_slot::kScale, Source::kScale, ParameterClass::kIntensity);
    AddCellChains(s, p, cell);
    if (tof_) AddTimeOfFlightEntries(s, p);
    else AddWidthAndShapeEntries(s, p);
}

// Copies the phase's values into its setup, once in float and once in double, and returns the six
// cell parameters. Width slot 0 is not copied; the loop starts at 1.
CellParameters PatternPass::TakePhaseValues(PhaseSetup& s, const PhaseRecord& p) const {
    const Model& m = in_.model;
    s.code = p.Npr;
    s.widths = PeakShapeOf(p.Npr).widths;
    s.vector = PeakShapeOf(p.Npr).vector;
    s.factorFamily = tof_ ? WidthFamily::kTimeOfFlight : s.widths;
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
    // Asymmetry counts as in use when any of the four slots has a non-zero value or a non-zero
    // code.
    for (const int slot : {phase_slot::kAsy1, phase_slot::kAsy2, phase_slot::kAsy3, phase_slot::kAsy4})
        if (p.slots.Value(slot) != 0.0f || p.slots.Code(slot) != 0.0f) s.asymmetryInUse = true;
    s.asy = {p.slots.Value(phase_slot::kAsy1), p.slots.Value(phase_slot::kAsy2), p.slots.Value(phase_slot::kAsy3),
             p.slots.Value(phase_slot::kAsy4)};
    s.volume = CellVolume(cell);
    // Fills the double mirrors from the float values, so both hold the same numbers for this
    // cycle.
    std::copy(s.values.slot.begin(), s.values.slot.end(), s.valuesD.slot.begin());
    std::copy(s.values.cell.begin(), s.values.cell.end(), s.valuesD.cell.begin());
    std::copy(s.values.metric.begin(), s.values.metric.end(), s.valuesD.metric.begin());
    s.instrumentD = {s.instrument.secondWavelengthWidths, s.instrument.Sycos, s.instrument.Sysin, s.instrument.Dtt1};
    s.correctionD = CorrectionPhaseFromRecord<double>(p, m.Nor, s.volume, s.CenNLAT);
    s.correctionInstrumentD = CorrectionInstrumentFromModel<double>(m);
    return cell;
}

// Marks every parameter that moves the intensity: the refined correction parameters, the NAT_P
// slots of each of the phase's Nat atoms (stored from firstAtom on), and a user model's further
// slots. These get a class but no entry.
void PatternPass::ClassifyIntensityParameters(PhaseSetup& s, const PhaseRecord& p) const {
    const Model& m = in_.model;
    s.correctionRefined = CorrectionRefinementFrom(p, m, in_.parameters);
    for (int v = 0; v < kCorrectionParameters; ++v) {
        const int n = s.correctionRefined.number[static_cast<std::size_t>(v)];
        if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
    }
    for (int a = 0; a < p.Nat; ++a) {
        const AtomRecord& atom = in_.atoms[static_cast<std::size_t>(p.firstAtom + a)];
        for (int k = 1; k <= Limits::NAT_P; ++k) {
            const int n = atom.slots.Number(k);
            if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
        }
    }
    // A user model's rigid-body parameters (its further parameters) move
    // the intensity through F2, as the atoms' do.
    if (p.UserModel())
        for (int k = phase_slot::kFurther; k < phase_slot::kFurther + p.Furth; ++k)
            if (const int n = p.slots.Number(k); n >= 1 && n <= P_)
                s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
}

// The slot's code is the multiplier; the slot stored in the entry is k unless an argument of 0 or
// above is given.
void PatternPass::AddSlotEntry(PhaseSetup& s, const PhaseRecord& p, int k, Source source, ParameterClass cls,
                               int argument) {
    AddEntry(s, p.slots.Number(k), p.slots.Code(k), source, argument < 0 ? k : argument, cls);
}

// Each cell slot's code adds to its chain's cell term and adds code times column t of the metric
// derivatives. Example: a and b both tied to parameter 4 with code 1 give one chain with cell
// terms 1, 1 and the sum of columns 0 and 1 in its metric.
void PatternPass::AddCellChains(PhaseSetup& s, const PhaseRecord& p, const CellParameters& cell) {
    // The cell slots hold a, b, c, alpha, beta, gamma; each moves the
    // reciprocal metric, and with it every reflection's Bragg angle.
    const auto dMetric = ReciprocalMetricDerivatives(cell);
    for (int t = 0; t < 6; ++t) {
        const float code = p.slots.Code(phase_slot::kCell + t);
        Chain* ch = ChainOf(s, p.slots.Number(phase_slot::kCell + t), -1, cell[static_cast<std::size_t>(t)]);
        if (ch == nullptr) continue;
        ch->cell[static_cast<std::size_t>(t)] += code;
        for (int c = 0; c < 6; ++c)
            ch->metric[static_cast<std::size_t>(c)] += code * dMetric[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
    }
    for (std::size_t v = 0; v < p.propagation.size(); ++v)
        for (std::size_t j = 0; j < 3; ++j) {
            // Each component j of propagation vector v feeds a chain tied to v, whose dk[j] sums
            // the codes of that component.
            Chain* ch = ChainOf(s, p.propagation[v].number[j], static_cast<int>(v), p.propagation[v].k[j]);
            if (ch != nullptr) ch->dk[j] += p.propagation[v].code[j];
        }
    if (Chain* ch = ChainOf(s, p.slots.Number(phase_slot::kShift1), -1, p.slots.Value(phase_slot::kShift1)))
        ch->shift1 += p.slots.Code(phase_slot::kShift1);
}

// Time-of-flight profile entries: four variance slots and the strain slots feed kSigma2; the gamma
// slots, size slots and harmonics feed kGamma; Alph0/Alph1 and Beta0/Beta1 feed kAlpha and kBeta
// with their own sources.
void PatternPass::AddTimeOfFlightEntries(PhaseSetup& s, const PhaseRecord& p) {
    using C = ParameterClass;
    using S = Source;
    auto slot = [&](int k, Source src, C cls, int arg = -1) { AddSlotEntry(s, p, k, src, cls, arg); };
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
}

// Width entries come first and then shape entries, so a slot that appears in both gets the shape
// class, which is the one GroupParameterRuns groups by.
void PatternPass::AddWidthAndShapeEntries(PhaseSetup& s, const PhaseRecord& p) {
    using C = ParameterClass;
    using S = Source;
    auto slot = [&](int k, Source src, C cls, int arg = -1) { AddSlotEntry(s, p, k, src, cls, arg); };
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
    // Combined pseudo-Voigt feeds Gaussian slots to one width and Lorentzian slots to the other.
    // Split pseudo-Voigt feeds the left, right or both widths by slot range. Every other profile
    // takes only the Gaussian slots into a single width.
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
    // The shape entries for each profile; for split pseudo-Voigt the X and Xr slots feed the left
    // and right eta.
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
    // The four asymmetry slots take entries for every profile reached here, that is, for every
    // profile other than time of flight.
    slot(phase_slot::kAsy1, S::kOne, C::kAsy1);
    slot(phase_slot::kAsy2, S::kOne, C::kAsy2);
    slot(phase_slot::kAsy3, S::kOne, C::kAsy3);
    slot(phase_slot::kAsy4, S::kOne, C::kAsy4);
}

// Order matters. tof_, P_ and derive_ are read by PreparePhase. Global entries add chains and
// background classes after the phases. FinishChains, inside SizeHeldReflections, needs every
// chain. Runs need final classes. Products need runs and chains. The banded run needs the
// products. derive_ is false when derivatives are not asked, when there are no parameters, or when
// |Job| is 2 or more.
void PatternPass::BeginCycle(const std::vector<int>& order, bool derivatives) {
    const PassRecords& st = in_;
    order_ = &order;
    peaksKept_ = false;
    tof_ = st.model.Uni == 1;
    P_ = std::min(st.parameters.MAXS, static_cast<int>(Limits::MSZ));
    derive_ = derivatives && P_ > 0 && std::abs(st.model.Job) < 2;
    ++cycle_;
    st.calculated.records.resize(static_cast<std::size_t>(st.reflections.Total()));
    // Resets the reflections held from the last cycle; SizeHeldReflections resets them again for
    // this cycle's count.
    for (HeldReflection& r : held_) r.merged = -1;
    correctionInstrument_ = CorrectionInstrumentFromModel(st.model);
    lpSettings_ = LorentzSettingsFromModel(st.model);
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) PreparePhase(ph);
    backgroundSlots_.clear();
    if (derive_) AddGlobalEntries();
    SizeHeldReflections(order.size());
    GroupParameterRuns();
    PlanProducts();
    ChooseBandedRun();
    BeginSums();
}

// For each phase, Zero and the other instrument entries take the class kPosition, while Dtt1 or
// lambda feed chains. Background slots then mark their numbers kBackground in every phase setup,
// overwriting any class set earlier, and each slot is listed once in backgroundSlots_.
void PatternPass::AddGlobalEntries() {
    const PassRecords& st = in_;
    const Model& m = st.model;
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) {
        PhaseSetup& s = phases_[static_cast<std::size_t>(ph)];
        auto add = [&](int slot, Source src) {
            AddEntry(s, st.parameters.GlobalNumber(slot), m.GlobalCode(slot), src, slot, ParameterClass::kPosition);
        };
        add(global_slot::kZero, Source::kZero);
        if (tof_) {
            add(global_slot::kDtt2, Source::kD2);
            if (Chain* ch = ChainOf(s, st.parameters.GlobalNumber(global_slot::kDtt1), -1,
                                    m.GlobalValue(global_slot::kDtt1)))
                ch->dtt1 += m.GlobalCode(global_slot::kDtt1);
        } else {
            // The sample's displacement moves 2theta only: a reflection on a
            // Q or s abscissa stands at 2 pi/d or 1/d plus Zero.
            if (!ScatteringVectorAbscissa(m.Uni)) {
                add(global_slot::kSycos, Source::kSycos);
                add(global_slot::kSysin, Source::kSysin);
            }
            if (Chain* ch = ChainOf(s, st.parameters.GlobalNumber(global_slot::kLambda), -1,
                                    m.GlobalValue(global_slot::kLambda)))
                ch->lambda += m.GlobalCode(global_slot::kLambda);
        }
    }
    using namespace global_slot;
    // Background slots are the three ranges tested below, all within kBackground to kLastUsed;
    // slots without a parameter number in 1..P_ are skipped.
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

// The stride is the largest chain count times class count over the phases: 3 chains with 8 classes
// and 2 with 6 give 24. heldK_ grows to reflections times the stride and never shrinks; values
// already there keep last cycle's contents. heldR_ grows to MSZ per reflection only when deriving.
void PatternPass::SizeHeldReflections(std::size_t reflections) {
    const PassRecords& st = in_;
    int stride = 0;
    for (PhaseSetup& s : phases_) {
        FinishChains(s);
        stride = std::max(stride, static_cast<int>(s.chains.size() * s.chainClasses.size()));
    }
    // Sized on the first cycle that needs it; later cycles reuse it.
    chainStride_ = stride;
    GrowFilled(heldK_, reflections * static_cast<std::size_t>(stride), 0.0f, st.threads);
    if (held_.size() < reflections) held_.resize(reflections);
    for (std::size_t j = 0; j < reflections; ++j) held_[j].merged = -1;
    if (derive_) GrowFilled(heldR_, reflections * Limits::MSZ, 0.0f, st.threads);
}

// Joins consecutive 0-based parameters of one class into half-open runs. Classes Intensity,
// Intensity, None, Width, Width give {0, 2, Intensity} and {3, 5, Width}; a gap or a change of
// class starts a new run.
void PatternPass::GroupParameterRuns() {
    for (PhaseSetup& s : phases_) {
        s.runs.clear();
        for (int n = 0; n < P_; ++n) {
            const ParameterClass c = s.cls[static_cast<std::size_t>(n)];
            // No reflection entry: the factor would multiply zeros; a chain
            // has its own entries.
            if (c == ParameterClass::kNone || c == ParameterClass::kBackground || c == ParameterClass::kChain) continue;
            if (!s.runs.empty() && s.runs.back().end == n && s.runs.back().cls == c) ++s.runs.back().end;
            else s.runs.push_back({n, n + 1, c});
        }
    }
}

// Gives each phase one pair number per class, numbered across all phases in turn. Runs Intensity
// [0, 3), Width [5, 7), Intensity [9, 10) give pairs 0 and 1 and product runs (0, 0, 3), (1, 5,
// 7), (0, 9, 10). Chain classes reuse the phase's pair for their class or add one.
void PatternPass::PlanProducts() {
    // One factor per phase and class of its runs.
    productRuns_.clear();
    int pairs = 0;
    for (PhaseSetup& s : phases_) {
        s.factors.clear();
        if (!derive_) continue;
        for (const PhaseSetup::Run& run : s.runs) {
            auto f = std::find_if(s.factors.begin(), s.factors.end(),
                                  [&run](const PhaseSetup::Factor& x) { return x.cls == run.cls; });
            if (f == s.factors.end()) f = s.factors.insert(s.factors.end(), PhaseSetup::Factor{run.cls, pairs++});
            productRuns_.push_back(ProductRun{f->pair, run.first, run.end});
        }
    }
    // The chains of each phase: one group, and one term per class of their
    // entries, with the phase's factor of that class.
    chainGroups_.clear();
    chainTerms_.clear();
    chainParameters_.clear();
    for (PhaseSetup& s : phases_) {
        if (!derive_ || s.chains.empty()) continue;
        const int group = static_cast<int>(chainGroups_.size());
        const int chains = static_cast<int>(s.chains.size());
        chainGroups_.push_back(ChainGroup{static_cast<int>(chainParameters_.size()), chains});
        for (const Chain& c : s.chains) chainParameters_.push_back(c.index);
        for (std::size_t i = 0; i < s.chainClasses.size(); ++i) {
            const ParameterClass cls = s.chainClasses[i];
            auto f = std::find_if(s.factors.begin(), s.factors.end(),
                                  [cls](const PhaseSetup::Factor& x) { return x.cls == cls; });
            if (f == s.factors.end()) f = s.factors.insert(s.factors.end(), PhaseSetup::Factor{cls, pairs++});
            // The offset i times the chain count points at class i's block of the held chain
            // values laid out by FinishChains.
            chainTerms_.push_back(ChainTerm{group, f->pair, static_cast<int>(i) * chains});
        }
    }
    productPairs_ = pairs;
}

// Takes the longest run of at least max(1, bandedLeast_) parameters, the first on a tie. It is
// kept only if no other run overlaps it and no chain or background parameter lies inside it;
// otherwise first, end and pair stay 0, an empty band. Example: with bandedLeast_ 4, runs [0, 3)
// and [10, 16) pick [10, 16), unless a chain uses parameter 12.
void PatternPass::ChooseBandedRun() {
    const PassRecords& st = in_;
    // The longest run, when long enough, whose parameters no other run, no
    // chain and no background shares: its normal sums go over the
    // reflections' band.
    bandedFirst_ = bandedEnd_ = bandedPair_ = 0;
    const ProductRun* longest = nullptr;
    for (const ProductRun& r : productRuns_)
        if (r.end - r.first >= std::max(1, bandedLeast_) &&
            (longest == nullptr || r.end - r.first > longest->end - longest->first))
            longest = &r;
    if (longest != nullptr) {
        const auto inside = [longest](int n) { return n >= longest->first && n < longest->end; };
        bool alone = true;
        for (const ProductRun& r : productRuns_)
            if (&r != longest && r.first < longest->end && r.end > longest->first) alone = false;
        for (const int n : chainParameters_) alone = alone && !inside(n);
        // Background numbers are 1-based, so 1 is taken off to compare with the run's 0-based
        // bounds.
        for (const int slot : backgroundSlots_) alone = alone && !inside(st.parameters.GlobalNumber(slot) - 1);
        if (alone) {
            bandedFirst_ = longest->first;
            bandedEnd_ = longest->end;
            bandedPair_ = longest->pair;
        }
    }
}

// Background settings are refilled each cycle and the background is recomputed when its model
// asks. With derivatives on, rows 1..P_ of the 1-based matrix a are zeroed over their first P_
// values, and this relies on each row being stored contiguously from a(i, 1).
void PatternPass::BeginSums() {
    const PassRecords& st = in_;
    const Model& m = st.model;
    FillBackgroundSettings(st.model, st.fourierWindow, backgroundSettings_);
    if (RecomputedEveryCycle(backgroundSettings_.model()))
        RecomputeBackground(backgroundSettings_, GlobalSlots(m.globalValue), st.pattern);
    if (derive_) {
        NormalEquations& e = st.normal;
        e.P = P_;
        // Only the P x P block and the first P entries of V are read.
        for (int i = 1; i <= P_; ++i) std::fill(&e.a(i, 1), &e.a(i, 1) + P_, 0.0f);
        std::fill(e.V.begin(), e.V.begin() + P_, 0.0f);
    }
}

// Logs the warnings collected during the cycle in the order raised, then clears them so the next
// cycle starts empty.
void PatternPass::EndCycle() {
    for (const std::string& line : correctionWarnings_.lines) in_.log.LogLine(line);
    correctionWarnings_.lines.clear();
}

}  // namespace pellamar
