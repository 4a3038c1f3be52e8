// The update of the model after a solution of the normal equations: every
// value that carries a refined parameter k moves by its multiplier times the
// shift of k and its group's relaxation factor, within the hard limits of k;
// values that leave their physical range are repaired, and the cells are
// recomputed.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/limits.h"
#include "model/normal_equations.h"
#include "model/parameter_vector.h"
#include "model/phase_record.h"

namespace pellamar {

class ModelStore;

// The work entries of the hard limits for one update: whether k has been
// settled by the first value met that carries it, the shift it settled on,
// and the signed numbers that hit a limit (-k lower, +k upper).
struct LimitWork {
    std::array<bool, Limits::MSZ + 1> settled{};
    std::array<float, Limits::MSZ + 1> effective{};
    std::array<int, Limits::MSZ> outOfLimits{};
    int outCount = 0;
    void Reset() {
        settled.fill(false);
        effective.fill(0.0f);
        outCount = 0;
    }
};

// What the listing shows of one value: its shift in this update and the
// standard deviation of its refined parameter.
struct ShiftSigma {
    float shift = 0.0f;
    float sigma = 0.0f;
};

// Moves values through their codewords. With `zeroShifts` (the call at
// convergence) every shift is 0 and only the standard deviations are formed.
class ParameterUpdater {
public:
    ParameterUpdater(const NormalEquations& normal, const ParameterVector& parameters, bool hardLimits,
                     LimitWork& work, bool zeroShifts = false)
        : normal_(normal), parameters_(parameters), hardLimits_(hardLimits), work_(work), zeroShifts_(zeroShifts) {}

    // Value v with parameter number k and multiplier m, in a group with
    // relaxation factor R.
    ShiftSigma Apply(float& v, int k, float m, float R);

private:
    const NormalEquations& normal_;
    const ParameterVector& parameters_;
    bool hardLimits_;
    LimitWork& work_;
    bool zeroShifts_;
};

// The shifts and deviations of every value of the model in one update, kept
// for the listing (sized once per job, then reused).
struct UpdateRecord {
    std::vector<std::array<ShiftSigma, Limits::NAT_P>> atoms;
    std::vector<std::array<ShiftSigma, Limits::MPAR>> phases;
    std::vector<std::vector<std::array<ShiftSigma, 3>>> propagation;
    std::array<ShiftSigma, Limits::NGL> global{};
    // Repairs of the global microabsorption parameters, for the listing.
    bool microabsorptionAboveOne = false;
    bool microabsorptionNegative = false;
    // max |shift| / sigma over the refined parameters in the last cycle that
    // shifted them (the final call at convergence shifts nothing).
    float largestShiftOverSigma = 0.0f;
    void Size(const ModelStore& store);
};

// Whether the atom carries anisotropic betas: |N_t| = 2 for the nuclear
// form, the content code 2 or 3 for the combined form, never for the
// magnetic form.
bool AtomHasBetas(const PhaseRecord& phase, const AtomRecord& atom);

// Whether some atom of the phase carries anisotropic betas.
bool HasAnisotropicBetas(const ModelStore& store, int phase);

// Applies the shifts of the solution to every phase (atoms, anisotropic
// betas, moments, phase parameters, propagation vectors, then the range
// repairs and the cell) and, when Cry = 0, to the global parameters. With
// `cellFailure` a cell whose metric cannot be inverted does not stop the run:
// the first such failure and its phase (1-based) are reported there.
void UpdateModel(ModelStore& store, ParameterUpdater& updater, UpdateRecord& record,
                 std::string* cellFailure = nullptr, int* cellPhase = nullptr);

// The repairs of the phase's physical ranges, with their screen warnings.
void RepairPhaseRanges(ModelStore& store, int phase);

// A refined value that its model does not allow below a bound: the
// asymmetry of axial divergence (S/L, D/L: a length ratio; 1E-4), an occupancy, the
// size broadening of a phase without a size model (the width a domain size
// adds cannot be negative). The other shape and width parameters may take
// either sign in their models (U V W of Caglioti's law, strains, the
// asymmetry terms of Berar and Baldinozzi), and a negative B is a signal the
// user reads, not something to hide.
struct BoundedValue {
    float* value = nullptr;
    int number = 0;         // refined parameter k (1-based)
    float multiplier = 0.0f;
    float bound = 0.0f;     // the lower bound
    std::string what;       // "S_L of phase 1", "Occ of atom Pb"
    float before = 0.0f;    // the value before the shifts of an update (the caller's)
};

// Every refined value of the store that has a lower bound.
void RefinedBoundedValues(ModelStore& store, std::vector<BoundedValue>& out);

// Cell angles within 1.0E-4 degrees of 90 or 120 become exactly 90 or 120;
// then the Laue constraints and the reciprocal metric (a stop for a cell
// whose metric cannot be inverted).
void RecomputeCell(ModelStore& store, int phase);
// The same without the stop: false, with the failure, for a cell whose
// metric cannot be inverted.
bool RecomputeCellQuietly(ModelStore& store, int phase, std::string& failure);

}  // namespace pellamar
