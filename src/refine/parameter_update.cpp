/*
 * Applies the solved shifts of a refinement cycle to the model and records each shift with its
 * standard deviation. UpdateModel walks every phase and sends each atom slot, phase slot and
 * propagation-vector component, and the global slots when Cry is 0, through
 * ParameterUpdater::Apply. Apply scales the solution by the constraint code and a relaxation
 * factor and clamps limited parameters. The limit work entries are shared by every value that
 * carries the same parameter number, so the first value met settles the shift for the rest. After
 * its shifts, each phase has its value ranges repaired and its cell rebuilt; RefinedBoundedValues
 * separately gathers the refined values that have a lower bound.
 */
#include "refine/parameter_update.h"

#include <cmath>
#include <cstdlib>

#include "crystal/cell.h"
#include "model/model_store.h"

namespace pellamar {

namespace {

// Global slots with a meaning of their own in the update.
constexpr int kTransformC = global_slot::kFileTransform + 2, kTransformD = global_slot::kFileTransform + 3;

// Jbt of 1 or 5, of either sign, counts as magnetic only: such atoms have no betas and update
// basic slots 1 to 5 plus the moment slots.
bool IsMagneticOnly(int Jbt) { return std::abs(Jbt) == 1 || std::abs(Jbt) == 5; }

// Snaps an angle that rounding left next to a special value.
float SnapAngle(float angle) {
    // The tolerance is 1E-4 degrees: 89.99995 becomes 90, while 89.9998 stays as it is.
    for (float exact : {90.0f, 120.0f})
        if (std::fabs(angle - exact) <= 1.0e-4f) return exact;
    return angle;
}

}  // namespace

// A k of 0 or less means the value is not refined: the result is a zero shift and zero sigma, and
// v is untouched.
ShiftSigma ParameterUpdater::Apply(float& v, int k, float m, float R) {
    if (k <= 0) return {};
    ShiftSigma r;
    // Sigma reads the diagonal of A, so A must already hold the inverse or the covariance when
    // Apply is called.
    r.sigma = std::sqrt(std::fabs(normal_.a(k, k)));
    // The shift is the solution V(k) times the constraint multiplier m and the relaxation factor
    // R; for example V(k) = 0.02, m = 1 and R = 0.5 give 0.01. With zeroShifts_ the value is kept,
    // but sigma is still reported.
    const float delta = zeroShifts_ ? 0.0f : m * normal_.v(k) * R;
    // There is no clamping when hard limits are off, when k lies beyond MAXS, or when parameter k
    // carries no limit flag.
    if (!hardLimits_ || k > parameters_.MAXS || parameters_.limitFlag[k] == 0) {
        v += delta;
        r.shift = delta;
        return r;
    }
    // A later value sharing k takes the settled shift times its own multiplier, without a limit
    // check of its own.
    if (work_.settled[k]) {
        r.shift = m * work_.effective[k];
        v += r.shift;
        return r;
    }
    // The first value met that carries k decides the shift of k; a value
    // that lands exactly on a limit is inside.
    work_.settled[k] = true;
    const float moved = v + delta;
    const float old = v;
    // For example, a value of 0.95, a delta of 0.1 and an upper limit of 1.0 give moved = 1.05,
    // which is clamped to 1.0 with an effective shift of 0.05 and +k recorded; a breach of the
    // lower limit is recorded as -k.
    if (moved < parameters_.lower[k]) {
        v = parameters_.lower[k];
        work_.effective[k] = v - old;
        work_.outOfLimits[work_.outCount++] = -k;
    } else if (moved > parameters_.upper[k]) {
        v = parameters_.upper[k];
        work_.effective[k] = v - old;
        work_.outOfLimits[work_.outCount++] = k;
    } else {
        v = moved;
        work_.effective[k] = delta;
    }
    r.shift = v - old;
    return r;
}

// Sizes the record to the store's current atoms, phases and propagation vectors, so UpdateModel
// can index it directly.
void UpdateRecord::Size(const ModelStore& store) {
    atoms.resize(store.atoms.size());
    phases.resize(store.phases.size());
    propagation.resize(store.phases.size());
    for (std::size_t i = 0; i < store.phases.size(); ++i) propagation[i].resize(store.phases[i].propagation.size());
}

// For ordinary phases N_t is read by absolute value, so -2 also carries betas; for Jbt of 10 or
// -10 only 2 and 3 do.
bool AtomHasBetas(const PhaseRecord& phase, const AtomRecord& atom) {
    if (IsMagneticOnly(phase.Jbt)) return false;
    // The combined form keeps its content code in N_t: 2 and 3 carry betas.
    if (std::abs(phase.Jbt) == 10) return atom.N_t == 2 || atom.N_t == 3;
    return std::abs(atom.N_t) == 2;
}

bool HasAnisotropicBetas(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a)
        if (AtomHasBetas(p, store.atoms[static_cast<std::size_t>(a)])) return true;
    return false;
}

