// Reflection generation: every space-group setting against python3-cctbx
// (tests/data/crystal/reflection_reference.txt, written by
// make_reflection_reference.py), positions for a copper doublet and for time of
// flight computed here from the cell, the order of equal positions, satellites,
// reflection files, the cell constraints and the limits of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "controlfile/phase_run.h"
#include "crystal/cell.h"
#include "crystal/hkl_enumeration.h"
#include "crystal/symmetry_operators.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// Turns Bragg angles from radians into degrees. Twice theta times this gives the 2theta position
// in degrees, which is what the list stores for a constant-wavelength run.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

using Hkl = std::array<int, 3>;

// A store with one phase of the given symbol and cell, a pseudo-Voigt profile
// and a pattern range; the listing goes to job.out of a fresh folder.
class OnePhase {
public:
    // Opens job.out as a new file in the fresh folder and sets both wavelengths to the same value.
    // With equal wavelengths each class is generated once, with wavelength 1. Tests that want a
    // doublet set Lambda2 after construction and before SetUp.
    OnePhase() {
        store.units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew);
        store.model.Npr = ProfileCode::kPseudoVoigt;
        store.model.lambda1 = store.model.Lambda2 = 1.540560f;
    }
    // Runs before any member is destroyed. The listing unit is therefore closed while its folder
    // still exists, since dir is destroyed last.
    ~OnePhase() { store.units.CloseAll(); }

    // Replaces any earlier phase and its reflections, so each call starts from one phase and an
    // empty list. The returned reference stays valid until the next call, which clears and
    // re-creates the phase vector. ConstrainCell runs after the six cell slots are written, so the
    // slots hold the Laue-constrained cell and not the cell given.
    PhaseRecord& Phase(const std::string& symbol, const CellParameters& cell) {
        store.phases.clear();
        store.reflections.Clear();
        store.phases.emplace_back();
        PhaseRecord& p = store.phases.back();
        std::string s = symbol;
        // The symbol is padded with blanks to 20 characters, or cut to 20 if longer. The padded
        // form is used both to build the symmetry and as the stored symbol.
        s.resize(20, ' ');
        BuildSymmetryFromSymbol(s, store.log, p.symmetry);
        p.symbol = s;
        p.Npr = ProfileCode::kPseudoVoigt;
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[static_cast<std::size_t>(i)];
        p.slots.Value(phase_slot::kScale) = 1.0f;
        p.slots.Value(phase_slot::kW) = 0.01f;
        // Passing the listing unit puts the constraint message into job.out, where the
        // cell-constraint test looks for it.
        ConstrainCell(store.phases[0], store.log, &store.units[unit::kListing]);
        return p;
    }
    // The limits are in the units the model is set to. They are degrees 2theta by default, 1/d
    // when Uni is 3, and time of flight in the TOF test.
    void Range(float from, float to) {
        store.pattern.THMIN = from;
        store.pattern.THMAX = to;
    }
    // Generates (or reads) the phase's reflections; false when the run stopped.
    bool SetUp() {
        // Clear would lose the count of integrated-intensity observations, so it is saved and
        // restored. A value set by a test, as in the limits test, then still takes its share of
        // the room in the list.
        const int observations = store.reflections.observations;
        store.reflections.Clear();
        store.reflections.observations = observations;
        // A run-stopping error raises ProgramStop. It is turned into false here, and its message
        // is left as the last entry of ui.boxes for the test to check.
        try {
            SetUpPhaseReflections(PhaseReflectionModelOf(store, 0), store.files);
        } catch (const ProgramStop&) {
            return false;
        }
        return true;
    }
    const std::vector<ReflectionRecord>& List() const { return store.reflections.reflections; }
    // Flushing first makes the file read from disk hold every line written so far through the
    // buffered listing unit.
    std::string Listing() {
        store.units[unit::kListing].Flush();
        return testing::ReadFile(dir.path() / "job.out");
    }

    // The declaration order matters: dir exists before the store opens job.out in the constructor
    // body, and ui is built before the store that is given it.
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
};

// The representative of largest (h, k, l) over the Laue group.
Hkl Canonical(const std::vector<RotationMatrix>& laue, const Hkl& h) {
    // The comparison is the lexicographic order of std::array. Starting from h itself means h is a
    // candidate even if the rotations list lacks the identity. Example for m3m: (0 0 1) maps to (1
    // 0 0), which is the largest of the six axis permutations and sign changes.
    Hkl best = h;
    for (const RotationMatrix& R : laue) best = std::max(best, RotateIndices(h, R));
    return best;
}

// One equivalence class from the reference file, with its multiplicity and d-spacing.
struct ReferenceClass {
    int multiplicity;
    double d;
};

// One space-group setting from the reference file. It holds the symbol as written, the cell, and
// the d-spacing window. Its classes are keyed by the canonical (h, k, l) that Canonical computes
// for the generated list.
struct ReferenceSetting {
    std::string symbol;
    CellParameters cell{};
    double dLow = 0, dHigh = 0;
    std::map<Hkl, ReferenceClass> classes;
};

