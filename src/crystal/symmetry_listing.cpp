/*
 * Turns a phase's symmetry operators into listing text. Each rotation part is looked up in one of
 * two fixed tables of point operations, which gives its number and a 14-character symbol, and it
 * is also written row by row in a fixed-width layout. ItNumber drives the rest:
 * HexagonalNumbering, RotationPartText and the table writer all use it to choose a table and a
 * layout. WriteSymmetryListing writes a heading that depends on where the operators came from,
 * then calls WriteOperatorTable. WriteSymFile writes a separate file, and each writer returns at
 * once when its unit is not open.
 */
#include "crystal/symmetry_listing.h"

#include <array>
#include <string_view>

#include "crystal/symmetry_operators.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// One table row: the operation as the images of x, y, z, and its symbol already padded to the
// 14-column field that the listing prints unchanged.
struct PointOperation {
    std::string_view triplet;  // the image of x, y, z
    std::string_view symbol;   // 14 characters
};

// International Tables Vol. A, the general position of P m -3 m (No. 221):
// operations 1-24 are proper, 25-48 their products with -1.
constexpr std::array<PointOperation, 48> kCubic{{
    {"x,y,z", "  1           "},          {"-x,-y,z", "  2 ( 0, 0, z)"},
    {"-x,y,-z", "  2 ( 0, y, 0)"},        {"x,-y,-z", "  2 ( x, 0, 0)"},
    {"z,x,y", " 3+ ( x, x, x)"},          {"z,-x,-y", " 3+ (-x, x,-x)"},
    {"-z,-x,y", " 3+ ( x,-x,-x)"},        {"-z,x,-y", " 3+ (-x,-x, x)"},
    {"y,z,x", " 3- ( x, x, x)"},          {"-y,z,-x", " 3- ( x,-x,-x)"},
    {"y,-z,-x", " 3- (-x,-x, x)"},        {"-y,-z,x", " 3- (-x, x,-x)"},
    {"y,x,-z", "  2 ( x, x, 0)"},         {"-y,-x,-z", "  2 ( x,-x, 0)"},
    {"y,-x,z", " 4- ( 0, 0, z)"},         {"-y,x,z", " 4+ ( 0, 0, z)"},
    {"x,z,-y", " 4- ( x, 0, 0)"},         {"-x,z,y", "  2 ( 0, y, y)"},
    {"-x,-z,-y", "  2 ( 0, y,-y)"},       {"x,-z,y", " 4+ ( x, 0, 0)"},
    {"z,y,-x", " 4+ ( 0, y, 0)"},         {"z,-y,x", "  2 ( x, 0, x)"},
    {"-z,y,x", " 4- ( 0, y, 0)"},         {"-z,-y,-x", "  2 (-x, 0, x)"},
    {"-x,-y,-z", " -1 ( 0, 0, 0)"},       {"x,y,-z", "  m ( x, y, 0)"},
    {"x,-y,z", "  m ( x, 0, z)"},         {"-x,y,z", "  m ( 0, y, z)"},
    {"-z,-x,-y", "-3+ ( x, x, x)"},       {"-z,x,y", "-3+ (-x, x,-x)"},
    {"z,x,-y", "-3+ ( x,-x,-x)"},         {"z,-x,y", "-3+ (-x,-x, x)"},
    {"-y,-z,-x", "-3- ( x, x, x)"},       {"y,-z,x", "-3- ( x,-x,-x)"},
    {"-y,z,x", "-3- (-x,-x, x)"},         {"y,z,-x", "-3- (-x, x,-x)"},
    {"-y,-x,z", "  m ( x,-x, z)"},        {"y,x,z", "  m ( x, x, z)"},
    {"-y,x,-z", "-4- ( 0, 0, z)"},        {"y,-x,-z", "-4+ ( 0, 0, z)"},
    {"-x,-z,y", "-4- ( x, 0, 0)"},        {"x,-z,-y", "  m ( x, y,-y)"},
    {"x,z,y", "  m ( x, y, y)"},          {"-x,z,-y", "-4+ ( x, 0, 0)"},
    {"-z,-y,x", "-4+ ( 0, y, 0)"},        {"-z,y,-x", "  m (-x, y, x)"},
    {"z,-y,-x", "-4- ( 0, y, 0)"},        {"z,y,x", "  m ( x, y, x)"},
}};