// A null cellFailure rebuilds each cell through ConstrainCell. Otherwise the quiet path is used,
// and only the first failure is kept, with its 1-based phase number.
void UpdateModel(ModelStore& store, ParameterUpdater& updater, UpdateRecord& record, std::string* cellFailure,
                 int* cellPhase) {
    const Model& m = store.model;
    record.Size(store);
    for (int i = 0; i < static_cast<int>(store.phases.size()); ++i) {
        PhaseRecord& phase = store.phases[static_cast<std::size_t>(i)];
        const bool magneticOnly = IsMagneticOnly(phase.Jbt);
        const bool combined = std::abs(phase.Jbt) == 10;
        const bool anisotropic = HasAnisotropicBetas(store, i);
        // Magnetic-only and combined phases update basic slots 1 to 5; the others update slots 1
        // to 8.
        const int lastBasic = magneticOnly || combined ? 5 : 8;
        for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
            AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
            auto& out = record.atoms[static_cast<std::size_t>(a)];
            out.fill({});
            // Marks the slots already applied, so the negative-Jbt sweep below never shifts a slot
            // twice.
            std::array<bool, Limits::NAT_P + 1> done{};
            auto apply = [&](int slot, float R) {
                out[slot - 1] = updater.Apply(atom.slots.Value(slot), atom.slots.Number(slot), atom.slots.Code(slot), R);
                done[slot] = true;
            };
            for (int s = 1; s <= lastBasic; ++s) apply(s, m.R_at);
            // Once any atom of the phase has betas, the six beta slots of every atom move with
            // R_an.
            if (anisotropic)
                for (int s = atom_slot::kBeta; s < atom_slot::kBeta + 6; ++s) apply(s, m.R_an);
            if (magneticOnly || combined)
                for (int s = atom_slot::kMoment; s <= 12; ++s) apply(s, m.R_at);
            // An object's dimensions, orientation and densities (the two
            // form-factor groups) move with R_at, like the atom's position.
            if (store.model.species.IsObject(atom.species))
                for (int s = atom_slot::kFormFactor; s < atom_slot::kFormFactor + 2 * atom_slot::kFormFactorGroup; ++s)
                    apply(s, m.R_at);
            // Phases with negative Jbt refine their further atom slots with R_an.
            if (phase.Jbt < 0)
                for (int s = 1; s <= Limits::NAT_P; ++s)
                    if (!done[s]) apply(s, m.R_an);
        }
        // All MPAR phase slots and each propagation component move with R_pr.
        auto& out = record.phases[static_cast<std::size_t>(i)];
        for (int s = 1; s <= Limits::MPAR; ++s)
            out[s - 1] = updater.Apply(phase.slots.Value(s), phase.slots.Number(s), phase.slots.Code(s), m.R_pr);
        for (std::size_t v = 0; v < phase.propagation.size(); ++v) {
            PropagationVector& k = phase.propagation[v];
            for (int c = 0; c < 3; ++c)
                record.propagation[static_cast<std::size_t>(i)][v][c] =
                    updater.Apply(k.k[c], k.number[c], k.code[c], m.R_pr);
        }
        // Ranges are repaired and the cell rebuilt for each phase right after its own shifts.
        RepairPhaseRanges(store, i);
        if (cellFailure == nullptr) {
            RecomputeCell(store, i);
        } else {
            std::string failure;
            if (!RecomputeCellQuietly(store, i, failure) && cellFailure->empty()) {
                *cellFailure = failure;
                if (cellPhase != nullptr) *cellPhase = i + 1;
            }
        }
    }

    // The flags are reset on every call, before the early return, so a job with Cry not 0 never
    // reports stale microabsorption flags.
    record.microabsorptionAboveOne = record.microabsorptionNegative = false;
    if (m.Cry != 0) return;
    Model& g = store.model;
    for (int s = 1; s <= Limits::NGL; ++s) {
        // The global parameter numbers come from the parameter store, not from the model.
        const int k = store.parameters.globalNumber[s - 1];
        record.global[s - 1] = updater.Apply(g.globalValue[s - 1], k, g.globalCode[s - 1], g.R_gl);
    }
    const float lambda = g.GlobalValue(global_slot::kLambda);
    // A refined wavelength that is positive replaces both lambda1 and Lambda2, except when Job is
    // negative.
    if (store.parameters.GlobalNumber(global_slot::kLambda) != 0 && lambda > 0.0f && g.Job >= 0) {
        g.lambda1 = lambda;
        g.Lambda2 = lambda;
    }
    // A refined transform slot C above 0.1 or D above 3 in magnitude is reset to 0, with a
    // recorded sigma of 0.9999.
    for (const auto& [slot, limit] : {std::pair{kTransformC, 0.1f}, std::pair{kTransformD, 3.0f}}) {
        if (store.parameters.globalNumber[slot - 1] != 0 && std::fabs(g.globalValue[slot - 1]) > limit) {
            g.globalValue[slot - 1] = 0.0f;
            record.global[slot - 1].sigma = 0.9999f;
        }
    }
    if (g.MORE != 0) {
        // Reads P0 and the two global slots after it as three consecutive values: a P0 above 1 is
        // reset to 0.5, and any of the three below 0 is set to 1E-5.
        float* micro = &g.GlobalValue(global_slot::kP0);
        if (micro[0] > 1.0f) {
            micro[0] = 0.5f;
            record.microabsorptionAboveOne = true;
            store.log.WriteRaw(" Warning! Microabsorption parameter P0 > 1 !");
        }
        for (int j = 0; j < 3; ++j) {
            if (micro[j] < 0.0f) {
                micro[j] = 0.00001f;
                record.microabsorptionNegative = true;
            }
        }
        if (record.microabsorptionNegative) {
            store.log.WriteRaw(" Warning! Some microabsorption parameter <0");
            store.log.WriteRaw(" Program is fixing such values! ");
        }
    }
}

