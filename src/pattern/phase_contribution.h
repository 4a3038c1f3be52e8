// The per-phase contribution file (code + n + ".sub"): the calculated
// intensity of one phase alone at every pattern point, written after the
// refinement.
#pragma once

#include <vector>

#include "pattern/pattern_pass.h"

namespace pellamar {

// Writes the contribution of phase `phase` (0-based) with the point ranges
// of the last cycle, from the pass's records (the file opened by the run's
// files on `units`). YCALC holds that contribution afterwards.
void PhaseContribution(PatternPass& pass, int phase, const std::vector<int>& order,
                       const std::vector<PointRange>& ranges, RunFiles& files, UnitTable& units);

}  // namespace pellamar
