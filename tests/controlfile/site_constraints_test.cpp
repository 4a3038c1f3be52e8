// Codes on coordinates that the site symmetry fixes or ties: the reading
// makes them follow the site, names each change in the listing, and numbers
// the codes again when one is left without a value.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controlfile/control_file_run.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kExample = fs::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples" / "pbso4";

struct Edit {
    std::string from, to;
};

struct SiteCase {
    const char* what;
    std::vector<Edit> edits;
    const char* atom;
    // After the reading, for X, Y, Z: 'X' the number of X, 'n' a number of
    // its own, '0' none; their multipliers; the refined count.
    std::array<char, 3> numbers;
    std::array<float, 3> multiplier;
    int refined;
    std::vector<std::string> lines;
};

std::string Edited(std::string text, const std::vector<Edit>& edits) {
    for (const Edit& e : edits) text = testing::Replaced(text, e.from, e.to);
    return text;
}

TEST(SiteConstraints, CodesFollowTheSiteOfTheirAtom) {
    const std::string kPbCodes = "              81.00     0.00    91.00   101.00     0.00";
    const std::string kO3 = "O3   O      0.08500  0.02600  0.80600  0.79000  1.00000   0   0   0";
    const SiteCase cases[] = {
        {"a code of its own on Pb y, on the mirror of P n m a",
         {{"      35    !Number", "      36    !Number"},
          {kPbCodes, "              81.00   361.00    91.00   101.00     0.00"}},
         "Pb",
         {'X', '0', 'n'},
         {1.0f, 0.0f, 1.0f},
         35,
         {" => Site symmetry of Pb: Y cannot move; its code is set to 0",
          " => The refined parameters are numbered again without those the site symmetry fixes"}},
        {"Pb y on the code of Pb x",
         {{kPbCodes, "              81.00    81.00    91.00   101.00     0.00"}},
         "Pb",
         {'X', '0', 'n'},
         {1.0f, 0.0f, 1.0f},
         35,
         {" => Site symmetry of Pb: Y cannot move; its code is set to 0"}},
        // 4f of P 42/m n m is x, x, 0: y moves with x, z is fixed; the codes
        // 21 and 22 are then carried by nothing and the later ones move down.
        {"O3 on x, x, 0 of P 42/m n m",
         {{"P n m a ", "P 42/m n m"}, {kO3, "O3   O      0.30000  0.30000  0.00000  0.79000  1.00000   0   0   0"}},
         "O3",
         {'X', 'X', '0'},
         {1.0f, 1.0f, 0.0f},
         33,
         {" => Site symmetry of O3: Y moves with X (Y = 1.0000 * X)",
          " => Site symmetry of O3: Z cannot move; its code is set to 0",
          " => The refined parameters are numbered again without those the site symmetry fixes"}},
        // y = x given on y alone: x takes y's code.
        {"O3 on x, x, 0 with the code on y only",
         {{"P n m a ", "P 42/m n m"},
          {kO3, "O3   O      0.30000  0.30000  0.00000  0.79000  1.00000   0   0   0"},
          {"             201.00   211.00   221.00   231.00     0.00", "               0.00   201.00   211.00   221.00   231.00"}},
         "O3",
         {'X', 'X', '0'},
         {1.0f, 1.0f, 0.0f},
         34,
         {" => Site symmetry of O3: X moves with Y (Y = 1.0000 * X)",
          " => Site symmetry of O3: Z cannot move; its code is set to 0"}},
    };
    const std::string published = testing::ReadFile(kExample / "pbso4x.pcr");
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ControlFileRun run;
        run.Write("pbso4x.pcr", Edited(published, c.edits));
        fs::copy_file(kExample / "pbso4x.dat", run.dir.path() / "pbso4x.dat");
        ASSERT_TRUE(run.Read("pbso4x", true)) << run.LastBox();
        const AtomRecord* atom = nullptr;
        for (const AtomRecord& a : run.store.atoms)
            if (std::string(TrimRight(a.label)) == c.atom) atom = &a;
        ASSERT_NE(atom, nullptr);
        const int x = atom->slots.Number(atom_slot::kX);
        ASSERT_GT(x, 0);
        for (int i = 0; i < 3; ++i) {
            const int n = atom->slots.Number(atom_slot::kX + i);
            switch (c.numbers[static_cast<std::size_t>(i)]) {
                case 'X': EXPECT_EQ(n, x) << i; break;
                case '0': EXPECT_EQ(n, 0) << i; break;
                default: EXPECT_TRUE(n > 0 && n != x) << i << " " << n;
            }
            EXPECT_EQ(atom->slots.Code(atom_slot::kX + i), c.multiplier[static_cast<std::size_t>(i)]) << i;
        }
        EXPECT_EQ(run.store.parameters.MAXS, c.refined);
        const std::string listing = run.Output("pbso4x.out");
        for (const std::string& line : c.lines) EXPECT_NE(listing.find(line + "\n"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace pellamar
