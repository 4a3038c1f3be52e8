// Counting noise of a pattern calculation: Poisson counts whose sample mean
// and variance agree with the mean mu within four standard errors (the
// standard error of the variance of N counts is about mu sqrt(2/N)), in every
// branch of the generator; the simulated-pattern file carries such counts;
// the generator starts from the same state in every run, so the same job
// gives the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_outputs.h"
#include "output/poisson_deviate.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

struct Moments {
    double mean = 0, variance = 0;
    long long least = 0;
};

Moments Of(const std::vector<long long>& counts) {
    Moments m;
    m.least = counts.empty() ? 0 : counts[0];
    for (long long c : counts) {
        m.mean += static_cast<double>(c);
        m.least = std::min(m.least, c);
    }
    m.mean /= static_cast<double>(counts.size());
    for (long long c : counts) m.variance += (static_cast<double>(c) - m.mean) * (static_cast<double>(c) - m.mean);
    m.variance /= static_cast<double>(counts.size() - 1);
    return m;
}

void ExpectPoisson(const Moments& m, double mu, std::size_t n, const std::string& what) {
    const double N = static_cast<double>(n);
    // The square-root transform used from 30 to 500, (sqrt(mu) + z/2)^2 - 0.33,
    // has the mean mu + 1/4 - 0.33: that bias is allowed besides the noise.
    const double bias = mu >= 30.0 && mu < 500.0 ? 0.08 : 0.0;
    EXPECT_NEAR(m.mean, mu, 4.0 * std::sqrt(mu / N) + bias) << what << " mu " << mu;
    EXPECT_NEAR(m.variance, mu, 4.0 * std::sqrt((2.0 * mu * mu + mu) / N)) << what << " mu " << mu;
    EXPECT_GE(m.least, 0) << what << " mu " << mu;
}

// One mean on each side of every change of method: product of uniforms below
// 30, Box-Muller below 87, ratio of uniforms below 500, normal above.
TEST(PoissonDeviate, MeanAndVarianceFollowThePoissonLaw) {
    constexpr std::size_t kDraws = 40000;
    for (double mu : {0.3, 4.0, 29.9, 30.0, 86.9, 87.0, 499.0, 500.0, 2500.0}) {
        UniformSource uniform(12345u);
        std::vector<long long> counts;
        for (std::size_t i = 0; i < kDraws; ++i) counts.push_back(PoissonDeviate(mu, uniform));
        ExpectPoisson(Of(counts), mu, kDraws, "draws");
    }
    UniformSource uniform;
    EXPECT_EQ(PoissonDeviate(0.0, uniform), 0);
    EXPECT_EQ(PoissonDeviate(-2.5, uniform), -3);  // a negative mean comes back rounded
    EXPECT_EQ(PoissonDeviate(-2.4, uniform), -2);
}

// A pattern calculation of 20000 points at a total of 50 counts (Bragg 38 +
// background 12): the ".sim" file holds the header and Poisson counts of mean
// 50, eight to a line; the unseeded generator gives the same file each time.
TEST(SimulatedPattern, FileCarriesPoissonCountsAndRepeats) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    auto simulate = [&](UniformSource uniform) {
        ModelStore store(ui);
        store.files.controlCode = store.files.dataCode = "sim";
        store.units.Open(unit::kListing, "sim.out", OpenStatus::kNew);
        Model& m = store.model;
        m.title = "Noise check";
        m.Job = 2;
        m.Dum = 1;
        m.Prf = 0;
        m.Pcr = 0;
        PatternData& d = store.pattern;
        d.NPTS = 20000;
        d.THMIN = 5.0f;
        d.STEP = 0.01f;
        d.THMAX = 204.99f;
        for (int i = 1; i <= d.NPTS; ++i) {
            d.X[static_cast<std::size_t>(i)] = 5.0f + 0.01f * static_cast<float>(i - 1);
            d.YCALC[static_cast<std::size_t>(i)] = 38.0f;
            d.BACKG[static_cast<std::size_t>(i)] = 12.0f;
        }
        const PointValues yobs = d.YOBS;
        WriteFinalOutputs(store, {}, uniform);
        EXPECT_EQ(d.YOBS, yobs);  // the noise goes to the file, not into the store
        store.units.CloseAll();
        std::ifstream in("sim.sim");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    };
    const std::string file = simulate(UniformSource());
    std::istringstream in(file);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "        5.0000        0.0100      204.9900  Noise check                             ");
    std::vector<long long> counts;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_EQ(line.size(), 80u);
        for (std::size_t c = 0; c + 10 <= line.size(); c += 10) counts.push_back(std::stoll(line.substr(c, 10)));
    }
    EXPECT_EQ(lines, 2500);
    ASSERT_EQ(counts.size(), 20000u);
    ExpectPoisson(Of(counts), 50.0, counts.size(), ".sim");
    EXPECT_EQ(simulate(UniformSource()), file);
    EXPECT_NE(simulate(UniformSource(777u)), file);
}

}  // namespace
}  // namespace pellamar
