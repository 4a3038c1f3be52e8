// The background of the calculated pattern: the model chosen by Nba and its
// sign, its set-up after the data are read (filling BACKG), its recomputation
// each cycle for the refined analytic models, its value and derivatives at a
// point, and the background file (data code + ".bac"). The Fourier-filtering
// adjustment is in pattern/fourier_filter.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "data/cubic_spline.h"
#include "model/pattern_data.h"
#include "model/limits.h"
#include "io/message_log.h"
#include "io/run_files.h"
#include "io/units.h"

namespace pellamar {

enum class BackgroundModel {
    kPolynomial,     // Nba 0: six coefficients about Bkpos
    kSineSum,        // Nba -1: polynomial plus six sin(qR)/(qR) terms
    kPolynomial12,   // Nba -3: twelve coefficients
    kFile,           // Nba 1: read from the ".bac" file, transformed a F((1+c)x+d) + b
    kFourierFilter,  // Nba -2: read from the ".bac" file, adjusted after every cycle
    kLinear,         // Nba >= 2: linear interpolation between the points given
    kSpline,         // Nba <= -4: natural cubic spline through the points given
};

// The model of Nba (its magnitude) and its sign (+1 or -1).
BackgroundModel SelectBackgroundModel(int Nba, int sign);

// The refined analytic models, recomputed every cycle.
inline bool RecomputedEveryCycle(BackgroundModel m) {
    return m == BackgroundModel::kPolynomial || m == BackgroundModel::kSineSum ||
           m == BackgroundModel::kPolynomial12;
}

// The control-file values the background uses. The refinable values are the
// 40 global slots, passed separately (slot s at index s - 1): B0...B5 in slots
// 2-7, B6...B11 in 30-35, amplitudes A_j in 10-15, distances R_j in 16-21,
// the file transformation a, b, c, d in 22-25 and Dtt1 in 8.
struct BackgroundSettings {
    int Nba = 0;            // magnitude
    int backgroundSign = 1; // +1 or -1
    int Uni = 0;            // abscissa: 0 2theta, 1 time of flight, 2 Q, 3 S
    float Bkpos = 0.0f;     // origin of the polynomial
    float lambda1 = 0.0f;
    float window = 0.0f;    // Fourier-filtering window w
    std::vector<float> pointX, pointY;               // background points, in file order
    std::vector<float> excludedFrom, excludedTo;     // excluded regions, in file order

