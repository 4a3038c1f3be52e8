#include "crystal/hkl_enumeration.h"

#include <algorithm>
#include <cstdlib>

#include "crystal/space_group_symbol.h"
#include "crystal/symmetry_operators.h"

namespace pellamar {

// ---- Packed code ------------------------------------------------------------------

int PackReflectionCode(int phase, int wavelength, int h, int k, int l) {
    return ((((phase - 1) * 2 + (wavelength - 1)) * 256 + (h + 128)) * 256 + (k + 128)) * 256 + (l + 128);
}

void UnpackReflectionCode(int code, int& phase, int& wavelength, int& h, int& k, int& l) {
    l = code % 256 - 128;
    code /= 256;
    k = code % 256 - 128;
    code /= 256;
    h = code % 256 - 128;
    code /= 256;
    wavelength = code % 2 + 1;
    phase = code / 2 + 1;
}

// ---- Symmetry of reflections ------------------------------------------------

std::vector<RotationMatrix> LaueRotations(const SymmetrySet& set) {
    std::vector<RotationMatrix> group;
    auto add = [&group](const RotationMatrix& r) {
        if (std::find(group.begin(), group.end(), r) == group.end()) group.push_back(r);
    };
    add(IdentityRotation());
    for (const SymmetryOperator& op : set.operators) {
        add(op.op.R);
        add(NegatedRotation(op.op.R));
    }
    add(NegatedRotation(IdentityRotation()));
    return group;
}

std::array<int, 3> RotateIndices(const std::array<int, 3>& h, const RotationMatrix& R) {
    std::array<int, 3> out{};
    for (int j = 0; j < 3; ++j) out[j] = h[0] * R[0][j] + h[1] * R[1][j] + h[2] * R[2][j];
    return out;
}

int Multiplicity(const std::vector<RotationMatrix>& laueGroup, const std::array<int, 3>& h) {
    int stabiliser = 0;
    for (const RotationMatrix& R : laueGroup)
        if (RotateIndices(h, R) == h) ++stabiliser;
    return stabiliser == 0 ? 0 : static_cast<int>(laueGroup.size()) / stabiliser;
}

bool IsAbsent(const std::vector<SymOp>& fullSet, const std::array<int, 3>& h) {
    for (const SymOp& op : fullSet) {
        if (RotateIndices(h, op.R) != h) continue;
        const int phase = h[0] * op.t[0] + h[1] * op.t[1] + h[2] * op.t[2];
        if (phase % kTranslationDenominator != 0) return true;
    }
    return false;
}

int MonoclinicAxis(const SymmetrySet& set) {
    if (set.uniqueAxis >= 1 && set.uniqueAxis <= 3) return set.uniqueAxis;
    for (const SymmetryOperator& op : set.operators) {
        const RotationMatrix& R = op.op.R;
        const RotationMatrix Rp = Determinant(R) < 0 ? NegatedRotation(R) : R;
        if (Rp == IdentityRotation()) continue;
        // A twofold rotation (or the rotation of a mirror times -1) along an
        // axis keeps that axis: +1 on the diagonal there.
        for (int i = 0; i < 3; ++i)
            if (Rp[i][i] == 1 && Rp[(i + 1) % 3][(i + 1) % 3] == -1 && Rp[(i + 2) % 3][(i + 2) % 3] == -1) return i + 1;
    }
    return 2;
}

void ForEachReflectionClass(int laue, int uniqueAxis, int hmax, int kmax, int lmax,
                            const std::function<void(int, int, int)>& visit) {
    // Each class of equivalent reflections is visited once. The table of
    // loops of each Laue class bounds the middle index B and the inner index C
    // by the outer index A; where a loop reaches a boundary of its asymmetric
    // unit twice (the classes 2/m with unique axis a, -3 in both axes, -3m
    // with rhombohedral axes, -3m1, -31m and 6/m), the boundary is taken once.
    for (int A = 0; A <= hmax; ++A) {
        int Bfrom = 0, Bto = kmax;
        switch (laue) {
            case laue::kTriclinic: Bfrom = A == 0 ? 0 : -kmax; break;
            case laue::kMonoclinic: Bfrom = uniqueAxis == 3 && A != 0 ? -kmax : 0; break;
            case laue::kTetragonalLow:
            case laue::kHexagonalLow: Bfrom = A == 0 ? 0 : 1; break;
            case laue::kTetragonalHigh:
            case laue::kTrigonal1M:
            case laue::kHexagonalHigh:
            case laue::kCubicLow:
            case laue::kCubicHigh: Bfrom = A; break;
            case laue::kRhombohedralLow: Bfrom = -2 * A; Bto = A; break;
            case laue::kRhombohedralHigh: Bfrom = -(A / 2); Bto = A; break;
            case laue::kTrigonalLow: Bfrom = std::min(0, 1 - A); break;
            default: Bfrom = 0; break;  // mmm, -3m1
        }
        for (int B = Bfrom; B <= Bto; ++B) {
            int Cfrom = 0, Cto = lmax;
            switch (laue) {
                case laue::kTriclinic: Cfrom = A == 0 && B == 0 ? 0 : -lmax; break;
                case laue::kMonoclinic:
                    if (uniqueAxis == 3) Cfrom = 0;
                    else if (uniqueAxis == 1) Cfrom = B == 0 ? 0 : -lmax;
                    else Cfrom = A == 0 ? 0 : -lmax;
                    break;
                case laue::kRhombohedralLow:
                    Cfrom = -B - A;
                    Cto = B == A ? A : A - 1;
                    break;
                case laue::kRhombohedralHigh:
                    Cfrom = -B - A;
                    Cto = B;
                    break;
                case laue::kTrigonalLow: Cfrom = B < 0 || A == 0 ? 1 : 0; break;  // l = 0: a 60-degree sector
                case laue::kTrigonalM1: Cfrom = B > A ? 1 : 0; break;              // l = 0: h >= k
                case laue::kTrigonal1M: Cfrom = A == 0 ? 0 : -lmax; break;         // (h 0 l) = (h 0 -l)
                case laue::kCubicLow: Cfrom = std::min(B, A + 1); break;
                case laue::kCubicHigh: Cfrom = B; break;
                default: Cfrom = 0; break;
            }
            for (int C = Cfrom; C <= Cto; ++C) {
                if (A == 0 && B == 0 && C == 0) continue;
                if (C == -A - B) {
                    // The plane h + k + l = 0 of rhombohedral axes has the
                    // higher symmetry of l = 0 in hexagonal axes.
                    if (laue == laue::kRhombohedralLow && B <= C) continue;
                    if (laue == laue::kRhombohedralHigh && B < 0) continue;
                }
                switch (laue) {
                    case laue::kTetragonalLow:
                    case laue::kTetragonalHigh:
                    case laue::kTrigonal1M:
                    case laue::kHexagonalLow:
                    case laue::kHexagonalHigh: visit(B, A, C); break;
                    case laue::kCubicHigh: visit(C, B, A); break;
                    default: visit(A, B, C); break;
                }
            }
        }
    }
}

}  // namespace pellamar
