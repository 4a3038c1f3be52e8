// The Tables' point operations (symbol texts and rotation texts) against
// cctbx rot_mx_info (tests/data/point_operation_reference.txt, made by
// make_point_operation_reference.py), the operator listings and the ".sym"
// file in the layouts of the program, operators given as integer matrices
// and as text, and the stops of the operator input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/symmetry_listing.h"
#include "crystal/symmetry_operators.h"
#include "io/message_log.h"
#include "io/program_stop.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_ui.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {

// A job with its listing (unit 7) and ".sym" file (unit 3) in a fresh folder.
struct Job {
    testing::TempDir dir;
    std::ostringstream text, boxes;
    TerminalUI ui{text, boxes};
    UnitTable units;
    MessageLog log{ui, units};
    Job() {
        units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew);
        units.Open(unit::kSym, (dir.path() / "job.sym").string(), OpenStatus::kNew);
    }
    std::string File(int u, const char* name) {
        units[u].Flush();
        return testing::ReadFile(dir.path() / name);
    }
    std::string Listing() { return File(unit::kListing, "job.out"); }
    std::string Sym() { return File(unit::kSym, "job.sym"); }
};

// ---- The tables of point operations ----------------------------------------------

struct PointReference {
    int type = 0, sense = 0;
    std::array<int, 3> axis{};
};

std::map<std::pair<bool, RotationMatrix>, PointReference> ReadPointReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/point_operation_reference.txt");
    std::map<std::pair<bool, RotationMatrix>, PointReference> refs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, '|')) f.push_back(item);
        std::vector<int> m, ev;
        for (std::stringstream ms(f.at(1)); std::getline(ms, item, ',');) m.push_back(std::stoi(item));
        for (std::stringstream es(f.at(4)); std::getline(es, item, ',');) ev.push_back(std::stoi(item));
        RotationMatrix r{};
        for (int k = 0; k < 9; ++k) r[static_cast<std::size_t>(k / 3)][static_cast<std::size_t>(k % 3)] = m.at(static_cast<std::size_t>(k));
        refs[{f.at(0) == "hexagonal", r}] = {std::stoi(f.at(2)), std::stoi(f.at(3)), {ev.at(0), ev.at(1), ev.at(2)}};
    }
    return refs;
}

// The location of a symbol text ("( x,2x, 0)", "(-x, x,-x)") as a matrix C
// whose columns span it: component i is sum_j C[i][j] p_j for the free
// parameters p = (x, y, z).
RotationMatrix LocationMatrix(const std::string& location) {
    RotationMatrix c{};
    std::size_t row = 0;
    int sign = 1, factor = 1;
    for (char ch : location) {
        if (ch == ',') {
            ++row;
            sign = 1;
            factor = 1;
        } else if (ch == '-') {
            sign = -1;
        } else if (ch >= '2' && ch <= '9') {
            factor = ch - '0';
        } else if (ch >= 'x' && ch <= 'z') {
            c[row][static_cast<std::size_t>(ch - 'x')] += sign * factor;
            sign = 1;
            factor = 1;
        }
    }
    return c;
}

int Rank(const RotationMatrix& c) {
    // Columns of a location matrix are each zero or independent of the others.
    int rank = 0;
    for (std::size_t j = 0; j < 3; ++j)
        if (c[0][j] != 0 || c[1][j] != 0 || c[2][j] != 0) ++rank;
    return rank;
}

// Type and sense of a symbol: "  2", " 3+", "-4-", "  m", " -1", "  1"; a
// mirror is type -2, as cctbx counts it.
std::pair<int, int> TypeAndSense(const std::string& symbol) {
    std::string head = symbol.substr(0, 3);
    int sense = 0;
    if (head.back() == '+' || head.back() == '-') {
        sense = head.back() == '+' ? 1 : -1;
        head = " " + head.substr(0, 2);
    }
    return {head == "  m" ? -2 : std::stoi(head), sense};
}

