// Site symmetry of special positions against cctbx sgtbx.site_symmetry
// (tests/data/site_symmetry_reference.txt, made by
// make_site_symmetry_reference.py): the multiplicity, and the free, fixed
// and tied coordinates and betas with their tie ratios, which must describe
// exactly the shifts that cctbx allows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/site_symmetry.h"
#include "crystal/symmetry_operators.h"
#include "io/message_log.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_ui.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {

struct Log {
    std::ostringstream text, boxes;
    TerminalUI ui{text, boxes};
    UnitTable units;
    MessageLog log{ui, units};
};

struct ListedLog : Log {
    testing::TempDir dir;
    ListedLog() { units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew); }
    std::string Listing() {
        units[unit::kListing].Flush();
        return testing::ReadFile(dir.path() / "job.out");
    }
};

std::vector<std::string> Fields(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string item;
    std::stringstream ss(text);
    while (std::getline(ss, item, sep)) parts.push_back(item);
    if (!text.empty() && text.back() == sep) parts.emplace_back();
    return parts;
}

double Number(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::stod(text);
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

std::vector<std::vector<double>> Basis(const std::string& text) {
    std::vector<std::vector<double>> vectors;
    if (text.empty()) return vectors;
    for (const std::string& v : Fields(text, ';')) {
        std::vector<double> components;
        for (const std::string& c : Fields(v, ',')) components.push_back(Number(c));
        vectors.push_back(components);
    }
    return vectors;
}

struct Reference {
    std::string symbol;
    std::array<float, 3> position{};
    int multiplicity = 0;
    std::vector<std::vector<double>> shifts, betas;
};

std::vector<Reference> ReadSiteReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/site_symmetry_reference.txt");
    std::vector<Reference> refs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = Fields(line, '|');
        Reference r;
        r.symbol = f.at(0);
        const std::vector<std::string> xyz = Fields(f.at(1), ',');
        for (std::size_t i = 0; i < 3; ++i) r.position[i] = static_cast<float>(std::stod(xyz.at(i)));
        r.multiplicity = std::stoi(f.at(2));
        r.shifts = Basis(f.at(3));
        r.betas = Basis(f.at(4));
        refs.push_back(r);
    }
    return refs;
}

// Every shift that cctbx allows obeys our relations, and we leave as many
// parameters free as cctbx has independent ones: the two describe the same
// space of shifts.
template <std::size_t N>
void ExpectSameShifts(const std::array<ParameterConstraint, N>& mine, const std::vector<std::vector<double>>& basis,
                      const std::string& what) {
    int free = 0;
    for (const ParameterConstraint& c : mine) free += c.mark == ConstraintMark::kFree;
    EXPECT_EQ(free, static_cast<int>(basis.size())) << what;
    for (const std::vector<double>& v : basis) {
        ASSERT_EQ(v.size(), N) << what;
        for (std::size_t i = 0; i < N; ++i) {
            const ParameterConstraint& c = mine[i];
            if (c.mark == ConstraintMark::kFixed) {
                EXPECT_NEAR(v[i], 0.0, 1e-6) << what << " parameter " << i + 1 << " should be fixed";
            } else if (c.mark == ConstraintMark::kTied) {
                double sum = 0.0;
                for (std::size_t k = 0; k < N; ++k) sum += c.coefficients[k] * v[k];
                EXPECT_NEAR(v[i], sum, 1e-6) << what << " parameter " << i + 1;
                ASSERT_GE(c.partner, 0);
                EXPECT_EQ(mine[static_cast<std::size_t>(c.partner)].mark, ConstraintMark::kFree);
            }
        }
    }
}

TEST(SiteSymmetry, SpecialPositionsAsCctbx) {
    const std::vector<Reference> refs = ReadSiteReferences();
    ASSERT_GE(refs.size(), 25u);
    for (const Reference& r : refs) {
        const std::string what = r.symbol + " at " + std::to_string(r.position[0]) + "," +
                                 std::to_string(r.position[1]) + "," + std::to_string(r.position[2]);
        Log l;
        SymmetrySet set;
        std::string symbol = r.symbol;
        BuildSymmetryFromSymbol(symbol, l.log, set);
        const SiteSymmetryResult s = SiteSymmetry(set, r.position[0], r.position[1], r.position[2], l.log);
        EXPECT_EQ(s.multiplicity, r.multiplicity) << what;
        EXPECT_EQ(s.siteOrder * s.multiplicity, set.Multiplicity()) << what;
        EXPECT_FLOAT_EQ(s.multiplicityFactor, static_cast<float>(r.multiplicity) / set.Multiplicity()) << what;
        EXPECT_FALSE(s.unresolved) << what;
        EXPECT_EQ(s.position, r.position) << what;
        ExpectSameShifts(s.coordinates, r.shifts, what + " coordinates");
        ExpectSameShifts(s.betas, r.betas, what + " betas");
    }
}

