// Text operators, the reduced set and the worked examples of the symbol
// interpreter (generators in the order the program enters them).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crystal/symmetry_listing.h"
#include "crystal/symmetry_operators.h"
#include "io/message_log.h"
#include "io/program_stop.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

// Collects everything a parse writes: terminal text and boxed messages land in the two streams,
// which the tests search afterwards. The members must keep this order, since ui is built on the
// streams and log on ui and units, and members are initialised in declaration order.
struct OperatorLog {
    std::ostringstream text, boxes;
    TerminalUI ui{text, boxes};
    UnitTable units;
    MessageLog log{ui, units};
};

TEST(SymmetryOperators, TextOperatorsWithCommaOrStar) {
    OperatorLog l;
    SymOp op;
    // Translations come back in twenty-fourths of a cell edge: y+1/2 gives 12, and later -z+0.3333
    // gives 0.3333 × 24 = 7.9992, rounded to 8.
    ParseOperator("SYMM -x,y+1/2,-z", 6, op, l.log);
    EXPECT_EQ(op.R, (RotationMatrix{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}));
    EXPECT_EQ(op.t, (TranslationVector{0, 12, 0}));
    // A star separates the fields just as a comma does; only the rotation is checked here.
    ParseOperator("SYMM x*y*z", 6, op, l.log);
    EXPECT_EQ(op.R, IdentityRotation());
    // Blanks around the fields and capital letters are accepted; the first row {1, -1, 0} is x' =
    // x - y.
    ParseOperator("SYMM  X-Y , x , -z+0.3333", 6, op, l.log);
    EXPECT_EQ(op.R, (RotationMatrix{{{1, -1, 0}, {1, 0, 0}, {0, 0, -1}}}));
    EXPECT_EQ(op.t, (TranslationVector{0, 0, 8}));
}

TEST(SymmetryOperators, MagneticTextOperatorsWithTheirPhase) {
    struct Case {
        std::string line;
        RotationMatrix M;
        float phase;
    };
    const RotationMatrix twofold{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    // The phase may follow the three fields after a comma, a star or a blank, and a line without
    // one gives zero. The phase starts at 99 so the last case shows that the zero is really
    // written.
    for (const Case& c : std::vector<Case>{{"MSYM -u,-v,w, 0.5", twofold, 0.5f},
                                           {"MSYM -U*-V*W*-0.25", twofold, -0.25f},
                                           {"MSYM -u,-v,w 0.125", twofold, 0.125f},
                                           {"MSYM u,v,w", IdentityRotation(), 0.0f}}) {
        OperatorLog l;
        RotationMatrix m{};
        float phase = 99.0f;
        ParseMagneticOperator(c.line, 6, m, phase, l.log);
        EXPECT_EQ(m, c.M) << c.line;
        EXPECT_FLOAT_EQ(phase, c.phase) << c.line;
    }
    OperatorLog l;
    RotationMatrix m{};
    float phase = 0.0f;
    // Mixing the magnetic letters u, v, w with the coordinate x stops the run.
    EXPECT_THROW(ParseMagneticOperator("MSYM -u,-x,w", 6, m, phase, l.log), ProgramStop);
}

TEST(SymmetryOperators, FaultyTextOperatorsStop) {
    // A missing third field counts as blank, and a repeated coordinate such as x,x,z gets past the
    // character checks but is rejected as a whole operator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SYMM x,q,z", " *** ERROR: Invalid character... q in Sym. Op. "},
        {"SYMM x,,z", " *** ERROR: Blank operator field "},
        {"SYMM x,y", " *** ERROR: Blank operator field "},
        {"SYMM x,x,z", " *** ERROR: The above operator is wrong"},
        {"SYMM x+1/0,y,z", " *** ERROR: Zero denominator in Sym. Op. "},
    };
    for (const auto& [line, box] : cases) {
        OperatorLog l;
        SymOp op;
        try {
            ParseOperator(line, 6, op, l.log);
            // Reached only when the parse returned instead of stopping.
            ADD_FAILURE() << "no stop for " << line;
        } catch (const ProgramStop& e) {
            // The message may be in a box or only in the stop's own text, so both are searched
            // together. The expected text is trimmed on the right so that trailing blanks don't
            // decide the match.
            const std::string shown = l.boxes.str() + e.text;
            EXPECT_NE(shown.find(std::string(TrimRight(box))), std::string::npos) << line << ": " << shown;
        }
    }
}

