// The per-phase contribution file (code + n + ".sub"): the calculated
// intensity of one phase alone at every pattern point, written after the
// refinement.
#pragma once

#include <vector>

#include "pattern/pattern_pass.h"

namespace pellamar {

// Writes the contribution of phase `phase` (0-based) with the point ranges
// of the last cycle. YCALC holds that contribution afterwards.
void PhaseContribution(ModelStore& store, PatternPass& pass, int phase, const std::vector<int>& order,
                       const std::vector<PointRange>& ranges);

}  // namespace pellamar
