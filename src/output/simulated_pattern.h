// The simulated pattern with counting noise (code + ".sim").
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"
#include "output/poisson_deviate.h"

namespace pellamar {

// Replaces every observed value of the working pattern by a Poisson count of
// that mean.
void AddCountingNoise(FinalPattern& pattern, int NPTS, UniformSource& uniform);

// The header (Thmin, Step, Thmax and the title's first 40 characters) and
// the counts, eight to a record.
std::vector<std::string> SimulatedPatternRecords(const ModelStore& store, const FinalPattern& pattern);

}  // namespace pellamar