// Generators of the worked examples, in the order entered and with the
// translations entered (the rhombohedral centring as one generator).
TEST(SymmetryOperators, WorkedExamplesEnterTheirGenerators) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"P -1", {"-x,-y,-z"}},
        {"P 21/c", {"-x,y+1/2,-z+1/2", "x,-y+1/2,z+1/2"}},
        {"P 1 1 21/b", {"-x,-y+1/2,z+1/2", "x,y+1/2,-z+1/2"}},
        {"P 21/b 1 1", {"x+1/2,-y+1/2,-z", "-x+1/2,y+1/2,z"}},
        {"C 2/c", {"x+1/2,y+1/2,z", "-x,y,-z+1/2", "x,-y,z+1/2"}},
        {"P n m a", {"-x+1/2,y+1/2,z+1/2", "x,-y+1/2,z", "x+1/2,y,-z+1/2"}},
        {"P n n n", {"-x,y+1/2,z+1/2", "x+1/2,-y,z+1/2", "x+1/2,y+1/2,-z"}},
        {"P 4 2 2", {"-y,x,z", "-x,-y,z", "-x,y,-z"}},
        {"P 41 21 2", {"-y+1/2,x+1/2,z+1/4", "-x,-y,z+1/2", "y,x,-z"}},
        {"P -4 21 m", {"-y,x,-z", "-x,-y,z", "-x+1/2,y+1/2,-z"}},
        {"P 4/n m m", {"-y+1/2,x,z", "-x+1/2,-y+1/2,z", "x+1/2,y+1/2,-z", "-x+1/2,y,z"}},
        {"P 4 3 2", {"z,x,y", "-y,x,z", "x,-y,-z", "-x,y,-z"}},
        {"F m 3 m", {"x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "z,x,y", "x,y,-z", "-x,y,z", "x,-y,z", "y,x,z"}},
        {"F d 3 m", {"x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "z,x,y", "-x,y+1/4,z+1/4", "x+1/4,-y,z+1/4",
                     "x+1/4,y+1/4,-z", "y,x,z"}},
        {"R -3 m R", {"z,x,y", "-x,-y,-z", "y,x,z"}},
        {"R -3 m", {"x+2/3,y+1/3,z+1/3", "-y,x-y,z", "-x,-y,-z", "-y,-x,z"}},
        {"P 63/m m c", {"-y,x-y,z", "-x,-y,z+1/2", "x,y,-z+1/2", "-y,-x,z"}},
        {"C c c a", {"x+1/2,y+1/2,z", "-x+1/2,y,z+1/2", "x,-y,z+1/2", "x+1/2,y,-z"}},
        {"F d d d", {"x,y+1/2,z+1/2", "x+1/2,y,z+1/2", "-x,y+1/4,z+1/4", "x+1/4,-y,z+1/4", "x+1/4,y+1/4,-z"}},
        {"I 41/a", {"x+1/2,y+1/2,z+1/2", "-y+3/4,x+1/4,z+1/4", "-x+1/2,-y,z+1/2", "x+1/2,y,-z+1/2"}},
        {"P 42/n", {"-y,x+1/2,z+1/2", "-x+1/2,-y+1/2,z", "x+1/2,y+1/2,-z"}},
        {"P n 3", {"z,x,y", "x+1/2,y+1/2,-z", "-x,y+1/2,z+1/2", "x+1/2,-y,z+1/2"}},
        {"I a 3 d", {"x+1/2,y+1/2,z+1/2", "z,x,y", "x+1/2,y,-z+1/2", "-x+1/2,y+1/2,z", "x,-y+1/2,z+1/2",
                     "y+1/4,x+1/4,z+1/4"}},
        {"I 1 2/a 1", {"x+1/2,y+1/2,z+1/2", "-x+1/2,y,-z", "x+1/2,-y,z"}},
        // The fourfold screw as the Tables write it (-y+1/4, x+3/4, z+1/4, a
        // 41 screw), the body-centred translate of -y+3/4, x+1/4, z+3/4.
        {"I 41/a m d", {"x+1/2,y+1/2,z+1/2", "-y+1/4,x+3/4,z+1/4", "-x+1/2,-y,z+1/2", "x+1/2,y,-z+1/2", "-x,y,z"}},
    };
    for (const auto& [symbol, expected] : cases) {
        // InterpretSymbolText needs no log and reports failure through ok; its generators are
        // turned back into text with OperatorText, fractions included, and compared in order.
        const SymbolGenerators g = InterpretSymbolText(symbol);
        ASSERT_TRUE(g.ok) << symbol;
        std::vector<std::string> texts;
        for (const SymOp& op : g.generators) texts.push_back(OperatorText(op));
        EXPECT_EQ(texts, expected) << symbol;
    }
}

