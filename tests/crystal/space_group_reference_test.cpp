// Every space-group symbol of tests/crystal/space_group_symbols.txt (the 230
// groups in their standard settings, the monoclinic unique axes and cell
// choices, the six orthorhombic settings, rhombohedral axes, full symbols)
// against the operator sets of python3-gemmi, written to
// tests/data/space_group_reference.txt by make_space_group_reference.py:
// the full operator set of every setting, centring included, with Cen, NLAT,
// the Laue class and the multiplicity.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/symmetry_operators.h"
#include "io/message_log.h"
#include "io/program_stop.h"
#include "ui/terminal/terminal_ui.h"
#include "support/reference_file.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

// One parsed line of the reference file; the counts are compared field by field with the
// SymmetrySet built from the same symbol.
struct GroupReference {
    std::string symbol;
    int laue = 0, cen = 0, nlat = 0, multiplicity = 0;
    CentringSet centring;
    std::vector<SymOp> operators;
};

// Splits comma-separated integers; a field that is not an integer makes std::stoi throw, which
// fails the test.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> v;
    std::string item;
    std::stringstream ss(text);
    while (std::getline(ss, item, ',')) v.push_back(std::stoi(item));
    return v;
}

using testing::Split;

// Each data line has seven '|' fields: symbol, Laue class, Cen, NLAT, multiplicity, centring
// vectors, and operators. Blank lines and lines starting with '#' are skipped.
std::vector<GroupReference> ReadGroupReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/space_group_reference.txt");
    std::vector<GroupReference> refs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = Split(line, '|');
        GroupReference r;
        r.symbol = f.at(0);
        r.laue = std::stoi(f.at(1));
        r.cen = std::stoi(f.at(2));
        r.nlat = std::stoi(f.at(3));
        r.multiplicity = std::stoi(f.at(4));
        // Each ';'-separated centring entry holds exactly three integer translation components.
        for (const std::string& c : Split(f.at(5), ';')) {
            const std::vector<int> v = Numbers(c);
            r.centring.push_back({v.at(0), v.at(1), v.at(2)});
        }
        for (const std::string& o : Split(f.at(6), ';')) {
            const std::vector<int> v = Numbers(o);
            SymOp op;
            for (int i = 0; i < 3; ++i) {
                // Each operator holds twelve integers: nine for the rotation in row order, then
                // three for the translation. For example, entry 5 is R[1][2].
                for (int j = 0; j < 3; ++j) op.R[i][j] = v.at(3 * i + j);
                op.t[i] = v.at(9 + i);
            }
            r.operators.push_back(op);
        }
        refs.push_back(r);
    }
    return refs;
}

// The whole group modulo integer translations, sorted.
std::vector<std::pair<RotationMatrix, TranslationVector>> Normalised(const std::vector<SymOp>& ops,
                                                                     const CentringSet& centring) {
    // Every operator is combined with every centring vector, so the reference's reduced list grows
    // into the whole group.
    std::vector<std::pair<RotationMatrix, TranslationVector>> v;
    for (const SymOp& op : ops)
        for (const TranslationVector& c : centring) {
            TranslationVector t;
            // Reduces each summed translation with ModuloDenominator, so translations that differ
            // by a whole cell compare equal.
            for (int i = 0; i < 3; ++i) t[i] = ModuloDenominator(op.t[i] + c[i]);
            v.emplace_back(op.R, t);
        }
    // Sorting and then removing duplicates makes the comparison independent of the order in which
    // either side lists its operators.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Builds the failure message only, with each operator's text preceded by a space.
std::string Texts(const std::vector<std::pair<RotationMatrix, TranslationVector>>& ops) {
    std::string s;
    for (const auto& [r, t] : ops) s += " " + OperatorText(SymOp{r, t});
    return s;
}

TEST(SpaceGroupReference, EverySymbolGivesTheTablesOperators) {
    const std::vector<GroupReference> refs = ReadGroupReferences();
    // A short list means the generated reference file is absent or stale, not that the code is
    // wrong.
    ASSERT_GE(refs.size(), 500u) << "reference file missing: run tests/crystal/make_space_group_reference.py";
    std::ostringstream logText, boxes;
    TerminalUI ui(logText, boxes);
    UnitTable units;
    MessageLog log(ui, units);
    // Failures are counted and the loop carries on, so one run reports every symbol that
    // disagrees.
    int failures = 0;
    for (const GroupReference& r : refs) {
        // Attaches the symbol to every expectation that fails inside this iteration.
        SCOPED_TRACE(r.symbol);
        SymmetrySet set;
        std::string symbol = r.symbol;
        // A ProgramStop from the symbol reader is counted as a failure for that symbol instead of
        // aborting the whole test.
        try {
            BuildSymmetryFromSymbol(symbol, log, set);
        } catch (const ProgramStop&) {
            ADD_FAILURE() << "stopped: " << r.symbol;
            ++failures;
            continue;
        }
        // FullSet already includes the centring, so only the zero vector is passed; this just
        // reduces and sorts its operators.
        const auto mine = Normalised(FullSet(set), {{0, 0, 0}});
        const auto theirs = Normalised(r.operators, r.centring);
        // The count check requires Nsym times Cen times NLAT to equal the number of distinct
        // operators. This holds only if expanding the reduced set produces no duplicates.
        const bool same = mine == theirs && set.Laue == r.laue && set.Cen == r.cen && set.NLAT == r.nlat &&
                          set.Multiplicity() == r.multiplicity &&
                          set.Nsym * set.Cen * set.NLAT == static_cast<int>(theirs.size());
        if (!same) {
            ++failures;
            ADD_FAILURE() << r.symbol << ": Laue " << set.Laue << "/" << r.laue << " Cen " << set.Cen << "/" << r.cen
                          << " NLAT " << set.NLAT << "/" << r.nlat << " multiplicity " << set.Multiplicity() << "/"
                          << r.multiplicity << " operators " << mine.size() << "/" << theirs.size() << "\n  mine:  "
                          << Texts(mine) << "\n  Tables: " << Texts(theirs);
        }
    }
    // A single summary check; the details are already in the individual ADD_FAILURE messages.
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace pellamar
