// Recovery of a known structure: the PbSO4 neutron example, with symmetric
// pseudo-Voigt peaks (the control file of the test data), is calculated at
// its control-file values, given Poisson counting noise (20 seeds), started
// from perturbed values and refined. The refined values must fall within
// 1 and 2 esd of the truth as often as normal errors do, and chi2 must be
// near 1, as least squares with correct weights promise.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "controlfile/control_file_reader.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "refine/normal_solution.h"
#include "refine/parameter_update.h"
#include "modes/pattern_refinement.h"
#include "run/job_driver.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "text/edit_descriptors.h"
#include "support/text_lines.h"
#include "refine/symmetric_pbso4.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

using testing::kControl;
using testing::kExample;
using testing::Replaced;

// Every refined value of the store with its parameter number and multiplier.
struct RefinedValue {
    float* value;
    int number;
    float multiplier;
};

std::vector<RefinedValue> RefinedValues(ModelStore& s) {
    std::vector<RefinedValue> out;
    for (int g = 0; g < Limits::NGL; ++g)
        if (s.parameters.globalNumber[static_cast<std::size_t>(g)] > 0)
            out.push_back({&s.model.globalValue[static_cast<std::size_t>(g)], s.parameters.globalNumber[static_cast<std::size_t>(g)],
                           s.model.globalCode[static_cast<std::size_t>(g)]});
    for (PhaseRecord& p : s.phases)
        for (int k = 1; k <= Limits::MPAR; ++k)
            if (p.slots.Number(k) > 0) out.push_back({&p.slots.Value(k), p.slots.Number(k), p.slots.Code(k)});
    for (AtomRecord& a : s.atoms)
        for (int k = 1; k <= Limits::NAT_P; ++k)
            if (a.slots.Number(k) > 0) out.push_back({&a.slots.Value(k), a.slots.Number(k), a.slots.Code(k)});
    return out;
}

TEST(SyntheticRecovery, RefinedValuesWithinTwoEsdOfTheTruth) {
    testing::TempDir dir;
    const std::string control = testing::ReadReferenceFile(kControl);
    fs::copy_file(kExample / "pbso4n.dat", dir.path() / "calc.dat");

    // The truth: the pattern calculated at the control file's values.
    std::vector<float> x, truth;
    {
        testing::ScriptedUI ui;
        ModelStore s(ui);
        testing::WriteFile(dir.path() / "calc.pcr",
                           Replaced(control, "\n   1   5   1   0   1", "\n   3   5   1   0   1"));
        s.run.controlCode = s.run.dataCode = "calc";
        RunJob(s);
        for (int i = 1; i <= s.pattern.NPTS; ++i) {
            x.push_back(s.pattern.X[static_cast<std::size_t>(i)]);
            truth.push_back(s.pattern.YCALC[static_cast<std::size_t>(i)] + s.pattern.BACKG[static_cast<std::size_t>(i)]);
        }
    }
    // Refinements read x-y-sigma files.
    testing::WriteFile(dir.path() / "fit.pcr", Replaced(control, "   0   0   1   0   1   0   0   0   0   1  12",
                                                       "   0   0   1   0   1   0   0   0   0   1  10"));

    int inside = 0, withinOne = 0, total = 0;
    double chi2Sum = 0.0;
    const int seeds = 20;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        {
            std::ofstream data(dir.path() / "fit.dat");
            data << "XYDATA\n!\n!\n!\n!\n!\n";
            for (std::size_t i = 0; i < x.size(); ++i) {
                std::poisson_distribution<int> counts(static_cast<double>(truth[i]));
                const int y = counts(random);
                data << text::Record().F(x[i], 10, 4).I(y, 10).F(std::sqrt(double(truth[i])), 12, 4).str() << "\n";
            }
        }
        testing::ScriptedUI ui;
        ModelStore s(ui);
        s.run.controlCode = s.run.dataCode = "fit";
        s.files.controlCode = s.files.dataCode = "fit";
        OpenRunFile(s.files, s.units, s.log, 1);
        OpenRunFile(s.files, s.units, s.log, 2);
        SetDefaults(s);
        ReadControlFile(s);
        std::vector<RefinedValue> refined = RefinedValues(s);
        std::vector<float> exact;
        // Start away from the truth: every parameter moved by a few per mille
        // of its first value (at least 0.002), the values it carries alike.
        std::uniform_real_distribution<float> move(-1.0f, 1.0f);
        std::vector<float> offset(static_cast<std::size_t>(s.parameters.MAXS) + 1, 0.0f);
        for (const RefinedValue& r : refined) {
            exact.push_back(*r.value);
            float& o = offset[static_cast<std::size_t>(r.number)];
            if (o == 0.0f) o = move(random) * std::max(0.002f, 0.003f * std::abs(*r.value));
        }
        for (RefinedValue& r : refined) *r.value += r.multiplier * offset[static_cast<std::size_t>(r.number)];
        // The metric of the moved cell, as a refinement step makes it: the
        // first cycle must see the start it is judged from.
        for (int ph = 0; ph < static_cast<int>(s.phases.size()); ++ph) RecomputeCell(s, ph);
        ASSERT_TRUE(Refine(s));
        for (std::size_t k = 0; k < refined.size(); ++k) {
            const float sigma = std::abs(refined[k].multiplier) * StandardDeviation(s.normal, refined[k].number);
            ++total;
            if (std::abs(*refined[k].value - exact[k]) <= 2.0f * sigma) ++inside;
            if (std::abs(*refined[k].value - exact[k]) <= sigma) ++withinOne;
        }
        chi2Sum += s.agreement.all.chi2;
        s.units.CloseAll();
    }
    // For normal errors 95.45 % fall within 2 esd and 68.27 % within 1 esd;
    // over 620 values the counts may stray by the binomial spread, allowed
    // here three times. (A fixed floor of 95 % would fail a correct program
    // about one run in three: this data set gives 588 of 620.)
    auto allowed = [&](double p) { return 3.0 * std::sqrt(total * p * (1.0 - p)); };
    EXPECT_NEAR(inside, 0.9545 * total, allowed(0.9545)) << inside << " of " << total;
    EXPECT_NEAR(withinOne, 0.6827 * total, allowed(0.6827)) << withinOne << " of " << total;
    EXPECT_NEAR(chi2Sum / seeds, 1.0, 0.05);
}

}  // namespace
}  // namespace pellamar