// The general position of P 6/m m m (No. 191).
constexpr std::array<PointOperation, 24> kHexagonal{{
    {"x,y,z", "  1           "},          {"-y,x-y,z", " 3+ ( 0, 0, z)"},
    {"-x+y,-x,z", " 3- ( 0, 0, z)"},      {"-x,-y,z", "  2 ( 0, 0, z)"},
    {"y,-x+y,z", " 6- ( 0, 0, z)"},       {"x-y,x,z", " 6+ ( 0, 0, z)"},
    {"y,x,-z", "  2 ( x, x, 0)"},         {"x-y,-y,-z", "  2 ( x, 0, 0)"},
    {"-x,-x+y,-z", "  2 ( 0, y, 0)"},     {"-y,-x,-z", "  2 ( x,-x, 0)"},
    {"-x+y,y,-z", "  2 ( x,2x, 0)"},      {"x,x-y,-z", "  2 (2x, x, 0)"},
    {"-x,-y,-z", " -1 ( 0, 0, 0)"},       {"y,-x+y,-z", "-3+ ( 0, 0, z)"},
    {"x-y,x,-z", "-3- ( 0, 0, z)"},       {"x,y,-z", "  m ( x, y, 0)"},
    {"-y,x-y,-z", "-6- ( 0, 0, z)"},      {"-x+y,-x,-z", "-6+ ( 0, 0, z)"},
    {"-y,-x,z", "  m ( x,-x, z)"},        {"-x+y,y,z", "  m ( x,2x, z)"},
    {"x,x-y,z", "  m (2x, x, z)"},        {"y,x,z", "  m ( x, x, z)"},
    {"x-y,-y,z", "  m ( x, 0, z)"},       {"-x,-x+y,z", "  m ( 0, y, z)"},
}};

// Builds the integer matrix of a triplet. Each comma moves to the next row, and a sign applies
// only to the next letter, which adds it in that letter's column: "x-y" gives the row 1 -1 0. Any
// other character is ignored.
RotationMatrix TripletMatrix(std::string_view triplet) {
    RotationMatrix r{};
    int row = 0, sign = 1;
    for (char c : triplet) {
        if (c == ',') {
            ++row;
            sign = 1;
        } else if (c == '-') {
            sign = -1;
        } else if (c == '+') {
            sign = 1;
        } else if (c >= 'x' && c <= 'z') {
            r[row][c - 'x'] += sign;
            sign = 1;
        }
    }
    return r;
}

// One row of a rotation part as text: "x", "-y", "x-y", "-x+y".
std::string RowText(const std::array<int, 3>& row, std::string_view names) {
    std::string s;
    for (int j = 0; j < 3; ++j) {
        if (row[j] == 0) continue;
        if (row[j] < 0) s += '-';
        else if (!s.empty()) s += '+';
        // Each name is a third of `names`, so "xyz" gives one-letter names and "MxMyMz" two-letter
        // ones. Only the sign of an entry is written, with '+' before every term but the first:
        // the row -1 1 0 gives "-x+y".
        s += names.substr(static_cast<std::size_t>(j) * (names.size() / 3), names.size() / 3);
    }
    // An all-zero row has no term and is written as "0".
    return s.empty() ? "0" : s;
}