// Each line that is not empty and not a '#' comment has four '|'-separated fields: the symbol, six
// cell numbers, dLow and dHigh, and ';'-separated entries of the form h,k,l,multiplicity,d. A line
// with fewer than four fields makes f.at throw std::out_of_range. A repeated key keeps the later
// entry.
std::vector<ReferenceSetting> ReadReference() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/crystal/reflection_reference.txt");
    std::vector<ReferenceSetting> settings;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string item; std::getline(ss, item, '|');) f.push_back(item);
        ReferenceSetting r;
        r.symbol = f.at(0);
        std::stringstream cell(f.at(1));
        for (float& c : r.cell) cell >> c;
        std::stringstream window(f.at(2));
        window >> r.dLow >> r.dHigh;
        std::stringstream entries(f.at(3));
        for (std::string e; std::getline(entries, e, ';');) {
            Hkl h{};
            ReferenceClass c{};
            char comma;
            std::stringstream es(e);
            // The comma variable only swallows the separators between the five numbers of an
            // entry.
            es >> h[0] >> comma >> h[1] >> comma >> h[2] >> comma >> c.multiplicity >> comma >> c.d;
            r.classes[h] = c;
        }
        settings.push_back(r);
    }
    return settings;
}

// Generation in units of 1/d (Uni 3), so that the window of d-spacings is
// the pattern's range exactly.
TEST(Reflections, EverySettingMatchesCctbx) {
    // A count below 511 is taken to mean the reference file is missing or incomplete.
    const std::vector<ReferenceSetting> settings = ReadReference();
    ASSERT_GE(settings.size(), 511u) << "reference file missing: run tests/crystal/make_reflection_reference.py";
    OnePhase run;
    run.store.model.Uni = 3;
    // Equal wavelengths keep each class to a single entry, and the loop below checks that every
    // record has wavelength 1.
    run.store.model.lambda1 = run.store.model.Lambda2 = 0.1f;
    for (const ReferenceSetting& r : settings) {
        SCOPED_TRACE(r.symbol);
        PhaseRecord& p = run.Phase(r.symbol, r.cell);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p.slots.Value(phase_slot::kCell + i), r.cell[static_cast<std::size_t>(i)]);
        // In 1/d units the larger d gives the lower limit. For example, dLow 1 and dHigh 10 give a
        // range from 0.1 to 1.
        run.Range(static_cast<float>(1.0 / r.dHigh), static_cast<float>(1.0 / r.dLow));
        ASSERT_TRUE(run.SetUp()) << run.ui.boxes.back();
        const std::vector<RotationMatrix> laue = LaueRotations(p.symmetry);
        std::set<Hkl> seen;
        int failures = 0;
        for (const ReflectionRecord& x : run.List()) {
            // Each record is reduced to its class representative. A class listed twice counts as a
            // failure, and so does a class absent from the reference.
            const Hkl c = Canonical(laue, {x.h, x.k, x.l});
            if (!seen.insert(c).second) ++failures, ADD_FAILURE() << "class twice: " << x.h << " " << x.k << " " << x.l;
            const auto it = r.classes.find(c);
            if (it == r.classes.end()) {
                ++failures;
                ADD_FAILURE() << "not in cctbx: " << x.h << " " << x.k << " " << x.l;
                continue;
            }
            EXPECT_EQ(x.multiplicity, it->second.multiplicity) << x.h << " " << x.k << " " << x.l;
            // With Uni 3 a position is 1/d, so its reciprocal is compared with the reference d to
            // a relative 1e-5.
            EXPECT_NEAR(1.0 / x.position, it->second.d, 1e-5 * it->second.d) << x.h << " " << x.k << " " << x.l;
            EXPECT_EQ(x.wavelength, 1);
        }
        for (const auto& [h, c] : r.classes) {
            // Reflections within float rounding of the window's ends may fall either way.
            const bool border = std::abs(c.d / r.dLow - 1.0) < 2e-6 || std::abs(c.d / r.dHigh - 1.0) < 2e-6;
            if (!border && !seen.count(h)) ++failures, ADD_FAILURE() << "missing: " << h[0] << " " << h[1] << " " << h[2];
        }
        // Once a setting fails, later settings are not checked, which keeps the output to the
        // first failing setting.
        if (failures > 0) break;
    }
}