TEST(SymmetryListing, PointOperationTablesAsCctbx) {
    const auto refs = ReadPointReferences();
    ASSERT_EQ(refs.size(), 72u);
    for (const bool hex : {false, true}) {
        const int count = hex ? 24 : 48;
        for (int it = 1; it <= count; ++it) {
            const RotationMatrix R = ItRotation(it, hex);
            const std::string symbol = SymmetrySymbolText(it, hex);
            SCOPED_TRACE((hex ? "hexagonal " : "cubic ") + std::to_string(it) + " '" + symbol + "'");
            ASSERT_EQ(symbol.size(), 14u);
            EXPECT_EQ(ItNumber(R, hex), it);
            // The second half of the numbering holds the products with -1.
            if (it > count / 2) {
                EXPECT_EQ(R, NegatedRotation(ItRotation(it - count / 2, hex)));
            }
            const auto found = refs.find({hex, R});
            ASSERT_NE(found, refs.end());
            const PointReference& ref = found->second;

            const auto [type, sense] = TypeAndSense(symbol);
            EXPECT_EQ(type, ref.type);
            if (it == 1) {
                EXPECT_EQ(symbol, "  1           ");
                continue;
            }
            ASSERT_EQ(symbol.substr(3, 2), " (");
            ASSERT_EQ(symbol.back(), ')');
            const RotationMatrix C = LocationMatrix(symbol.substr(5, 8));
            // The location from the operation itself: the points of a
            // rotation axis or a mirror plane stay where they are; the axis
            // of a rotoinversion is turned over; -1 is at the origin.
            const RotationMatrix RC = MultiplyRotations(R, C);
            if (type == -1) {
                EXPECT_EQ(Rank(C), 0);
            } else if (type == -2) {
                EXPECT_EQ(Rank(C), 2);
                EXPECT_EQ(RC, C);
                // cctbx gives the axis of the twofold rotation -R: normal to the plane.
                EXPECT_EQ(Rotate(R, ref.axis), (TranslationVector{-ref.axis[0], -ref.axis[1], -ref.axis[2]}));
            } else {
                EXPECT_EQ(Rank(C), 1);
                EXPECT_EQ(RC, type > 0 ? C : NegatedRotation(C));
                // The axis direction is the one of cctbx, up to its sign; the
                // sense is counted about the direction written.
                TranslationVector d{};
                for (std::size_t j = 0; j < 3; ++j)
                    if (C[0][j] != 0 || C[1][j] != 0 || C[2][j] != 0) d = {C[0][j], C[1][j], C[2][j]};
                const bool same = d == TranslationVector{ref.axis[0], ref.axis[1], ref.axis[2]};
                const bool opposite = d == TranslationVector{-ref.axis[0], -ref.axis[1], -ref.axis[2]};
                EXPECT_TRUE(same || opposite);
                EXPECT_EQ(sense, same ? ref.sense : -ref.sense);
            }
            // The rotation text reads back as the rotation part.
            const std::string text = RotationPartText(R, hex);
            ASSERT_EQ(text.size(), 14u);
            std::string triplet;
            for (char ch : text)
                if (ch != ' ' && ch != '(' && ch != ')') triplet += ch;
            Job l;
            SymOp parsed;
            ParseOperator(triplet, 1, parsed, l.log);
            EXPECT_EQ(parsed.R, R) << text;
        }
    }
    EXPECT_EQ(RotationPartText(ItRotation(2, true), true), "(  -y, x-y, z)");
    EXPECT_EQ(RotationPartText(ItRotation(2, false), false), "(-x,-y, z)    ");
}

// ---- Listings and the ".sym" file ------------------------------------------------

std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

const std::string kTableHead = "  No.  IT   Symmetry symbol    Rotation part     Associated Translation";

