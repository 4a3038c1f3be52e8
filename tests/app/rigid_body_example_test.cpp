// The PbSO4 neutron example with SO4 as one rigid regular tetrahedron
// (examples/pbso4/pbso4n_rb.pcr), run as a user runs it: it ends normally,
// its CIF gives the atoms the body generates, which form a regular
// tetrahedron whose S-O distance is the refined SCL1 of the new control
// file, within a few hundredths of an angstrom of the free-atom refinement
// recorded with the data (GSAS PBSO4N.EXP, as the data set's README quotes
// it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

// The leading number of a CIF value "0.06632(11)".
double CifNumber(const std::string& text) { return std::stod(text.substr(0, text.find('('))); }

TEST(RigidBodyExample, PbSO4WithARigidSulphateEndsNearTheFreeAtomRefinement) {
    testing::TempDir dir;
    const fs::path examples = fs::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4";
    fs::copy_file(examples / "pbso4n_rb.pcr", "pbso4n_rb.pcr");
    fs::copy_file(examples / "pbso4n.dat", "pbso4n_rb.dat");
    const testing::Outcome run = testing::RunPellamar("--batch pbso4n_rb");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Cell and sites from the CIF.
    const std::string cif = testing::ReadFile("pbso4n_rb.cif");
    std::array<double, 3> cell{};
    const char* cellTags[3] = {"_cell_length_a", "_cell_length_b", "_cell_length_c"};
    for (int i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(cif, m, std::regex(std::string(cellTags[i]) + R"(\s+(\S+))"))) << cellTags[i];
        cell[static_cast<std::size_t>(i)] = CifNumber(m[1]);
    }
    std::map<std::string, std::array<double, 3>> sites;
    std::istringstream lines(cif);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string label, type, x, y, z;
        if (!(f >> label >> type >> x >> y >> z)) continue;
        if (label == "Pb" || label == "S" || label == "O1" || label == "O2" || label == "O3")
            if (type.size() <= 2) sites[label] = {CifNumber(x), CifNumber(y), CifNumber(z)};
    }
    ASSERT_EQ(sites.size(), 5u) << cif;

    // GSAS PBSO4N.EXP: the free-atom refinement of the same data.
    const std::map<std::string, std::array<double, 3>> recorded = {{"Pb", {0.187433, 0.25, 0.167074}},
                                                                   {"S", {0.066682, 0.25, 0.684283}},
                                                                   {"O1", {-0.092399, 0.25, 0.595187}},
                                                                   {"O2", {0.193982, 0.25, 0.543155}},
                                                                   {"O3", {0.081047, 0.026986, 0.808873}}};
    const auto distance = [&](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = (u[static_cast<std::size_t>(k)] - v[static_cast<std::size_t>(k)]) * cell[static_cast<std::size_t>(k)];
            d2 += d * d;
        }
        return std::sqrt(d2);
    };
    for (const auto& [label, x] : recorded) EXPECT_LT(distance(sites[label], x), 0.05) << label;

    // A regular tetrahedron: the four S-O distances (O3 twice, across the
    // mirror) and the six O-O edges each alike, the S-O distance the refined
    // SCL1 of the new control file.
    std::array<double, 3> O3b = sites["O3"];
    O3b[1] = 0.5 - O3b[1];
    const std::array<std::array<double, 3>, 4> O = {sites["O1"], sites["O2"], sites["O3"], O3b};
    const std::string pcr = testing::ReadFile("pbso4n_rb.pcr");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pcr, m, std::regex(R"(\nSCL1\s+(\S+))")));
    const double SO = std::stod(m[1]);
    // The new control file keeps the body-frame coordinates.
    EXPECT_TRUE(std::regex_search(pcr, std::regex(R"(\nS    S       0\.0+  0\.0+  0\.0+ )"))) << pcr;
    EXPECT_GT(SO, 1.44);
    EXPECT_LT(SO, 1.50);
    for (const auto& o : O) EXPECT_NEAR(distance(sites["S"], o), SO, 1.5e-3);  // the CIF rounds to its esds
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NEAR(distance(O[i], O[j]), SO * std::sqrt(8.0 / 3.0), 2.5e-3);

    // The fit: Rwp of all points in the summary.
    const std::string sum = testing::ReadFile("pbso4n_rb.sum");
    ASSERT_TRUE(std::regex_search(sum, m, std::regex(R"(Rwp:\s*(\S+))")));
    EXPECT_LT(std::stod(m[1]), 5.5);
}

}  // namespace
}  // namespace pellamar
