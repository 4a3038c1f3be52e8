#include "crystal/form_factor_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "ui/terminal/terminal_ui.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {

// Reference iterates made by tests/crystal/form_factor_fit_reference.py (numpy,
// double precision, written from the method's description).
struct FitCase {
    std::string name;
    std::vector<double> x, f;
    std::vector<std::array<double, 10>> iterates;
};

std::vector<double> ReadNumbers(std::istream& in, int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& value : v) in >> value;
    return v;
}

std::vector<FitCase> ReadReference() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/crystal/form_factor_fit_reference.txt");
    std::vector<FitCase> cases;
    std::string word;
    while (in >> word) {
        if (word == "case") {
            FitCase c;
            int n = 0;
            in >> c.name >> n;
            c.x = ReadNumbers(in, n);
            c.f = ReadNumbers(in, n);
            cases.push_back(c);
        } else if (word == "iterate") {
            int k = 0;
            in >> k;
            std::array<double, 10> P{};
            for (double& p : P) in >> p;
            cases.back().iterates.push_back(P);
        }
    }
    return cases;
}

TEST(FormFactorFit, GradientMatchesFiniteDifferences) {
    const std::vector<double> x = {0.05, 0.2, 0.35, 0.5, 0.7};
    const std::vector<double> f = {9.1, 7.3, 5.0, 3.6, 2.2};
    std::vector<double> s2;
    for (double v : x) s2.push_back(v * v);
    const std::array<double, 10> P = {4.0, 3.0, 2.5, 11.0, 1.5, 0.4, 0.7, 30.0, 0.3, 0.0};
    for (int m : {2, 5, 9}) {
        std::array<double, 10> g;
        FormFactorObjective(P, m, s2.data(), f.data(), 5, g);
        for (int j = 0; j < 10; ++j) {
            const double h = 1e-6 * std::max(1.0, std::fabs(P[j]));
            std::array<double, 10> up = P, down = P, ignored;
            up[j] += h;
            down[j] -= h;
            const double numeric = (FormFactorObjective(up, m, s2.data(), f.data(), 5, ignored) -
                                    FormFactorObjective(down, m, s2.data(), f.data(), 5, ignored)) /
                                   (2 * h);
            // Components beyond m are held at zero by definition.
            const double expected = j < m ? numeric : 0.0;
            EXPECT_NEAR(g[j], expected, 1e-6 * std::max(1.0, std::fabs(numeric))) << "m=" << m << " j=" << j;
        }
    }
}

TEST(FormFactorFit, ThreeIterationsFollowTheReference) {
    const std::vector<FitCase> cases = ReadReference();
    ASSERT_EQ(cases.size(), 2u);
    for (const FitCase& c : cases) {
        ASSERT_EQ(c.iterates.size(), 3u);
        const int n = static_cast<int>(c.x.size());
        // The kernel in double reproduces the reference to double rounding ...
        const auto exact = FitFormFactorCoefficients(c.x.data(), c.f.data(), n);
        // ... and the program's single-precision run within single-precision
        // rounding as the line search propagates it: z^2 - sigma0*sigma1 nearly
        // cancels in the later iterations (about 1.05 - 1.047 in the first case),
        // which turns the 6e-8 rounding of its terms into some 1e-4 of the step.
        std::vector<float> xf(c.x.begin(), c.x.end()), ff(c.f.begin(), c.f.end());
        const auto single = FitFormFactorCoefficients(xf.data(), ff.data(), n);
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 10; ++j) {
                const double want = c.iterates[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
                const double scale = std::max(1.0, std::fabs(want));
                EXPECT_NEAR(exact.iterates[k][j], want, 1e-12 * scale) << c.name << " iterate " << k + 1 << " P" << j + 1;
                EXPECT_NEAR(single.iterates[k][j], want, 2e-4 * scale) << c.name << " iterate " << k + 1 << " P" << j + 1;
            }
        }
    }
}

class FitFormFactorSpecies : public ::testing::Test {
protected:
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    UnitTable units;
    MessageLog log{ui, units};
    SpeciesTable table;
};

TEST_F(FitFormFactorSpecies, OneExponentialStoresMarkedCoefficients) {
    Species& s = table(1);
    s.name = "X1  ";
    s.abscissas[0] = 0.1f;
    s.abscissas[1] = 0.3f;
    s.values[0] = 7.5f;
    s.values[1] = 4.2f;
    FitFormFactor(table, 1, 2, log);
    const FitCase reference = ReadReference()[0];
    EXPECT_NEAR(s.values[0], reference.iterates[2][0], 2e-4 * reference.iterates[2][0]);
    EXPECT_NEAR(s.values[1], reference.iterates[2][1], 2e-4 * reference.iterates[2][1]);
    // a2 fits to exactly zero and is marked so the coefficient line is recognised.
    EXPECT_EQ(s.values[2], -1.0E-6f);
    for (int j = 3; j < 9; ++j) EXPECT_EQ(s.values[j], 0.0f) << j;
}

// What the fit is for: the stored coefficients, put into the form factor
// f(s) = c + sum a_i exp(-b_i s^2) (International Tables Vol. C, 6.1.1.4),
// give back the tabulated values within the fit's stated accuracy: 7 per cent
// of the table's largest value. Both reference tables: two points of one
// exponential, and nine values of the iron form factor from its published
// coefficients.
TEST_F(FitFormFactorSpecies, FittedCurveReproducesTheTable) {
    const std::vector<FitCase> cases = ReadReference();
    ASSERT_EQ(cases.size(), 2u);
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Species& s = table(1);
        s = Species{};
        s.name = "X1  ";
        const int n = static_cast<int>(c.x.size());
        for (int i = 0; i < n; ++i) {
            s.abscissas[static_cast<std::size_t>(i)] = static_cast<float>(c.x[static_cast<std::size_t>(i)]);
            s.values[static_cast<std::size_t>(i)] = static_cast<float>(c.f[static_cast<std::size_t>(i)]);
        }
        FitFormFactor(table, 1, n, log);
        const double largest = *std::max_element(c.f.begin(), c.f.end());
        for (int i = 0; i < n; ++i) {
            const double x = c.x[static_cast<std::size_t>(i)], f = c.f[static_cast<std::size_t>(i)];
            double curve = s.values[8];
            for (int k = 0; k < 4; ++k) curve += s.values[2 * k] * std::exp(-s.values[2 * k + 1] * x * x);
            EXPECT_NEAR(curve, f, 0.07 * largest) << "x = " << x;
        }
    }
}

TEST_F(FitFormFactorSpecies, NoPairsLeavesZeroCoefficients) {
    // Zero slope: every step would divide by zero and is left out.
    table(1).name = "X1  ";
    FitFormFactor(table, 1, 0, log);
    EXPECT_EQ(table(1).values[2], -1.0E-6f);
    EXPECT_EQ(table(1).values[0], 0.0f);
    EXPECT_EQ(table(1).values[8], 0.0f);
}

TEST_F(FitFormFactorSpecies, NonFiniteFitStops) {
    Species& s = table(1);
    s.name = "BAD ";
    s.abscissas[0] = 0.1f;
    s.abscissas[1] = 0.2f;
    s.values[0] = 1.0e30f;  // the squared residual overflows single precision
    s.values[1] = 2.0f;
    EXPECT_THROW(FitFormFactor(table, 1, 2, log), ProgramStop);
    EXPECT_NE(logText.str().find(" => Scattering coefficients NOT FOUND for *BAD *"), std::string::npos);
    EXPECT_NE(boxText.str().find(" Some scattering coefficients NOT FOUND"), std::string::npos);
}

}  // namespace
}  // namespace pellamar
