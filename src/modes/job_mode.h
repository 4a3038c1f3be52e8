// The refinement mode of a job, chosen once from the control file: a powder
// pattern refined, matched or calculated (Cry = 0), integrated intensities
// refined alone (Cry = 1 or -1), or a search for starting configurations
// (Cry = 2 or -2).
#pragma once

#include <cstdlib>

#include "model/model_store.h"

namespace pellamar {

enum class JobMode { kPattern, kIntegratedIntensities, kSearch };

inline JobMode JobModeOf(const Model& m) {
    if (m.Search()) return JobMode::kSearch;
    return m.Cry == 0 ? JobMode::kPattern : JobMode::kIntegratedIntensities;
}

}  // namespace pellamar