TEST(SymmetryOperators, EdgeCasesOfTheReducedSet) {
    struct Case {
        std::string symbol;
        int multiplicity, Nsym, Cen, NLAT, laue;
    };
    // In every case the multiplicity equals Nsym × Cen × NLAT: F m 3 m gives 24 × 2 × 4 = 192, and
    // R -3 m gives 6 × 2 × 3 = 36, against 6 × 2 × 1 = 12 with the R suffix. A lowercase lattice
    // letter, as in p 21/c, is accepted.
    for (const Case& c : std::vector<Case>{{"p 21/c", 4, 2, 2, 1, 2},
                                           {"C 2/c", 8, 2, 2, 2, 2},
                                           {"R -3 m", 36, 6, 2, 3, 9},
                                           {"R -3 m R", 12, 6, 2, 1, 7},
                                           {"R -3 H", 18, 3, 2, 3, 8},
                                           {"F m 3 m", 192, 24, 2, 4, 14},
                                           {"P m 3 m", 48, 24, 2, 1, 14}}) {
        OperatorLog l;
        SymmetrySet set;
        // A local copy of the symbol is passed, not the const table entry.
        std::string symbol = c.symbol;
        BuildSymmetryFromSymbol(symbol, l.log, set);
        EXPECT_EQ(set.Multiplicity(), c.multiplicity) << c.symbol;
        EXPECT_EQ(set.Nsym, c.Nsym) << c.symbol;
        EXPECT_EQ(set.Cen, c.Cen) << c.symbol;
        EXPECT_EQ(set.NLAT, c.NLAT) << c.symbol;
        EXPECT_EQ(set.Laue, c.laue) << c.symbol;
    }
}

TEST(SymmetryOperators, MalformedSymbolsStop) {
    // Each stop must be announced twice: the general error line goes to the terminal text and the
    // symbol error goes to a box.
    for (const std::string symbol : {"F d -3 m", "P", "4 m m", "P 5", "A 4", "B 21 3", "C 6/m"}) {
        OperatorLog l;
        std::string s = symbol;
        EXPECT_THROW(InterpretSymbol(s, 0, l.log), ProgramStop) << symbol;
        EXPECT_NE(l.text.str().find("   Errors of some sort were detected !!"), std::string::npos);
        EXPECT_NE(l.boxes.str().find(" Error in S.G. symbol"), std::string::npos);
    }
    // By contrast, P X 21/c is interpreted without error.
    EXPECT_TRUE(InterpretSymbolText("P X 21/c").ok);
}

}  // namespace
}  // namespace pellamar
