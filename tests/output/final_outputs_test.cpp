// The final output driver's own steps: the settings read on from the control
// file after the last phase (defaults when the file ends first), the ".rpa"
// records of the phases with their weight fractions, the switches that
// choose the plot file, and the observed column of a pattern calculation.
// Whole runs of the PbSO4 example: the listing's reflection table and the
// ".hkl" file against the reflection list and Bragg's law, a pattern
// calculation apportioning its calculated pattern, and the profile-matching
// intensity file read back by the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controlfile/control_file_reader.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "output/final_outputs.h"
#include "output/final_pattern.h"
#include "run/job_driver.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

class DriverFixture {
public:
    DriverFixture() {
        store.files.controlCode = store.files.dataCode = "job";
        store.units.Open(unit::kListing, "job.out", OpenStatus::kNew);
        store.model.title = "Driver";
        store.model.Prf = 0;
        store.model.Pcr = 0;
        PatternData& d = store.pattern;
        d.NPTS = 2;
        d.X[1] = 10.0f, d.X[2] = 10.1f;
        d.YOBS[1] = 300.0f, d.YOBS[2] = 210.0f;
        d.YCALC[1] = 150.0f, d.YCALC[2] = 90.0f;
        d.BACKG[1] = 40.0f, d.BACKG[2] = 41.0f;
    }
    ~DriverFixture() { store.units.CloseAll(); }
    std::vector<std::string> Lines(const std::string& name) {
        store.units.CloseAll();
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
};

TEST(FinalOutputs, SettingsAfterTheLastPhase) {
    struct Case { std::string rest; int Ppl, Rpa; FinalSettings expected; };
    const Case cases[] = {
        {"! Iscale Idif\n  20  30\n! 2Th1 2Th2\n  12.5  80.0\n", 1, 2, {20, 30, 12.5f, 80.0f}},
        {"", 1, 2, {100, 100, 0.0f, 0.0f}},             // the file ends first
        {"!\n!\n   5 7\n", 1, 0, {5, 7, 0.0f, 0.0f}},
        {"  3.0 4.0\n", 0, 2, {100, 100, 3.0f, 4.0f}},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        testing::WriteFile("job.pcr", "last phase line\n" + c.rest);
        f.store.units.Open(unit::kControl, "job.pcr", OpenStatus::kOld);
        std::string line;
        f.store.units[unit::kControl].ReadLine(line);
        f.store.model.Ppl = c.Ppl;
        f.store.model.Rpa = c.Rpa;
        const FinalSettings s = WriteFinalOutputs(f.store);
        EXPECT_EQ(s.Iscale, c.expected.Iscale) << c.rest;
        EXPECT_EQ(s.Idif, c.expected.Idif) << c.rest;
        EXPECT_EQ(s.twoTheta1, c.expected.twoTheta1) << c.rest;
        EXPECT_EQ(s.twoTheta2, c.expected.twoTheta2) << c.rest;
        EXPECT_FALSE(f.store.units.IsOpen(unit::kControl));
    }
}

// Two phases: W = s V ZM / t. Phase 1: 0.002 x 500 x 400 / 1 = 400; phase 2:
// 0.001 x 1000 x 800 / 2 = 400 (Brind 2); a magnetic third phase weighs 0.
// Phase 1's scale is known to 5 % and each of a, b, c to 0.1 %: its fraction
// 50 % has the deviation 50 sqrt(0.05^2 + 3 x 0.001^2).
TEST(FinalOutputs, PhaseRecordsOfTheRefinedParameterFile) {
    DriverFixture f;
    Model& m = f.store.model;
    m.Rpa = 1;
    m.Nph = 3;
    f.store.phases.resize(3);
    const float cells[3][6] = {{10.0f, 10.0f, 5.0f, 90, 90, 90}, {10.0f, 10.0f, 10.0f, 90, 90, 90}, {4, 4, 4, 90, 90, 90}};
    const float scale[] = {0.002f, 0.001f, 0.5f}, atz[] = {400.0f, 800.0f, 300.0f}, brind[] = {1.0f, 2.0f, 0.0f};
    for (int p = 0; p < 3; ++p) {
        PhaseRecord& ph = f.store.phases[static_cast<std::size_t>(p)];
        for (int j = 0; j < 6; ++j) ph.slots.Value(phase_slot::kCell + j) = cells[p][j];
        ph.slots.Value(phase_slot::kScale) = scale[p];
        ph.ATZ = atz[p];
        ph.Brind = brind[p];
    }
    f.store.phases[2].Jbt = -5;
    UpdateRecord record;
    record.phases.resize(3);
    record.phases[0][phase_slot::kScale - 1].sigma = 0.0001f;
    for (int j = 0; j < 3; ++j) record.phases[0][static_cast<std::size_t>(phase_slot::kCell - 1 + j)].sigma = 0.001f * cells[0][j];
    const std::vector<PhaseWeight> w = PhaseWeights(f.store, &record);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0].fraction, 50.0f, 1e-4f);
    EXPECT_NEAR(w[1].fraction, 50.0f, 1e-4f);
    EXPECT_EQ(w[2].fraction, 0.0f);
    EXPECT_NEAR(w[0].volumeSigma, 500.0 * std::sqrt(3.0) * 0.001, 1e-4);
    EXPECT_NEAR(w[0].fractionSigma, 50.0 * std::sqrt(0.05 * 0.05 + 3e-6), 1e-4);
    EXPECT_EQ(w[1].fractionSigma, 0.0f);
    WriteFinalOutputs(f.store, LastCycle{nullptr, nullptr, nullptr, &record});
    const std::vector<std::string> rpa = f.Lines("job.rpa");
    ASSERT_EQ(rpa.size(), 4u);
    EXPECT_EQ(rpa[0], "BRAG1    0.000    0.000     500.000      50.000     400.000       1.000");
    EXPECT_EQ(rpa[1], "BRAG2    0.000    0.000    1000.000      50.000     800.000       2.000");
    EXPECT_EQ(rpa[2], "BRAG3    0.000    0.000      64.000       0.000     300.000       0.000");
    EXPECT_EQ(rpa[3], std::string(80, '-'));
}

