// The two series of e^z E1(z) summed for many arguments at once, one
// argument per vector lane. Each lane takes the operations of a single
// argument's sum in the same order and stops where that sum stops, so every
// result is, to the bit, the one the argument gets alone.
#pragma once

#include <cstddef>

namespace pellamar {

// E1(z) = -gamma - ln z - sum_{k>=1} (-z)^k/(k k!) (Abramowitz & Stegun
// 5.1.11): the sum, taken until a term falls below 1e-16 of it (squared
// moduli compared, no square roots); converged[i] = 0 where 100 terms do not
// get there. The sum must be taken to double precision: the caller
// multiplies by e^z, up to e^10, and the sum nearly cancels -gamma - ln z
// there, so a looser stop (1e-7) leaves the far right tail of the
// time-of-flight peak wrong by as much as its own value.
void E1PowerSums(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                 unsigned char* converged);

// e^z E1(z) ~ (1/z) sum_k (-1)^k k!/z^k (Abramowitz & Stegun 5.1.51), valid
// for |arg z| < 3 pi/2, so in the whole upper half plane the profile
// reaches. The terms shrink while k < |z|; the sum stops at a term below
// 1e-16 of the sum or at the smallest term, whose size bounds the error:
// below 2e-10 of the value for |z| >= 25. The value and the derivative of
// the sum taken, with respect to z.
void ExpE1AsymptoticSums(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                         double* slopeRe, double* slopeIm);

}  // namespace pellamar
