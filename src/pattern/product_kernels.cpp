// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
// The macro names this very file so that foreach_target includes it again once for each vector
// target, each time inside that target's HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "pattern/product_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#include "pattern/product_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// out[i] = G v[i].
void ScaledValuesTarget(const float* v, std::size_t n, float G, float* out) {
    // Whole vectors of N lanes first, then a scalar loop for the last n mod N entries; with n = 0
    // neither loop runs. The next three kernels follow the same pattern.
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vG = hn::Set(d, G);
    std::size_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(hn::Mul(vG, hn::LoadU(d, v + i)), d, out + i);
    for (; i < n; ++i) out[i] = G * v[i];
}

// out[i] = x[i] - T.
void OffsetsTarget(const float* x, std::size_t n, float T, float* out) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vT = hn::Set(d, T);
    std::size_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(hn::Sub(hn::LoadU(d, x + i), vT), d, out + i);
    for (; i < n; ++i) out[i] = x[i] - T;
}

// y[i] += s v[i], the product rounded before the sum.
void AddScaledTarget(const float* v, std::size_t n, float s, float* y) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vs = hn::Set(d, s);
    std::size_t i = 0;
    // Mul then Add rather than a fused multiply-add, so the vector lanes round the product just as
    // the scalar tail does.
    for (; i + N <= n; i += N) hn::StoreU(hn::Add(hn::LoadU(d, y + i), hn::Mul(vs, hn::LoadU(d, v + i))), d, y + i);
    for (; i < n; ++i) y[i] += s * v[i];
}

// y[i] += each row's entry i in the rows' order; the rows zeroed.
void AddRowsAndClearTarget(float* rows, std::size_t count, std::size_t stride, std::size_t n, float* y) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    // Each block of y is loaded once, every row's block is added to it in row order, and the block
    // is zeroed right after it is read; the tail keeps the same order, so each y[i] gets the same
    // sum whichever loop handles it.
    for (; i + N <= n; i += N) {
        auto sum = hn::LoadU(d, y + i);
        for (std::size_t r = 0; r < count; ++r) {
            float* row = rows + r * stride + i;
            sum = hn::Add(sum, hn::LoadU(d, row));
            hn::StoreU(hn::Zero(d), d, row);
        }
        hn::StoreU(sum, d, y + i);
    }
    for (; i < n; ++i) {
        for (std::size_t r = 0; r < count; ++r) {
            y[i] += rows[r * stride + i];
            rows[r * stride + i] = 0.0f;
        }
    }
}

// to[i] = from[i]; whether any is not a number.
bool CopyValuesTarget(const float* from, std::size_t n, float* to) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    // FirstN with a count of 0 gives the all-false mask, which the NaN tests of each block are
    // ORed into.
    auto unset = hn::FirstN(d, 0);
    std::size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto v = hn::LoadU(d, from + i);
        unset = hn::Or(unset, hn::IsNaN(v));
        hn::StoreU(v, d, to + i);
    }
    // The mask covers only the whole blocks; the scalar tail adds its own test for the last
    // entries.
    bool any = !hn::AllFalse(d, unset);
    for (; i < n; ++i) {
        to[i] = from[i];
        any = any || std::isnan(from[i]);
    }
    return any;
}

// The parameters' sums over the rows as vectors, up to kMaxSmall
// parameters at once so that each vector of factors is loaded once: the
// rows of one reflection's factors lie together in B.
constexpr int kMaxSmall = 4;

template <int M>
void SmallProductRows(int rows, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    // HWY_ALIGN lets the aligned Store below write each accumulator into this buffer.
    HWY_ALIGN float sums[hn::MaxLanes(d)];
    // Rows go N at a time; in the last block `lanes` counts only the rows that remain, e.g. rows =
    // 10 with N = 8 gives a second block of 2.
    for (int r = 0; r < rows; r += N) {
        const int lanes = rows - r < N ? rows - r : N;
        decltype(hn::Zero(d)) acc[M];
        for (int n = 0; n < M; ++n) acc[n] = hn::Zero(d);
        for (int kk = 0; kk < k; ++kk) {
            const auto f = hn::LoadU(d, b + static_cast<std::ptrdiff_t>(kk) * ldb + r);
            const float* column = a + static_cast<std::ptrdiff_t>(kk) * lda;
            // acc[n] lane l builds the sum over kk of a[kk lda + n] times b[kk ldb + r + l], so
            // each loaded vector of b serves all M parameters.
            for (int n = 0; n < M; ++n) acc[n] = hn::Add(acc[n], hn::Mul(hn::Set(d, column[n]), f));
        }
        for (int n = 0; n < M; ++n) {
            hn::Store(acc[n], d, sums);
            // Only the valid lanes are added, into c at row r + l and column n; c is accumulated
            // into, not overwritten.
            for (int l = 0; l < lanes; ++l) c[static_cast<std::ptrdiff_t>(r + l) * ldc + n] += sums[l];
        }
    }
}

// The m parameters go in groups of kMaxSmall, e.g. m = 7 runs a group of 4 from column 0 and a
// group of 3 from column 4, with a and c offset by the group's first column.
void SmallProductTarget(int m, int rows, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
    for (int first = 0; first < m; first += kMaxSmall) {
        const float* at = a + first;
        float* ct = c + first;
        switch (std::min(kMaxSmall, m - first)) {
            case 1: SmallProductRows<1>(rows, k, at, lda, b, ldb, ct, ldc); break;
            case 2: SmallProductRows<2>(rows, k, at, lda, b, ldb, ct, ldc); break;
            case 3: SmallProductRows<3>(rows, k, at, lda, b, ldb, ct, ldc); break;
            default: SmallProductRows<4>(rows, k, at, lda, b, ldb, ct, ldc); break;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

// HWY_EXPORT builds the table of each kernel's per-target versions that HWY_DYNAMIC_DISPATCH picks
// from at the call.
HWY_EXPORT(ScaledValuesTarget);
HWY_EXPORT(SmallProductTarget);
HWY_EXPORT(OffsetsTarget);
HWY_EXPORT(AddScaledTarget);
HWY_EXPORT(CopyValuesTarget);
HWY_EXPORT(AddRowsAndClearTarget);

// These plain functions are the entry points outside this file; each forwards its arguments
// unchanged to the chosen target's kernel.
void ScaledValues(const float* v, std::size_t n, float G, float* out) {
    HWY_DYNAMIC_DISPATCH(ScaledValuesTarget)(v, n, G, out);
}

void Offsets(const float* x, std::size_t n, float T, float* out) { HWY_DYNAMIC_DISPATCH(OffsetsTarget)(x, n, T, out); }

void AddScaled(const float* v, std::size_t n, float s, float* y) { HWY_DYNAMIC_DISPATCH(AddScaledTarget)(v, n, s, y); }

void AddRowsAndClear(float* rows, std::size_t count, std::size_t stride, std::size_t n, float* y) {
    HWY_DYNAMIC_DISPATCH(AddRowsAndClearTarget)(rows, count, stride, n, y);
}

bool CopyValues(const float* from, std::size_t n, float* to) {
    return HWY_DYNAMIC_DISPATCH(CopyValuesTarget)(from, n, to);
}

void SmallProduct(int m, int rows, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
    HWY_DYNAMIC_DISPATCH(SmallProductTarget)(m, rows, k, a, lda, b, ldb, c, ldc);
}

}  // namespace pellamar
#endif
