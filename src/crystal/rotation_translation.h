// The arithmetic of exact symmetry operations (R, t): products, inverses,
// powers, origin shifts, intrinsic parts and their text form.
#pragma once

#include <string>
#include <vector>

#include "model/symmetry_set.h"

namespace pellamar {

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

// What the intrinsic part takes from the rotation alone: sum R^k (k < n)
// and n, so that the parts of many translations with one rotation cost a
// product each: IntrinsicPart(sum, t) == IntrinsicPart({R, t}).
struct IntrinsicSum {
    RotationMatrix powers{};  // zero for a rotoinversion of order other than 2
    int order = 1;
};
IntrinsicSum IntrinsicSumOf(const RotationMatrix& r);
TranslationVector IntrinsicPart(const IntrinsicSum& sum, const TranslationVector& t);

// The operation as x, y, z text ("-x,y+1/2,-z").
std::string OperatorText(const SymOp& op);

// The representative of t modulo the integer lattice and the centring
// translations: the smallest of the reduced t + c in component order.
TranslationVector CanonicalTranslation(const TranslationVector& t, const CentringSet& centring);

}  // namespace pellamar