TEST(Reflections, LoopRepresentativesAndCentring) {
    OnePhase run;
    run.Range(5.0f, 150.0f);
    run.Phase("P m 3 m", {5.1f, 5.1f, 5.1f, 90, 90, 90});
    ASSERT_TRUE(run.SetUp());
    for (const ReflectionRecord& x : run.List()) EXPECT_TRUE(x.h >= x.k && x.k >= x.l && x.l >= 0);
    run.Phase("P 4/m m m", {5.1f, 5.1f, 7.3f, 90, 90, 90});
    ASSERT_TRUE(run.SetUp());
    for (const ReflectionRecord& x : run.List()) EXPECT_TRUE(x.h >= x.k && x.k >= 0 && x.l >= 0);
    run.Phase("C 1 2/c 1", {9.1f, 5.1f, 7.3f, 90, 101, 90});
    ASSERT_TRUE(run.SetUp());
    // Negative sums are handled: an odd negative sum gives -1 under %, which still fails the
    // check.
    for (const ReflectionRecord& x : run.List()) EXPECT_EQ((x.h + x.k) % 2, 0);
    run.Phase("I 41/a m d", {5.1f, 5.1f, 9.3f, 90, 90, 90});
    ASSERT_TRUE(run.SetUp());
    EXPECT_GT(run.List().size(), 20u);
    for (const ReflectionRecord& x : run.List()) EXPECT_EQ((x.h + x.k + x.l) % 2, 0);
    EXPECT_NE(run.Listing().find("\n => Laue symmetry 4/mmm will be used for HKL generation\n"), std::string::npos);
}

// Each main reflection between the limits for lambda1 and lambda2, positions
// from Bragg's law with the zero, displacement and transparency shifts.
TEST(Reflections, CopperDoubletPositionsAndIntensityFactors) {
    OnePhase run;
    Model& m = run.store.model;
    m.Lambda2 = 1.544390f;
    m.Cthm = 0.8f;
    // Zero, Sycos and Sysin sit in slots 0, 7 and 8 of globalValue. The expected positions below
    // add them as zero + Sycos cos(theta) + Sysin sin(2 theta).
    m.globalValue[0] = 0.02f;   // Zero
    m.globalValue[7] = 0.01f;   // Sycos
    m.globalValue[8] = -0.015f; // Sysin
    run.Range(20.0f, 100.0f);
    const double a = 4.15689;
    run.Phase("P m 3 m", {float(a), float(a), float(a), 90, 90, 90});
    ASSERT_TRUE(run.SetUp());
    std::map<std::pair<Hkl, int>, double> expected;
    // The loops cover the same h >= k >= l >= 0 representatives as m3m generation, far enough to
    // pass 100 degrees. For example, (1 0 0) with lambda1 has s = 0.1853, which gives 21.357
    // degrees plus about 0.0098 - 0.0055 + 0.02, so about 21.38 degrees.
    for (int h = 0; h < 20; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l) {
                if (h + k + l == 0) continue;
                const double d = a / std::sqrt(double(h * h + k * k + l * l));
                for (int w = 1; w <= 2; ++w) {
                    const double lambda = w == 1 ? 1.540560 : 1.544390;
                    const double s = lambda / (2 * d);
                    // When s reaches 1 there is no Bragg angle for that wavelength, so the class
                    // is skipped for it.
                    if (s >= 1) continue;
                    const double th = std::asin(s);
                    const double x = 2 * th * kDegreesPerRadian + 0.02 + 0.01 * std::cos(th) - 0.015 * std::sin(2 * th);
                    if (x >= 20 && x <= 100) expected[{{h, k, l}, w}] = x;
                }
            }
    // Equal sizes, together with every record being found in the map, mean that no
    // class-wavelength pair is listed beyond the expected ones.
    ASSERT_EQ(run.List().size(), expected.size());
    float previous = 0.0f;
    for (const ReflectionRecord& x : run.List()) {
        const auto it = expected.find({{x.h, x.k, x.l}, x.wavelength});
        ASSERT_NE(it, expected.end()) << x.h << x.k << x.l;
        EXPECT_NEAR(x.position, it->second, 2e-4);
        // Positions must be non-decreasing across the whole list, with lambda1 and lambda2 peaks
        // interleaved.
        EXPECT_GE(x.position, previous);  // sorted
        previous = x.position;
        // (Cen NLAT)^2 = 4 times LP = (1 + Cthm cos^2 2theta)/(2 sin^2 cos) times the multiplicity.
        const double lambda = x.wavelength == 1 ? 1.540560 : 1.544390;
        const double d = a / std::sqrt(double(x.h * x.h + x.k * x.k + x.l * x.l));
        // Theta comes from the record's own wavelength, so a lambda2 peak's factor uses lambda2.
        const double th = std::asin(lambda / (2 * d));
        const double lp = (1 + 0.8 * std::pow(std::cos(2 * th), 2)) / (2 * std::pow(std::sin(th), 2) * std::cos(th));
        EXPECT_NEAR(x.intensityFactor, 4.0 * lp * x.multiplicity, 1e-5 * 4.0 * lp * x.multiplicity);
    }
    // One wavelength when both are equal.
    m.Lambda2 = m.lambda1;
    // Calling Phase again clears the earlier doublet list before SetUp. The zero and shifts are
    // unchanged, so only the lambda1 entries of the map remain expected.
    run.Phase("P m 3 m", {float(a), float(a), float(a), 90, 90, 90});
    ASSERT_TRUE(run.SetUp());
    for (const ReflectionRecord& x : run.List()) EXPECT_EQ(x.wavelength, 1);
    EXPECT_EQ(run.List().size(), std::count_if(expected.begin(), expected.end(),
                                               [](const auto& e) { return e.first.second == 1; }));
}

