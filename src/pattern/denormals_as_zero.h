// Results below the smallest normal single-precision number taken as zero
// while a profile kernel runs. A peak's far tails underflow there (a
// Gaussian some six widths from its centre), and the processor takes a
// hundred times as long over arithmetic on such values, in the kernel and in
// the products that read its shares; as zeros they leave every sum of values
// of a normal size as it was. The setting is the calling thread's and is put
// back at the end of the scope, so that no other code runs under it.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace pellamar {

class DenormalsAsZero {
public:
#if defined(__SSE__)
    DenormalsAsZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~DenormalsAsZero() { _mm_setcsr(saved_); }
#endif
    DenormalsAsZero(const DenormalsAsZero&) = delete;
    DenormalsAsZero& operator=(const DenormalsAsZero&) = delete;

private:
#if defined(__SSE__)
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

}  // namespace pellamar