// P 21/c typed in lower case: the symbol line, the symmetry information and
// the reduced set, then the ".sym" file (I5,10X,A and 3(3I4,1X,F9.6)).
TEST(SymmetryListing, SymbolListingAndSymFile) {
    Job job;
    SymmetrySet set;
    std::string symbol = "p 21/c";
    BuildSymmetryFromSymbol(symbol, job.log, set);
    WriteSymFile(set, job.units);
    EXPECT_EQ(job.Listing(),
              Lines({"",
                     " => The SPACE GROUP is: P 21/C              ",
                     "",
                     "",
                     " => Symmetry information on space group: P 21/C              ",
                     "",
                     " -> The multiplicity of the general position is:   4",
                     " -> The space group is     centrosymmetric",
                     " -> Lattice type  P: { 000 }" + std::string(39, ' '),
                     " -> Reduced set of symmetry operators:",
                     "",
                     kTableHead,
                     "   1: ( 1)   1            --> ( x, y, z)     + {  0.0000  0.0000  0.0000}",
                     "   2: ( 3)   2 ( 0, y, 0) --> (-x, y,-z)     + {  0.0000  0.5000  0.5000}"}));
    EXPECT_EQ(job.Sym(), Lines({"    4          P",
                                "   1   0   0  0.000000   0   1   0  0.000000   0   0   1  0.000000",
                                "  -1   0   0  0.000000   0   1   0  0.500000   0   0  -1  0.500000"}));
}

// The symbol for reflection generation is listed as given (20A1); the
// caller's copy comes back upper-cased.
TEST(SymmetryListing, SymbolForReflectionGeneration) {
    Job job;
    std::string symbol = "p 21/c";
    InterpretSymbol(symbol, 1, job.log);
    EXPECT_EQ(symbol, "P 21/C              ");
    EXPECT_EQ(job.Listing(), Lines({"", " => The SPACE GROUP symbol for HKL generation is: p 21/c              "}));
}

TEST(SymmetryListing, LatticeTexts) {
    EXPECT_EQ(LatticeText('C'), "  C: { 000; 1/2 1/2  0  }+" + std::string(25, ' '));
    EXPECT_EQ(LatticeText('R'), "  R: { 000; 2/3 1/3 1/3; 1/3 2/3 2/3   }+" + std::string(10, ' '));
    EXPECT_EQ(LatticeText('F'), "  F: { 000;  0  1/2 1/2; 1/2  0  1/2; 1/2 1/2  0 }+");
    Job job;
    SymmetrySet set;
    std::string symbol = "C 2/c";
    BuildSymmetryFromSymbol(symbol, job.log, set);
    EXPECT_NE(job.Listing().find(" -> Lattice type  C: { 000; 1/2 1/2  0  }+" + std::string(25, ' ') + "\n"),
              std::string::npos);
}

// R -3 m on hexagonal axes: the reduced set is 1, 3+, 3-, then the mirror
// -y,-x,z and its products with 3+ and 3- (-x+y,y,z and x,x-y,z), numbered
// in the hexagonal family (the threefold rotation is entered before -1 and
// the mirror, and -1 pairs every twofold axis with one of these mirrors).
TEST(SymmetryListing, HexagonalFamilyNumbering) {
    Job job;
    SymmetrySet set;
    std::string symbol = "R -3 m";
    BuildSymmetryFromSymbol(symbol, job.log, set);
    std::vector<int> numbers;
    for (const SymmetryOperator& s : set.operators) numbers.push_back(s.itNumber);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 19, 20, 21}));
    EXPECT_NE(job.Listing().find("   4: (19)   m ( x,-x, z) --> (  -y,  -x, z) + {  0.0000  0.0000  0.0000}\n"),
              std::string::npos);
}

