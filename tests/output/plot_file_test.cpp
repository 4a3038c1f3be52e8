// The plot file: every layout's records against gfortran's output of the same
// edit descriptors (tests/output/plot_file_layouts.txt, written by
// make_plot_file_layouts.f90), and a whole PbSO4 run read back by a parser of
// its own: point rows, the excluded region, and the reflection ticks at
// Bragg's law with d from gemmi (tick_references.txt, make_tick_references.py)
// plus the zero and sample shifts. The final outputs leave the store's
// pattern and reflection records byte for byte as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "crystal/symmetry_operators.h"
#include "model/model_store.h"
#include "output/final_outputs.h"
#include "output/plot_file.h"
#include "pattern/pattern_pass.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

// Reference files are read from the source tree, so they are found whatever the working directory
// of the run is.
std::string TestFile(const std::string& name) {
    return std::string(PELLAMAR_SOURCE_DIR) + "/tests/output/" + name;
}

using testing::FileLines;

using testing::Split;

// The fixture of make_plot_file_layouts.f90.
void PlotFileStore(ModelStore& store, bool tof) {
    // The time-of-flight flag changes the mode (Uni), the x values, the excluded limits and the
    // three global values, so one fixture serves both the 2theta and the TOF layouts.
    Model& m = store.model;
    m.title = "PbSO4 plot-file fixture";
    m.Nph = 2;
    m.lambda1 = 1.54056f;
    m.Lambda2 = 1.54439f;
    m.Uni = tof ? 1 : 0;
    m.Nex = 1;
    // Six points 0.05 apart from 10.0, matching THMIN, STEP and THMAX set below; the TOF points
    // run 5000 to 5050 in steps of 10.
    const float x2[] = {10.0f, 10.05f, 10.1f, 10.15f, 10.2f, 10.25f};
    const float xt[] = {5000.0f, 5010.0f, 5020.0f, 5030.0f, 5040.0f, 5050.0f};
    const float yobs[] = {120.7f, 340.2f, -5.6f, 1000.9f, 455.5f, 80.1f};
    const float ybragg[] = {20.3f, 300.6f, 0.4f, 950.2f, 400.0f, 10.9f};
    const float backg[] = {100.2f, 99.8f, 99.4f, 99.0f, 98.6f, 98.2f};
    // The excluded region spans exactly the third and fourth points (10.1 to 10.15, or 5020 to
    // 5030), and the third point carries the negative observed count.
    m.excludedFrom[0] = tof ? 5020.0f : 10.1f;
    m.excludedTo[0] = tof ? 5030.0f : 10.15f;
    m.globalValue[0] = tof ? 3.5f : 0.0123f;
    m.globalValue[7] = tof ? 4876.5f : -0.021f;
    m.globalValue[8] = tof ? -2.25f : 0.034f;
    PatternData& d = store.pattern;
    d.NPTS = 6;
    d.THMIN = 10.0f;
    d.STEP = 0.05f;
    d.THMAX = 10.25f;
    // The pattern arrays are used from index 1, so points 1 to 6 fill X[1] to X[6].
    for (int i = 1; i <= 6; ++i) {
        const auto u = static_cast<std::size_t>(i);
        d.X[u] = tof ? xt[i - 1] : x2[i - 1];
        d.YOBS[u] = yobs[i - 1];
        d.YCALC[u] = ybragg[i - 1];
        d.BACKG[u] = backg[i - 1];
    }
    // Only the second phase gets a propagation vector, so only its reflections carry satellite
    // indices of -1 and +1.
    store.phases.resize(2);
    store.phases[1].propagation.push_back(PropagationVector{{0.5f, 0.0f, 0.25f}, {}, {}});
    // Phase after phase, each block by position.
    struct R { int phase, h, k, l, sat, code; float p2, pt; };
    // Phase 1 owns list entries 0 and 1 and phase 2 owns entries 2 and 3; this must agree with the
    // first and count blocks set at the end.
    const R list[] = {{1, 1, 1, 0, 0, 136347905, 10.02f, 5012.0f},
                      {1, 1, 1, 1, 0, 136347906, 10.21f, 5041.25f},
                      {2, 0, 0, 1, -1, 270565633, 10.005f, 5005.5f},
                      {2, 2, 0, 0, 1, 270565889, 10.11f, 5033.3f}};
    for (const R& r : list) {
        ReflectionRecord rec;
        rec.phase = r.phase;
        rec.h = r.h, rec.k = r.k, rec.l = r.l, rec.satellite = r.sat, rec.code = r.code;
        const float p = tof ? r.pt : r.p2;
        // The reflection record keeps the position with the zero shift added, while
        // ReflectionCalc.P keeps the unshifted value; for example 10.02 + 0.0123 gives 10.0323 in
        // 2theta mode.
        rec.position = p + m.globalValue[0];
        store.reflections.reflections.push_back(rec);
        ReflectionCalc c;
        c.P = p;
        c.active = true;
        store.calculated.records.push_back(c);
    }
    // first holds the zero-based start of each phase's block in the reflection list, and count
    // holds its length.
    store.reflections.first = {0, 2};
    store.reflections.count = {2, 2};
}