// Rpa = 2 writes the search-solution file: the title (A70), Nph and the two
// stored settings (2I8,F8.2) and the end marker -100 (I4). Ana = 2 ends the
// listing's final outputs with the dimension listing; other values write
// neither.
TEST(FinalOutputs, SearchSolutionFileAndDimensionListing) {
    for (const int flag : {2, 1, 0}) {
        SCOPED_TRACE(flag);
        DriverFixture f;
        f.store.model.Rpa = flag;
        f.store.model.Ana = flag;
        f.store.model.Nph = 1;
        WriteFinalOutputs(f.store);
        const std::vector<std::string> listing = f.Lines("job.out");
        const bool dimensions = std::find(listing.begin(), listing.end(),
                                          "          DIMENSION OF ARRAYS DEFINED IN MODULE PELLAMAR_PARAMS      ") !=
                                listing.end();
        EXPECT_EQ(dimensions, flag == 2);
        EXPECT_EQ(std::filesystem::exists("job.sol"), flag == 2);
        if (flag != 2) continue;
        const std::vector<std::string> expected = {"Driver" + std::string(64, ' '), "       1       0    0.00", "-100"};
        EXPECT_EQ(f.Lines("job.sol"), expected);
        EXPECT_FALSE(std::filesystem::exists("job.sol.bak"));
    }
}

// The volume deviation of an oblique cell against central differences of
// the volume in each parameter.
TEST(FinalOutputs, CellVolumeDeviationOfATriclinicCell) {
    PhaseRecord p;
    const float cell[] = {5.1f, 6.3f, 7.7f, 81.0f, 97.5f, 104.0f};
    const std::array<float, 6> sigma = {0.002f, 0.003f, 0.001f, 0.05f, 0.02f, 0.04f};
    for (int j = 0; j < 6; ++j) p.slots.Value(phase_slot::kCell + j) = cell[j];
    double variance = 0.0;
    for (int j = 0; j < 6; ++j) {
        std::array<double, 6> up{}, down{};
        for (int i = 0; i < 6; ++i) up[static_cast<std::size_t>(i)] = down[static_cast<std::size_t>(i)] = cell[i];
        const double h = 1e-4 * (j < 3 ? 1.0 : 10.0);
        up[static_cast<std::size_t>(j)] += h;
        down[static_cast<std::size_t>(j)] -= h;
        auto volume = [](const std::array<double, 6>& c) {
            const double r = 3.14159265358979323846 / 180.0;
            const double ca = std::cos(c[3] * r), cb = std::cos(c[4] * r), cg = std::cos(c[5] * r);
            return c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        };
        const double dv = (volume(up) - volume(down)) / (2.0 * h) * sigma[static_cast<std::size_t>(j)];
        variance += dv * dv;
    }
    EXPECT_NEAR(CellVolumeSigma(p, sigma), std::sqrt(variance), 1e-4 * std::sqrt(variance));
}