// TOF = Zero + Dtt1 d + Dtt2 d^2: with a large Dtt2 the reflections just above
// the lower end have d below THMIN/Dtt1 and must still be there.
TEST(Reflections, TimeOfFlightPositionsOverTheWholeRange) {
    OnePhase run;
    Model& m = run.store.model;
    m.Uni = 1;
    m.Job = -1;
    m.Npr = ProfileCode::kTimeOfFlight;
    m.globalValue[0] = -5.0f;    // Zero
    // Dtt1 and Dtt2 sit in slots 7 and 8 of globalValue, the same slots that hold Sycos and Sysin
    // in the doublet test.
    m.globalValue[7] = 3000.0f;  // Dtt1
    m.globalValue[8] = 400.0f;   // Dtt2
    run.Range(2500.0f, 9000.0f);
    const double a = 3.905;
    PhaseRecord& p = run.Phase("P m 3 m", {float(a), float(a), float(a), 90, 90, 90});
    p.Npr = ProfileCode::kTimeOfFlight;
    // The W slot holds Sig-0 for this profile.
    p.slots.Value(phase_slot::kW) = 20.0f;  // Sig-0
    ASSERT_TRUE(run.SetUp()) << run.ui.boxes.back();
    std::map<Hkl, double> expected;
    bool belowSimpleLimit = false;
    for (int h = 0; h < 12; ++h)
        for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l) {
                if (h + k + l == 0) continue;
                const double d = a / std::sqrt(double(h * h + k * k + l * l));
                // An example of a reflection below the simple limit: (4 2 2) has d = 0.797, below
                // (2500 + 5)/3000 = 0.835, yet t = -5 + 2391.3 + 254.2 = 2640.5, inside the range.
                const double t = -5.0 + 3000.0 * d + 400.0 * d * d;
                if (t < 2500 || t > 9000) continue;
                expected[{h, k, l}] = t;
                if (d < (2500.0 + 5.0) / 3000.0) belowSimpleLimit = true;
            }
    // The range must really contain such a reflection, or the test would not exercise the Dtt2
    // term.
    ASSERT_TRUE(belowSimpleLimit);
    ASSERT_EQ(run.List().size(), expected.size());
    for (const ReflectionRecord& x : run.List()) {
        ASSERT_TRUE(expected.count(Hkl{x.h, x.k, x.l}));
        const Hkl h{x.h, x.k, x.l};
        EXPECT_NEAR(x.position, expected[h], 1e-2);
        // The record's HG must be positive, which the test reads as sigma squared.
        EXPECT_GT(x.HG, 0.0f);  // sigma^2
    }
}

TEST(Reflections, EqualPositionsKeepTheirGenerationOrder) {
    // (3 0 0) and (2 2 1) of a cubic cell lie at the same angle; the loops
    // give (3 0 0) first.
    OnePhase run;
    run.Range(5.0f, 160.0f);
    PhaseRecord& p = run.Phase("P m 3 m", {4.0f, 4.0f, 4.0f, 90, 90, 90});
    std::vector<Hkl> order;
    // This records the order in which the loops visit the classes, so that ties in the list can be
    // ranked against it.
    ForEachReflectionClass(p.symmetry.Laue, 0, 8, 8, 8, [&](int h, int k, int l) { order.push_back({h, k, l}); });
    ASSERT_TRUE(run.SetUp());
    int ties = 0;
    // The index of a record's indices in the generation order. Indices never visited rank as
    // order.size().
    const auto rank = [&](const ReflectionRecord& x) {
        return std::find(order.begin(), order.end(), Hkl{x.h, x.k, x.l}) - order.begin();
    };
    for (std::size_t i = 1; i < run.List().size(); ++i) {
        const ReflectionRecord &a = run.List()[i - 1], &b = run.List()[i];
        // Only neighbours at the same position and on the same wavelength count as ties.
        if (a.position != b.position || a.wavelength != b.wavelength) continue;
        ++ties;
        EXPECT_LT(rank(a), rank(b)) << a.h << a.k << a.l << " / " << b.h << b.k << b.l;
    }
    // More than three ties must be found, so the order check is not vacuous.
    EXPECT_GT(ties, 3);

    // The sort itself, on a block of a second phase.
    ReflectionList list;
    list.reflections.resize(6);
    const float positions[6] = {9, 5, 3, 5, 1, 5};
    for (int i = 0; i < 6; ++i) {
        list.reflections[static_cast<std::size_t>(i)].position = positions[i];
        list.reflections[static_cast<std::size_t>(i)].h = i;
    }
    // Block 1 starts at element 1 and holds 5 reflections, so element 0, at position 9, is outside
    // the sort.
    list.first[1] = 1;
    list.count[1] = 5;
    // Sorting positions 5, 3, 5, 1, 5 (h 1 to 5) gives h 4, 2, then the three 5s in their old
    // order 1, 3, 5, with element 0 untouched. The result shows that the sort is stable and
    // confined to the block.
    SortReflections(list, 1);
    std::vector<int> got;
    for (const ReflectionRecord& x : list.reflections) got.push_back(x.h);
    EXPECT_EQ(got, (std::vector<int>{0, 4, 2, 1, 3, 5}));
}

