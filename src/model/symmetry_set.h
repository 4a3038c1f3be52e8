// The symmetry of one phase as the model keeps it: exact operations (R, t)
// with an integer rotation matrix and a translation over a fixed
// denominator, so that products, powers and comparisons never depend on
// rounding (the way of cctbx sgtbx rt_mx, Grosse-Kunstleve, Acta Cryst. A55
// (1999) 383), and the phase's reduced operator set with its centring
// translations, centrosymmetry flag, Laue class and magnetic matrices. The
// routines that build and use them are in crystal/.
#pragma once

#include <array>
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

// A set of lattice (centring) translations, the zero vector first.
using CentringSet = std::vector<TranslationVector>;

// Laue codes 6 to 12 belong to the hexagonal family.
inline bool IsHexagonalFamily(int laueCode) { return laueCode >= 6 && laueCode <= 12; }

inline constexpr int kMaxMagneticSets = 8;  // NMAGM

struct MagneticMatrix {
    bool operator==(const MagneticMatrix&) const = default;
    RotationMatrix M{};
    float MPhas = 0.0f;
};

struct SymmetryOperator {
    bool operator==(const SymmetryOperator&) const = default;
    SymOp op;           // exact rotation and translation (24ths)
    int itNumber = 0;   // number of R in the Tables' numbering (1-48 or 1-24); 0: not standard
    std::array<MagneticMatrix, kMaxMagneticSets> magnetic{};

    std::array<float, 3> Translation() const {
        return {static_cast<float>(op.t[0]) / kTranslationDenominator,
                static_cast<float>(op.t[1]) / kTranslationDenominator,
                static_cast<float>(op.t[2]) / kTranslationDenominator};
    }
};

struct SymmetrySet {
    bool operator==(const SymmetrySet&) const = default;
    std::string symbol;            // upper case, 20 characters
    int Nsym = 0;
    int Cen = 1;
    int Laue = 1;
    int MagMat = 0;
    int uniqueAxis = 0;
    char lattice = 'P';
    int NLAT = 1;
    CentringSet centring{{0, 0, 0}};  // NLAT vectors, the zero vector first
    std::vector<SymmetryOperator> operators;  // the reduced set, Nsym of them
    std::vector<std::string> operatorLines;   // Isy < 0: the lines as read, for the writer

    bool HexagonalFamily() const { return IsHexagonalFamily(Laue); }
    int Multiplicity() const { return Nsym * Cen * NLAT; }
    float IntensityFactor(bool magneticPhase) const {
        return magneticPhase ? 1.0f : static_cast<float>((Cen * NLAT) * (Cen * NLAT));
    }
};

}  // namespace pellamar