TEST(PlotFile, LayoutsMatchGfortranRecords) {
    const std::vector<std::string> reference = FileLines(TestFile("plot_file_layouts.txt"));
    ASSERT_FALSE(reference.empty());
    struct Case { std::string name; int Prf; bool tof; };
    // Each case names a section header of the reference file and gives the Prf code and mode
    // written under it.
    for (const Case& c : {Case{"### prf 3", 3, false}, Case{"### prf -3", -3, false}, Case{"### prf 1", 1, false},
                          Case{"### prf 3 tof", 3, true}}) {
        std::vector<std::string> expected;
        bool inside = false;
        for (const std::string& line : reference) {
            // Any line starting with "###" ends the current section; collecting restarts only when
            // the header equals the case name exactly.
            if (line.rfind("###", 0) == 0) {
                inside = line == c.name;
                continue;
            }
            if (inside) expected.push_back(line);
        }
        testing::ScriptedUI ui;
        ModelStore store(ui);
        PlotFileStore(store, c.tof);
        const std::vector<std::string> records = PlotFileRecords(store, FormFinalPattern(store), c.Prf);
        // The counts are asserted first so that the index loop cannot read past the expected
        // lines.
        ASSERT_EQ(records.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected[i]) << c.name << " record " << i;
    }
}

// Side by side with fewer points than reflections: one row per point, each
// with its reflection; the reflections beyond the last point are left out.
TEST(PlotFile, SideBySideStopsAtTheLastPoint) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    PlotFileStore(store, false);
    // Three points against four reflections. Taken by position (10.005, 10.02, 10.11, 10.21), the
    // third row pairs with (2 0 0) of phase 2, and (1 1 1) at 10.21 has no row.
    store.pattern.NPTS = 3;
    const std::vector<std::string> records = PlotFileRecords(store, FormFinalPattern(store), -3);
    // Six records come before the rows, then one row for each of the three points.
    ASSERT_EQ(records.size(), 6u + 3u);
    // Each side-by-side row has nine tab-separated fields: the point columns followed by the
    // reflection columns.
    for (std::size_t i = 6; i < records.size(); ++i) EXPECT_EQ(Split(records[i], '\t').size(), 9u) << records[i];
    // The row ends with the reflection's indices and its tick level, which is 1 for the second
    // phase.
    EXPECT_EQ(records.back().substr(records.back().size() - 15), "(  2  0  0)\t  1");
}

// A PbSO4 phase (cell of examples/pbso4) by profile matching, 2theta 15 to 35.
class PbSO4Run {
public:
    PbSO4Run() {
        store.files.controlCode = store.files.dataCode = "pbso4";
        store.units.Open(unit::kListing, (dir.path() / "pbso4.out").string(), OpenStatus::kNew);
        Model& m = store.model;
        m.title = "PbSO4 final outputs";
        m.Pcr = 0;  // no control file to write back
        m.lambda1 = m.Lambda2 = 1.540560f;
        m.Wdt = 8.0f;
        m.Bkpos = 60.0f;
        m.globalValue[0] = 0.021f;    // Zero
        m.globalValue[7] = -0.035f;   // Sycos
        m.globalValue[8] = 0.012f;    // Sysin
        m.Nex = 1;
        m.excludedFrom[0] = 20.0f;
        m.excludedTo[0] = 21.0f;
        store.phases.emplace_back();
        PhaseRecord& p = store.phases.back();
        p.name = "PbSO4";
        // The symbol is padded with spaces to a 20-character field before it is parsed and stored.
        std::string s = "P n m a";
        s.resize(20, ' ');
        BuildSymmetryFromSymbol(s, store.log, p.symmetry);
        p.symbol = s;
        p.Npr = m.Npr = ProfileCode::kPseudoVoigt;
        p.Jbt = 2;
        p.ATZ = 1213.04f;
        const float cell[] = {8.48f, 5.398f, 6.958f, 90.0f, 90.0f, 90.0f};
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[i];
        p.slots.Value(phase_slot::kScale) = 0.5f;
        p.slots.Value(phase_slot::kW) = 0.01f;
        // The cell constraints are applied after all six cell slots are filled.
        ConstrainCell(store.phases[0], store.log, nullptr);
        PatternData& d = store.pattern;
        d.THMIN = 15.0f;
        d.STEP = 0.02f;
        d.THMAX = 35.0f;
        d.NPTS = 1001;
        // X is filled to NPTS+1, one entry past the last point; point 1001 lands on 15 + 0.02*1000
        // = 35, which is THMAX.
        for (int i = 1; i <= d.NPTS + 1; ++i) d.X[static_cast<std::size_t>(i)] = 15.0f + 0.02f * static_cast<float>(i - 1);
        store.reflections.Clear();
        SetUpPhaseReflections(PhaseReflectionModelOf(store, 0), store.files);
        // Synthetic intensities from the signed indices; for example, (2 0 1) gets 100 + 10 + 2 =
        // 112.
        for (ReflectionRecord& r : store.reflections.reflections) r.F2 = 100.0f + 10.0f * float(r.l) + float(r.h);
        MergedReflectionOrder(store.reflections, order);
        // The merged order must exist before the point ranges are built; the range width is 1.5 *
        // Wdt = 12.
        BuildPointRanges(store.pattern, store.model, store.reflections, order, 1.5f * m.Wdt, ranges);
        pass.Run(order, ranges, false);
        // YCALC comes from the pass just run. The background falls from 79.995 to 74.995, YOBS
        // adds a ripple of amplitude 3, and VARY is floored at 1.
        for (int i = 1; i <= d.NPTS; ++i) {
            const auto u = static_cast<std::size_t>(i);
            d.BACKG[u] = 80.0f - 0.5f * static_cast<float>(i) / 100.0f;
            d.YOBS[u] = 1.05f * d.YCALC[u] + d.BACKG[u] + 3.0f * std::sin(0.37f * static_cast<float>(i));
            d.VARY[u] = std::max(d.YOBS[u], 1.0f);
        }
    }
    // The body runs before the members are destroyed, so every unit is closed while the temporary
    // directory still exists.
    ~PbSO4Run() { store.units.CloseAll(); }

