// A job on a control file for several patterns, as a user runs it:
// pellamar --batch CODE.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/joint_patterns.h"
#include "model/model_store.h"
#include "refine/normal_solution.h"
#include "run/job_driver.h"
#include "run/joint_job.h"
#include "support/program_process.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

const fs::path kJointData = fs::path(PELLAMAR_TEST_DATA);

// The PbSO4 X-ray and neutron example at its end, one cycle.
std::string CopyJointExample() {
    fs::copy_file(kJointData / "refine" / "pbso4xn_converged.pcr", "pbso4xn.pcr");
    for (const char* data : {"pbso4x.dat", "pbso4n.dat"})
        fs::copy_file(kJointData / ".." / ".." / "examples" / "pbso4" / data, data);
    return testing::ReadFile("pbso4xn.pcr");
}

std::vector<std::string> JointFileLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the atoms (label line and code line) of a section.
std::vector<std::string> SectionAtomLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::vector<std::string> atoms;
    for (std::size_t i = from; i < to && i + 1 < lines.size(); ++i)
        for (const char* label : {"Pb ", "S  ", "O1 ", "O2 ", "O3 "})
            if (lines[i].starts_with(label)) {
                atoms.push_back(lines[i]);
                atoms.push_back(lines[i + 1]);
            }
    return atoms;
}

TEST(JointJob, WritesEachPatternsFilesAndTheWholeControlFile) {
    testing::TempDir dir;
    const std::string original = CopyJointExample();
    const testing::ProcessOutcome run = testing::RunProgramWith("--batch pbso4xn");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* file : {"pbso4xn.out", "pbso4xn.sum", "pbso4xn.prf", "pbso4xn_2.out", "pbso4xn_2.sum",
                             "pbso4xn_2.prf"})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(testing::ReadFile("pbso4xn.pcr.bak"), original);
    // Each pattern's listing times its own job.
    EXPECT_EQ(testing::ReadFile("pbso4xn_2.out").find("CPU Time:*"), std::string::npos);
    EXPECT_NE(testing::ReadFile("pbso4xn_2.out").find("CPU Time:"), std::string::npos);
    EXPECT_NE(testing::ReadFile("pbso4xn.sum").find(" => Joint refinement of 2 patterns, all points:"), std::string::npos);

    // The file written holds both patterns, the structure written alike in each.
    const std::vector<std::string> lines = JointFileLines(testing::ReadFile("pbso4xn.pcr"));
    const std::vector<JointPattern> patterns = JointPatternsOf("pbso4xn.pcr");
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(patterns[0].dataCode, "pbso4x");
    EXPECT_EQ(patterns[1].dataCode, "pbso4n");
    const auto second = static_cast<std::size_t>(patterns[1].firstLine);
    const std::vector<std::string> first = SectionAtomLines(lines, 0, second);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(SectionAtomLines(lines, second, lines.size()), first);

    // It reads back and runs again.
    const testing::ProcessOutcome again = testing::RunProgramWith("--batch pbso4xn");
    EXPECT_EQ(again.status, 0) << again.err;
}

// The patterns one after the other, each pass shared among the threads:
// the same control file written whatever the number of threads.
TEST(JointJob, ResultsDoNotDependOnTheThreadCount) {
    std::string written[2];
    for (int threads = 1; threads <= 2; ++threads) {
        testing::TempDir dir;
        CopyJointExample();
        const testing::ProcessOutcome run =
            testing::RunProgramWith("--batch --threads " + std::to_string(threads) + " pbso4xn");
        ASSERT_EQ(run.status, 0) << run.err;
        written[threads - 1] = testing::ReadFile("pbso4xn.pcr");
    }
    EXPECT_EQ(written[0], written[1]);
}

