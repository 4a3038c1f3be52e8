// The program's internal scattering tables: X-ray form-factor coefficients,
// anomalous-dispersion corrections, neutron scattering lengths, magnetic form
// factors, the keys of user-supplied objects and atomic masses. Keys are
// 4-character texts padded with blanks and compared exactly.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pellamar {

inline constexpr int kXrayFormFactorRows = 213;
inline constexpr int kAnomalousRows = 97;
inline constexpr int kAnodes = 5;
inline constexpr int kNeutronLengthRows = 92;
inline constexpr int kMagneticFormFactorRows = 114;
inline constexpr int kObjectKeys = 10;
inline constexpr int kAtomicMassRows = 98;

// One nine-coefficient X-ray form-factor fit,
// f(s) = c + sum_{i=1..4} a_i exp(-b_i s^2), s = sin(theta)/lambda in 1/A
// (International Tables for Crystallography, Vol. C, Table 6.1.1.4).
struct XrayFormFactorRow {
    std::string_view key;               // lower case, 4 characters
    std::array<float, 9> coefficients;  // a1, b1, a2, b2, a3, b3, a4, b4, c
    float anomalousRow;                 // row of AnomalousDispersionTable, used as the nearest integer
};

// A magnetic form factor <j0>(s) = A exp(-a s^2) + B exp(-b s^2) + C exp(-c s^2) + D
// (International Tables for Crystallography, Vol. C, Table 4.4.5.1).
struct MagneticFormFactorRow {
    std::string_view key;               // 4 characters
    std::array<float, 7> coefficients;  // A, a, B, b, C, c, D
};

struct NeutronLengthRow {
    std::string_view key;  // upper case, 4 characters
    float length;          // coherent scattering length, 1e-12 cm
};

struct AtomicMassRow {
    std::string_view symbol;  // upper case, 2 characters
    float mass;               // atomic mass units
};

// 213 rows in the program's key order; the first of two equal keys wins.
const std::array<XrayFormFactorRow, kXrayFormFactorRows>& XrayFormFactorTable();

// Row r (1-based) is the element of atomic number r + 1, helium to californium.
// Columns 1-5 (0-based 0-4): f' for anodes 1-5; columns 6-10: f'' for anodes 1-5.
const std::array<std::array<float, 10>, kAnomalousRows>& AnomalousDispersionTable();

// Kalpha wavelengths (A) of the anodes Cr, Fe, Cu, Mo, Ag (anodes 1 to 5).
const std::array<float, kAnodes>& AnodeWavelengths();

const std::array<NeutronLengthRow, kNeutronLengthRows>& NeutronLengthTable();
const std::array<MagneticFormFactorRow, kMagneticFormFactorRows>& MagneticFormFactorTable();

// The types that stand for user-supplied objects, whose form factor is computed
// from the atom's object parameters.
const std::array<std::string_view, kObjectKeys>& ObjectKeys();

const std::array<AtomicMassRow, kAtomicMassRows>& AtomicMassTable();

// `text` as a 4-character key: cut or padded with blanks.
std::string Key4(std::string_view text);

// Letters A-Z of `text` turned to lower case (nothing else changes).
std::string LowerKey(std::string_view text);
// Letters a-z of `text` turned to upper case.
std::string UpperKey(std::string_view text);

// First row of each table whose key equals `key` (padded to 4 characters), or
// nullptr.
const XrayFormFactorRow* FindXrayFormFactor(std::string_view key);
const NeutronLengthRow* FindNeutronLength(std::string_view key);
const MagneticFormFactorRow* FindMagneticFormFactor(std::string_view key);
bool IsObjectKey(std::string_view key);

// The anode for a wavelength: the first anode i (1 to 5) with
// AnodeWavelengths(i) < lambda + 0.1; 0 when none is (lambda + 0.1 not above
// the silver line).
int SelectAnode(float lambda);

// Mass of the element named by the first two characters of `label` (lower-case
// letters read as upper case); nothing when no symbol matches. A second
// character that is not a letter reads as a blank, so "O1" is oxygen and "C12"
// carbon.
std::optional<float> AtomicMass(std::string_view label);

}  // namespace pellamar
