// The texts of symmetry operations and the listings of a phase's operators:
// the Tables' numbering of the 48 point operations of the cubic family and
// the 24 of the hexagonal family (International Tables Vol. A, the
// general positions of P m -3 m and P 6/m m m), the symbol of each operation
// ("  2 ( 0, 0, z)", " 3+ ( x, x, x)") and the text of its rotation part.
#pragma once

#include <string>

#include "crystal/rotation_translation.h"

namespace pellamar {

class MessageLog;
class UnitTable;
struct SymmetrySet;

// The number (1-48, or 1-24 for the hexagonal family) of a rotation part;
// 0 when it is none of them.
int ItNumber(const RotationMatrix& r, bool hexagonalFamily);
// Whether a set's operators are numbered among the hexagonal family's 24: a
// set of that family, unless some rotation part stands only among the cubic
// 48. On rhombohedral axes the rotations of a trigonal group are all of the
// cubic family's (3+ is z,x,y), so the set is numbered there.
bool HexagonalNumbering(const SymmetrySet& set);
// The rotation part of number `it`.
RotationMatrix ItRotation(int it, bool hexagonalFamily);
// The operation's symbol, 14 characters: type and sense, then the location
// of the element through the origin. Blank for number 0.
std::string SymmetrySymbolText(int it, bool hexagonalFamily);
// The rotation part as text, 14 characters: "(-x,-y, z)" (cubic family,
// padded with blanks) or "(  -y, x-y, z)" (hexagonal family).
std::string RotationPartText(const RotationMatrix& r, bool hexagonalFamily);
// A magnetic rotation as text, 19 characters: "(-Mx,-My, Mz)      ".
std::string MagneticRotationText(const RotationMatrix& m);

// The centring text of a lattice letter, 51 columns.
std::string LatticeText(char lattice);

// The operator listing of a phase on unit 7: `fromSymbol` true for the
// symbol's operators (Isy = 0), false for operators read from the control file.
void WriteSymmetryListing(const SymmetrySet& set, bool fromSymbol, UnitTable& units);
// The operator table alone (reduced set, then the magnetic lines).
void WriteOperatorTable(const SymmetrySet& set, UnitTable& units);
// The ".sym" file on unit 3: multiplicity and lattice letter, then each
// operator's rows with their translations.
void WriteSymFile(const SymmetrySet& set, UnitTable& units);

}  // namespace pellamar
