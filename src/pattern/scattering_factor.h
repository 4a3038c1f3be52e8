// The scattering factor of an atom at s^2 = sin^2(theta)/lambda^2: the
// nine-coefficient X-ray form factor with its anomalous terms f' and f''
// (International Tables for Crystallography, Vol. C, Tables 6.1.1.4 and
// 4.2.6.8), the neutron scattering length (the same formula with zero
// coefficients and f' holding the length), a control-file table of
// (1000/d, f) pairs interpolated linearly, and the magnetic form factor <j0>
// (Vol. C, Table 4.4.5.1). Written over the scalar type so that the structure
// factors can be evaluated in double by the tests and in float by the program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "crystal/scatterer_table.h"

namespace pellamar {

// f and f'' of an atom at one s^2.
template <class T>
struct AtomScattering {
    T f{};
    T fpp{};
};

// A species whose values are a control-file table of pairs: Nsc < 0, the
// species is one of the |Nsc| control-file entries and holds at least one pair.
inline bool UsesScatteringTable(const Species& s, int number, int Nsc) {
    return Nsc < 0 && number >= 1 && number <= std::abs(Nsc) && s.pairCount >= 1;
}

// Linear interpolation in the species' pairs (x_i, y_i) at x, the abscissa
// being 2000 sin(theta)/lambda (= 1000/d): y_1 at or below x_1, y_n at or
// beyond x_n, else the first interval with x_i <= x < x_(i+1).
template <class T>
T InterpolatedScatteringFactor(T x, const Species& s) {
    const int n = std::min(s.pairCount, Species::N_form);
    if (n <= 0) return T(0);
    const auto X = [&](int i) { return T(s.abscissas[static_cast<std::size_t>(i)]); };
    const auto Y = [&](int i) { return T(s.values[static_cast<std::size_t>(i)]); };
    if (x <= X(0)) return Y(0);
    if (x >= X(n - 1)) return Y(n - 1);
    for (int i = 0; i + 1 < n; ++i) {
        if (X(i) <= x && x < X(i + 1)) {
            const T dx = X(i + 1) - X(i);
            if (!(dx > T(0))) return Y(i);  // repeated abscissa: the left value
            return Y(i) + (Y(i + 1) - Y(i)) * (x - X(i)) / dx;
        }
    }
    return Y(n - 1);  // abscissas out of order: the last value
}

// f and f'' of species `number` (the sign, which marks an object, is
// dropped). An object species scatters through its own form factor, which
// the structure factor multiplies in: its f is 1 and f'' 0. Where `slope` is
// given it receives df/ds2 of a species that takes the nine coefficients
// (f = c[8] + sum over i of c[2i] exp(-c[2i+1] s2) + f'), 0 otherwise.
template <class T>
AtomScattering<T> ScatteringFactor(const SpeciesTable& table, int number, int Nsc, T s2, T* slope = nullptr) {
    if (slope != nullptr) *slope = T(0);
    const int n = std::abs(number);
    if (n < 1 || n > SpeciesTable::N_spe) return {};
    const Species& s = table(n);
    if (s.object) return {T(1), T(0)};
    T f;
    if (UsesScatteringTable(s, n, Nsc)) {
        f = InterpolatedScatteringFactor(T(2000) * std::sqrt(s2), s);
    } else {
        const auto c = [&](int i) { return T(s.values[static_cast<std::size_t>(i)]); };
        f = c(8);
        for (int i = 0; i < 4; ++i) {
            const T e = std::exp(-c(2 * i + 1) * s2);
            f += c(2 * i) * e;
            if (slope != nullptr) *slope -= c(2 * i) * c(2 * i + 1) * e;
        }
    }
    return {f + T(s.Dfp), T(s.Dfpp)};
}

// <j0>(s) = A exp(-a s^2) + B exp(-b s^2) + C exp(-c s^2) + D of magnetic
// species `number`, or its control-file table.
template <class T>
T MagneticFormFactor(const SpeciesTable& table, int number, int Nsc, T s2) {
    if (number < 1 || number > SpeciesTable::N_spe) return T(0);
    const Species& s = table(number);
    if (UsesScatteringTable(s, number, Nsc)) return InterpolatedScatteringFactor(T(2000) * std::sqrt(s2), s);
    const auto c = [&](int i) { return T(s.values[static_cast<std::size_t>(i)]); };
    return c(0) * std::exp(-c(1) * s2) + c(2) * std::exp(-c(3) * s2) + c(4) * std::exp(-c(5) * s2) + c(6);
}

// The program's single-precision forms are compiled once.
extern template float InterpolatedScatteringFactor<float>(float, const Species&);
extern template AtomScattering<float> ScatteringFactor<float>(const SpeciesTable&, int, int, float, float*);
extern template float MagneticFormFactor<float>(const SpeciesTable&, int, int, float);

}  // namespace pellamar