// On rhombohedral axes the rotations of a trigonal group are those of the
// cubic family (3+ is z,x,y): numbered and named there.
TEST(SymmetryListing, RhombohedralAxesNumberedInTheCubicFamily) {
    Job job;
    SymmetrySet set;
    std::string symbol = "R 3 R";
    BuildSymmetryFromSymbol(symbol, job.log, set);
    EXPECT_FALSE(HexagonalNumbering(set));
    const std::string listing = job.Listing();
    const std::string table = listing.substr(listing.find(kTableHead));
    EXPECT_EQ(table, Lines({kTableHead,
                            "   1: ( 1)   1            --> ( x, y, z)     + {  0.0000  0.0000  0.0000}",
                            "   2: ( 5)  3+ ( x, x, x) --> ( z, x, y)     + {  0.0000  0.0000  0.0000}",
                            "   3: ( 9)  3- ( x, x, x) --> ( y, z, x)     + {  0.0000  0.0000  0.0000}"}));

    // R -3 m on rhombohedral axes: each listed operation is the one cctbx
    // rot_mx_info names for the operator's rotation part.
    const auto refs = ReadPointReferences();
    Job rhombohedral;
    symbol = "R -3 m R";
    BuildSymmetryFromSymbol(symbol, rhombohedral.log, set);
    std::vector<int> numbers;
    for (const SymmetryOperator& s : set.operators) {
        numbers.push_back(s.itNumber);
        ASSERT_EQ(ItRotation(s.itNumber, false), s.op.R) << s.itNumber;
        const auto [type, sense] = TypeAndSense(SymmetrySymbolText(s.itNumber, false));
        const PointReference& ref = refs.at({false, s.op.R});
        EXPECT_EQ(type, ref.type) << s.itNumber;
        EXPECT_EQ(std::abs(sense), std::abs(ref.sense)) << s.itNumber;
    }
    // cctbx's R -3 m :R holds these rotations (1, 3+, 3- and the mirrors
    // y,x,z, x,z,y, z,y,x), each paired with its product with -1.
    EXPECT_EQ(numbers, (std::vector<int>{1, 5, 9, 38, 43, 48}));
}

// Operators as integer matrices (Isy > 0) of a magnetic phase: a threefold
// screw read from 0.3333 as 1/3, one magnetic matrix per operator with its
// phase, and the listing of operators read from the file.
TEST(SymmetryListing, MatrixOperatorsOfAMagneticPhase) {
    Job job;
    OperatorInput in;
    in.Isy = 1;
    in.Irf = 0;
    in.Nsym = 2;
    in.Cen = 1;
    in.Laue = 12;
    in.MagMat = 1;
    in.matrixRows = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
                     {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0},
                     {0, -1, 0, 0, 1, -1, 0, 0, 0, 0, 1, 0.3333},
                     {0, -1, 0, 1, -1, 0, 0, 0, 1, 0.5}};
    SymmetrySet set;
    BuildSymmetryFromOperators("P 6", in, job.log, set);
    ASSERT_EQ(set.Nsym, 2);
    EXPECT_EQ(set.operators[1].op.R, (RotationMatrix{{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}}));
    EXPECT_EQ(set.operators[1].op.t, (TranslationVector{0, 0, 8}));
    EXPECT_EQ(set.operators[1].itNumber, 2);
    EXPECT_EQ(set.operators[1].magnetic[0].M, (RotationMatrix{{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}}));
    EXPECT_FLOAT_EQ(set.operators[1].magnetic[0].MPhas, 0.5f);
    EXPECT_EQ(set.Multiplicity(), 2);
    EXPECT_FLOAT_EQ(set.IntensityFactor(true), 1.0f);
    EXPECT_EQ(job.Listing(),
              Lines({"",
                     " => Symmetry operators read from file",
                     "",
                     "  => NUMSPG: 12 NMAGR:  1",
                     "",
                     " -> The multiplicity of the general position is:   2",
                     " -> The structure is treated as non-centrosymmetric",
                     " -> Reduced set of symmetry operators:",
                     "",
                     kTableHead,
                     "   1: ( 1)   1            --> (   x,   y, z) + {  0.0000  0.0000  0.0000}",
                     "      ( 1): ( Mx, My, Mz)       MPhas:       0.0000",
                     "   2: ( 2)  3+ ( 0, 0, z) --> (  -y, x-y, z) + {  0.0000  0.0000  0.3333}",
                     "      ( 1): (  -My,Mx-My,   Mz) MPhas:       0.5000",
                     "",
                     " => The magnetic structure is non-centrosymmetric",
                     ""}));
    const std::string log = job.text.str();
    EXPECT_NE(log.find(" Sym.Op. read from file but H,K,L generated from: P 6"), std::string::npos);
    EXPECT_NE(log.find(" Output a file with a reduced hkl-set"), std::string::npos);
}