// The plot file only for Cry = 0 and Prf 1, 3, -3; in a pattern calculation
// its observed column is the calculated pattern.
TEST(FinalOutputs, PlotFileSwitchesAndPatternCalculation) {
    struct Case { int Cry, Prf, Job; bool written; };
    for (const Case& c : {Case{0, 3, 0, true}, Case{1, 3, 0, false}, Case{0, 0, 0, false}, Case{0, 4, 0, false},
                          Case{0, 3, 2, true}}) {
        DriverFixture f;
        f.store.model.Cry = c.Cry;
        f.store.model.Prf = c.Prf;
        f.store.model.Job = c.Job;
        WriteFinalOutputs(f.store);
        EXPECT_EQ(std::filesystem::exists("job.prf"), c.written) << c.Cry << " " << c.Prf;
        if (!c.written) continue;
        const std::vector<std::string> lines = f.Lines("job.prf");
        ASSERT_EQ(lines.size(), 6u);  // no phase, no region: title, two head lines, header, 2 points
        // ymax 300 (the stored observed value counts before a calculation
        // replaces it): od 75, ob 10.
        EXPECT_EQ(lines[4], c.Job == 0 ? "     10.0000\t     300\t     190\t      35\t      30"
                                       : "     10.0000\t     190\t     190\t     -75\t      30");
    }
}

// A whole run of the PbSO4 X-ray pattern of examples/pbso4 with a fixed
// control file, tests/data/output/pbso4x.pcr (edited by `edit`, pairs of old
// and new text), in the test's folder, as "job".
struct PbSO4Job {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
    std::string stop;