    BackgroundModel model() const { return SelectBackgroundModel(Nba, backgroundSign); }
};

using GlobalSlots = std::span<const float>;  // Limits::NGL values, slot s at index s - 1

// ---- The polynomial and sine-sum kernel -----------------------------------------

template <class T>
struct AnalyticBackground {
    T Bkpos = 0;
    std::array<T, 12> B{};  // B0 ... B11
    std::array<T, 6> A{};   // sine-sum amplitudes
    std::array<T, 6> R{};   // sine-sum distances
    bool sineSum = false;
};

// The analytic model's values from the global slots (B6...B11 only for the
// 12-term polynomial, the sine sum only for Nba = -1).
AnalyticBackground<float> AnalyticFromSlots(BackgroundModel model, float Bkpos, GlobalSlots slots);

// sin(u)/u, with its limit 1 at u = 0.
template <class T>
T SinOverU(T u) {
    if (std::abs(u) < T(1e-4)) return T(1) - u * u / T(6);
    return std::sin(u) / u;
}

// d/du [sin(u)/u] = (u cos u - sin u)/u^2, with its limit -u/3 near 0.
template <class T>
T SinOverUDerivative(T u) {
    if (std::abs(u) < T(1e-3)) return -u / T(3) + u * u * u / T(30);
    return (u * std::cos(u) - std::sin(u)) / (u * u);
}

// B = B0 + sum_j B_j t^j, t = x/Bkpos - 1, plus sum_j A_j sin(q R_j)/(q R_j)
// for q > 0. With Bkpos = 0 only B0 is used (the set-up rejects a polynomial
// that needs more).
template <class T>
T AnalyticBackgroundValue(const AnalyticBackground<T>& m, T x, T q) {
    T value = m.B[0];
    if (m.Bkpos != T(0)) {
        const T t = x / m.Bkpos - T(1);
        T power = T(1);
        for (int j = 1; j < 12; ++j) {
            power *= t;
            value += m.B[j] * power;
        }
    }
    if (m.sineSum && q > T(0)) {
        for (int j = 0; j < 6; ++j) value += m.A[j] * SinOverU(q * m.R[j]);
    }
    return value;
}

// dB/d(slot) for every global slot of the analytic model (index slot - 1,
// Limits::NGL entries; the others are set to 0).
template <class T>
void AnalyticBackgroundGradient(const AnalyticBackground<T>& m, T x, T q, std::span<T> gradient) {
    for (T& g : gradient) g = T(0);
    gradient[1] = T(1);
    if (m.Bkpos != T(0)) {
        const T t = x / m.Bkpos - T(1);
        T power = T(1);
        for (int j = 1; j < 12; ++j) {
            power *= t;
            gradient[j < 6 ? j + 1 : j + 23] = power;  // slots 3-7, then 30-35
        }
    }
    if (m.sineSum && q > T(0)) {
        for (int j = 0; j < 6; ++j) {
            const T u = q * m.R[j];
            gradient[9 + j] = SinOverU(u);
            gradient[15 + j] = m.A[j] * q * SinOverUDerivative(u);
        }
    }
}

// The scattering-vector value of the sine sum: at set-up 4 pi sin(x/2)/lambda1
// for every abscissa; in the cycle by the abscissa type (2theta as at set-up,
// time of flight 2 pi/(Dtt1 x), Q itself, S times 0.0795775).
float SetUpScatteringVector(float x, float lambda1);
float CycleScatteringVector(int Uni, float x, float lambda1, float Dtt1);

// ---- Set-up, recomputation, value at a point --------------------------------------

// At reading: a polynomial origin Bkpos = 0 is rejected (stop box) when a
// polynomial coefficient beyond B0 is not zero or is refined.
void CheckPolynomialOrigin(const BackgroundSettings& s, GlobalSlots slots, GlobalSlots codes, MessageLog& log);

// Fills BACKG after the data are read (SetUpBackground). The file models
// read the data code + ".bac" on unit 12.
void SetUpBackground(const BackgroundSettings& s, GlobalSlots slots, GlobalSlots codes, PatternData& pattern,
                     RunFiles& files, UnitTable& units, MessageLog& log);

// The background file: a title line, then NPTS values, free format for a
// constant step, one record "14X,F14.0" per point for a variable step.
void ReadBackgroundFile(PatternData& pattern, RunFiles& files, UnitTable& units, MessageLog& log);

// The interpolated models (points in file order; the stop texts of an
// unusable list end the run).
void LinearBackground(std::span<const float> px, std::span<const float> py, PatternData& pattern, MessageLog& log);
void SplineBackground(std::span<const float> px, std::span<const float> py, PatternData& pattern, MessageLog& log);

// BACKG(i) = the analytic value at X(i) with the cycle's scattering vector
// (RecomputeBackground), for every point.
void RecomputeBackground(const BackgroundSettings& s, GlobalSlots slots, PatternData& pattern);

// The background at point i (1 ... NPTS): the transformed file background for
// Nba = 1 with sign +1, otherwise BACKG(i).
float BackgroundAt(const BackgroundSettings& s, GlobalSlots slots, const PatternData& pattern, int i);

// The file background a F((1+c) X(i) + d) + b at point i, F the background
// read, interpolated linearly at the fractional index u of the transformed
// abscissa (the index is kept inside the table, the fraction is not).
template <class T>
struct FileBackgroundValue {
    T value = 0;
    std::array<T, 4> gradient{};  // d/da, d/db, d/dc, d/dd
};

template <class T>
FileBackgroundValue<T> TransformFileBackground(const PatternData& p, int i, T a, T b, T c, T d) {
    FileBackgroundValue<T> r;
    const T x = (T(1) + c) * T(p.X[i]) + d;
    T u, dudx;
    if (p.CONSTEP != 0) {
        u = (x - T(p.THMIN)) / T(p.STEP) + T(1);
        dudx = T(1) / T(p.STEP);
    } else {
        // The step is taken as uniform between THMIN and the point.
        const T span = T(p.X[i]) - T(p.THMIN);
        const bool first = i == 1 || span == T(0);
        u = first ? T(i) : T(1) + T(i - 1) * (x - T(p.THMIN)) / span;
        dudx = first ? T(0) : T(i - 1) / span;
    }
    if (p.NPTS < 2) {
        r.value = a * T(p.BACKG[1]) + b;
        r.gradient = {T(p.BACKG[1]), T(1), T(0), T(0)};
        return r;
    }
    int j = static_cast<int>(u);
    j = std::max(1, std::min(j, p.NPTS - 1));
    const T slope = T(p.BACKG[j + 1]) - T(p.BACKG[j]);
    const T F = T(p.BACKG[j]) + (u - T(j)) * slope;
    r.value = a * F + b;
    const T dd = a * slope * dudx;
    r.gradient = {F, T(1), T(p.X[i]) * dd, dd};
    return r;
}

template <class T>
T TransformedFileBackground(const PatternData& p, int i, T a, T b, T c, T d) {
    return TransformFileBackground<T>(p, i, a, b, c, d).value;
}

// dB/d(slot) at point i for the refined backgrounds (Limits::NGL entries,
// index slot - 1; zero for models with nothing refined). For the file model
// the derivatives of a F((1+c)x+d) + b are those of the interpolation itself:
// F, 1, a F' x and a F', F' the slope of the interval used.
void BackgroundGradientAt(const BackgroundSettings& s, GlobalSlots slots, const PatternData& pattern, int i,
                          std::span<float> gradient);

// The number of points whose position is below x (bisection on X), that is
// the index of the last point strictly below x, 0 when there is none.
int PointsBelow(const PatternData& pattern, float x);

// The index of a position: constant step, the integer part of
// (x - THMIN)/STEP + 1.5; variable step, PointsBelow.
int PointIndex(const PatternData& pattern, float x);

}  // namespace pellamar
