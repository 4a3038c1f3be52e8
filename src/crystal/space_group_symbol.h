// The Hermann-Mauguin space-group symbol of a phase, as typed in the control
// file, turned into the generators of its group: lattice centring first,
// then the threefold axis of the cubic and hexagonal families, then the
// elements of the axis words in word order. The generated group is the one
// International Tables for Crystallography Vol. A give for the symbol as
// written (origin choice 2 where there are two; hexagonal axes for R unless
// the last word is "R").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "crystal/rotation_translation.h"

namespace pellamar {

class MessageLog;

// Laue class codes, in the order of the program's Laue table.
namespace laue {
inline constexpr int kTriclinic = 1;        // -1
inline constexpr int kMonoclinic = 2;       // 2/m
inline constexpr int kOrthorhombic = 3;     // mmm
inline constexpr int kTetragonalLow = 4;    // 4/m
inline constexpr int kTetragonalHigh = 5;   // 4/mmm
inline constexpr int kRhombohedralLow = 6;  // -3 R
inline constexpr int kRhombohedralHigh = 7; // -3m R
inline constexpr int kTrigonalLow = 8;      // -3 (hexagonal axes)
inline constexpr int kTrigonalM1 = 9;       // -3m1
inline constexpr int kTrigonal1M = 10;      // -31m
inline constexpr int kHexagonalLow = 11;    // 6/m
inline constexpr int kHexagonalHigh = 12;   // 6/mmm
inline constexpr int kCubicLow = 13;        // m3
inline constexpr int kCubicHigh = 14;       // m3m
}  // namespace laue

// " -1   2/m  mmm  4/m 4/mmm -3 R-3m R -3   -3m1 -31m 6/m 6/mmm m3   m3m ":
// five columns per name.
inline constexpr std::string_view kLaueTable =
    " -1   2/m  mmm  4/m 4/mmm -3 R-3m R -3   -3m1 -31m 6/m 6/mmm m3   m3m ";
std::string LaueName(int laueCode);

struct SymbolGenerators {
    std::string symbol;                 // the 20 characters, upper-cased
    bool ok = false;
    char lattice = 'P';
    bool rhombohedralAxes = false;
    int laue = 0;
    int uniqueAxis = 0;                 // 1 a, 2 b, 3 c; 0 other systems; 4 not interpreted
    CentringSet centring;               // the lattice translations, zero first
    std::vector<SymOp> generators;      // centring generators first; at most 8
    bool centreOffOrigin = false;       // an inversion generator carries a translation
};

// The interpretation alone, without any output: used by the tests and by
// the routine below.
SymbolGenerators InterpretSymbolText(std::string_view symbol);

// The interpreter as the phase reader calls it: `symbol` (20 characters)
// comes back with c b a p f i r m n d upper-cased; hklFlag 0 for the phase's
// own symbol, 1 for the symbol used for reflection generation. Writes the
// symbol line to the listing (unit 7); a symbol that cannot be interpreted
// writes the three log lines and stops the run with " Error in S.G. symbol".
// `place` (where the symbol was read) follows the stop's text.
SymbolGenerators InterpretSymbol(std::string& symbol, int hklFlag, MessageLog& log, std::string_view place = {});

// The lower-case letters that the interpreter upper-cases.
std::string UpperCaseSymbol(std::string_view symbol);

}  // namespace pellamar