    // Declaration order matters: the store takes ui, and the pass is built from records of the
    // store.
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
    PatternPass pass{PassRecordsOf(store)};
    std::vector<int> order;
    std::vector<PointRange> ranges;
};

// The bytes are compared rather than the values, so a change between -0.0 and 0.0, or in a NaN
// pattern, also fails.
template <class T, class A>
bool SameBytes(const std::vector<T, A>& a, const std::vector<T, A>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(PlotFile, PbSO4RunReadsBackWithTicksAtBraggPositions) {
    PbSO4Run run;
    ModelStore& store = run.store;
    Model& m = store.model;
    m.Prf = 3;
    m.Ipr = 3;  // the per-phase contribution file runs the pass through YCALC
    m.Ppl = 3;  // the difference file
    // Points the pass never reaches keep what they held; the contribution
    // pass zeroes them in YCALC, so a missing restore shows there.
    for (int i = 1; i <= store.pattern.NPTS; ++i)
        if (run.ranges[static_cast<std::size_t>(i)].excluded) store.pattern.YCALC[static_cast<std::size_t>(i)] = 5.5f;
    const PatternData before = store.pattern;
    const std::vector<ReflectionCalc> calcBefore = store.calculated.records;
    WriteFinalOutputs(store, LastCycle{&run.pass, &run.order, &run.ranges, nullptr});

    // The store is left as the refinement left it.
    const PatternData& d = store.pattern;
    EXPECT_TRUE(SameBytes(d.YOBS, before.YOBS));
    EXPECT_TRUE(SameBytes(d.YCALC, before.YCALC));
    EXPECT_TRUE(SameBytes(d.BACKG, before.BACKG));
    EXPECT_TRUE(SameBytes(d.VARY, before.VARY));
    EXPECT_TRUE(SameBytes(d.X, before.X));
    ASSERT_EQ(store.calculated.records.size(), calcBefore.size());
    EXPECT_EQ(std::memcmp(store.calculated.records.data(), calcBefore.data(), calcBefore.size() * sizeof(ReflectionCalc)), 0);
    // The per-phase file is named by the control code followed by the phase number, 1.
    EXPECT_TRUE(std::ifstream("pbso41.sub").good());
    EXPECT_TRUE(std::ifstream("pbso4.bac").good());

    const std::vector<std::string> lines = FileLines("pbso4.prf");
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 19), "PbSO4 final outputs");
    // The count line holds fixed fields: the phase count in columns 0 to 2 and the point count in
    // the next seven.
    EXPECT_EQ(std::stoi(lines[1].substr(0, 3)), 1);
    EXPECT_EQ(std::stoi(lines[1].substr(3, 7)), d.NPTS);
    const int nref = store.reflections.Total();
    EXPECT_EQ(std::stoi(lines[2].substr(0, 5)), nref);
    EXPECT_EQ(std::stoi(lines[2].substr(10, 5)), 1);  // Nex
    EXPECT_DOUBLE_EQ(std::stod(lines[3].substr(0, 14)), 20.0);
    EXPECT_DOUBLE_EQ(std::stod(lines[3].substr(14, 14)), 21.0);
    EXPECT_EQ(lines[4], " 2Theta\tYobs\tYcal\tYobs-Ycal\tBackg\tPosr\t(hkl)\tK");
    // The file holds five header lines, then one row per point, then one tick line per reflection.
    ASSERT_EQ(lines.size(), 5u + static_cast<std::size_t>(d.NPTS + nref));

    double ymax = 0.0, bmin = 1e20;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        ymax = std::max({ymax, double(d.YOBS[u]), double(d.YCALC[u] + d.BACKG[u])});
        bmin = std::min(bmin, double(d.BACKG[u]));
    }
    // The difference and background columns are shifted down by truncated quarters of the top
    // intensity and of the lowest background; bmin is 74.995 at point 1001, so ob is 18.
    const long long od = static_cast<long long>(0.25 * ymax), ob = static_cast<long long>(0.25 * bmin);
    int excludedRows = 0;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const std::vector<std::string> f = Split(lines[static_cast<std::size_t>(4 + i)], '\t');
        ASSERT_EQ(f.size(), 5u) << i;
        const double x = std::stod(f[0]);
        EXPECT_NEAR(x, d.X[u], 6e-5) << i;
        const float total = d.YCALC[u] + d.BACKG[u];
        // Intensities are compared after truncation toward zero, as the conversion to long long
        // does.
        EXPECT_EQ(std::stoll(f[1]), static_cast<long long>(d.YOBS[u])) << i;
        EXPECT_EQ(std::stoll(f[2]), static_cast<long long>(total)) << i;
        // With X = 15 + 0.02(i-1), points 251 to 301 fall in [20, 21], giving the 51 excluded
        // rows; their difference prints as 0 before the offset.
        const bool excluded = d.X[u] >= 20.0f && d.X[u] <= 21.0f;
        excludedRows += excluded;
        const long long diff = excluded ? 0 : static_cast<long long>(d.YOBS[u] - total);
        EXPECT_EQ(std::stoll(f[3]), diff - od) << i;
        EXPECT_EQ(std::stoll(f[4]), static_cast<long long>(d.BACKG[u]) - ob) << i;
    }
    EXPECT_EQ(excludedRows, 51);

    // The ticks against the reference: (|h| |k| |l|) -> 2theta of Bragg's law.
    std::map<std::array<int, 3>, double> braggs;
    std::ifstream ref(TestFile("tick_references.txt"));
    // Reference lines give h k l, d and 2theta; empty lines and lines starting with '#' are
    // skipped.
    for (std::string line; std::getline(ref, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::array<int, 3> h{};
        double dspacing = 0, tth = 0;
        s >> h[0] >> h[1] >> h[2] >> dspacing >> tth;
        braggs[h] = tth;
    }
    ASSERT_EQ(static_cast<int>(braggs.size()), nref);
    std::set<std::array<int, 3>> seen;
    double previous = 0.0;
    for (int k = 0; k < nref; ++k) {
        // Tick k follows the five header lines and all the point rows.
        const std::string& line = lines[static_cast<std::size_t>(5 + d.NPTS + k)];
        const std::vector<std::string> f = Split(line, '\t');
        ASSERT_EQ(f.size(), 8u) << line;
        // Fields 1 to 4 of a tick line are blank columns of eight spaces.
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(f[static_cast<std::size_t>(j)], "        ");
        EXPECT_EQ(std::stoi(f[5]), 0);  // the first phase's tick level
        std::array<int, 3> h{};
        ASSERT_EQ(std::sscanf(f[6].c_str(), "(%3d%3d%3d)", &h[0], &h[1], &h[2]), 3) << f[6];
        // Signed indices are folded to absolute values to match the reference keys.
        for (int& v : h) v = std::abs(v);
        ASSERT_TRUE(braggs.count(h)) << f[6];
        seen.insert(h);
        const double tth = braggs[h];
        const double theta = 0.5 * tth * std::numbers::pi / 180.0;
        // The zero, Sycos and Sysin values come from the fixture. At 2theta 30: 30 + 0.021 -
        // 0.035*cos 15° + 0.012*sin 30° gives about 29.9932.
        const double expected = tth + 0.021 - 0.035 * std::cos(theta) + 0.012 * std::sin(2.0 * theta);
        const double position = std::stod(f[0]);
        EXPECT_NEAR(position, expected, 2e-4) << f[6];
        EXPECT_GE(position, previous);  // the merged order
        previous = position;
        EXPECT_EQ(std::stoi(f[7]), 0);
    }
    // With equal counts and every key seen, each reference reflection has exactly one tick.
    EXPECT_EQ(seen.size(), braggs.size());
}

}  // namespace
}  // namespace pellamar
