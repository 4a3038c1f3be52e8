// The instrumental contributions to the peak widths from a resolution file
// (control flag Res): a Gaussian term g added to H_G^2 and a Lorentzian term
// l added to H_L of every reflection.
//   Res 1: g = U t2 + V t + W,   l = X t + Z
//   Res 2: g = U t2 + V t + W,   l = X x^2 + Y x + Z
//   Res 3: g = U x^2 + V x + W,  l = X x^2 + Y x + Z
//   Res 4: g = G(x)^2, l = L(x), linear interpolation in the table, held at
//          the first and last values beyond its ends.
// with t = tan(theta), t2 = tan^2(theta) and x the reflection's position.
#pragma once

#include "model/resolution_data.h"

namespace pellamar {

struct InstrumentalTerms {
    float g = 0.0f;  // added to H_G^2
    float l = 0.0f;  // added to H_L
};

// The terms of a reflection of wavelength 1 or 2 at position x. Kinds 1 and 2
// need tan(theta) and serve constant-wavelength data only. A kind outside
// 1-4 or an empty table gives zeros.
InstrumentalTerms InstrumentalWidths(const ResolutionData& data, int kind, int wavelength, float x, float t2,
                                     float t);

// The same in the scalar type T (double for the differences of the
// derivatives).
template <class T>
struct InstrumentalTermsOf {
    T g = T(0), l = T(0);
};
template <class T>
InstrumentalTermsOf<T> InstrumentalWidthsOf(const ResolutionData& data, int kind, int wavelength, T x, T t2, T t);

// Whether a kind can serve time-of-flight data (kinds 3 and 4).
inline bool ResolutionServesTimeOfFlight(int kind) { return kind == 3 || kind == 4; }

}  // namespace pellamar