// A cycle's update recomputes each reflection of the block from the present
// values: after the zero shift, a cell constant and U change, positions,
// widths and intensity factors are those of a list generated afresh with the
// new values, and the block keeps its reflections in their order.
TEST(Reflections, UpdateAgreesWithAListGeneratedAfresh) {
    OnePhase run;
    Model& m = run.store.model;
    m.Lambda2 = 1.544390f;
    m.Cthm = 0.8f;
    m.globalValue[0] = 0.02f;  // Zero
    run.Range(15.0f, 125.0f);
    // p stays valid through the update and the later SetUp, since neither call touches the phase
    // vector.
    PhaseRecord& p = run.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90});
    p.slots.Value(phase_slot::kU) = 0.02f;
    p.slots.Value(phase_slot::kV) = -0.01f;
    ASSERT_TRUE(run.SetUp());
    const std::vector<ReflectionRecord> before = run.List();

    m.globalValue[0] = -0.03f;
    p.slots.Value(phase_slot::kCell + 2) = 5.32f;  // c
    // The cell is constrained again after c changes, with no listing unit, so nothing is written
    // to job.out.
    ConstrainCell(run.store.phases[0], run.store.log, nullptr);
    p.slots.Value(phase_slot::kU) = 0.05f;
    UpdatePhaseReflections(PhaseReflectionModelOf(run.store, 0));
    const std::vector<ReflectionRecord> updated = run.List();
    // A fresh generation from the same values replaces the list. fresh refers to that new list,
    // and the map below holds pointers into it.
    ASSERT_TRUE(run.SetUp());
    const std::vector<ReflectionRecord>& fresh = run.List();

    using Key = std::tuple<int, int, int, int, int>;
    // Reflections are matched by indices, satellite and wavelength, so a doublet's two peaks stay
    // apart.
    const auto key = [](const ReflectionRecord& x) { return Key{x.h, x.k, x.l, x.satellite, x.wavelength}; };
    std::map<Key, const ReflectionRecord*> afresh;
    for (const ReflectionRecord& x : fresh) afresh[key(x)] = &x;
    ASSERT_EQ(updated.size(), before.size());
    ASSERT_EQ(afresh.size(), before.size());  // the new values move no reflection out of the range
    // The block's count is unchanged by the update.
    EXPECT_EQ(run.store.reflections.count[0], static_cast<int>(before.size()));
    int reordered = 0;
    for (std::size_t i = 0; i < updated.size(); ++i) {
        const ReflectionRecord& u = updated[i];
        ASSERT_EQ(key(u), key(before[i])) << i;  // the order of the block is kept
        const auto found = afresh.find(key(u));
        ASSERT_NE(found, afresh.end());
        const ReflectionRecord& f = *found->second;
        SCOPED_TRACE(std::to_string(u.h) + " " + std::to_string(u.k) + " " + std::to_string(u.l));
        EXPECT_FLOAT_EQ(u.position, f.position);
        EXPECT_FLOAT_EQ(u.fwhm, f.fwhm);
        EXPECT_FLOAT_EQ(u.HG, f.HG);
        EXPECT_FLOAT_EQ(u.HL, f.HL);
        EXPECT_FLOAT_EQ(u.eta, f.eta);
        EXPECT_FLOAT_EQ(u.intensityFactor, f.intensityFactor);
        EXPECT_EQ(u.multiplicity, f.multiplicity);
        // Every value did move with the new zero shift and U.
        EXPECT_NE(u.position, before[i].position);
        EXPECT_NE(u.fwhm, before[i].fwhm);
        // Counts the neighbours that the update left out of position order.
        if (i > 0 && u.position < updated[i - 1].position) ++reordered;
    }
    // A longer c moves reflections with l past others: the update does not sort.
    EXPECT_GT(reordered, 0);
}

