// How many threads a pass shares its work among.
#pragma once

#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace pellamar {

// The threads for `pieces` pieces of work: the run's setting (0: every
// core), never more than the pieces, one without OpenMP.
inline int PassThreads(int asked, int pieces) {
#ifdef _OPENMP
    return std::max(1, std::min(asked > 0 ? asked : omp_get_num_procs(), pieces));
#else
    (void)asked;
    (void)pieces;
    return 1;
#endif
}

}  // namespace pellamar
