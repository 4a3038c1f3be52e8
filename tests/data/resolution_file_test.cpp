// The instrumental widths of a resolution file against numpy: the tabulated
// kind (numpy.interp inside, at the nodes and beyond both ends, and a table
// of one point) and the three laws of each wavelength.
#include "data/resolution_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/reference_file.h"

namespace pellamar {
namespace {

// resolution/resolution_references.txt, written by make_resolution_references.py.
struct References {
    ResolutionData table, single;
    std::vector<std::vector<double>> interp, one, law;
};

References Load() {
    References r;
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/resolution/resolution_references.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::vector<double> v;
        double x;
        while (words >> x) v.push_back(x);
        auto point = [&](ResolutionData& d) {
            d.T.push_back(static_cast<float>(v[0]));
            d.G.push_back(static_cast<float>(v[1]));
            d.L.push_back(static_cast<float>(v[2]));
        };
        if (kind == "table") point(r.table);
        else if (kind == "single") point(r.single);
        else if (kind == "params") {
            for (int i = 0; i < 6; ++i) {
                const float p = static_cast<float>(v[static_cast<std::size_t>(i + 1)]);
                r.table.parameters[static_cast<std::size_t>(v[0] - 1)][static_cast<std::size_t>(i)] = p;
            }
        } else if (kind == "interp") r.interp.push_back(v);
        else if (kind == "one") r.one.push_back(v);
        else if (kind == "law") r.law.push_back(v);
    }
    EXPECT_EQ(r.table.T.size(), 6u);
    EXPECT_EQ(r.interp.size(), 12u);
    EXPECT_EQ(r.law.size(), 18u);
    return r;
}

void ExpectTerms(const InstrumentalTerms& t, double g, double l, const std::string& what) {
    EXPECT_NEAR(t.g, g, 2e-7 * (1 + std::abs(g))) << what;
    EXPECT_NEAR(t.l, l, 2e-7 * (1 + std::abs(l))) << what;
}

TEST(ResolutionFile, TabulatedWidthsFollowLinearInterpolationHeldAtTheEnds) {
    const References r = Load();
    for (const auto& v : r.interp) {
        const auto x = static_cast<float>(v[0]);
        // Both wavelengths read the same table; tan(theta) plays no part.
        for (int k = 1; k <= 2; ++k)
            ExpectTerms(InstrumentalWidths(r.table, 4, k, x, 0.3f, 0.5f), v[1], v[2], "x " + std::to_string(x));
    }
    for (const auto& v : r.one)
        ExpectTerms(InstrumentalWidths(r.single, 4, 1, static_cast<float>(v[0]), 0, 0), v[1], v[2], "one point");
}

TEST(ResolutionFile, LawsOfEachWavelength) {
    const References r = Load();
    for (const auto& v : r.law) {
        const int kind = static_cast<int>(v[0]), k = static_cast<int>(v[1]);
        const InstrumentalTerms t = InstrumentalWidths(r.table, kind, k, static_cast<float>(v[2]),
                                                       static_cast<float>(v[3]), static_cast<float>(v[4]));
        ExpectTerms(t, v[5], v[6], "kind " + std::to_string(kind) + " wavelength " + std::to_string(k));
    }
    // No kind, no terms.
    const InstrumentalTerms none = InstrumentalWidths(r.table, 0, 1, 20.0f, 0.1f, 0.3f);
    EXPECT_EQ(none.g, 0.0f);
    EXPECT_EQ(none.l, 0.0f);
}

}  // namespace
}  // namespace pellamar
