// Vector loops of the derivative products: scaled rows, a peak's offsets
// and values over a block's points, its kept values read back, and the
// products of few parameters, where a BLAS call would cost more than its
// arithmetic. Highway chooses the widest vectors the processor has when the
// program starts.
#pragma once

#include <cstddef>

namespace pellamar {

// out[i] = G v[i] (out may be v), as the scalar expression gives it.
void ScaledValues(const float* v, std::size_t n, float G, float* out);

// out[i] = x[i] - T, and y[i] += s v[i] (the product rounded, then the sum),
// as the scalar expressions give them.
void Offsets(const float* x, std::size_t n, float T, float* out);
void AddScaled(const float* v, std::size_t n, float s, float* y);

// y[i] += rows[i], then rows[stride + i], ... for `count` rows, each sum
// rounded in turn as the scalar loop rounds it; the rows are left zero.
void AddRowsAndClear(float* rows, std::size_t count, std::size_t stride, std::size_t n, float* y);
// to[i] = from[i] for n values; whether any of them is not a number.
bool CopyValues(const float* from, std::size_t n, float* to);

// C += A B^T for m parameters, `rows` rows and k reflections: A(n, kk) at
// a[kk * lda + n], B(kk, r) at b[kk * ldb + r], C(n, r) at c[r * ldc + n].
// Each entry of C takes its sum over kk in increasing order, then is added
// to C. B is read in whole vectors: ldb is a multiple of 16 and at least
// `rows` (the entries past `rows` are read, not used).
void SmallProduct(int m, int rows, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc);

}  // namespace pellamar