// On the sixfold site of P 63/m m c (1/3, 2/3, 1/4): x, y, z fixed;
// beta22 = beta11, beta12 = beta11/2, beta13 = beta23 = 0 (the usual
// hexagonal relations, written out by hand), and the bit set that carries them.
TEST(SiteSymmetry, HexagonalAxisMarksAndRatios) {
    Log l;
    SymmetrySet set;
    std::string symbol = "P 63/m m c";
    BuildSymmetryFromSymbol(symbol, l.log, set);
    const SiteSymmetryResult s = SiteSymmetry(set, 0.3333f, 0.6667f, 0.25f, l.log);
    EXPECT_EQ(s.multiplicity, 2);
    for (const ParameterConstraint& c : s.coordinates) EXPECT_EQ(c.mark, ConstraintMark::kFixed);
    EXPECT_EQ(s.betas[0].mark, ConstraintMark::kFree);
    EXPECT_EQ(s.betas[1].mark, ConstraintMark::kTied);
    EXPECT_EQ(s.betas[1].partner, 0);
    EXPECT_FLOAT_EQ(s.betas[1].ratio, 1.0f);
    EXPECT_EQ(s.betas[2].mark, ConstraintMark::kFree);
    EXPECT_EQ(s.betas[3].mark, ConstraintMark::kTied);
    EXPECT_EQ(s.betas[3].partner, 0);
    EXPECT_FLOAT_EQ(s.betas[3].ratio, 0.5f);
    EXPECT_EQ(s.betas[4].mark, ConstraintMark::kFixed);
    EXPECT_EQ(s.betas[5].mark, ConstraintMark::kFixed);
    // x, y, z fixed (1 each); b11 free, b22 tied, b33 free, b12 tied, b13 and b23 fixed.
    const std::uint32_t expected = 0b01'01'10'00'10'00'01'01'01u;
    EXPECT_EQ(s.Marks(), expected);
}

// A position on a threefold axis of a cubic group that is not of the form
// x,x,z or x,-x,z is moved to its image under z,x,y that is: in P a 3,
// (0.4, -0.1, 0.6) becomes (0.6, 0.4, -0.1), x + y = 1.
TEST(SiteSymmetry, CubicThreefoldAxisPermuted) {
    ListedLog l;
    SymmetrySet set;
    std::string symbol = "P a 3";
    BuildSymmetryFromSymbol(symbol, l.log, set);
    const SiteSymmetryResult s = SiteSymmetry(set, 0.4f, -0.1f, 0.6f, l.log);
    EXPECT_EQ(s.position, (std::array<float, 3>{0.6f, 0.4f, -0.1f}));
    EXPECT_EQ(s.multiplicity, 8);
    EXPECT_EQ(l.Listing().find("No X,X,Z"), std::string::npos);

    std::array<float, 3> none{0.1f, 0.35f, 0.6f};
    EXPECT_FALSE(ThreefoldAxisSetting(none));
    EXPECT_EQ(none, (std::array<float, 3>{0.1f, 0.35f, 0.6f}));
}

// A position a little off a special position (x = 0.003 next to the mirror
// at x = 0) cannot be resolved: it is listed and kept general.
TEST(SiteSymmetry, PositionNearASpecialOneIsListed) {
    ListedLog l;
    SymmetrySet set;
    std::string symbol = "P m m m";
    BuildSymmetryFromSymbol(symbol, l.log, set);
    const std::size_t before = l.Listing().size();
    const SiteSymmetryResult s = SiteSymmetry(set, 0.003f, 0.2f, 0.3f, l.log);
    EXPECT_TRUE(s.unresolved);
    EXPECT_EQ(s.multiplicity, 8);
    EXPECT_EQ(l.Listing().substr(before),
              " => There are unresolvable problems with the position\n"
              "       0.00300   0.20000   0.30000\n");
}

}  // namespace
}  // namespace pellamar
