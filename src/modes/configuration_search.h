// The search for starting configurations (Cry 2: Monte Carlo, Cry -2: grid):
// for every phase refined against integrated intensities, trial values of
// the parameters that carry hard limits are scored by RF2 against the
// observations, the best are kept, listed and written as control files
// CODE.so1, CODE.so2, ...
#pragma once

#include <cstdint>
#include <vector>

namespace pellamar {

class ModelStore;

// What the search of one phase kept: the searched parameters the phase
// carries (ascending numbers) and its best configurations, best first (only
// the slots that a trial filled).
struct PhaseSearchResult {
    int phase = 0;                       // 0-based
    int used = 0;                        // observations used for the scoring
    long long trials = 0;                // configurations scored
    std::vector<int> parameters;         // parameter numbers k
    std::vector<float> RF2;              // per kept solution
    std::vector<std::vector<float>> values;  // per kept solution, one value per parameter
    float finalRF2 = 0.0f;               // of the best (or the starting model) with all observations
};

// The seed of the Monte-Carlo generator: the command line's (--seed), else
// one taken from the clock.
std::uint32_t SearchSeed(const ModelStore& store);

// The whole search of a job with |Cry| = 2: each phase with Irf +-4 in turn,
// the screen, listing and summary lines, then the solution files. The model
// is left with the best configuration of the last phase searched.
std::vector<PhaseSearchResult> ConfigurationSearch(ModelStore& store, std::uint32_t seed);

}  // namespace pellamar
