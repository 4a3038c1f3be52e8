// The results of one refinement cycle: the update of the model through the
// solved shifts, and the record of it in the listing, the summary, the
// ".rpa" file and on the screen (atoms, anisotropic betas, moments,
// restraints, phase and global parameters, limits, agreement factors).
#pragma once

#include <span>

#include "refine/agreement_factors.h"
#include "refine/parameter_update.h"
#include "refine/soft_constraints.h"

namespace pellamar {

class ModelStore;

// What the cycle hands over besides the store: the work entries of the
// update (reused from cycle to cycle), the restraints evaluated before the
// solution, and the per-point and per-reflection values of the pattern pass
// that the Bragg R values need.
struct CycleResultInputs {
    LimitWork* limits = nullptr;
    UpdateRecord* record = nullptr;
    const RestraintResults* restraints = nullptr;  // null: no soft constraints
    std::span<const int> range;                    // reflection range of each point
    std::span<const float> bragg;                  // Bragg intensity of each point
    std::span<ReflectionApportion> reflections;    // the merged list, in order
    const PeakShapeAtPoint* shape = nullptr;       // null: no pattern (Cry not 0)
    bool updated = false;                          // the cycle has applied its shifts already
};

// Updates the model (with zero shifts when `converged`; not when the cycle
// has done it, `in.updated`) and writes the cycle's results.
void WriteCycleResults(ModelStore& store, int cycle, bool converged, const CycleResultInputs& in);

}  // namespace pellamar
