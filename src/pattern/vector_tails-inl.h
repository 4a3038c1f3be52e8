// Loads and stores of the first n values of an array, n at most a vector's
// lanes, for the vector loops' last points: a whole vector is read and
// written directly, a shorter one with the lanes masked (AVX-512) or through
// a padded copy, so that no read or write passes the end. Included by each
// file that Highway compiles once per vector target, after <hwy/highway.h>.
#if defined(PELLAMAR_PATTERN_VECTOR_TAILS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef PELLAMAR_PATTERN_VECTOR_TAILS_INL_H_
#undef PELLAMAR_PATTERN_VECTOR_TAILS_INL_H_
#else
#define PELLAMAR_PATTERN_VECTOR_TAILS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

// p[0 ... n - 1] in the first lanes, `fill` in the others.
template <class D, typename T = hwy::HWY_NAMESPACE::TFromD<D>>
HWY_INLINE hwy::HWY_NAMESPACE::Vec<D> LoadFirst(D d, const T* p, std::size_t n, T fill = T(0)) {
    namespace hn = hwy::HWY_NAMESPACE;
    if (n == hn::Lanes(d)) return hn::LoadU(d, p);
#if HWY_TARGET <= HWY_AVX3
    const auto first = hn::FirstN(d, n);
    return hn::IfThenElse(first, hn::MaskedLoad(first, d, p), hn::Set(d, fill));
#else
    HWY_ALIGN T padded[hn::MaxLanes(d)];
    for (std::size_t k = 0; k < hn::Lanes(d); ++k) padded[k] = k < n ? p[k] : fill;
    return hn::Load(d, padded);
#endif
}

// The first n lanes of v to p[0 ... n - 1].
template <class D, typename T = hwy::HWY_NAMESPACE::TFromD<D>>
HWY_INLINE void StoreFirst(D d, hwy::HWY_NAMESPACE::Vec<D> v, std::size_t n, T* p) {
    namespace hn = hwy::HWY_NAMESPACE;
    if (n == hn::Lanes(d)) {
        hn::StoreU(v, d, p);
        return;
    }
#if HWY_TARGET <= HWY_AVX3
    hn::BlendedStore(v, hn::FirstN(d, n), d, p);
#else
    HWY_ALIGN T lanes[hn::MaxLanes(d)];
    hn::Store(v, d, lanes);
    for (std::size_t k = 0; k < n; ++k) p[k] = lanes[k];
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#endif
