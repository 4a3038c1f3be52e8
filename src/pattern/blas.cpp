/*
 * Loads the BLAS library by name on first use of Blas(), resolves its five routines and a
 * thread-count setter, and tells the library to use one thread per call. Any failure ends the
 * process.
 */
#include "pattern/blas.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace pellamar {

namespace {

[[noreturn]] void CannotLoad(const char* why) {
    std::fprintf(stderr, "pellamar: the BLAS library %s cannot be used: %s\n", PELLAMAR_BLAS_LIBRARY,
                 why != nullptr ? why : "unknown reason");
    std::fflush(stderr);
    // _Exit runs no exit handlers, so stderr is flushed first to keep the message.
    std::_Exit(1);
}

template <typename F>
void Resolve(void* library, const char* name, F& routine) {
    routine = reinterpret_cast<F>(dlsym(library, name));
    if (routine == nullptr) CannotLoad(dlerror());
}

BlasRoutines Load() {
    // The library stays loaded to the end of the process.
    void* library = dlopen(PELLAMAR_BLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) CannotLoad(dlerror());
    BlasRoutines blas{};
    Resolve(library, "sgemm_", blas.sgemm);
    Resolve(library, "ssyrk_", blas.ssyrk);
    Resolve(library, "ssyr2k_", blas.ssyr2k);
    Resolve(library, "strmm_", blas.strmm);
    Resolve(library, "sgemv_", blas.sgemv);
    void (*setThreads)(const int*) = nullptr;
    Resolve(library, "bli_thread_set_num_threads_", setThreads);
    const int one = 1;
    // The setter takes its argument by address, as the reference routines do.
    setThreads(&one);
    return blas;
}

}  // namespace

const BlasRoutines& Blas() {
    // A function-local static is initialized once, even when threads call concurrently.
    static const BlasRoutines blas = Load();
    return blas;
}

}  // namespace pellamar
