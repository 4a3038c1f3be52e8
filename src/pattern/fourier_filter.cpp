/*
 * Low-pass filters a pattern's residual and adds it to the background. FilterBackground forms the
 * residual YOBS - YCALC - BACKG over the 1-based points 1..NPTS, sets it to zero inside the
 * excluded regions and passes it to LowPassFilter. LowPassFilter zero-pads the residual to a
 * power-of-two length and runs a forward transform. It scales each coefficient by the filter and
 * by 1/m, then runs the inverse transform and returns the first n real values.
 * FastFourierTransform is the single in-place routine used for both directions.
 */
#include "pattern/fourier_filter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/limits.h"

namespace pellamar {

template <class T>
void FastFourierTransform(std::span<std::complex<T>> data, bool inverse) {
    // The loops assume m is a power of two. For m of 0 or 1 neither loop runs and the data is left
    // as it is.
    const std::size_t m = data.size();
    // Bit-reversal permutation, then Danielson-Lanczos butterflies.
    for (std::size_t i = 1, j = 0; i < m; ++i) {
        // j holds i with its bits reversed: adding 1 from the top bit and carrying downward gives,
        // for m = 8, i = 1, 2, 3 -> j = 4, 2, 6.
        std::size_t bit = m >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    // The exponent is negative for the forward transform and positive for the inverse, which
    // leaves the 1/m factor to the caller.
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t len = 2; len <= m; len <<= 1) {
        // angle is +-2 pi / len, the step between twiddle factors at this butterfly size.
        const double angle = sign * 6.283185307179586 / static_cast<double>(len);
        for (std::size_t k = 0; k < len / 2; ++k) {
            // Twiddles computed directly (not by recurrence) keep the float
            // transform accurate at the largest lengths.
            const std::complex<T> w(static_cast<T>(std::cos(angle * static_cast<double>(k))),
                                    static_cast<T>(std::sin(angle * static_cast<double>(k))));
            // One twiddle serves the butterfly at offset k in every block of length len.
            for (std::size_t start = 0; start < m; start += len) {
                const std::complex<T> a = data[start + k];
                const std::complex<T> b = data[start + k + len / 2] * w;
                data[start + k] = a + b;
                data[start + k + len / 2] = a - b;
            }
        }
    }
}

// Explicit instantiations let other files call the template through the header declaration alone.
template void FastFourierTransform<float>(std::span<std::complex<float>>, bool);
template void FastFourierTransform<double>(std::span<std::complex<double>>, bool);

std::vector<float> LowPassFilter(std::span<const float> r, float w, MessageLog& log) {
    const std::size_t n = r.size();
    const double N = 2.0 * static_cast<double>(n);
    // A negative window would shorten the transform below the work series;
    // the filter depends on w^2 only, so its magnitude is used.
    const double window = std::abs(static_cast<double>(w));
    // Example: n = 100, w = 10 gives M0 = 220, and the loop below then settles on m = 256.
    const double M0 = std::trunc(N + 2.0 * window);
    std::size_t m = 2;
    while (static_cast<double>(m) < M0 && m <= static_cast<std::size_t>(Limits::IDSZ)) m *= 2;
    if (m > static_cast<std::size_t>(Limits::IDSZ)) log.PlainStop("=> Too many points for Fourier filtering!");

    std::vector<std::complex<float>> work(m, {0.0f, 0.0f});
    for (std::size_t i = 0; i < n; ++i) work[i] = {r[i], 0.0f};
    FastFourierTransform<float>(work, false);

    // Coefficient h = m/2 is its own mirror, so it is scaled once after the loop.
    const std::size_t h = m / 2;
    const float c = static_cast<float>((window / static_cast<double>(m)) * (window / static_cast<double>(m)));
    const float inverseM = 1.0f / static_cast<float>(m);
    // Coefficient 0 keeps factor 1 and takes only the 1/m that the inverse transform leaves out.
    work[0] *= inverseM;
    bool cut = false;
    for (std::size_t k = 1; k < h; ++k) {
        const float kk = static_cast<float>(k);
        float factor = cut ? 0.0f : std::max(0.0f, 1.0f - c * kk * kk);
        // The factor falls as k grows, so after the first zero every higher k is set to zero. With
        // w = 64 and m = 256, c = 1/16 and the cut starts at k = 4.
        if (factor == 0.0f) cut = true;
        factor *= inverseM;
        work[k] *= factor;
        // Scaling k and m - k alike keeps the spectrum of the real input conjugate-symmetric, so
        // the back-transform stays real.
        work[m - k] *= factor;
    }
    // At k = m/2, (w k/m)^2 reduces to w^2/4.
    work[h] *= std::max(0.0f, 1.0f - static_cast<float>(window * window) / 4.0f) * inverseM;
    FastFourierTransform<float>(work, true);

    std::vector<float> filtered(n);
    for (std::size_t i = 0; i < n; ++i) filtered[i] = work[i].real();
    return filtered;
}

void FilterBackground(const BackgroundSettings& s, PatternData& p, MessageLog& log) {
    CheckFourierPoints(log, p.NPTS);
    const int n = p.NPTS;
    std::vector<float> r(static_cast<std::size_t>(n));
    // The pattern arrays are indexed 1..n, and the work series 0..n-1.
    for (int i = 1; i <= n; ++i) r[static_cast<std::size_t>(i - 1)] = p.YOBS[i] - p.YCALC[i] - p.BACKG[i];

    // Only as many regions as both bound lists hold are used.
    const std::size_t regions = std::min(s.excludedFrom.size(), s.excludedTo.size());
    for (std::size_t e = 0; e < regions; ++e) {
        // A region whose upper bound is not above THMIN is skipped.
        if (!(s.excludedTo[e] > p.THMIN)) continue;
        // Both bounds are clamped to the points 1..n.
        const int low = std::max(1, PointIndex(p, s.excludedFrom[e]));
        const int high = std::min(n, PointIndex(p, s.excludedTo[e]));
        for (int i = low; i <= high; ++i) r[static_cast<std::size_t>(i - 1)] = 0.0f;
        // Once a region reaches the last point, no later region is looked at.
        if (high >= n) break;
    }

    const std::vector<float> filtered = LowPassFilter(r, s.window, log);
    for (int i = 1; i <= n; ++i) p.BACKG[i] += 2.0f * filtered[static_cast<std::size_t>(i - 1)];
}

}  // namespace pellamar