TEST(Reflections, SatellitesOfAPropagationVector) {
    OnePhase run;
    run.Range(5.0f, 60.0f);
    PhaseRecord& p = run.Phase("P m m m", {4.0f, 5.0f, 6.0f, 90, 90, 90});
    p.Nvk = 1;
    p.propagation.resize(1);
    p.propagation[0].k = {0.0f, 0.0f, 0.5f};
    // Irf -1 asks for satellites only; every record must then have a nonzero satellite index.
    p.Irf = -1;  // satellites only
    ASSERT_TRUE(run.SetUp());
    std::set<std::array<double, 3>> vectors;
    bool origin = false;
    for (const ReflectionRecord& x : run.List()) {
        ASSERT_NE(x.satellite, 0);
        EXPECT_EQ(x.multiplicity, 2);
        // The satellite's sign picks +k or -k along l. For example, (1 0 2) with satellite -1 is
        // the vector (1, 0, 1.5).
        const std::array<double, 3> H{double(x.h), double(x.k), x.l + 0.5 * (x.satellite > 0 ? 1 : -1)};
        const std::array<double, 3> minus{-H[0], -H[1], -H[2]};
        // H and -H must not both appear, so each Friedel pair of satellite vectors is listed once
        // with multiplicity 2.
        EXPECT_FALSE(vectors.count(H) || vectors.count(minus)) << H[0] << " " << H[1] << " " << H[2];
        vectors.insert(H);
        // The satellite of the origin, (0 0 ±0.5), must be present.
        origin = origin || (H == std::array<double, 3>{0, 0, 0.5} || H == std::array<double, 3>{0, 0, -0.5});
    }
    EXPECT_TRUE(origin);
    EXPECT_GT(vectors.size(), 10u);
    // The "Y" after the symbol counts each satellite once.
    p.symbolTail = "   Y      ";
    ASSERT_TRUE(run.SetUp());
    for (const ReflectionRecord& x : run.List()) EXPECT_EQ(x.multiplicity, 1);
    p.symbolTail = "     <--Sp";
    // This tail must not select the multiplicity-one counting.
    EXPECT_FALSE(SatelliteMultiplicityOne(p));
}

TEST(Reflections, ProfileMatchingStartsFromTheObservedPeak) {
    OnePhase run;
    PatternData& d = run.store.pattern;
    // The arrays are indexed from 1, so element 0 is unused. X runs from 20 in steps of 0.2 to 100
    // at point 401, and observed minus background is 90 everywhere.
    d.NPTS = 401;
    d.X.assign(403, 0.0f);
    d.YOBS.assign(403, 100.0f);
    d.BACKG.assign(403, 10.0f);
    for (int i = 1; i <= 402; ++i) d.X[static_cast<std::size_t>(i)] = 20.0f + 0.2f * (i - 1);
    run.Range(20.0f, 100.0f);
    // A zero scale is checked as well as 2; the expected value then divides by 1 in place of the
    // scale.
    for (const float scale : {2.0f, 0.0f}) {
        PhaseRecord& p = run.Phase("P m 3 m", {4.0f, 4.0f, 4.0f, 90, 90, 90});
        p.Jbt = 2;
        p.slots.Value(phase_slot::kScale) = scale;
        ASSERT_TRUE(run.SetUp());
        ASSERT_FALSE(run.List().empty());
        for (const ReflectionRecord& x : run.List()) {
            const float gamma = x.intensityFactor / x.multiplicity;
            // The starting F2 must be 90 times the FWHM, over the scale and the intensity factor
            // per multiplicity.
            EXPECT_NEAR(x.F2, 90.0f * x.fwhm / ((scale == 0 ? 1.0f : scale) * gamma), 1e-4f * x.F2);
        }
    }
}

