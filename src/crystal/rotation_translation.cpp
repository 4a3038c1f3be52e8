/*
 * Performs exact integer arithmetic on symmetry operations (R, t), with translations held as
 * integers in 24ths. The rotation-matrix helpers build products, images of vectors and orders, and
 * the SymOp functions combine them. Each SymOp result is passed through Reduced, so its
 * translation components land in [0, 24) via ModuloDenominator. Inverse and IntrinsicSumOf get
 * their powers of R by repeated multiplication up to the order that RotationOrder finds.
 */
#include "crystal/rotation_translation.h"

#include <numeric>

namespace pellamar {

RotationMatrix IdentityRotation() { return RotationMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

RotationMatrix NegatedRotation(const RotationMatrix& r) {
    RotationMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = -r[i][j];
    return m;
}

RotationMatrix MultiplyRotations(const RotationMatrix& a, const RotationMatrix& b) {
    RotationMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int s = 0;
            for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
            m[i][j] = s;
        }
    return m;
}

TranslationVector Rotate(const RotationMatrix& r, const TranslationVector& v) {
    TranslationVector w{};
    for (int i = 0; i < 3; ++i) w[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return w;
}

int Determinant(const RotationMatrix& r) {
    return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
           r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

int Trace(const RotationMatrix& r) { return r[0][0] + r[1][1] + r[2][2]; }

int RotationOrder(const RotationMatrix& r) {
    RotationMatrix p = r;
    const RotationMatrix identity = IdentityRotation();
    for (int n = 1; n <= 6; ++n) {
        if (p == identity) return n;
        p = MultiplyRotations(p, r);
    }
    return 0;
}

SymOp Reduced(const SymOp& op) {
    SymOp r = op;
    for (int& c : r.t) c = ModuloDenominator(c);
    return r;
}

// Composes (R_a, t_a)(R_b, t_b) = (R_a R_b, R_a t_b + t_a), which applies b first and then a.
SymOp Multiply(const SymOp& a, const SymOp& b) {
    SymOp m;
    m.R = MultiplyRotations(a.R, b.R);
    TranslationVector bt = Rotate(a.R, b.t);
    for (int i = 0; i < 3; ++i) m.t[i] = bt[i] + a.t[i];
    return Reduced(m);
}

SymOp Inverse(const SymOp& op) {
    // R^-1 = R^(n-1) for a rotation part of order n; t' = -R^-1 t.
    const int n = RotationOrder(op.R);
    // For n = 1, and for an order of 0, the loop is skipped and the rotation part stays the
    // identity.
    RotationMatrix inverse = IdentityRotation();
    for (int k = 1; k < n; ++k) inverse = MultiplyRotations(op.R, inverse);
    SymOp r;
    r.R = inverse;
    TranslationVector v = Rotate(inverse, op.t);
    for (int i = 0; i < 3; ++i) r.t[i] = -v[i];
    return Reduced(r);
}

// Worked example: R = -I, t = 0 and s = (6, 6, 6) give Rs = (-6, -6, -6), so t' = 0 - 6 - 6 = -12
// in each component, which reduces to 12 (that is, 1/2).
SymOp ShiftedOrigin(const SymOp& op, const TranslationVector& s) {
    SymOp r = op;
    TranslationVector rs = Rotate(op.R, s);
    for (int i = 0; i < 3; ++i) r.t[i] = op.t[i] + rs[i] - s[i];
    return Reduced(r);
}

IntrinsicSum IntrinsicSumOf(const RotationMatrix& r) {
    IntrinsicSum s;
    // Rotoinversions -1, -3, -4, -6 have a fixed point: no intrinsic part.
    if (Determinant(r) < 0 && RotationOrder(r) != 2) return s;
    // Proper rotations and the order-2 improper part fall through to here, and powers becomes R^0
    // + ... + R^(n-1).
    s.order = RotationOrder(r);
    RotationMatrix power = IdentityRotation();
    for (int k = 0; k < s.order; ++k) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s.powers[i][j] += power[i][j];
        power = MultiplyRotations(r, power);
    }
    return s;
}

// Worked example: a 2-fold rotation about z, diag(-1, -1, 1), has powers = diag(0, 0, 2) and order
// 2. With t = (0, 0, 12) the sum gives (0, 0, 24), and dividing by 2 gives (0, 0, 12), a 2_1
// screw. Division is integer division, so it truncates toward zero.
TranslationVector IntrinsicPart(const IntrinsicSum& sum, const TranslationVector& t) {
    TranslationVector w = Rotate(sum.powers, t);
    if (sum.order == 0) return {0, 0, 0};  // not a rotation part of a group
    for (int& c : w) c /= sum.order;  // exact when t is on the grid of the group
    return w;
}

TranslationVector IntrinsicPart(const SymOp& op) { return IntrinsicPart(IntrinsicSumOf(op.R), op.t); }

namespace {

// Cancels the numerator against the denominator by their gcd, so 12 gives "1/2", 8 gives "1/3" and
// 18 gives "3/4".
std::string Fraction(int numerator24) {
    int n = numerator24, d = kTranslationDenominator;
    const int g = std::gcd(n < 0 ? -n : n, d);
    n /= g;
    d /= g;
    return std::to_string(n) + "/" + std::to_string(d);
}

}  // namespace

// Each row lists the nonzero coefficients of x, y and z with their signs, leaving out a magnitude
// of 1. It then appends the reduced translation, which is never negative, as "+n/d". An all-zero
// row prints "0". For example, R = diag(-1, 1, -1) with t = (0, 12, 0) gives "-x,y+1/2,-z".
std::string OperatorText(const SymOp& op) {
    static const char kAxes[3] = {'x', 'y', 'z'};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        std::string row;
        for (int j = 0; j < 3; ++j) {
            const int c = op.R[i][j];
            if (c == 0) continue;
            if (c < 0) row += '-';
            else if (!row.empty()) row += '+';
            if (c != 1 && c != -1) row += std::to_string(c < 0 ? -c : c);
            row += kAxes[j];
        }
        const int t = ModuloDenominator(op.t[i]);
        if (t != 0) row += "+" + Fraction(t);
        if (row.empty()) row = "0";
        if (i > 0) text += ',';
        text += row;
    }
    return text;
}

// The starting best value lies outside the reduced range, and the first flag makes the first
// candidate replace it regardless. Candidates are compared in component order, so t = (12, 12, 0)
// with centrings {(0, 0, 0), (12, 12, 0)} yields (0, 0, 0). An empty centring set leaves only the
// lattice reduction of t.
TranslationVector CanonicalTranslation(const TranslationVector& t, const CentringSet& centring) {
    TranslationVector best{kTranslationDenominator, 0, 0};
    bool first = true;
    for (const TranslationVector& c : centring) {
        TranslationVector v;
        for (int i = 0; i < 3; ++i) v[i] = ModuloDenominator(t[i] + c[i]);
        if (first || v < best) best = v;
        first = false;
    }
    if (first)
        for (int i = 0; i < 3; ++i) best[i] = ModuloDenominator(t[i]);
    return best;
}

}  // namespace pellamar
