// One crystallographic symmetry operation (R, t) kept exactly: an integer
// rotation matrix and a translation over a fixed denominator, so that
// products, powers and comparisons never depend on rounding (the way of
// cctbx sgtbx rt_mx, Grosse-Kunstleve, Acta Cryst. A55 (1999) 383).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace pellamar {

// Translations are counted in 24ths of a cell edge: quarters, thirds and
// sixths (every screw and glide of the space groups) and eighths (origin
// shifts) are all whole numbers of 24ths.
inline constexpr int kTranslationDenominator = 24;

using RotationMatrix = std::array<std::array<int, 3>, 3>;
using TranslationVector = std::array<int, 3>;  // in 24ths

struct SymOp {
    RotationMatrix R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    TranslationVector t{0, 0, 0};

    friend bool operator==(const SymOp&, const SymOp&) = default;
};

inline int ModuloDenominator(int value) {
    int r = value % kTranslationDenominator;
    return r < 0 ? r + kTranslationDenominator : r;
}

RotationMatrix IdentityRotation();
RotationMatrix NegatedRotation(const RotationMatrix& r);
RotationMatrix MultiplyRotations(const RotationMatrix& a, const RotationMatrix& b);
TranslationVector Rotate(const RotationMatrix& r, const TranslationVector& v);
int Determinant(const RotationMatrix& r);
int Trace(const RotationMatrix& r);
// The order of a rotation part (1, 2, 3, 4 or 6); 0 when it has none of these.
int RotationOrder(const RotationMatrix& r);

// Translation components reduced into [0, 24).
SymOp Reduced(const SymOp& op);
// a·b: first b, then a.
SymOp Multiply(const SymOp& a, const SymOp& b);
SymOp Inverse(const SymOp& op);
// The image of the operator under a change of origin to the point s
// (fractional, in 24ths): x' = x - s, so t' = t + (R - I) s.
SymOp ShiftedOrigin(const SymOp& op, const TranslationVector& s);

// The intrinsic (screw or glide) part w = (1/n) sum R^k t, in 24ths, not
// reduced; n is the order of the proper or improper rotation. For a
// rotoinversion of order other than 2 it is zero by definition.
TranslationVector IntrinsicPart(const SymOp& op);

// The operation as x, y, z text ("-x,y+1/2,-z").
std::string OperatorText(const SymOp& op);

// A set of lattice (centring) translations, the zero vector first.
using CentringSet = std::vector<TranslationVector>;

// The representative of t modulo the integer lattice and the centring
// translations: the smallest of the reduced t + c in component order.
TranslationVector CanonicalTranslation(const TranslationVector& t, const CentringSet& centring);

}  // namespace pellamar