// Clamps the values of one phase that the shifts may have pushed out of range, logging each
// repair.
void RepairPhaseRanges(ModelStore& store, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    auto& v = p.slots;
    // "Negative" means a set sign bit on a non-zero value: -0.0 is left alone.
    // The outer weights of the tripled pseudo-Voigt and the Lorentzian widths
    // of the Thompson-Cox-Hastings pseudo-Voigt cannot be negative.
    if (p.Npr == ProfileCode::kTripledPseudoVoigt || p.Npr == ProfileCode::kCombinedPseudoVoigt) {
        if (v.Value(phase_slot::kX) < 0.0f) {
            v.Value(phase_slot::kX) = 0.0001f;
            store.log.WriteRaw(" WARNING, parameter X < 0, fixed to 0.0001");
        }
        if (v.Value(phase_slot::kY) < 0.0f) {
            v.Value(phase_slot::kY) = 0.0001f;
            store.log.WriteRaw(" WARNING, parameter Y < 0, fixed to 0.0001");
        }
    }
    // A negative scale is set to 1E-15, with the warning naming it.
    const auto fixScale = [&](int slot, const char* warning, int number) {
        // Zero is kept; only values strictly below 0 are replaced.
        if (v.Value(slot) >= 0.0f) return;
        v.Value(slot) = 1.0e-15f;
        store.log.LogValue(warning, number, 0.0, 1);
        store.log.WriteRaw(" Program is fixing SCALE to 1.E-15 ");
    };
    if (p.IntegratedIntensities()) {
        // Integrated-intensity phases hold six scales, in slots 1 to 5 and 12, numbered 1 to 6 in
        // the warnings.
        static constexpr int kScaleSlots[6] = {1, 2, 3, 4, 5, 12};
        for (int n = 0; n < 6; ++n) fixScale(kScaleSlots[n], " WARNING, Negative Scale factor number:", n + 1);
    } else {
        fixScale(phase_slot::kScale, " WARNING, Negative Scale factor for phase:", phase + 1);
    }
    // Slot 17 of a phase refined against integrated intensities is Ext5, a
    // cross term of its extinction that may be negative.
    if (store.model.Job < 0 && !p.IntegratedIntensities() && v.Value(phase_slot::kShape1) < 0.0f) {
        v.Value(phase_slot::kShape1) = 0.0001f;
        store.log.LogValue(" WARNING, Negative Extinction for phase:", phase + 1, 0.0, 1);
        store.log.WriteRaw(" Program is fixing Extinction to 0.0001 ");
    }
    // Slots 12 and 13 hold a scale and an extinction for integrated
    // intensities; the preferred-orientation ranges do not apply there.
    if (!p.IntegratedIntensities()) {
        float& second = v.Value(phase_slot::kPref2);
        // Pref2 is clamped to the range 0 to 1; with Nor equal to 1, a negative Pref1 is reset to
        // 1.
        if (second < 0.0f) second = 0.0f;
        if (second > 1.0f) second = 1.0f;
        if (store.model.Nor == 1 && v.Value(phase_slot::kPref1) < 0.0f) v.Value(phase_slot::kPref1) = 1.0f;
    }
}

