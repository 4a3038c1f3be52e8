// How many threads a pass shares its work among, and the storage it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/allocators.h"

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

// Work of fewer operations than this (about 20 microseconds) takes one
// thread: waking another costs as much.
inline constexpr double kSharedWorkLeast = 65536.0;

// PassThreads for `pieces` pieces of about `work` operations in all.
inline int PassThreadsFor(int asked, int pieces, double work) {
    return work < kSharedWorkLeast ? 1 : PassThreads(asked, pieces);
}

// values[0 ... n - 1] = value, in pieces on up to `threads` threads (the
// run's setting, 0: every core): a large fill, or the first touch of fresh
// storage, shared among them.
inline void FillOnThreads(float* values, std::size_t n, float value, int threads) {
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    const auto pieces = static_cast<int>((n + kPiece - 1) / kPiece);
    [[maybe_unused]] const int used = PassThreads(threads, pieces);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(used)
#endif
    for (int piece = 0; piece < pieces; ++piece) {
        const std::size_t from = static_cast<std::size_t>(piece) * kPiece;
        std::fill_n(values + from, std::min(kPiece, n - from), value);
    }
}

// Storage a pass grows on its first cycles and keeps: the values it gains
// are set on the pass's threads, so that the first touch of a large growth
// is shared among them rather than made on one thread.
using PassFloats = std::vector<float, UninitializedAllocator<float>>;

// v grown to at least n values (never shrunk), the values gained set to
// `value`; the size v had.
inline std::size_t GrowFilled(PassFloats& v, std::size_t n, float value, int threads) {
    const std::size_t old = v.size();
    if (old >= n) return old;
    v.resize(n);
    FillOnThreads(v.data() + old, n - old, value, threads);
    return old;
}

}  // namespace pellamar