TEST(Reflections, ReadFromTheReflectionFile) {
    OnePhase run;
    // With both codes "job", the first phase's reflection file is job1.hkl in the run folder.
    run.store.files.controlCode = run.store.files.dataCode = "job";
    run.Range(10.0f, 80.0f);
    PhaseRecord& p = run.Phase("P m 3 m", {4.0f, 4.0f, 4.0f, 90, 90, 90});
    p.Irf = 2;
    p.Jbt = -2;
    // Two title lines come first. The (1 1 1) record spans two lines and the (0 0 1) record uses a
    // comma, so the numbers are read free-format.
    testing::WriteFile(run.dir.path() / "job1.hkl",
                       "title one\ntitle two\n 1 0 0 6 123.5\n  1 1 1\n 8 77.0\n 9 9 9 8 5.0\n 0 0 1 6, 50\n");
    ASSERT_TRUE(run.SetUp()) << run.ui.boxes.back();
    // (1 0 0) and (0 0 1) share a d-spacing and keep their file order, while (1 1 1) comes last at
    // a higher angle.
    ASSERT_EQ(run.List().size(), 3u);  // (9 9 9) lies beyond 80 degrees
    EXPECT_EQ(run.List()[0].F2, 123.5f);
    EXPECT_EQ(run.List()[1].F2, 50.0f);
    EXPECT_EQ(run.List()[2].F2, 77.0f);
    EXPECT_EQ(run.List()[2].multiplicity, 8);
    EXPECT_NE(run.Listing().find(" => Given Laue symmetry  m3m  Indices are read from file"), std::string::npos);

    // Profile matching with integrated intensities: divided by scale, intensity factor and multiplicity.
    p.Jbt = 2;
    p.slots.Value(phase_slot::kScale) = 4.0f;
    ASSERT_TRUE(run.SetUp());
    const ReflectionRecord& x = run.List()[0];
    // With multiplicity 6 this is 123.5 / (4 intensityFactor).
    EXPECT_NEAR(x.F2, 123.5f / (4.0f * (x.intensityFactor / 6.0f) * 6.0f), 1e-6f);

    // Indices beyond the packed code and unknown vector numbers stop the run.
    testing::WriteFile(run.dir.path() / "job1.hkl", "t\nt\n 200 0 0 6 1.0\n");
    // 200 exceeds the index range of the packed code.
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Error reading the (hkl)-file of the phase");
    p.Nvk = 1;
    p.propagation.resize(1);
    p.propagation[0].k = {0.0f, 0.0f, 0.5f};
    // The file gives 2 propagation vectors where the phase has 1.
    testing::WriteFile(run.dir.path() / "job1.hkl", "t\nt\n                                2\n");
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Wrong number of k-vectors!!");
    testing::WriteFile(run.dir.path() / "job1.hkl",
                       "t\nt\n                                1\n 1 0.0 0.0 0.5\n 1 0 0 2 2 1.0\n");
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Error reading the (hkl)-file of the phase");
    testing::WriteFile(run.dir.path() / "job1.hkl",
                       "t\nt\n                                1\n 1 0.0 0.0 0.51\n 1 0 0 -1 2 1.0\n");
    ASSERT_TRUE(run.SetUp());
    EXPECT_EQ(run.ui.log.back(), " => Warning! difference between read and supplied K-vectors:");
    ASSERT_EQ(run.List().size(), 1u);
    EXPECT_EQ(run.List()[0].satellite, -1);

    // Irf 1 with Sol 1: the extra real is the shift coefficient.
    p.Nvk = 0;
    p.Irf = 1;
    p.Sol = 1;
    testing::WriteFile(run.dir.path() / "job1.hkl", "t\nt\n 1 1 0 12 0.25\n");
    ASSERT_TRUE(run.SetUp());
    ASSERT_EQ(run.List().size(), 1u);
    EXPECT_EQ(run.List()[0].shiftCoefficient, 0.25f);
}

TEST(Reflections, CellConstraintsOfTheLaueClasses) {
    struct Row {
        std::string symbol;
        CellParameters in, out;
    };
    // Each row gives an input cell and the cell expected after the Laue constraints. Where lengths
    // or angles are tied, the first one given is kept: for R -3 m R this gives a = b = c = 5 and
    // all three angles 80.
    const std::vector<Row> rows = {
        {"P -1", {5, 6, 7, 80, 85, 95}, {5, 6, 7, 80, 85, 95}},
        {"P 1 21/c 1", {5, 6, 7, 80, 105, 95}, {5, 6, 7, 90, 105, 90}},
        {"P 21/m 1 1", {5, 6, 7, 80, 105, 95}, {5, 6, 7, 80, 90, 90}},
        {"P b c a", {5, 6, 7, 80, 105, 95}, {5, 6, 7, 90, 90, 90}},
        {"P 42/n c m", {5, 6, 7, 80, 105, 95}, {5, 5, 7, 90, 90, 90}},
        {"R -3 m R", {5, 6, 7, 80, 105, 95}, {5, 5, 5, 80, 80, 80}},
        {"P 63/m m c", {5, 6, 7, 80, 105, 95}, {5, 5, 7, 90, 90, 120}},
        {"F d 3 m", {5, 6, 7, 80, 105, 95}, {5, 5, 5, 90, 90, 90}},
    };
    OnePhase run;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.symbol);
        PhaseRecord& p = run.Phase(r.symbol, r.in);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(p.slots.Value(phase_slot::kCell + i), r.out[static_cast<std::size_t>(i)]);
    }
    // The line comes from the P 63/m m c row, since every row writes to the same listing.
    EXPECT_NE(run.Listing().find(" => Cell constraints according to Laue symmetry: 6/mmm\n"), std::string::npos);
    // The metric of a hexagonal cell: 1/d^2 = 4/3 (h^2 + k^2 + hk)/a^2 + l^2/c^2.
    const PhaseRecord& hex = run.Phase("P 63/m m c", {5, 5, 7, 90, 90, 120});
    // For (1 2 3), h^2 + k^2 + hk = 7, which gives 4/3 times 7/25 plus 9/49.
    EXPECT_NEAR(InverseDSquared<double>(hex.reciprocalMetric, 1, 2, 3), 4.0 / 3.0 * 7 / 25 + 9.0 / 49, 1e-6);
    // A rejected symbol stops the constraints.
    PhaseRecord& bad = run.store.phases[0];
    // A unique axis of 4 is rejected: ConstrainCell throws ProgramStop and leaves the message in
    // the last box.
    bad.symmetry.uniqueAxis = 4;
    EXPECT_THROW(ConstrainCell(run.store.phases[0], run.store.log, &run.store.units[unit::kListing]), ProgramStop);
    EXPECT_EQ(run.ui.boxes.back(), " Something is wrong in S.G. symbol!!");
}