// One pattern twice, every parameter shared: the sum refined is twice the
// single pattern's, so the minimum is the single refinement's, and the
// covariance is half of it scaled by the two chi2s: esd_joint = esd_single
// sqrt(chi2s_joint / (2 chi2s_single)), chi2s = S/(NB - P) with S and NB
// doubled.
TEST(JointJob, OnePatternTwiceIsTheSingleMinimumWithSmallerEsds) {
    testing::TempDir dir;
    const fs::path example = kJointData / ".." / ".." / "examples" / "pbso4";
    fs::copy_file(example / "pbso4x.dat", "pbso4x.dat");
    const std::string single = testing::ReadFile(example / "pbso4x.pcr");
    testing::WriteFile("pbso4x.pcr", single);
    // The first pattern without its PATTERN line: the run's data code.
    testing::WriteFile("twice.pcr", single + "PATTERN 2 pbso4x 1.0\n" + single);

    testing::ScriptedUI ui;
    ModelStore one(ui);
    one.run.controlCode = one.run.dataCode = "pbso4x";
    RunJob(one);
    ModelStore first(ui);
    first.run.controlCode = "twice";
    first.run.dataCode = "pbso4x";
    JointJob job(first, "twice.pcr", JointPatternsOf("twice.pcr"));
    ASSERT_TRUE(job.Refine());

    const int P = one.parameters.MAXS;
    ASSERT_EQ(first.parameters.MAXS, P);
    const int NB = job.Refinement().Pattern(0).BraggPoints();
    const double S = one.agreementSums.all.residual;
    const double ratio = std::sqrt((2.0 * S / (2.0 * NB - P)) / (2.0 * S / (NB - P)));
    for (std::size_t i = 0; i < one.atoms.size(); ++i)
        for (int slot = 1; slot <= Limits::NAT_P; ++slot) {
            const int k = one.atoms[i].slots.Number(slot);
            if (k < 1) continue;
            const double sigma = StandardDeviation(one.normal, k);
            EXPECT_NEAR(first.atoms[i].slots.Value(slot), one.atoms[i].slots.Value(slot), 0.05 * sigma) << k;
            EXPECT_NEAR(job.Store(1).atoms[i].slots.Value(slot), one.atoms[i].slots.Value(slot), 0.05 * sigma) << k;
        }
    for (int k = 1; k <= P; ++k)
        EXPECT_NEAR(StandardDeviation(first.normal, k), ratio * StandardDeviation(one.normal, k),
                    0.01 * StandardDeviation(one.normal, k)) << k;
    job.End();
    // The file written names the first pattern's data.
    const std::vector<JointPattern> written = JointPatternsOf("twice.pcr");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].dataCode, "pbso4x");
}

// A joint file whose patterns do not share one structure, or whose codes
// leave a parameter to no pattern, ends the run with status 1 before any
// cycle, the control file untouched.
struct JointRefusal {
    const char* name;
    const char* from;  // the text replaced in the second pattern's part
    const char* to;
    const char* message;
};

const JointRefusal kJointRefusals[] = {
    {"AtomValue", "Pb   PB      0.18766086", "Pb   PB      0.18766000",
     "atom Pb of phase 1 of pattern 2 differs from pattern 1's"},
    {"CellCode", "  291.00000  301.00000  311.00000", "  291.00000  301.00000    0.00000",
     "the cell of phase 1 of pattern 2 differs from pattern 1's"},
    {"Relaxation", "  1 0.10 1.00 1.00 1.00 1.00", "  1 0.10 1.00 1.00 0.50 1.00",
     "the relaxation factors of pattern 2 differ from pattern 1's"},
    {"Hole", "   0.07164669  471.00   0.07164669  471.00", "   0.07164669    0.00   0.07164669    0.00",
     "parameter(s) 47 carried by no code of any pattern"},
};

class JointJobRefusal : public ::testing::TestWithParam<JointRefusal> {};

TEST_P(JointJobRefusal, StopsBeforeAnyCycle) {
    const JointRefusal& c = GetParam();
    testing::TempDir dir;
    std::string text = CopyJointExample();
    const std::size_t second = text.find("PATTERN   2");
    const std::size_t at = text.find(c.from, second);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    testing::WriteFile("pbso4xn.pcr", text);
    const testing::ProcessOutcome run = testing::RunProgramWith("--batch pbso4xn");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(testing::ReadFile("pbso4xn.pcr"), text);
    EXPECT_FALSE(fs::exists("pbso4xn.pcr.bak"));
    EXPECT_FALSE(fs::exists("pbso4xn.prf"));
}

INSTANTIATE_TEST_SUITE_P(Cases, JointJobRefusal, ::testing::ValuesIn(kJointRefusals),
                         [](const ::testing::TestParamInfo<JointRefusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellamar
