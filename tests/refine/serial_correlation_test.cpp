#include "refine/serial_correlation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

TEST(SerialCorrelation, ScorOfHandWorkedRuns) {
    // Two consecutive points of one sign, d = 1, v = 1: the run adds
    // (1 - q^2) e and a = q sqrt(e) with e = 1, t = 2, u = sqrt(4 pi),
    // q = u / (2 + u); Sigma = 1 - q^2 + q^2 = 1 against SB = 2.
    const double u = std::sqrt(4.0 * std::numbers::pi);
    const double q = u / (2.0 + u);
    struct Case {
        const char* what;
        std::vector<float> d, v;
        std::vector<std::uint8_t> flag;
        double expected;
    };
    const std::vector<Case> cases = {
        // Signs alternate: each point but the last adds d^2/v.
        {"alternating signs", {1, -1, 1, -1}, {1, 1, 1, 1}, {1, 1, 1, 1}, std::sqrt(3.0 / 4.0)},
        {"one run of two", {1, 1}, {1, 1}, {1, 1}, std::sqrt(1.0 / 2.0)},
        // An unflagged point breaks the run: Sigma = (1 - q^2) + q^2 + 1.
        {"a gap after the run", {1, 1, 5, 1}, {1, 1, 1, 1}, {1, 1, 0, 1}, std::sqrt(2.0 / 3.0)},
        // A point without weight counts as not flagged.
        {"a zero variance", {1, 1, 5, 1}, {1, 1, 0, 1}, {1, 1, 1, 1}, std::sqrt(2.0 / 3.0)},
        // Variances scale the terms: d = 2, v = 4 is the case above.
        {"scaled run", {2, 2}, {4, 4}, {1, 1}, std::sqrt(1.0 / 2.0)},
        {"no residual", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(SerialCorrelationCorrection(c.d, c.v, c.flag), c.expected, 1e-6) << c.what;
    }
    // A run of three: the second step adds to a = q and ends with a = 2q.
    const std::vector<float> d = {1, 1, 1}, v = {1, 1, 1};
    const std::vector<std::uint8_t> flag = {1, 1, 1};
    const double sigma = 2.0 * (1.0 - q * q) + (2.0 * q) * (2.0 * q);
    EXPECT_NEAR(SerialCorrelationCorrection(d, v, flag), std::sqrt(sigma / 3.0), 1e-6);
}

TEST(SerialCorrelation, ReportGoesToSummaryAndListing) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.units.Open(unit::kListing, "job.out", OpenStatus::kNew);
    store.units.Open(unit::kSummary, "job.sum", OpenStatus::kNew);
    ReportSerialCorrelation(store, 1.23456f);
    store.units.CloseAll();
    EXPECT_EQ(store.normal.Scor, 1.23456f);
    EXPECT_EQ(testing::ReadFile(dir.path() / "job.sum"), " => Scor: 1.2346\n");
    const std::string listing = testing::ReadFile(dir.path() / "job.out");
    EXPECT_EQ(listing.rfind("\n   Standard deviations have to be multiplied by: 1.2346\n"
                            "   (correlated residuals) See references:\n",
                            0),
              0u);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6);
}

}  // namespace
}  // namespace pellamar