// Text operators (Isy < 0) with "!" lines already left out by the reader: an
// operator whose rotation is none of the 48 is listed with number 0 and
// the log tells how to write it.
TEST(SymmetryListing, TextOperatorsNotStandard) {
    Job job;
    OperatorInput in;
    in.Isy = -1;
    in.Irf = -1;
    in.Nsym = 2;
    in.Cen = 2;
    in.Laue = 3;
    in.textLines = {"SYMM x,y,z", "SYMM -x+y,y,z+1/2"};
    SymmetrySet set;
    BuildSymmetryFromOperators("I m m m", in, job.log, set);
    EXPECT_EQ(set.NLAT, 2);
    EXPECT_EQ(set.Multiplicity(), 8);
    EXPECT_FLOAT_EQ(set.IntensityFactor(false), 16.0f);
    EXPECT_EQ(set.operatorLines, in.textLines);
    EXPECT_EQ(set.operators[1].itNumber, 0);
    EXPECT_NE(job.Listing().find("   2: ( 0)                --> (-x+y,   y, z) + {  0.0000  0.0000  0.5000}\n"),
              std::string::npos);
    const std::string log = job.text.str();
    for (const char* line : {" => The supplied S.O. is not standard :",
                             " => Try to re-write your S.O. using a rotational part",
                             "    identical to a S.O. of the space group P m -3 m",
                             " Warning!!, symmetry op. are possibly wrong!",
                             " Please, supply your own symmetry operators",
                             "Sym.Op. read from file, hkl-progenitors generated from: I M M M",
                             " A file with hkl-satellites will be created!!"})
        EXPECT_NE(log.find(TrimRight(line)), std::string::npos) << line;
}

// Faults of the operator input that end the run.
TEST(SymmetryListing, OperatorInputStops) {
    struct Case {
        int Nsym, Cen, Laue, MagMat;
        std::string box;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 1, 9, " Too many magnetic rotation matrices "},
                                           {1, 1, 15, 0, " The Laue class code must be 1 to 14 "},
                                           {1, 3, 1, 0, " The centrosymmetry flag Cen must be 1 or 2 "},
                                           {49, 1, 1, 0, " Too many symmetry operators (at most NEQV = 48)"}}) {
        Job job;
        OperatorInput in;
        in.Isy = -1;
        in.Nsym = c.Nsym;
        in.Cen = c.Cen;
        in.Laue = c.Laue;
        in.MagMat = c.MagMat;
        in.textLines.assign(100, "SYMM x,y,z");
        SymmetrySet set;
        EXPECT_THROW(BuildSymmetryFromOperators("P 1", in, job.log, set), ProgramStop) << c.box;
        EXPECT_NE(job.boxes.str().find(TrimRight(c.box)), std::string::npos) << job.boxes.str();
    }
    {
        Job job;
        OperatorInput in;
        in.Isy = -1;
        in.MagMat = 9;
        SymmetrySet set;
        EXPECT_THROW(BuildSymmetryFromOperators("P 1", in, job.log, set), ProgramStop);
        EXPECT_NE(job.text.str().find(" Too many magnetic rotation matrices"), std::string::npos);
        EXPECT_NE(job.boxes.str().find(" Too many magnetic rotation matrices"), std::string::npos);
    }
    {
        Job job;
        char lattice = 'P';
        int nlat = 1;
        CentringSet centring;
        EXPECT_THROW(CheckLattice("Q 21/c", job.log, lattice, nlat, centring), ProgramStop);
        EXPECT_NE(job.text.str().find(" => SPGR:  Q 21/c"), std::string::npos);
        EXPECT_NE(job.boxes.str().find(" *** ERROR: Wrong Space Group Symbol"), std::string::npos);
    }
}

// Generators that do not close into a group (a twofold rotation with a
// third of a translation along its axis) are refused by the expansion.
TEST(SymmetryListing, ExpansionRefusesWhatIsNoGroup) {
    std::vector<SymOp> list;
    EXPECT_FALSE(ExpandGenerators({SymOp{RotationMatrix{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 8}}}, list));
    EXPECT_TRUE(ExpandGenerators({SymOp{RotationMatrix{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 12}}}, list));
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace pellamar
