// The Fourier-filtered background (Nba = -2): after every cycle the residual
// y_obs - y_calc - background is low-pass filtered and added, twice, to the
// background. The transform is a radix-2 fast Fourier transform.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "model/pattern_data.h"
#include "pattern/background.h"
#include "io/message_log.h"

namespace pellamar {

// In-place radix-2 transform of a power-of-two length: forward
// X_k = sum_j x_j exp(-2 pi i jk/m), inverse without the 1/m factor.
template <class T>
void FastFourierTransform(std::span<std::complex<T>> data, bool inverse);

// The low-pass filter of a series r of n values with window w: the series is
// laid in a work series of N = 2n values (the second half zero), extended with
// zeros to the power of two m >= N + 2w, and each Fourier coefficient k
// (0 ... m/2, and its mirror) is multiplied by max(0, 1 - (w k/m)^2); the
// first n values of the back-transform are returned. A constant series comes
// back unchanged. A transform length above 65536 ends the run with its plain
// stop text.
std::vector<float> LowPassFilter(std::span<const float> r, float w, MessageLog& log);

// FilterBackground: adds twice the filtered residual to BACKG, with the
// residual set to 0 inside the excluded regions.
void FilterBackground(const BackgroundSettings& s, PatternData& pattern, MessageLog& log);

}  // namespace pellamar