    // `cut`: the text from its first marker up to its second is left out.
    explicit PbSO4Job(const std::vector<std::pair<std::string, std::string>>& edit,
                      const std::pair<std::string, std::string>& cut = {}) {
        const std::filesystem::path examples = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4";
        std::string pcr = testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "output" / "pbso4x.pcr");
        if (!cut.first.empty()) {
            const auto from = pcr.find(cut.first), to = pcr.find(cut.second);
            EXPECT_LT(from, to);
            if (from < to && to != std::string::npos) pcr.erase(from, to - from);
        }
        for (const auto& [from, to] : edit) {
            const auto at = pcr.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) pcr.replace(at, from.size(), to);
        }
        testing::WriteFile("job.pcr", pcr);
        std::filesystem::copy_file(examples / "pbso4x.dat", "job.dat");
        Run(store);
    }
    void Run(ModelStore& s) {
        s.run.controlCode = s.run.dataCode = "job";
        try {
            RunJob(s);
        } catch (const ProgramStop& e) {
            stop = e.text;
        }
        s.units.CloseAll();
    }
    static std::vector<std::string> Lines(const std::string& name) {
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The Ipr/Hkl switch line of the example with Hkl = 1.
const std::pair<std::string, std::string> kHklOne{"   0   0   1   0   1   0   0   0   0   1  12   0   0   0",
                                                  "   0   0   1   0   1   0   0   0   0   1  12   0   0   1"};

TEST(FinalOutputs, RefinedPbSO4ListsObservedIntensitiesAndWritesTheHklFile) {
    PbSO4Job job({kHklOne});
    ASSERT_EQ(job.stop, "");
    const ModelStore& store = job.store;
    const PhaseRecord& phase = store.phases[0];
    const int count = store.reflections.count[0];
    ASSERT_GT(count, 100);

    // The listing's table (one width: pseudo-Voigt), rows in list order.
    const std::vector<std::string> out = PbSO4Job::Lines("job.out");
    const std::string header =
        " No.  Code     H   K   L  Mult    Hw     ETA/M   2theta/TOF     Icalc       Iobs      Sigma   Square-StrFactor";
    auto at = std::find(out.begin(), out.end(), header);
    ASSERT_NE(at, out.end());
    at += 2;
    const float s = phase.slots.Value(phase_slot::kScale);
    int checked = 0;
    double sumIobs = 0.0;
    for (int j = 0; j < count; ++j, ++at) {
        ASSERT_NE(at, out.end());
        std::istringstream row(*at);
        int no = 0, code = 0, h = 0, k = 0, l = 0, mult = 0;
        double hw = 0, eta = 0, pos = 0, icalc = 0, iobs = 0, sigma = 0, f2 = 0;
        row >> no >> code >> h >> k >> l >> mult >> hw >> eta >> pos >> icalc >> iobs >> sigma >> f2;
        ASSERT_FALSE(row.fail()) << *at;
        const std::size_t i = static_cast<std::size_t>(store.reflections.first[0] + j);
        const ReflectionRecord& r = store.reflections.reflections[i];
        const ReflectionCalc& c = store.calculated.records[i];
        EXPECT_EQ(no, j + 1);
        EXPECT_EQ(h, r.h);
        EXPECT_EQ(k, r.k);
        EXPECT_EQ(l, r.l);
        EXPECT_NEAR(pos, c.P, 1e-3);
        // ETA/M of the pseudo-Voigt: Shape1 + X 2theta at the reflection.
        EXPECT_NEAR(eta, phase.slots.Value(phase_slot::kShape1) + phase.slots.Value(phase_slot::kX) * c.P, 1.5e-3)
            << *at;
        sumIobs += iobs;
        // Apportioned over the peak range, Icalc is the reflection's own
        // integrated intensity s M X F^2 less the Lorentzian tails beyond
        // Wdt = 8 FWHM, 1 - (2/pi) atan(16) = 4 % at most: a row given
        // another reflection's apportioning would miss it.
        if (pos > 12.0 && pos < 155.0 && icalc > 50.0) {
            EXPECT_NEAR(icalc, s * r.intensityFactor * c.kappa * c.F2, 0.04 * icalc) << *at;
            EXPECT_GT(sigma, 0.0) << *at;
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
    EXPECT_GT(sumIobs, 1000.0);
    // The phase summary's Bragg R-factor is the last cycle's.
    at = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind(" => Bragg R-factor: ", 0) == 0; });
    ASSERT_NE(at, out.end());
    EXPECT_NEAR(std::stod(at->substr(20, 9)), store.agreement.RB[0], 0.01 * store.agreement.RB[0]);

    // The ".hkl" file: one line per reflection, d from the refined cell
    // (orthorhombic: 1/d^2 = h^2/a^2 + k^2/b^2 + l^2/c^2) and 2theta by
    // Bragg's law from it.
    const std::vector<std::string> hkl = PbSO4Job::Lines("job.hkl");
    ASSERT_EQ(hkl.size(), static_cast<std::size_t>(count + 2));
    EXPECT_EQ(hkl[0].substr(0, 16), " Phase no.:   1 ");
    EXPECT_EQ(hkl[1], "   h   k   l Mult   Intensity   S.Factor     2T      D(A)   Q(A-1 )");
    const double a = phase.slots.Value(phase_slot::kCell), b = phase.slots.Value(phase_slot::kCell + 1),
                 c = phase.slots.Value(phase_slot::kCell + 2);
    for (int j = 0; j < count; ++j) {
        std::istringstream row(hkl[static_cast<std::size_t>(j + 2)]);
        int h = 0, k = 0, l = 0, mult = 0;
        double intensity = 0, sf = 0, tth = 0, d = 0, q = 0;
        row >> h >> k >> l >> mult >> intensity >> sf >> tth >> d >> q;
        ASSERT_FALSE(row.fail()) << hkl[static_cast<std::size_t>(j + 2)];
        const double dRef = 1.0 / std::sqrt(h * h / (a * a) + k * k / (b * b) + l * l / (c * c));
        EXPECT_NEAR(d, dRef, 2e-4 * dRef);
        EXPECT_NEAR(q, 2.0 * std::acos(-1.0) / dRef, 2e-4 * q);
        if (store.reflections.reflections[static_cast<std::size_t>(j)].wavelength < 2) {
            const double braggAngle = 2.0 * std::asin(store.model.lambda1 / (2.0 * dRef)) * 180.0 / std::acos(-1.0);
            EXPECT_NEAR(tth, braggAngle, 0.05) << hkl[static_cast<std::size_t>(j + 2)];
        }
    }
}

TEST(FinalOutputs, PatternCalculationApportionsTheCalculatedPattern) {
    // The observed column of a pattern calculation is the calculated
    // pattern, so each reflection's Iobs is its Icalc and RB is 0.
    PbSO4Job job(std::vector<std::pair<std::string, std::string>>{
        {"   0   5   1   0   1   0   0   0", "   2   5   1   0   1   0   0   0"}});
    ASSERT_EQ(job.stop, "");
    const std::vector<std::string> out = PbSO4Job::Lines("job.out");
    auto at = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind(" => Bragg R-factor: ", 0) == 0; });
    ASSERT_NE(at, out.end());
    EXPECT_LT(std::stod(at->substr(20, 9)), 0.05) << *at;
}

