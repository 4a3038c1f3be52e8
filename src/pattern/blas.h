// The routines of the reference BLAS interface the pattern pass calls
// (column-major, arguments by address), under their reference names.
// They are BLIS's: its library is loaded on the first call, not at the
// program's start, so that a run that forms no normal equations (a
// calculation, a run that stops at once) does not pay for loading it.
#pragma once

namespace pellamar {

struct BlasRoutines {
    void (*sgemm)(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                  const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
                  const float* beta, float* c, const int* ldc);
    void (*ssyrk)(const char* uplo, const char* trans, const int* n, const int* k, const float* alpha,
                  const float* a, const int* lda, const float* beta, float* c, const int* ldc);
    void (*ssyr2k)(const char* uplo, const char* trans, const int* n, const int* k, const float* alpha,
                   const float* a, const int* lda, const float* b, const int* ldb, const float* beta, float* c,
                   const int* ldc);
    void (*strmm)(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
                  const int* n, const float* alpha, const float* a, const int* lda, float* b, const int* ldb);
    void (*sgemv)(const char* trans, const int* m, const int* n, const float* alpha, const float* a,
                  const int* lda, const float* x, const int* incx, const float* beta, float* y, const int* incy);
};

// BLIS's routines, the library loaded on the first call (from any thread)
// and told to run one thread per call: the program's own threads share the
// work, and a fixed summation order keeps the sums the same from run to run
// whatever OMP_NUM_THREADS says. A library that cannot be loaded stops the
// program (exit status 1, the reason on stderr), as the dynamic loader
// would have at the start.
const BlasRoutines& Blas();

template <typename... A>
void sgemm_(A... a) { Blas().sgemm(a...); }
template <typename... A>
void ssyrk_(A... a) { Blas().ssyrk(a...); }
template <typename... A>
void ssyr2k_(A... a) { Blas().ssyr2k(a...); }
template <typename... A>
void strmm_(A... a) { Blas().strmm(a...); }
template <typename... A>
void sgemv_(A... a) { Blas().sgemv(a...); }

}  // namespace pellamar