// Each entry points into the store's own value, so changing it through out changes the model.
// Values with number 0 or multiplier 0 are skipped, and the default bound is 0.
void RefinedBoundedValues(ModelStore& store, std::vector<BoundedValue>& out) {
    out.clear();
    const auto add = [&](float& value, int number, float multiplier, std::string what, float bound = 0.0f) {
        if (number > 0 && multiplier != 0.0f) out.push_back({&value, number, multiplier, bound, std::move(what)});
    };
    // S/L and D/L both 0 give the plain pseudo-Voigt, whose slopes in them
    // are 0: the bound sits just above, where the asymmetry still acts.
    constexpr float kAxialBound = 1.0e-4f;
    for (std::size_t i = 0; i < store.phases.size(); ++i) {
        PhaseRecord& p = store.phases[i];
        auto& v = p.slots;
        const std::string phase = " of phase " + std::to_string(i + 1);
        if (p.Npr == ProfileCode::kAxialDivergence) {
            add(v.Value(phase_slot::kSHP1), v.Number(phase_slot::kSHP1), v.Code(phase_slot::kSHP1), "S_L" + phase,
                kAxialBound);
            add(v.Value(phase_slot::kSHP2), v.Number(phase_slot::kSHP2), v.Code(phase_slot::kSHP2), "D_L" + phase,
                kAxialBound);
        }
        // Size bounds apply only when Uni is not 1, sizeModel is 0 and the phase is not refined
        // against integrated intensities.
        if (store.model.Uni != 1 && p.sizeModel == 0 && !p.IntegratedIntensities()) {
            add(v.Value(phase_slot::kGauSiz), v.Number(phase_slot::kGauSiz), v.Code(phase_slot::kGauSiz), "GauSiz" + phase);
            add(v.Value(phase_slot::kLorSiz), v.Number(phase_slot::kLorSiz), v.Code(phase_slot::kLorSiz), "LorSiz" + phase);
        }
        // Profile-matching phases get no occupancy bounds; for the others, each atom's occupancy
        // is bounded at 0.
        if (p.ProfileMatching()) continue;
        for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
            AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
            add(atom.slots.Value(atom_slot::kOcc), atom.slots.Number(atom_slot::kOcc), atom.slots.Code(atom_slot::kOcc),
                "Occ of atom " + std::string(TrimRight(atom.label)) + phase);
        }
    }
}

// Snaps the three angles, imposes the Laue-class constraints on the six cell values, writes them
// back and builds the reciprocal metric, reporting a failure through the text and the return
// value.
bool RecomputeCellQuietly(ModelStore& store, int phase, std::string& failure) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    for (int s = phase_slot::kCell + 3; s < phase_slot::kCell + 6; ++s) p.slots.Value(s) = SnapAngle(p.slots.Value(s));
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    ApplyLaueConstraints(p.symmetry.Laue, p.symmetry.uniqueAxis, cell);
    for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[static_cast<std::size_t>(i)];
    return CellReciprocalMetric(cell, p.reciprocalMetric, failure);
}

// Uses the same angle snap, then leaves the constraints and the metric to ConstrainCell with the
// store's log.
void RecomputeCell(ModelStore& store, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    for (int s = phase_slot::kCell + 3; s < phase_slot::kCell + 6; ++s) p.slots.Value(s) = SnapAngle(p.slots.Value(s));
    ConstrainCell(store.phases[static_cast<std::size_t>(phase)], store.log, nullptr);
}

}  // namespace pellamar