TEST(FinalOutputs, ProfileMatchingIntensitiesAreReadBackByTheNextRun) {
    // PbSO4 by profile matching with a fixed scale: no atoms, the scale
    // and the widths not refined, the shape parameter taking the scale's
    // number.
    std::vector<std::pair<std::string, std::string>> edit = {
        {"      29    !Number", "      11    !Number"},
        {"   5   0   0 0.0 0.0 0.0   0   0", "   0   0   0 0.0 0.0 0.0   2   0"},
        {"    81.00000   151.00", "     0.00000    81.00"},
        {"    121.00    131.00    141.00", "      0.00      0.00      0.00"},
    };
    PbSO4Job job(edit, {"!Atom Typ", "!  Scale"});
    ASSERT_EQ(job.stop, "");
    // The new control file takes its reflections from the intensity file.
    const std::vector<std::string> pcr = PbSO4Job::Lines("job.pcr");
    auto flags = std::find_if(pcr.begin(), pcr.end(), [](const std::string& l) { return l.rfind("!Nat Dis Mom", 0) == 0; });
    ASSERT_NE(flags, pcr.end());
    std::istringstream flagLine(*(flags + 1));
    int nat = 0, dis = 0, mom = 0, jbt = 0, irf = -1;
    double pr1 = 0, pr2 = 0, pr3 = 0;
    flagLine >> nat >> dis >> mom >> pr1 >> pr2 >> pr3 >> jbt >> irf;
    EXPECT_EQ(jbt, 2);
    EXPECT_EQ(irf, 2);

    // The intensity file: one line per reflection of the first wavelength,
    // each carrying the Iobs of the listing's table.
    const std::vector<std::string> file = PbSO4Job::Lines("job1.hkl");
    ASSERT_GT(file.size(), 2u);
    EXPECT_EQ(file[0].substr(0, 20), " Phase No:   1 PbSO4");
    const int entries = std::stoi(file[1].substr(0, 8));
    ASSERT_EQ(file.size(), static_cast<std::size_t>(entries + 2));
    std::map<std::array<int, 3>, double> listed;
    const std::vector<std::string> out = PbSO4Job::Lines("job.out");
    auto at = std::find(out.begin(), out.end(),
                        " No.  Code     H   K   L  Mult    Hw     ETA/M   2theta/TOF     Icalc       Iobs      Sigma   "
                        "Square-StrFactor");
    ASSERT_NE(at, out.end());
    for (at += 2; at != out.end() && !at->empty(); ++at) {
        std::istringstream row(*at);
        int no = 0, code = 0, h = 0, k = 0, l = 0;
        double skip = 0, iobs = 0;
        row >> no >> code >> h >> k >> l >> skip >> skip >> skip >> skip >> skip >> iobs;
        if (!row.fail() && code == 1) listed[{h, k, l}] = iobs;
    }
    int withIntensity = 0;
    for (int j = 0; j < entries; ++j) {
        std::istringstream row(file[static_cast<std::size_t>(j + 2)]);
        int h = 0, k = 0, l = 0, mult = 0;
        double intensity = 0, sigma = 0;
        row >> h >> k >> l >> mult >> intensity >> sigma;
        ASSERT_TRUE(listed.count({h, k, l})) << file[static_cast<std::size_t>(j + 2)];
        EXPECT_NEAR(intensity, listed.at({h, k, l}), 0.051) << file[static_cast<std::size_t>(j + 2)];
        withIntensity += intensity > 1.0;
    }
    EXPECT_GT(withIntensity, entries / 2);

    // The next run reads them back and starts from the fit the first ended with.
    testing::ScriptedUI ui;
    ModelStore again(ui);
    job.Run(again);
    ASSERT_EQ(job.stop, "");
    EXPECT_EQ(again.phases[0].Irf, 2);
    int firstWavelength = 0;
    for (const ReflectionRecord& r : again.reflections.reflections) firstWavelength += r.wavelength < 2;
    EXPECT_EQ(firstWavelength, entries);
    EXPECT_LT(again.agreement.RB[0], 1.1f * job.store.agreement.RB[0]);
}

}  // namespace
}  // namespace pellamar