// Pads on the right only; a longer string comes back whole, not cut.
std::string Padded(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

// Linear search for the first table entry whose triplet rebuilds exactly `r`. The result is that
// entry's 1-based position, so the identity is 1 in both tables, and -1 is 25 in the cubic table
// and 13 in the hexagonal one.
int ItNumber(const RotationMatrix& r, bool hexagonalFamily) {
    if (hexagonalFamily) {
        for (std::size_t k = 0; k < kHexagonal.size(); ++k)
            if (TripletMatrix(kHexagonal[k].triplet) == r) return static_cast<int>(k) + 1;
    } else {
        for (std::size_t k = 0; k < kCubic.size(); ++k)
            if (TripletMatrix(kCubic[k].triplet) == r) return static_cast<int>(k) + 1;
    }
    // No entry matched; callers treat 0 as a non-standard rotation with a blank symbol.
    return 0;
}

// A set outside the hexagonal family is never numbered there. Inside it, one rotation that the
// cubic table has and the hexagonal table lacks switches the set to cubic numbering. Rotations
// found in neither table leave the hexagonal numbering in place.
bool HexagonalNumbering(const SymmetrySet& set) {
    if (!set.HexagonalFamily()) return false;
    for (const SymmetryOperator& s : set.operators) {
        if (ItNumber(s.op.R, true) == 0 && ItNumber(s.op.R, false) != 0) return false;
    }
    return true;
}

// Numbers outside the table's range, 0 included, give a zero matrix.
RotationMatrix ItRotation(int it, bool hexagonalFamily) {
    if (hexagonalFamily) return it >= 1 && it <= 24 ? TripletMatrix(kHexagonal[it - 1].triplet) : RotationMatrix{};
    return it >= 1 && it <= 48 ? TripletMatrix(kCubic[it - 1].triplet) : RotationMatrix{};
}

std::string SymmetrySymbolText(int it, bool hexagonalFamily) {
    if (hexagonalFamily) return it >= 1 && it <= 24 ? std::string(kHexagonal[it - 1].symbol) : std::string(14, ' ');
    return it >= 1 && it <= 48 ? std::string(kCubic[it - 1].symbol) : std::string(14, ' ');
}

std::string RotationPartText(const RotationMatrix& r, bool hexagonalFamily) {
    // A rotation that is none of the family's (an operator read from the
    // control file) keeps rows such as x-y whole: the wider layout of the
    // hexagonal family, or the rows as they are when even that is too narrow.
    if (ItNumber(r, hexagonalFamily) == 0) {
        // The row texts pick the layout. Rows of at most two characters fit the cubic field. If
        // the first two rows have up to four characters and the third at most two, they fit the
        // hexagonal field. Anything else is joined as it stands and padded, so it may run past 14
        // columns.
        const std::string rows[3] = {RowText(r[0], "xyz"), RowText(r[1], "xyz"), RowText(r[2], "xyz")};
        if (rows[0].size() <= 2 && rows[1].size() <= 2 && rows[2].size() <= 2) hexagonalFamily = false;
        else if (rows[0].size() <= 4 && rows[1].size() <= 4 && rows[2].size() <= 2) hexagonalFamily = true;
        else return Padded("(" + rows[0] + "," + rows[1] + "," + rows[2] + ")", 14);
    }
    // Hexagonal layout: fields of 4, 4 and 2, with brackets and commas, fill exactly 14 columns.
    // Every third row in the hexagonal table is z or -z.
    if (hexagonalFamily) {
        return "(" + text::FormatA(RowText(r[0], "xyz"), 4) + "," + text::FormatA(RowText(r[1], "xyz"), 4) + "," +
               text::FormatA(RowText(r[2], "xyz"), 2) + ")";
    }
    // Cubic layout: three fields of 2 make 10 columns, e.g. "(-x,-y, z)". Padding to 14 lines this
    // up with the hexagonal layout.
    return Padded("(" + text::FormatA(RowText(r[0], "xyz"), 2) + "," + text::FormatA(RowText(r[1], "xyz"), 2) +
                      "," + text::FormatA(RowText(r[2], "xyz"), 2) + ")",
                  14);
}

// If every row has at most one term, the fields are 3 wide ("-Mx"), giving 13 columns padded to
// 19. If any row has two terms, all fields widen to 5 ("Mx-My") and the text fills exactly 19.
std::string MagneticRotationText(const RotationMatrix& m) {
    bool single = true;
    for (const auto& row : m) {
        int n = 0;
        for (int v : row) n += v != 0;
        single = single && n <= 1;
    }
    const int w = single ? 3 : 5;
    return Padded("(" + text::FormatA(RowText(m[0], "MxMyMz"), w) + "," + text::FormatA(RowText(m[1], "MxMyMz"), w) +
                      "," + text::FormatA(RowText(m[2], "MxMyMz"), w) + ")",
                  19);
}

// Any letter other than A, B, C, I, R or F gives the primitive text.
std::string LatticeText(char lattice) {
    std::string_view t;
    switch (lattice) {
        case 'A': t = "  A: { 000;  0  1/2 1/2 }+"; break;
        case 'B': t = "  B: { 000; 1/2  0  1/2 }+"; break;
        case 'C': t = "  C: { 000; 1/2 1/2  0  }+"; break;
        case 'I': t = "  I: { 000; 1/2 1/2 1/2 }+"; break;
        case 'R': t = "  R: { 000; 2/3 1/3 1/3; 1/3 2/3 2/3   }+"; break;
        case 'F': t = "  F: { 000;  0  1/2 1/2; 1/2  0  1/2; 1/2 1/2  0 }+"; break;
        default: t = "  P: { 000 }"; break;
    }
    return Padded(std::string(t), 51);
}

// Writes one line per operator, up to Nsym and never past the stored count. Each line holds the
// running number, IT number, symbol, rotation text and translation in three F8.4 fields. The
// operator's magnetic lines follow it.
void WriteOperatorTable(const SymmetrySet& set, UnitTable& units) {
    TextFile& out = units[unit::kListing];
    if (!out.IsOpen()) return;
    const bool hex = HexagonalNumbering(set);
    out.WriteLine(" -> Reduced set of symmetry operators:");
    out.WriteLine("");
    out.WriteLine(std::string("  No.  IT   Symmetry symbol    Rotation part") + "     Associated Translation");
    for (int k = 0; k < set.Nsym && k < static_cast<int>(set.operators.size()); ++k) {
        const SymmetryOperator& s = set.operators[static_cast<std::size_t>(k)];
        const std::array<float, 3> t = s.Translation();
        out.WriteLine(text::Record()
                          .I(k + 1, 4)
                          .A(": (")
                          .I(s.itNumber, 2)
                          .A(") ")
                          .A(SymmetrySymbolText(s.itNumber, hex), 14)
                          .A(" --> ")
                          .A(RotationPartText(s.op.R, hex), 14)
                          .A(" + {")
                          .F(t[0], 8, 4)
                          .F(t[1], 8, 4)
                          .F(t[2], 8, 4)
                          .A("}")
                          .str());
        // MagMat indented lines, numbered from 1, each with a magnetic rotation and its phase
        // MPhas.
        for (int j = 0; j < set.MagMat; ++j) {
            const MagneticMatrix& m = s.magnetic[static_cast<std::size_t>(j)];
            out.WriteLine(text::Record()
                              .X(4)
                              .A("  (")
                              .I(j + 1, 2)
                              .A("): ")
                              .A(MagneticRotationText(m.M), 19)
                              .A(" MPhas: ")
                              .F(m.MPhas, 12, 4)
                              .str());
        }
    }
    // The centrosymmetry verdict (Cen equal to 2) appears here only for magnetic sets.
    if (set.MagMat > 0) {
        out.WriteLine("");
        out.WriteLine(set.Cen == 2 ? " => The magnetic structure is centrosymmetric"
                                   : " => The magnetic structure is non-centrosymmetric");
        out.WriteLine("");
    }
}

// A symbol heading gives the group name, multiplicity, centrosymmetry and lattice centring. A file
// heading gives the Laue code and magnetic matrix count, the multiplicity and centrosymmetry, but
// no lattice line.
void WriteSymmetryListing(const SymmetrySet& set, bool fromSymbol, UnitTable& units) {
    TextFile& out = units[unit::kListing];
    if (!out.IsOpen()) return;
    const char* centric = set.Cen == 2 ? " centrosymmetric" : " non-centrosymmetric";
    if (fromSymbol) {
        out.WriteLine("");
        out.WriteLine(text::Record().A(" => Symmetry information on space group: ").A(set.symbol, 20).str());
        out.WriteLine("");
        out.WriteLine(text::Record().A(" -> The multiplicity of the general position is:").I(set.Multiplicity(), 4).str());
        out.WriteLine(text::Record().A(" -> The space group is").A(centric, 20).str());
        out.WriteLine(text::Record().A(" -> Lattice type").A(LatticeText(set.lattice), 51).str());
    } else {
        out.WriteLine("");
        out.WriteLine(" => Symmetry operators read from file");
        out.WriteLine("");
        out.WriteLine(text::Record().A("  => NUMSPG:").I(set.Laue, 3).A(" NMAGR:").I(set.MagMat, 3).str());
        out.WriteLine("");
        out.WriteLine(text::Record().A(" -> The multiplicity of the general position is:").I(set.Multiplicity(), 4).str());
        out.WriteLine(text::Record().A(" -> The structure is treated as").A(centric, 20).str());
    }
    WriteOperatorTable(set, units);
}

// The first line holds the multiplicity in I5, ten blanks and the lattice letter. After that comes
// one line per operator, up to Nsym and never past the stored count.
void WriteSymFile(const SymmetrySet& set, UnitTable& units) {
    TextFile& out = units[unit::kSym];
    if (!out.IsOpen()) return;
    out.WriteLine(text::Record().I(set.Multiplicity(), 5).X(10).A(std::string(1, set.lattice)).str());
    for (int k = 0; k < set.Nsym && k < static_cast<int>(set.operators.size()); ++k) {
        const SymmetryOperator& s = set.operators[static_cast<std::size_t>(k)];
        const std::array<float, 3> t = s.Translation();
        text::Record r;
        // All three rows go into one record, each as three I4 entries, a blank and that row's
        // translation in F9.6: 3 x (12 + 1 + 9) = 66 columns per operator.
        for (int i = 0; i < 3; ++i)
            r.I(s.op.R[static_cast<std::size_t>(i)][0], 4)
                .I(s.op.R[static_cast<std::size_t>(i)][1], 4)
                .I(s.op.R[static_cast<std::size_t>(i)][2], 4)
                .X(1)
                .F(t[static_cast<std::size_t>(i)], 9, 6);
        out.WriteLine(r.str());
    }
}

}  // namespace pellamar
