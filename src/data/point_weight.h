// The least-squares weight of a pattern point. A point whose variance is zero,
// negative or not a number never divides: it gets weight 0 and takes no part
// in the fit. Every routine that weights points uses this one rule.
#pragma once

#include <cmath>

namespace pellamar {

inline float PointWeight(float variance) {
    return variance > 0.0f && std::isfinite(variance) ? 1.0f / variance : 0.0f;
}

}  // namespace pellamar