TEST(Reflections, LimitsOfTheList) {
    OnePhase run;
    // A long axis needs indices beyond what the packed code holds.
    run.Range(5.0f, 120.0f);
    // At 120 degrees with a 300 Å axis, h would pass the largest value the packed code holds.
    run.Phase("P m m m", {300.0f, 3.0f, 3.0f, 90, 90, 90});
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Reflection indices beyond 127: reduce the angular range");
    // More than IRS - 2 reflections.
    run.Phase("P -1", {30.0f, 31.0f, 32.0f, 80, 85, 95});
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Too many reflections");
    // Integrated-intensity observations share the room.
    run.Range(5.0f, 40.0f);
    run.Phase("P m 3 m", {4.0f, 4.0f, 4.0f, 90, 90, 90});
    // This is set after Phase, since Phase clears the list. SetUp keeps the value across its own
    // Clear, so the observations leave no room for even a small cubic list.
    run.store.reflections.observations = Limits::IRS - 2;
    EXPECT_FALSE(run.SetUp());
    EXPECT_EQ(run.ui.boxes.back(), " Too many reflections");
}

// The control files of the measured data sets read through their phases with
// every reflection generated; the PbSO4 phase (P n m a) against cctbx: every
// class of Cu K-alpha1 between 10 and 160 degrees once, with cctbx's
// multiplicity and d-spacing.
TEST(Reflections, MeasuredDataSetsListTheirReflections) {
    const std::filesystem::path folder = std::filesystem::path(PELLAMAR_TEST_DATA) / "controlfile" / "phases" / "measured";
    const std::vector<std::pair<std::string, std::string>> sets = {{"pbso4", "PBSO4.XRA"},
                                                                   {"fap", "FAP.XRA"},
                                                                   {"garnet", "garnet.raw"},
                                                                   {"nac", "nac_11bm.dat"},
                                                                   {"lamno3", "LaMnO3_50k.gsas"}};
    const std::vector<ReferenceSetting> settings = ReadReference();
    ASSERT_FALSE(settings.empty());
    // The PbSO4 setting is the last one in the reference file.
    const ReferenceSetting pbso4 = settings.back();
    for (const auto& [code, data] : sets) {
        SCOPED_TRACE(code);
        testing::PhaseRun run;
        run.Write(code + ".pcr", testing::ReadReferenceFile(folder / (code + ".pcr")));
        run.Write(code + ".dat", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / data));
        ASSERT_TRUE(run.Read(code)) << run.LastBox();
        const ReflectionList& list = run.store.reflections;
        // The phases' blocks follow one another and fill the list.
        int next = 0;
        for (std::size_t phase = 0; phase < run.store.phases.size(); ++phase) {
            EXPECT_EQ(list.first[phase], next);
            next += list.count[phase];
        }
        ASSERT_EQ(next, list.Total());
        EXPECT_GT(list.Total(), 50);
        for (const ReflectionRecord& x : list.reflections) {
            EXPECT_GT(x.multiplicity, 0);
            EXPECT_GT(x.fwhm, 0.0f);
            EXPECT_GT(x.intensityFactor, 0.0f);
        }
        if (code != "pbso4") continue;
        const PhaseRecord& p = run.store.phases[0];
        const double lambda = run.store.model.lambda1;
        const std::vector<RotationMatrix> laue = LaueRotations(p.symmetry);
        std::set<Hkl> seen;
        for (const ReflectionRecord& x : list.reflections) {
            // Only lambda1 peaks are compared, since the reference is for Cu K-alpha1.
            if (x.wavelength != 1) continue;
            const Hkl c = Canonical(laue, {x.h, x.k, x.l});
            EXPECT_TRUE(seen.insert(c).second) << "class twice: " << x.h << x.k << x.l;
            const auto it = pbso4.classes.find(c);
            if (it == pbso4.classes.end()) {
                // A class absent from the reference is allowed only at the top of the range, since
                // the reference window ends at 160 degrees.
                EXPECT_GT(x.position, 159.99f) << "not in cctbx: " << x.h << " " << x.k << " " << x.l;
                continue;
            }
            EXPECT_EQ(x.multiplicity, it->second.multiplicity);
            // The d-spacing comes back from the listed 2theta through Bragg's law with lambda1.
            EXPECT_NEAR(lambda / (2.0 * std::sin(x.position / 2.0 / kDegreesPerRadian)), it->second.d, 1e-5 * it->second.d);
        }
        for (const auto& [h, c] : pbso4.classes)
            if (c.d > pbso4.dLow * 1.00001) {
                EXPECT_TRUE(seen.count(h)) << "missing " << h[0] << h[1] << h[2];
            }
    }
}

}  // namespace
}  // namespace pellamar
