// The calculated pattern and its derivatives. Every profile code gives each
// reflection its whole intensity S Gamma F^2 (the profiles have unit area) at
// the position of Bragg's law plus the zero and sample terms; every
// accumulated derivative agrees with central differences of the calculated
// pattern, and the normal matrix and vector are J^T W J and J^T W d of the
// finite-difference Jacobian J. The differences move the whole model as a
// refinement cycle does: the reflection update recomputes the positions, the
// widths and the Lorentz-polarisation factors, then the pass runs. So the
// cell, the wavelength, the propagation vectors, the shift model and Dtt1
// are checked through every path: position, widths through theta or d,
// mixing, asymmetry, Lorentz-polarisation and absorption factors, corrections
// and scattering factors.
//
// What the fixtures keep away from, because no derivative exists there:
// - "truncated peaks": a peak ends at Wdt FWHM, a jump; the fixtures keep
//   every peak's end outside the pattern.
// - the numerical profile is piecewise linear in its table: central
//   differences cross its kinks, so its fixture allows 1e-2.
// - the asymmetry limit AsyLim and the switch of the split pseudo-Voigt's
//   SHP1/SHP2 terms at 90 degrees are steps as well; no reflection of the
//   fixtures lies within a difference step of them.
// The cell's and the wavelength's differences carry the rounding of the
// single-precision positions: a few 1e-3 where the peaks are narrow.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>
#include <sstream>
#include <numbers>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "crystal/symmetry_operators.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/numerical_profile.h"
#include "pattern/pattern_pass.h"
#include "pattern/phase_contribution.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "text/edit_descriptors.h"

namespace pellamar {
namespace {

constexpr double kRadianInDegrees = 180.0 / std::numbers::pi;

// One refined parameter of a fixture: the values it moves (each by its
// multiplier times the shift) and the step of the central difference.
struct Refined {
    std::string name;
    std::vector<std::pair<float*, float>> values;
    double step;
};

class PassFixture {
public:
    PassFixture() {
        store.units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew);
        Model& m = store.model;
        m.lambda1 = m.Lambda2 = 1.540560f;
        m.Wdt = 1000.0f;  // no peak ends inside the pattern ("truncated peaks")
        m.AsyLim = 0.0f;
        m.Nba = 0;
        m.Bkpos = 60.0f;
    }
    ~PassFixture() { store.units.CloseAll(); }

    // A phase of the symbol and cell, profile code `npr` (file value), W only,
    // given F^2 = 100 + 10 l + h (profile matching).
    PhaseRecord& Phase(const std::string& symbol, const CellParameters& cell, int npr) {
        store.phases.clear();
        store.phases.emplace_back();
        PhaseRecord& p = store.phases.back();
        std::string s = symbol;
        s.resize(20, ' ');
        BuildSymmetryFromSymbol(s, store.log, p.symmetry);
        p.symbol = s;
        p.Npr = store.model.Npr = *ProfileCodeFromFile(npr);
        p.Jbt = 2;
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[static_cast<std::size_t>(i)];
        p.slots.Value(phase_slot::kScale) = 0.5f;
        p.slots.Value(phase_slot::kW) = 0.04f;
        ConstrainCell(store.phases[0], store.log, nullptr);
        return p;
    }

    // The reflections between 2theta `from` and `to` and a constant-step pattern.
    void Pattern(float from, float to, float step) {
        PatternData& d = store.pattern;
        d.THMIN = from;
        d.THMAX = to;
        d.STEP = step;
        d.NPTS = static_cast<int>(std::lround((to - from) / step)) + 1;
        for (int i = 1; i <= d.NPTS + 1; ++i) d.X[static_cast<std::size_t>(i)] = from + static_cast<float>(i - 1) * step;
        store.reflections.Clear();
        for (int ph = 0; ph < static_cast<int>(store.phases.size()); ++ph) SetUpPhaseReflections(PhaseReflectionModelOf(store, ph), store.files);
        for (ReflectionRecord& r : store.reflections.reflections) r.F2 = 100.0f + 10.0f * float(r.l) + float(r.h);
        for (int i = 1; i <= d.NPTS; ++i) {
            d.YOBS[static_cast<std::size_t>(i)] = 50.0f + 30.0f * std::sin(0.1f * float(i));
            d.VARY[static_cast<std::size_t>(i)] = d.YOBS[static_cast<std::size_t>(i)];
        }
    }

    // Numbers the parameters 1 ... P through their codes.
    void Refine(std::vector<Refined> list) {
        refined = std::move(list);
        store.parameters.MAXS = static_cast<int>(refined.size());
    }
    // A phase slot or a global slot as a parameter.
    Refined PhaseSlot(const std::string& name, int slot, double step) {
        PhaseRecord& p = store.phases[0];
        const int n = Next();
        p.slots.Number(slot) = n;
        p.slots.Code(slot) = 1.0f;
        return {name, {{&p.slots.Value(slot), 1.0f}}, step};
    }
    Refined GlobalSlot(const std::string& name, int slot, double step) {
        const int n = Next();
        store.parameters.globalNumber[static_cast<std::size_t>(slot - 1)] = n;
        store.model.globalCode[static_cast<std::size_t>(slot - 1)] = 1.0f;
        return {name, {{&store.model.globalValue[static_cast<std::size_t>(slot - 1)], 1.0f}}, step};
    }
    // Slot `slot` of atom `i` (0-based in the store) as a parameter.
    Refined AtomSlot(const std::string& name, int i, int slot, double step) {
        AtomRecord& a = store.atoms[static_cast<std::size_t>(i)];
        a.slots.Number(slot) = Next();
        a.slots.Code(slot) = 1.0f;
        return {name, {{&a.slots.Value(slot), 1.0f}}, step};
    }
    // A cell value (a, b, c, alpha, beta, gamma) as a parameter; the
    // differences recompute the reciprocal metric from the moved cell.
    Refined CellValue(const std::string& name, int i, double step) {
        PhaseRecord& p = store.phases[0];
        const int n = Next();
        p.slots.Number(phase_slot::kCell + i) = n;
        p.slots.Code(phase_slot::kCell + i) = 1.0f;
        return {name, {{&p.slots.Value(phase_slot::kCell + i), 1.0f}}, step};
    }

    // YCALC of a pass without derivatives.
    std::vector<double> Calculated() {
        pass.Run(order, ranges, false);
        std::vector<double> y;
        for (int i = 1; i <= store.pattern.NPTS; ++i) y.push_back(store.pattern.YCALC[static_cast<std::size_t>(i)]);
        return y;
    }

    void Ranges() {
        MergedReflectionOrder(store.reflections, order);
        BuildPointRanges(store.pattern, store.model, store.reflections, order, 1.5f * store.model.Wdt, ranges);
    }

    // Checks the accumulated normal equations against the central-difference
    // Jacobian of the calculated pattern (background included).
    void CheckDerivatives(double tolerance) {
        Ranges();
        const int P = static_cast<int>(refined.size());
        const int N = store.pattern.NPTS;
        std::vector<std::vector<double>> J(static_cast<std::size_t>(P));
        auto total = [&]() {
            for (int ph = 0; ph < static_cast<int>(store.phases.size()); ++ph) {
                PhaseRecord& p = store.phases[static_cast<std::size_t>(ph)];
                CellParameters cell{};
                for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
                std::string failure;
                CellReciprocalMetric(cell, p.reciprocalMetric, failure);
                UpdatePhaseReflections(PhaseReflectionModelOf(store, ph));
            }
            std::vector<double> y = Calculated();
            const BackgroundSettings background = BackgroundSettingsFromModel(store.model, store.phaseSection.fourierWindow);
            for (int i = 1; i <= N; ++i)
                y[static_cast<std::size_t>(i - 1)] +=
                    BackgroundAt(background, GlobalSlots(store.model.globalValue), store.pattern, i);
            return y;
        };
        for (int n = 0; n < P; ++n) {
            Refined& r = refined[static_cast<std::size_t>(n)];
            auto move = [&](double by) {
                for (auto& [value, multiplier] : r.values) *value = static_cast<float>(*value + by * multiplier);
            };
            std::vector<float> kept;
            for (auto& v : r.values) kept.push_back(*v.first);
            // The step as the single-precision values hold it.
            move(r.step);
            const double up = *r.values[0].first;
            const std::vector<double> plus = total();
            for (std::size_t k = 0; k < kept.size(); ++k) *r.values[k].first = kept[k];
            move(-r.step);
            const double step = (up - *r.values[0].first) / (2.0 * r.values[0].second);
            const std::vector<double> minus = total();
            for (std::size_t k = 0; k < kept.size(); ++k) *r.values[k].first = kept[k];
            for (int i = 0; i < N; ++i)
                J[static_cast<std::size_t>(n)].push_back((plus[static_cast<std::size_t>(i)] - minus[static_cast<std::size_t>(i)]) /
                                                         (2.0 * step));
        }
        pass.Run(order, ranges, true);
        const std::vector<double> y = total();
        // Run once more with derivatives: the equations of the unmoved model.
        pass.Run(order, ranges, true);
        const NormalEquations& e = store.normal;
        ASSERT_EQ(e.P, P);
        std::vector<double> Afd(static_cast<std::size_t>(P * P), 0.0), Vfd(static_cast<std::size_t>(P), 0.0);
        for (int i = 0; i < N; ++i) {
            const auto u = static_cast<std::size_t>(i + 1);
            const double w = 1.0 / store.pattern.VARY[u];
            const double d = store.pattern.YOBS[u] - y[static_cast<std::size_t>(i)];
            for (int a = 0; a < P; ++a) {
                const double ga = J[static_cast<std::size_t>(a)][static_cast<std::size_t>(i)];
                Vfd[static_cast<std::size_t>(a)] += w * ga * d;
                for (int b = 0; b < P; ++b)
                    Afd[static_cast<std::size_t>(a * P + b)] += w * ga * J[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)];
            }
        }
        for (int a = 0; a < P; ++a) {
            const double Aaa = Afd[static_cast<std::size_t>(a * P + a)];
            const std::string& name = refined[static_cast<std::size_t>(a)].name;
            ASSERT_GT(Aaa, 0.0) << name << " moves nothing";
            EXPECT_NEAR(e.a(a + 1, a + 1), Aaa, tolerance * Aaa) << name;
            // V against sqrt(A_aa * sum w d^2), the size the Cauchy bound gives it.
            double wd2 = 0.0;
            for (int i = 0; i < N; ++i) {
                const auto u = static_cast<std::size_t>(i + 1);
                const double d = store.pattern.YOBS[u] - y[static_cast<std::size_t>(i)];
                wd2 += d * d / store.pattern.VARY[u];
            }
            EXPECT_NEAR(e.v(a + 1), Vfd[static_cast<std::size_t>(a)], tolerance * std::sqrt(Aaa * wd2)) << name;
            for (int b = a + 1; b < P; ++b) {
                const double Abb = Afd[static_cast<std::size_t>(b * P + b)];
                EXPECT_NEAR(e.a(a + 1, b + 1), Afd[static_cast<std::size_t>(a * P + b)], tolerance * std::sqrt(Aaa * Abb))
                    << name << " x " << refined[static_cast<std::size_t>(b)].name;
            }
        }
    }

    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
    PatternPass pass{PassRecordsOf(store)};
    std::vector<Refined> refined;
    std::vector<int> order;
    std::vector<PointRange> ranges;

    int Next() { return ++numbered_; }

private:
    int numbered_ = 0;
};

// ---- The pattern ---------------------------------------------------------------------

// Each reflection of a lone peak gives its whole intensity at Bragg's position
// plus Zero + Sycos cos(theta) + Sysin sin(2theta), for every profile code.
TEST(PatternPass, EveryProfileGivesTheWholeIntensityAtTheBraggPosition) {
    for (int npr : {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) {
        SCOPED_TRACE(npr);
        PassFixture f;
        PhaseRecord& p = f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, npr);
        p.slots.Value(phase_slot::kShape1) = npr == 6 ? 1.8f : 0.4f;
        p.slots.Value(phase_slot::kRight + 2) = 0.06f;  // Wr
        p.slots.Value(phase_slot::kRight + 3) = 0.6f;   // Etar
        p.slots.Value(phase_slot::kX) = npr == 7 ? 0.02f : 0.0f;
        p.slots.Value(phase_slot::kY) = npr == 7 ? 0.03f : 0.0f;
        if (npr == 4) {
            p.slots.Value(phase_slot::kX) = 0.1f;
            p.slots.Value(phase_slot::kY) = 0.05f;
            p.slots.Value(phase_slot::kSHP1) = 0.1f;
        }
        if (npr == 8) {
            ReadNumericalProfile({"shape", "5 1 30.0", "-1.0 0.0 0.0", "-0.5 0.5 1.0", "0.0 1.0 0.0",
                                  "0.5 0.5 -1.0", "1.0 0.0 0.0"},
                                 f.store.model.numericalProfile, f.store.log);
        }
        f.store.model.Wdt = npr == 1 || npr == 5 || npr == 11 || npr == 7 || npr == 12 || npr == 4 ? 200.0f : 30.0f;
        f.store.model.globalValue[0] = 0.05f;    // Zero
        f.store.model.globalValue[7] = -0.03f;   // Sycos
        f.store.model.globalValue[8] = 0.02f;    // Sysin
        f.Pattern(10.0f, 100.0f, 0.005f);
        f.Ranges();
        const std::vector<double> y = f.Calculated();
        // The 100 reflection alone between 15 and 27 degrees.
        const ReflectionRecord* r100 = nullptr;
        for (const ReflectionRecord& r : f.store.reflections.reflections)
            if (r.h + r.k + r.l == 1) r100 = &r;
        ASSERT_NE(r100, nullptr);
        const double theta = std::asin(1.540560 / (2.0 * 4.1));
        const double T = 2.0 * theta * kRadianInDegrees + 0.05 - 0.03 * std::cos(theta) + 0.02 * std::sin(2.0 * theta);
        double area = 0.0, moment = 0.0;
        for (int i = 0; i < static_cast<int>(y.size()); ++i) {
            const double x = 10.0 + 0.005 * i;
            if (x < 15.0 || x > 27.0) continue;
            area += y[static_cast<std::size_t>(i)] * 0.005;
            moment += y[static_cast<std::size_t>(i)] * 0.005 * x;
        }
        const double expected = 0.5 * r100->intensityFactor * r100->F2;
        // Lorentzian tails beyond the summed range and the numerical shape's
        // coarse table lose a little of the area.
        EXPECT_NEAR(area, expected, 0.01 * expected);
        // The mean position: the tripled, split and axial-divergence shapes move it.
        if (npr != 4 && npr != 11 && npr != 12) {
            EXPECT_NEAR(moment / area, T, 0.01);
        }
        const ReflectionCalc& c = f.store.calculated.records[static_cast<std::size_t>(r100 - f.store.reflections.reflections.data())];
        EXPECT_TRUE(c.active);
        EXPECT_NEAR(c.P, 2.0 * theta * kRadianInDegrees, 1e-4);
        EXPECT_EQ(c.F2, r100->F2);
    }
}

// A point reached only by reflections beyond Wdt H gets YCALC 0; a point
// exactly Wdt H away is reached.
TEST(PatternPass, PeakRangeOfWdtWidths) {
    PassFixture f;
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.store.model.Wdt = 2.0f;
    f.Pattern(19.0f, 25.0f, 0.01f);
    f.Ranges();
    // Every point in the range of the 100 reflection.
    for (std::size_t i = 1; i < f.ranges.size(); ++i) f.ranges[i] = PointRange{0, 0, false};
    f.Calculated();
    const ReflectionCalc& c = f.store.calculated.records[0];
    const float T = c.P;
    const PatternData& d = f.store.pattern;
    for (int i = 1; i <= d.NPTS; ++i) {
        const float x = d.X[static_cast<std::size_t>(i)];
        const float z = (x - T) / c.H;
        if (z * z > 4.0f) EXPECT_EQ(d.YCALC[static_cast<std::size_t>(i)], 0.0f) << x;
        else EXPECT_GT(d.YCALC[static_cast<std::size_t>(i)], 0.0f) << x;
    }
}

// A reflection that no longer exists at the present cell (sin^2 theta > 1)
// contributes nothing and leaves no value of another reflection behind.
TEST(PatternPass, UnreachableReflectionContributesNothing) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.Pattern(10.0f, 160.0f, 0.02f);
    f.Ranges();
    const std::vector<double> before = f.Calculated();
    // Shrink the cell so that the highest reflections leave the sphere.
    for (float& c : p.reciprocalMetric) c *= 1.3f;
    const std::vector<double> after = f.Calculated();
    int inactive = 0;
    for (const ReflectionCalc& c : f.store.calculated.records) inactive += c.active ? 0 : 1;
    EXPECT_GT(inactive, 0);
    // Beyond every remaining reflection the pattern is 0.
    float last = 0.0f;
    for (const ReflectionCalc& c : f.store.calculated.records)
        if (c.active) last = std::max(last, c.P);
    for (int i = 1; i <= f.store.pattern.NPTS; ++i)
        if (f.store.pattern.X[static_cast<std::size_t>(i)] > last + 3.0f) {
            EXPECT_EQ(f.store.pattern.YCALC[static_cast<std::size_t>(i)], 0.0f);
        }
    EXPECT_NE(before, after);
}

// Q and s abscissas are calculated in their own unit, not compared with
// degrees: the derivatives of the cell, the zero point, the widths, the scale
// and the wavelength (which moves the widths through tan(theta) only)
// against central differences of the pattern; the 2theta sample shift Sycos
// moves nothing.
TEST(PatternPass, QAndSAbscissasDerivatives) {
    for (const int Uni : {2, 3}) {
        SCOPED_TRACE(Uni);
        PassFixture f;
        Model& m = f.store.model;
        m.Uni = Uni;
        PhaseRecord& p = f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 5);
        p.slots.Value(phase_slot::kW) = Uni == 2 ? 4e-4f : 1e-5f;
        m.globalValue[0] = Uni == 2 ? 0.003f : 0.0004f;  // Zero
        m.globalValue[25] = m.lambda1;
        if (Uni == 2) f.Pattern(1.0f, 4.0f, 0.002f);
        else f.Pattern(0.15f, 0.65f, 0.0003f);
        p.slots.Value(phase_slot::kU) = Uni == 2 ? 2e-3f : 5e-5f;
        std::vector<Refined> list = {f.CellValue("a", 0, 1e-4), f.PhaseSlot("Scale", phase_slot::kScale, 1e-3),
                                     f.GlobalSlot("Zero", 1, Uni == 2 ? 1e-4 : 1e-5), f.GlobalSlot("Lambda", 26, 4e-5),
                                     f.PhaseSlot("W", phase_slot::kW, Uni == 2 ? 1e-5 : 1e-7)};
        list[3].values.push_back({&m.lambda1, 1.0f});
        list[3].values.push_back({&m.Lambda2, 1.0f});
        f.Refine(list);
        f.CheckDerivatives(6e-3);
        // The 2theta sample shift leaves the positions where they are.
        const std::vector<double> before = f.Calculated();
        m.globalValue[7] = 0.05f;
        EXPECT_EQ(f.Calculated(), before);
    }
}

// Two phases in one merged order: the contribution files of the phases add
// up to the pattern. Constant step: a header with the range and the phase,
// then ten rounded values a line (background added unless Ipr = 2).
TEST(PatternPass, PhaseContributionsAddUpToThePattern) {
    PassFixture f;
    f.store.files.controlCode = f.store.files.dataCode = "job";
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 5);
    f.store.phases.push_back(f.store.phases[0]);
    f.store.phases[0].name = "Cubic";
    PhaseRecord& second = f.store.phases[1];
    second.name = "A tetragonal phase whose name runs past thirty characters";
    second.slots.Value(phase_slot::kCell + 2) = 5.3f;
    second.slots.Value(phase_slot::kScale) = 0.3f;
    ConstrainCell(f.store.phases[1], f.store.log, nullptr);
    f.store.model.Wdt = 10.0f;
    f.store.model.globalValue[0] = 0.05f;
    f.store.model.globalValue[1] = 7.0f;  // B0
    f.Pattern(20.0f, 60.0f, 0.05f);
    f.Ranges();
    const std::vector<double> y = f.Calculated();
    std::vector<double> sum(y.size(), 0.0);
    for (int phase : {0, 1}) {
        f.store.model.Ipr = phase == 0 ? 2 : 3;
        PhaseContribution(f.pass, phase, f.order, f.ranges, f.store.files, f.store.units);
        std::ifstream in("job" + std::to_string(phase + 1) + ".sub");
        std::string header;
        std::getline(in, header);
        EXPECT_EQ(header, phase == 0 ? "   19.9500    0.0500   59.9500 Phase No:   1 Cubic                         "
                                     : "   19.9500    0.0500   59.9500 Phase No:   2 A tetragonal phase whose name ");
        std::string line;
        std::size_t i = 0;
        while (std::getline(in, line)) {
            EXPECT_LE(line.size(), 80u);
            for (std::size_t c = 0; c + 8 <= line.size(); c += 8, ++i)
                sum[i] += std::stod(line.substr(c, 8)) - (phase == 0 ? 0.0 : 7.0);
        }
        EXPECT_EQ(i, y.size());
    }
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(sum[i], y[i], 1.01) << i;
    // Unrounded, the phases' peaks add up to the whole pattern's within the
    // rounding of single-precision sums.
    std::vector<double> parts(y.size(), 0.0);
    for (int phase : {0, 1}) {
        f.pass.PhaseOnly(phase, f.order, f.ranges);
        for (std::size_t i = 0; i < y.size(); ++i) parts[i] += f.store.pattern.YCALC[i + 1];
    }
    for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(parts[i], y[i], 1e-5 * y[i] + 1e-6) << i;

    // Variable step: the header names the phase only; x and the value, 2F14.3
    // with Ipr = 2, else x and background plus value, 2F14.4.
    f.store.pattern.CONSTEP = 0;
    for (const int ipr : {2, 0}) {
        f.store.model.Ipr = ipr;
        PhaseContribution(f.pass, 0, f.order, f.ranges, f.store.files, f.store.units);
        std::ifstream in("job1.sub");
        std::string header, first;
        std::getline(in, header);
        std::getline(in, first);
        EXPECT_EQ(header, " Phase No:   1 Cubic                         ");
        const double v = f.store.pattern.YCALC[1] + (ipr == 2 ? 0.0 : 7.0);
        EXPECT_EQ(first, text::Record().F(20.0, 14, ipr == 2 ? 3 : 4).F(v, 14, ipr == 2 ? 3 : 4).str());
    }
}

// Whole patterns of NaCl and PbSO4 against python3-pyobjcryst
// (tests/data/pyobjcryst_patterns.txt, written by make_pyobjcryst_patterns.py)
// with pyobjcryst's own squared structure factors: positions, multiplicities,
// Lorentz-polarisation factors and pseudo-Voigt profiles agree within 2e-3 of
// the highest peak after one fitted scale.
TEST(PatternPass, WholePatternsAgreeWithPyobjcryst) {
    std::ifstream in(std::string(PELLAMAR_TEST_DATA) + "/pyobjcryst_patterns.txt");
    ASSERT_TRUE(in.good());
    struct Case {
        std::string name, symbol;
        CellParameters cell{};
        float lambda = 0, U = 0, V = 0, W = 0, eta = 0, from = 0, to = 0, step = 0;
        std::map<std::array<int, 3>, float> F2;
        std::vector<double> x, y;
    };
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word == "case") {
            cases.emplace_back();
            f >> cases.back().name;
            continue;
        }
        Case& c = cases.back();
        if (word == "symbol") {
            std::getline(f >> std::ws, c.symbol);
        } else if (word == "cell") {
            for (float& v : c.cell) f >> v;
        } else if (word == "lambda") {
            f >> c.lambda;
        } else if (word == "profile") {
            f >> c.U >> c.V >> c.W >> c.eta;
        } else if (word == "range") {
            f >> c.from >> c.to >> c.step;
        } else if (word == "refl") {
            std::array<int, 3> h{};
            float F2 = 0;
            f >> h[0] >> h[1] >> h[2] >> F2;
            // Cubic indices are equivalent in any order, orthorhombic ones under signs.
            for (int& i : h) i = std::abs(i);
            if (c.symbol[0] == 'F') std::sort(h.begin(), h.end());
            c.F2[h] = F2;
        } else if (word == "point") {
            double x = 0, y = 0;
            f >> x >> y;
            c.x.push_back(x);
            c.y.push_back(y);
        }
    }
    ASSERT_EQ(cases.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassFixture f;
        const bool cubic = c.symbol[0] == 'F';
        PhaseRecord& p = f.Phase(c.symbol, c.cell, 5);
        p.slots.Value(phase_slot::kU) = c.U;
        p.slots.Value(phase_slot::kV) = c.V;
        p.slots.Value(phase_slot::kW) = c.W;
        p.slots.Value(phase_slot::kShape1) = c.eta;
        f.store.model.lambda1 = f.store.model.Lambda2 = c.lambda;
        f.store.model.Cthm = 1.0f;  // unpolarised beam, no monochromator: 1 + cos^2(2theta)
        f.Pattern(c.from, c.to, c.step);
        for (ReflectionRecord& r : f.store.reflections.reflections) {
            std::array<int, 3> h{std::abs(r.h), std::abs(r.k), std::abs(r.l)};
            if (cubic) std::sort(h.begin(), h.end());
            const auto it = c.F2.find(h);
            ASSERT_NE(it, c.F2.end()) << r.h << " " << r.k << " " << r.l;
            r.F2 = it->second;
        }
        f.Ranges();
        const std::vector<double> y = f.Calculated();
        ASSERT_EQ(y.size(), c.y.size());
        double yy = 0, yr = 0, top = 0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            yy += y[i] * y[i];
            yr += y[i] * c.y[i];
            top = std::max(top, c.y[i]);
        }
        const double k = yr / yy;
        double worst = 0;
        for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(k * y[i] - c.y[i]));
        EXPECT_LT(worst, 2e-3 * top) << "scale " << k;
    }
}

// ---- Derivatives -------------------------------------------------------------------

// The ranges found by bisection per reflection are those of the definition,
// point by point: |X(i) - position| <= reach FWHM (the right FWHM where
// larger), excluded points reached by none; also on abscissas out of order.
TEST(PatternPass, PointRangesAreThoseOfTheirDefinition) {
    PassFixture f;
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 5);
    f.Pattern(10.0f, 150.0f, 0.013f);
    Model& m = f.store.model;
    m.Nex = 1;
    m.excludedFrom[0] = 60.0f;
    m.excludedTo[0] = 61.5f;
    std::vector<ReflectionRecord>& list = f.store.reflections.reflections;
    ASSERT_GT(list.size(), 20u);
    for (std::size_t j = 0; j < list.size(); ++j) {
        list[j].fwhm = 0.05f + 0.01f * static_cast<float>(j % 7);
        list[j].HR = j % 3 == 0 ? 2.5f * list[j].fwhm : 0.0f;
    }
    MergedReflectionOrder(f.store.reflections, f.order);
    const auto definition = [&](float reach) {
        std::vector<PointRange> want(static_cast<std::size_t>(f.store.pattern.NPTS + 1));
        for (int i = 1; i <= f.store.pattern.NPTS; ++i) {
            PointRange& r = want[static_cast<std::size_t>(i)];
            const float x = f.store.pattern.X[static_cast<std::size_t>(i)];
            r.excluded = x >= m.excludedFrom[0] && x <= m.excludedTo[0];
            for (int j = 0; j < static_cast<int>(f.order.size()) && !r.excluded; ++j) {
                const ReflectionRecord& k = list[static_cast<std::size_t>(f.order[static_cast<std::size_t>(j)])];
                if (std::abs(x - k.position) > reach * std::max(k.fwhm, k.HR)) continue;
                if (r.Empty()) r.first = j;
                r.last = j;
            }
        }
        return want;
    };
    const auto same = [](const std::vector<PointRange>& a, const std::vector<PointRange>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 1; i < a.size(); ++i)
            if (a[i].excluded != b[i].excluded || a[i].first != b[i].first || a[i].last != b[i].last) return false;
        return true;
    };
    for (const float reach : {0.5f, 3.0f, 8.0f, 40.0f}) {
        BuildPointRanges(f.store.pattern, f.store.model, f.store.reflections, f.order, reach, f.ranges);
        EXPECT_TRUE(same(f.ranges, definition(reach))) << reach;
    }
    std::swap(f.store.pattern.X[100], f.store.pattern.X[5000]);
    BuildPointRanges(f.store.pattern, f.store.model, f.store.reflections, f.order, 3.0f, f.ranges);
    EXPECT_TRUE(same(f.ranges, definition(3.0f)));
}

TEST(PatternPassDerivatives, EveryProfileCodeAgreesWithCentralDifferences) {
    for (int npr : {0, 1, 2, 3, 4, 5, 6, 7, 11, 12}) {
        SCOPED_TRACE(npr);
        PassFixture f;
        PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, npr);
        p.slots.Value(phase_slot::kU) = 0.02f;
        p.slots.Value(phase_slot::kV) = -0.01f;
        p.slots.Value(phase_slot::kW) = 0.03f;
        p.slots.Value(phase_slot::kShape1) = npr == 6 ? 1.6f : 0.35f;
        p.slots.Value(phase_slot::kX) = npr == 6 ? 2.0f : (npr == 7 ? 0.03f : 0.002f);
        p.slots.Value(phase_slot::kY) = npr == 6 ? 0.5f : (npr == 7 ? 0.02f : 0.0f);
        p.slots.Value(phase_slot::kGauSiz) = 0.001f;
        if (npr == 4) {
            p.slots.Value(phase_slot::kX) = 0.1f;
            p.slots.Value(phase_slot::kY) = 0.05f;
            p.slots.Value(phase_slot::kSHP1) = 0.08f;
            p.slots.Value(phase_slot::kSHP2) = 0.02f;
        }
        if (npr == 11) {
            p.slots.Value(phase_slot::kRight) = 0.03f;      // Ur
            p.slots.Value(phase_slot::kRight + 1) = -0.01f; // Vr
            p.slots.Value(phase_slot::kRight + 2) = 0.05f;  // Wr
            p.slots.Value(phase_slot::kRight + 3) = 0.6f;   // Etar
            p.slots.Value(phase_slot::kRight + 4) = 0.001f; // Xr
            p.slots.Value(phase_slot::kSHP1) = 0.002f;
            p.slots.Value(phase_slot::kSHP2) = 0.003f;
        }
        if (npr == 12) {
            p.slots.Value(phase_slot::kSHP1) = 0.03f;
            p.slots.Value(phase_slot::kSHP2) = 0.02f;
        }
        // The 1993 asymmetry below 60 degrees, not for the axial divergence.
        if (npr != 12) {
            p.slots.Value(phase_slot::kAsy1) = 0.05f;
            p.slots.Value(phase_slot::kAsy2) = 0.02f;
            p.slots.Value(phase_slot::kAsy2 + 1) = 0.03f;
            p.slots.Value(phase_slot::kAsy2 + 2) = 0.01f;
        }
        f.store.model.AsyLim = 60.0f;
        Model& m = f.store.model;
        m.globalValue[0] = 0.02f;   // Zero
        m.globalValue[7] = -0.05f;  // Sycos
        m.globalValue[8] = 0.03f;   // Sysin
        m.globalValue[1] = 20.0f;   // B0
        m.globalValue[2] = 3.0f;    // B1
        m.globalValue[3] = -2.0f;   // B2
        // A monochromator's polarisation and a cylinder's absorption: LP
        // moves with the angle.
        m.Cthm = 0.8f;
        m.muR = 0.4f;
        m.globalValue[25] = m.lambda1;  // Lambda
        f.Pattern(20.0f, 110.0f, 0.08f);
        std::vector<Refined> list = {
            f.PhaseSlot("Scale", phase_slot::kScale, 1e-3),
            f.CellValue("a", 0, 1e-4),
            f.CellValue("c", 2, 1e-4),
            f.GlobalSlot("Lambda", 26, 4e-5),
            f.GlobalSlot("Zero", 1, 1e-3),
            f.GlobalSlot("Sycos", 8, 1e-3),
            f.GlobalSlot("Sysin", 9, 1e-3),
            f.GlobalSlot("B0", 2, 0.1),
            f.GlobalSlot("B1", 3, 0.1),
            f.GlobalSlot("B2", 4, 0.1),
            f.PhaseSlot("U", phase_slot::kU, 1e-3),
            f.PhaseSlot("V", phase_slot::kV, 1e-3),
            f.PhaseSlot("W", phase_slot::kW, 1e-3),
            f.PhaseSlot("GauSiz", phase_slot::kGauSiz, 1e-4),
        };
        auto add = [&](Refined r) { list.push_back(std::move(r)); };
        if (npr == 5 || npr == 12 || npr == 11) {
            add(f.PhaseSlot("Shape1", phase_slot::kShape1, 1e-2));
            add(f.PhaseSlot("X", phase_slot::kX, 1e-4));
        }
        if (npr == 7) {
            add(f.PhaseSlot("X", phase_slot::kX, 1e-3));
            add(f.PhaseSlot("Y", phase_slot::kY, 1e-3));
        }
        if (npr == 4) {
            add(f.PhaseSlot("Shape1", phase_slot::kShape1, 1e-2));
            add(f.PhaseSlot("X", phase_slot::kX, 1e-3));
            add(f.PhaseSlot("Y", phase_slot::kY, 1e-3));
            add(f.PhaseSlot("SHP1", phase_slot::kSHP1, 1e-4));
            add(f.PhaseSlot("SHP2", phase_slot::kSHP2, 1e-4));
        }
        if (npr == 11) {
            add(f.PhaseSlot("Ur", phase_slot::kRight, 1e-3));
            add(f.PhaseSlot("Vr", phase_slot::kRight + 1, 1e-3));
            add(f.PhaseSlot("Wr", phase_slot::kRight + 2, 1e-3));
            add(f.PhaseSlot("Etar", phase_slot::kRight + 3, 1e-2));
            add(f.PhaseSlot("Xr", phase_slot::kRight + 4, 1e-4));
            add(f.PhaseSlot("SHP1", phase_slot::kSHP1, 1e-4));
            add(f.PhaseSlot("SHP2", phase_slot::kSHP2, 1e-4));
        }
        if (npr == 12) {
            add(f.PhaseSlot("S/L", phase_slot::kSHP1, 1e-4));
            add(f.PhaseSlot("D/L", phase_slot::kSHP2, 1e-4));
        } else {
            add(f.PhaseSlot("Asy1", phase_slot::kAsy1, 1e-3));
            add(f.PhaseSlot("Asy2", phase_slot::kAsy2, 1e-3));
            add(f.PhaseSlot("Asy3", phase_slot::kAsy2 + 1, 1e-3));
            add(f.PhaseSlot("Asy4", phase_slot::kAsy2 + 2, 1e-3));
        }
        list[3].values.push_back({&m.lambda1, 1.0f});
        list[3].values.push_back({&m.Lambda2, 1.0f});
        f.Refine(list);
        f.CheckDerivatives(3e-3);
    }
}

// The cell and the wavelength through every Lorentz-polarisation geometry,
// with widths, mixing and the 1982 asymmetry that follow the angle: X-rays
// with a cylinder's absorption, a flat plate seen by a position-sensitive
// detector (whose factor reads the position, so Zero and Sycos move it too),
// transmission, a synchrotron's polarisation, neutrons with a correction
// table on the Lorentz factor; and the 1993 asymmetry of the split
// pseudo-Voigt.
TEST(PatternPassDerivatives, CellAndWavelengthThroughEveryGeometry) {
    struct Case {
        const char* name;
        int Job, Ilo, npr;
        bool asymmetry1982;
    };
    for (const Case c : {Case{"cylinder", 0, 0, 5, true}, Case{"PSD flat plate", 0, 1, 7, false},
                         Case{"transmission", 0, 2, 6, true}, Case{"synchrotron", 0, 3, 11, false},
                         Case{"neutrons with a correction table", 1, 0, 12, false}}) {
        SCOPED_TRACE(c.name);
        PassFixture f;
        Model& m = f.store.model;
        m.Job = c.Job;
        m.Ilo = c.Ilo;
        m.Cthm = 0.8f;
        m.muR = c.Ilo == 2 ? 0.3f : 0.5f;
        m.Rpolarz = 0.9f;
        m.PSD = 10.0f;
        m.asymmetry1982 = c.asymmetry1982;
        m.AsyLim = c.npr == 12 ? 0.0f : 60.0f;
        if (c.Job == 1) {
            m.Cor = 1;
            m.correctionForm = 1;
            m.correctionCount = 3;
            m.correctionX[0] = 10.0f, m.correctionX[1] = 60.0f, m.correctionX[2] = 120.0f;
            m.correctionY[0] = 1.2f, m.correctionY[1] = 0.9f, m.correctionY[2] = 1.1f;
        }
        PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, c.npr);
        p.slots.Value(phase_slot::kU) = 0.02f;
        p.slots.Value(phase_slot::kV) = -0.01f;
        p.slots.Value(phase_slot::kShape1) = c.npr == 6 ? 1.6f : 0.35f;
        p.slots.Value(phase_slot::kX) = c.npr == 6 ? 2.0f : (c.npr == 7 ? 0.03f : 0.002f);
        p.slots.Value(phase_slot::kY) = c.npr == 7 ? 0.02f : 0.0f;
        p.slots.Value(phase_slot::kGauSiz) = 0.001f;
        p.slots.Value(phase_slot::kRight) = 0.03f;
        p.slots.Value(phase_slot::kRight + 2) = 0.05f;
        p.slots.Value(phase_slot::kRight + 3) = 0.6f;
        p.slots.Value(phase_slot::kRight + 4) = 0.001f;
        p.slots.Value(phase_slot::kSHP1) = 0.03f;
        p.slots.Value(phase_slot::kSHP2) = 0.02f;
        if (c.npr != 12) {
            p.slots.Value(phase_slot::kAsy1) = 0.05f;
            p.slots.Value(phase_slot::kAsy2) = 0.02f;
            p.slots.Value(phase_slot::kAsy3) = 0.03f;
            p.slots.Value(phase_slot::kAsy4) = 0.01f;
        }
        m.globalValue[0] = 0.02f;   // Zero
        m.globalValue[7] = -0.05f;  // Sycos
        m.globalValue[25] = m.lambda1;
        f.Pattern(20.0f, 110.0f, 0.04f);
        std::vector<Refined> list = {f.CellValue("a", 0, 1e-4), f.CellValue("c", 2, 1e-4),
                                     f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.GlobalSlot("Lambda", 26, 4e-5),
                                     f.GlobalSlot("Zero", 1, 1e-3), f.GlobalSlot("Sycos", 8, 1e-3),
                                     f.PhaseSlot("U", phase_slot::kU, 1e-3)};
        list[3].values.push_back({&m.lambda1, 1.0f});
        list[3].values.push_back({&m.Lambda2, 1.0f});
        f.Refine(list);
        // Single-precision positions leave a few 1e-3 in the differences.
        f.CheckDerivatives(6e-3);
    }
}

// Strain (model 2) widens the Gaussian part, both halves of the split
// pseudo-Voigt alike; the generalised size (Str 2) the Lorentzian part of
// code 7.
TEST(PatternPassDerivatives, StrainAndSize) {
    for (int npr : {5, 7, 11}) {
        SCOPED_TRACE(npr);
        PassFixture f;
        PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, npr);
        p.slots.Value(phase_slot::kShape1) = 0.4f;
        p.slots.Value(phase_slot::kRight + 2) = 0.05f;
        p.slots.Value(phase_slot::kRight + 3) = 0.6f;
        p.strainModel = 2;
        p.Str = 2;
        p.slots.Value(phase_slot::kStrain) = 3.0f;
        p.slots.Value(phase_slot::kSize) = 0.002f;
        p.slots.Value(phase_slot::kSize + 2) = 0.003f;
        f.Pattern(20.0f, 110.0f, 0.04f);
        std::vector<Refined> list = {f.PhaseSlot("S1", phase_slot::kStrain, 0.1)};
        if (npr == 7) {
            list.push_back(f.PhaseSlot("g1", phase_slot::kSize, 1e-4));
            list.push_back(f.PhaseSlot("g3", phase_slot::kSize + 2, 1e-4));
        }
        f.Refine(list);
        f.CheckDerivatives(3e-3);
    }
}

// The sine-sum background (Nba -1) and the transformed file background
// (Nba 1): a F((1 + c) x + d) + b, the abscissas kept off the table's points.
TEST(PatternPassDerivatives, SineSumAndFileBackgrounds) {
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file);
        PassFixture f;
        Model& m = f.store.model;
        f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 0);
        f.Pattern(20.0f, 60.0f, 0.04f);
        std::vector<Refined> list;
        if (file) {
            m.Nba = 1;
            m.backgroundSign = 1;
            for (int i = 1; i <= f.store.pattern.NPTS + 1; ++i)
                f.store.pattern.BACKG[static_cast<std::size_t>(i)] = 30.0f + 10.0f * std::sin(0.05f * float(i));
            m.globalValue[21] = 1.2f;     // a
            m.globalValue[22] = 3.0f;     // b
            m.globalValue[23] = 0.0002f;  // c
            m.globalValue[24] = 0.013f;   // d
            list = {f.GlobalSlot("a", 22, 1e-3), f.GlobalSlot("b", 23, 1e-2), f.GlobalSlot("c", 24, 1e-5),
                    f.GlobalSlot("d", 25, 1e-3)};
        } else {
            m.Nba = 1;
            m.backgroundSign = -1;
            m.globalValue[1] = 20.0f;   // B0
            m.globalValue[9] = 15.0f;   // A1
            m.globalValue[15] = 2.5f;   // R1
            m.globalValue[10] = -4.0f;  // A2
            m.globalValue[16] = 4.0f;   // R2
            list = {f.GlobalSlot("B0", 2, 0.1), f.GlobalSlot("A1", 10, 0.1), f.GlobalSlot("R1", 16, 1e-3),
                    f.GlobalSlot("A2", 11, 0.1), f.GlobalSlot("R2", 17, 1e-3)};
        }
        list.push_back(f.PhaseSlot("Scale", phase_slot::kScale, 1e-3));
        f.Refine(list);
        f.CheckDerivatives(3e-3);
    }
}

// Maximum-likelihood weights (Iwg 1): every passed point's variance becomes
// |Cnorm (B + y)/NCOUNT| before it weights the point.
TEST(PatternPass, MaximumLikelihoodVariances) {
    PassFixture f;
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.store.model.globalValue[1] = 20.0f;  // B0
    f.Pattern(20.0f, 40.0f, 0.02f);
    f.store.model.Iwg = 1;
    f.store.pattern.Cnorm = 1.5f;
    for (int i = 1; i <= f.store.pattern.NPTS; ++i) f.store.pattern.NCOUNT[static_cast<std::size_t>(i)] = 1 + i % 3;
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3)});
    f.Ranges();
    f.pass.Run(f.order, f.ranges, true);
    const PatternData& d = f.store.pattern;
    double A = 0.0;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const double total = d.YCALC[u] + d.BACKG[u];
        EXPECT_NEAR(d.VARY[u], 1.5 * total / d.NCOUNT[u], 1e-5 * total) << i;
        const double g = d.YCALC[u] / 0.5;  // dy/dScale at the scale 0.5
        A += g * g / d.VARY[u];
    }
    EXPECT_NEAR(f.store.normal.a(1, 1), A, 1e-4 * A);
}

// Satellites of a propagation vector move with its components and with the
// cell (their 1/d^2 is the metric's form of h + k); the shift model (ModS 1)
// moves every reflection by Shift1 |cos| of its angle to c*.
TEST(PatternPassDerivatives, SatellitesAndShift) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 5);
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    p.slots.Value(phase_slot::kX) = 0.003f;
    p.slots.Value(phase_slot::kU) = 0.02f;
    p.Nvk = 1;
    PropagationVector k;
    k.k = {0.13f, 0.0f, 0.21f};
    p.propagation.push_back(k);
    p.ModS = 1;
    p.shiftAxis = {0.0f, 0.0f, 1.0f};
    p.slots.Value(phase_slot::kShift1) = 0.05f;
    f.Pattern(20.0f, 80.0f, 0.02f);
    int satellites = 0;
    for (const ReflectionRecord& r : f.store.reflections.reflections) satellites += r.satellite != 0;
    ASSERT_GT(satellites, 10);
    auto component = [&](const std::string& name, int j) {
        PropagationVector& v = f.store.phases[0].propagation[0];
        v.number[static_cast<std::size_t>(j)] = f.Next();
        v.code[static_cast<std::size_t>(j)] = 1.0f;
        return Refined{name, {{&v.k[static_cast<std::size_t>(j)], 1.0f}}, 1e-4};
    };
    std::vector<Refined> list = {f.CellValue("a", 0, 1e-4), f.CellValue("c", 2, 1e-4), f.PhaseSlot("Shift1", phase_slot::kShift1, 1e-3)};
    list.push_back(component("kx", 0));
    list.push_back(component("kz", 2));
    f.Refine(list);
    f.CheckDerivatives(5e-3);
}

// The 1982 asymmetry (a negative Nph): Asy1 through the five-point average.
TEST(PatternPassDerivatives, Asymmetry1982) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 5);
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    p.slots.Value(phase_slot::kAsy1) = 0.1f;
    f.store.model.asymmetry1982 = true;
    f.store.model.AsyLim = 60.0f;
    f.Pattern(20.0f, 80.0f, 0.02f);
    f.Refine({f.PhaseSlot("Asy1", phase_slot::kAsy1, 1e-3), f.PhaseSlot("W", phase_slot::kW, 1e-3),
              f.GlobalSlot("Zero", 1, 1e-3)});
    f.CheckDerivatives(3e-3);
}

// A nuclear phase: atom coordinates, displacement and occupation, the
// overall displacement and the preferred orientation, through F^2 and the
// correction factor.
TEST(PatternPassDerivatives, AtomsAndCorrections) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 5);
    p.Jbt = 0;
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    p.slots.Value(phase_slot::kBov) = 0.3f;
    p.slots.Value(phase_slot::kPref1) = 0.2f;
    p.slots.Code(phase_slot::kPref1) = 1.0f;
    p.Pr1 = 1.0f, p.Pr2 = 0.0f, p.Pr3 = 1.0f;
    p.slots.Value(phase_slot::kU) = 0.02f;
    Species& x = f.store.model.species(1);
    x.values = {};
    x.values[0] = 6.0f, x.values[1] = 10.0f, x.values[2] = 2.0f, x.values[3] = 1.0f, x.values[8] = 0.5f;
    f.store.model.species.NSpecies = 1;
    p.Nat = 2;
    p.firstAtom = 0;
    for (int i = 0; i < 2; ++i) {
        AtomRecord a;
        a.label = i == 0 ? "A1" : "A2";
        a.species = 1;
        a.slots.Value(1) = 0.21f + 0.1f * i, a.slots.Value(2) = 0.13f, a.slots.Value(3) = 0.31f - 0.1f * i;
        a.slots.Value(4) = 0.5f + i, a.slots.Value(5) = 0.75f;
        f.store.atoms.push_back(a);
    }
    f.Pattern(20.0f, 80.0f, 0.02f);
    std::vector<Refined> list = {f.PhaseSlot("Scale", phase_slot::kScale, 1e-3),
                                 f.PhaseSlot("Bov", phase_slot::kBov, 1e-3),
                                 f.PhaseSlot("Pref1", phase_slot::kPref1, 1e-3)};
    // The cell reaches F^2 through s^2 and the preferred orientation
    // through the angle of H to its direction.
    list.push_back(f.CellValue("a", 0, 1e-4));
    list.push_back(f.CellValue("c", 2, 1e-4));
    list.push_back(f.AtomSlot("x(A1)", 0, 1, 1e-4));
    list.push_back(f.AtomSlot("z(A2)", 1, 3, 1e-4));
    list.push_back(f.AtomSlot("B(A2)", 1, 4, 1e-3));
    list.push_back(f.AtomSlot("Occ(A1)", 0, 5, 1e-3));
    f.Refine(list);
    // The cell's differences carry the rounding of single-precision
    // positions of these narrow peaks: a few 1e-3.
    f.CheckDerivatives(6e-3);
}

// Objects: a spherical shell's radius and scale, and an oriented ellipsoid
// set's dimensions, angles and densities, reach the equations through the
// object's form factor like any atom parameter.
TEST(PatternPassDerivatives, ObjectParameters) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 2/m", {7.3f, 8.1f, 9.2f, 90, 97, 90}, 5);
    p.Jbt = 0;
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    SpeciesTable& species = f.store.model.species;
    species(1).name = "SPHS";
    species(2).name = "ELLI";
    species(1).object = species(2).object = true;
    species.NSpecies = 2;
    p.Nat = 2;
    p.firstAtom = 0;
    const float shell[] = {3.1f, 12.0f};
    // R1 R2 R3 Exc. at 19-22, Phi Th. at 26-27, D.sh1-3 at 29-31 (Chi turns
    // the ellipsoids about their own axis of revolution and changes nothing).
    const std::pair<int, float> ellipsoid[] = {{19, 2.2f}, {20, 1.6f}, {21, 0.9f}, {22, 1.4f}, {26, 0.3f},
                                               {27, 0.8f}, {29, 1.5f}, {30, -0.7f}, {31, 0.4f}};
    for (int i = 0; i < 2; ++i) {
        AtomRecord a;
        a.label = i == 0 ? "SH" : "EL";
        a.species = -(i + 1);
        a.N_t = 4;
        a.slots.Value(1) = 0.11f + 0.3f * i, a.slots.Value(2) = 0.0f, a.slots.Value(3) = 0.23f + 0.2f * i;
        a.slots.Value(4) = 0.6f, a.slots.Value(5) = 0.5f;
        if (i == 0) {
            a.slots.Value(19) = shell[0];
            a.slots.Value(20) = shell[1];
        } else {
            for (const auto& [slot, value] : ellipsoid) a.slots.Value(slot) = value;
        }
        f.store.atoms.push_back(a);
    }
    f.Pattern(10.0f, 60.0f, 0.02f);
    std::vector<Refined> list = {f.PhaseSlot("Scale", phase_slot::kScale, 1e-3)};
    list.push_back(f.AtomSlot("R(SH)", 0, 19, 1e-3));
    list.push_back(f.AtomSlot("scale(SH)", 0, 20, 1e-2));
    list.push_back(f.AtomSlot("x(SH)", 0, 1, 1e-4));
    const char* names[] = {"R1", "R2", "R3", "Exc.", "Phi", "Th.", "D.sh1", "D.sh2", "D.sh3"};
    for (std::size_t k = 0; k < std::size(ellipsoid); ++k)
        list.push_back(f.AtomSlot(std::string(names[k]) + "(EL)", 1, ellipsoid[k].first, 1e-3));
    f.Refine(list);
    // The position's differences carry the single-precision rounding of
    // the phases: a few 1e-3, as for point atoms.
    f.CheckDerivatives(4e-3);
}

// A rigid body keeps its shape in angstrom: when the cell moves, the
// fractional coordinates and the betas of its atoms move with it, and the
// cell's derivatives carry that change of F^2 besides the peaks' positions.
TEST(PatternPassDerivatives, CellMovesTheAtomsOfRigidBodies) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 1 21/c 1", {7.3f, 8.1f, 9.2f, 90, 97, 90}, 5);
    p.Jbt = 4;
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    Species& x = f.store.model.species(1);
    x.values = {};
    x.values[0] = 6.0f, x.values[1] = 10.0f, x.values[2] = 2.0f, x.values[3] = 1.0f, x.values[8] = 0.5f;
    f.store.model.species.NSpecies = 1;
    const std::pair<const char*, float> body[] = {{"X1", 0.21f}, {"Y1", 0.13f}, {"Z1", 0.34f}, {"RX1", 20.0f},
                                                  {"RY1", -35.0f}, {"RZ1", 50.0f}, {"T111", 0.02f}, {"T331", 0.01f},
                                                  {"L111", 6.0f}, {"L231", 2.0f}};
    p.Furth = static_cast<int>(std::size(body));
    for (std::size_t k = 0; k < std::size(body); ++k) {
        p.furtherNames.push_back(body[k].first);
        p.slots.Value(phase_slot::kFurther + static_cast<int>(k)) = body[k].second;
    }
    // Three atoms of the body (angstrom in its own frame) and a free atom.
    const float atoms[4][4] = {{0.0f, 0.0f, 0.0f, 1}, {1.4f, 0.2f, 0.0f, 1}, {-0.5f, 1.3f, 0.4f, 1}, {0.6f, 0.1f, 0.8f, 0}};
    p.Nat = 4;
    p.firstAtom = 0;
    for (int i = 0; i < 4; ++i) {
        AtomRecord a;
        a.label = "C" + std::to_string(i + 1);
        a.species = 1;
        for (int k = 0; k < 3; ++k) a.slots.Value(atom_slot::kX + k) = atoms[i][k];
        a.slots.Value(atom_slot::kBiso) = 0.8f, a.slots.Value(atom_slot::kOcc) = 1.0f;
        a.slots.Value(atom_slot::kBodyNumber) = atoms[i][3];
        f.store.atoms.push_back(a);
    }
    f.Pattern(10.0f, 50.0f, 0.02f);
    std::vector<Refined> list = {f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.CellValue("a", 0, 1e-3),
                                 f.CellValue("c", 2, 1e-3), f.CellValue("beta", 4, 1e-2),
                                 f.PhaseSlot("RY1", phase_slot::kFurther + 4, 1e-2)};
    f.Refine(list);
    f.CheckDerivatives(6e-3);
}

// Sixteen atoms' coordinates and B (a run of 64 parameters of one class)
// over 9001 points: their normal sums go over the reflections' band at least
// in the two full chunks (4,096 points each, reaching some 200 and 800
// reflections; the last, short chunk may go either way), with a chain and a
// width before the run and a position, a scale of the run's class and the
// background after it. The equations agree with central differences, with
// the sums point by point within single-precision rounding, and are the
// same on one thread and on two.
TEST(PatternPassDerivatives, AtomsOverTheReflectionsBand) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P 1", {7.3f, 8.1f, 9.2f, 90, 95, 90}, 5);
    p.Jbt = 0;
    p.slots.Value(phase_slot::kShape1) = 0.4f;
    f.store.model.Wdt = 8.0f;
    f.store.model.globalValue[1] = 20.0f;  // B0
    Species& x = f.store.model.species(1);
    x.values = {};
    x.values[0] = 6.0f, x.values[1] = 10.0f, x.values[2] = 2.0f, x.values[3] = 1.0f, x.values[8] = 0.5f;
    f.store.model.species.NSpecies = 1;
    constexpr int kAtoms = 16;
    p.Nat = kAtoms;
    p.firstAtom = 0;
    for (int i = 0; i < kAtoms; ++i) {
        AtomRecord a;
        a.label = "A" + std::to_string(i + 1);
        a.species = 1;
        for (int c = 0; c < 3; ++c) {
            const float v = 0.618034f * static_cast<float>((i + 1) * (c + 2)) + 0.1f * static_cast<float>(c);
            a.slots.Value(1 + c) = v - std::floor(v);
        }
        a.slots.Value(4) = 0.5f + 0.05f * static_cast<float>(i), a.slots.Value(5) = 1.0f;
        f.store.atoms.push_back(a);
    }
    f.Pattern(10.0f, 100.0f, 0.01f);
    std::vector<Refined> list = {f.CellValue("a", 0, 1e-4), f.PhaseSlot("W", phase_slot::kW, 1e-3)};
    for (int i = 0; i < kAtoms; ++i) {
        for (int slot = 1; slot <= 4; ++slot) {
            AtomRecord& a = f.store.atoms[static_cast<std::size_t>(i)];
            a.slots.Number(slot) = f.Next();
            a.slots.Code(slot) = 1.0f;
            list.push_back(Refined{"atom " + std::to_string(i + 1) + " slot " + std::to_string(slot),
                                   {{&a.slots.Value(slot), 1.0f}}, slot == 4 ? 1e-2 : 1e-4});
        }
    }
    list.push_back(f.GlobalSlot("Zero", 1, 1e-3));
    list.push_back(f.PhaseSlot("Scale", phase_slot::kScale, 1e-3));
    list.push_back(f.GlobalSlot("B0", 2, 0.1));
    f.Refine(list);
    const int P = static_cast<int>(list.size());
    f.CheckDerivatives(6e-3);
    ASSERT_GE(f.pass.BandedChunks(), 2);

    auto equations = [&](int threads, int bandedRun) {
        f.store.run.threads = threads;
        f.pass.SetBandedRun(bandedRun);
        f.pass.Run(f.order, f.ranges, true);
        std::vector<float> sums;
        for (int i = 1; i <= P; ++i) {
            sums.push_back(f.store.normal.v(i));
            for (int j = i; j <= P; ++j) sums.push_back(f.store.normal.a(i, j));
        }
        return sums;
    };
    const std::vector<float> one = equations(1, kBandedRun);
    const int banded = f.pass.BandedChunks();
    EXPECT_GE(banded, 2);
    EXPECT_EQ(equations(2, kBandedRun), one);
    EXPECT_EQ(f.pass.BandedChunks(), banded);
    const std::vector<float> byPoint = equations(1, P + 1);
    EXPECT_EQ(f.pass.BandedChunks(), 0);
    // V against sqrt(A_ii sum w d^2), the size the Cauchy bound gives it.
    const BackgroundSettings background = BackgroundSettingsFromModel(f.store.model, f.store.phaseSection.fourierWindow);
    double wd2 = 0.0;
    for (int i = 1; i <= f.store.pattern.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const double d = f.store.pattern.YOBS[u] - f.store.pattern.YCALC[u] -
                         BackgroundAt(background, GlobalSlots(f.store.model.globalValue), f.store.pattern, i);
        wd2 += d * d / f.store.pattern.VARY[u];
    }
    std::size_t k = 0;
    for (int i = 1; i <= P; ++i) {
        const double Aii = f.store.normal.a(i, i);
        EXPECT_NEAR(one[k], byPoint[k], 1e-5 * std::sqrt(Aii * wd2)) << "V " << i;
        ++k;
        for (int j = i; j <= P; ++j, ++k)
            EXPECT_NEAR(one[k], byPoint[k], 1e-5 * std::sqrt(Aii * f.store.normal.a(j, j))) << i << " x " << j;
    }
}

// Time of flight: positions from Dtt1, Dtt2 and Zero, the variance, the
// Lorentzian width, the rise and the decay of the back-to-back exponentials.
TEST(PatternPassDerivatives, TimeOfFlight) {
    PassFixture f;
    Model& m = f.store.model;
    m.Uni = 1;
    m.globalValue[7] = 5000.0f;   // Dtt1
    m.globalValue[8] = -1.5f;     // Dtt2
    m.globalValue[0] = 3.0f;      // Zero
    m.globalValue[25] = 1.6f;     // 2 sin(theta) of the bank
    m.globalValue[1] = 20.0f;     // B0
    m.Bkpos = 8000.0f;
    PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 9);
    p.slots.Value(phase_slot::kU) = 5.0f;         // Sig-2
    p.slots.Value(phase_slot::kV) = 60.0f;        // Sig-1
    p.slots.Value(phase_slot::kW) = 10.0f;        // Sig-0
    p.slots.Value(phase_slot::kRight) = 1.0f;     // Gam-2
    p.slots.Value(phase_slot::kRight + 1) = 3.0f; // Gam-1
    p.slots.Value(phase_slot::kRight + 2) = 0.5f; // Gam-0
    p.slots.Value(phase_slot::kAsy1) = 0.05f;     // alph0
    p.slots.Value(phase_slot::kAsy2 + 1) = 0.3f;  // alph1
    p.slots.Value(phase_slot::kAsy2) = 0.03f;     // beta0
    p.slots.Value(phase_slot::kAsy2 + 2) = 0.01f; // beta1
    m.Wdt = 20.0f;  // the ranges alone end the peaks, at the same points for every step
    // Absorption and extinction read the wavelength of the time of flight.
    m.Iabscor = 1;
    p.slots.Value(phase_slot::kSHP1) = 0.2f;    // ABSCOR1
    p.slots.Value(phase_slot::kShape1) = 50.0f; // Extinc
    f.Pattern(6000.0f, 11000.0f, 5.0f);
    ASSERT_GT(f.store.reflections.Total(), 5);
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.CellValue("a", 0, 1e-4), f.CellValue("c", 2, 1e-4),
              f.GlobalSlot("Zero", 1, 0.5),
              f.GlobalSlot("Dtt1", 8, 0.2), f.GlobalSlot("Dtt2", 9, 0.1), f.GlobalSlot("B0", 2, 0.1),
              f.PhaseSlot("Sig-2", phase_slot::kU, 0.1), f.PhaseSlot("Sig-1", phase_slot::kV, 0.5),
              f.PhaseSlot("Sig-0", phase_slot::kW, 0.1), f.PhaseSlot("Gam-2", phase_slot::kRight, 0.01),
              f.PhaseSlot("Gam-1", phase_slot::kRight + 1, 0.01), f.PhaseSlot("Gam-0", phase_slot::kRight + 2, 0.01),
              f.PhaseSlot("alph0", phase_slot::kAsy1, 1e-3), f.PhaseSlot("alph1", phase_slot::kAsy2 + 1, 1e-3),
              f.PhaseSlot("beta0", phase_slot::kAsy2, 1e-4), f.PhaseSlot("beta1", phase_slot::kAsy2 + 2, 1e-4)});
    f.CheckDerivatives(3e-3);
}

// With a scale of 0 the scale still has its derivative; a pattern
// calculation (|Job| >= 2) accumulates nothing and keeps VARY.
TEST(PatternPassDerivatives, ScaleZeroAndPatternCalculation) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.Pattern(20.0f, 60.0f, 0.02f);
    p.slots.Value(phase_slot::kScale) = 0.0f;
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.PhaseSlot("W", phase_slot::kW, 1e-3)});
    f.Ranges();
    f.pass.Run(f.order, f.ranges, true);
    EXPECT_GT(f.store.normal.a(1, 1), 0.0f);
    EXPECT_EQ(f.store.normal.a(2, 2), 0.0f);  // no intensity: no width derivative
    for (float v : f.store.normal.A) EXPECT_TRUE(std::isfinite(v));

    p.slots.Value(phase_slot::kScale) = 1.0f;
    f.store.model.Job = 2;
    f.store.model.Iwg = 1;
    const PointValues vary = f.store.pattern.VARY;
    std::fill(f.store.normal.A.begin(), f.store.normal.A.end(), 7.0f);
    f.pass.Run(f.order, f.ranges, true);
    EXPECT_FALSE(f.pass.Derivatives());
    EXPECT_EQ(f.store.pattern.VARY, vary);
    EXPECT_EQ(f.store.normal.a(1, 1), 7.0f);
    double sum = 0.0;
    for (int i = 1; i <= f.store.pattern.NPTS; ++i) sum += f.store.pattern.YCALC[static_cast<std::size_t>(i)];
    EXPECT_GT(sum, 0.0);
}

// A point may be reached by 1024 reflections: one reached by exactly 1024
// sums them all, as does a point whose range goes back to reflections met
// long before; one reached by more, or ranges outside the list, stop the run
// with a message instead of reading outside the list.
TEST(PatternPass, OverlapAndRangesOutsideTheListStopTheRun) {
    enum Ranges { kWhole, kBackwards, kPastTheList, kNegative };
    struct Case {
        int copies;
        Ranges ranges;
        const char* box;  // nullptr: no stop
    };
    for (const Case c : {Case{1024, kWhole, nullptr}, Case{1025, kWhole, " Excessive peak overlap"},
                         Case{1024, kBackwards, nullptr},
                         Case{10, kPastTheList, " Reflection ranges out of order"},
                         Case{10, kNegative, " Reflection ranges out of order"}}) {
        SCOPED_TRACE(c.copies);
        PassFixture f;
        f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
        f.Pattern(20.0f, 23.0f, 0.01f);
        // One reflection (100) repeated: every copy reaches every point.
        ReflectionList& list = f.store.reflections;
        const ReflectionRecord r100 = list.reflections[0];
        list.reflections.assign(static_cast<std::size_t>(c.copies), r100);
        list.count[0] = c.copies;
        MergedReflectionOrder(list, f.order);
        BuildPointRanges(f.store.pattern, f.store.model, f.store.reflections, f.order, 1000.0f, f.ranges);
        if (c.ranges == kBackwards) {
            f.ranges[1] = PointRange{1014, 1023, false};
            f.ranges[2] = PointRange{0, 9, false};
        }
        if (c.ranges == kPastTheList) f.ranges[1] = PointRange{0, 10, false};
        if (c.ranges == kNegative) f.ranges[1] = PointRange{-1, 5, false};
        if (c.box == nullptr) {
            f.Calculated();
            const float one = f.store.pattern.YCALC[150];
            const float ten = f.store.pattern.YCALC[2];
            list.reflections.resize(1);
            list.count[0] = 1;
            MergedReflectionOrder(list, f.order);
            BuildPointRanges(f.store.pattern, f.store.model, f.store.reflections, f.order, 1000.0f, f.ranges);
            f.ranges[2] = PointRange{0, 0, false};
            f.Calculated();
            if (c.ranges == kBackwards) {
                EXPECT_NEAR(ten, 10.0f * f.store.pattern.YCALC[2], 1e-5f * ten);
                continue;
            }
            EXPECT_NEAR(one, 1024.0f * f.store.pattern.YCALC[150], 1e-4f * one);
            continue;
        }
        try {
            f.Calculated();
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            f.store.log.ReportStop(stop);  // as the entry shows it
        }
        ASSERT_FALSE(f.ui.boxes.empty());
        EXPECT_EQ(f.ui.boxes.back(), c.box);
    }
}

// The peaks kept for the Bragg factors are those of the pass: the shifts
// applied to the record afterwards (here to the asymmetry) do not reach them.
TEST(PatternPass, KeptPeaksAreThoseThePassComputed) {
    PassFixture f;
    PhaseRecord& p = f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.store.model.AsyLim = 180.0f;
    f.store.model.asymmetry1982 = false;
    p.slots.Value(phase_slot::kAsy1) = 0.3f;
    f.Pattern(20.0f, 23.0f, 0.01f);
    f.Ranges();
    const std::vector<double> y = f.Calculated();
    const int top = static_cast<int>(std::max_element(y.begin(), y.end()) - y.begin()) + 1;
    const int beside = top + 4;  // on the flank, where the asymmetry factor is not 1
    const float kept = f.pass.PeakAt(0, beside);
    ASSERT_GT(kept, 0.0f);
    p.slots.Value(phase_slot::kAsy1) = -0.3f;
    EXPECT_EQ(f.pass.PeakAt(0, beside), kept);

    // Kept by the pass itself, the values are those it evaluates again,
    // in the window and out of it.
    p.slots.Value(phase_slot::kAsy1) = 0.3f;
    std::vector<float> evaluated;
    for (int i = 1; i <= f.store.pattern.NPTS; ++i) evaluated.push_back(f.pass.PeakAt(0, i));
    f.pass.KeepPeaks(true);
    f.Calculated();
    p.slots.Value(phase_slot::kAsy1) = -0.3f;
    for (int i = 1; i <= f.store.pattern.NPTS; ++i) ASSERT_EQ(f.pass.PeakAt(0, i), evaluated[i - 1]) << i;
}

// Read over many points at once, the kept values are those evaluated one by
// one; points the pass skipped inside a window (excluded here) are evaluated.
TEST(PatternPass, KeptPeaksReadOverAWindowWithPointsThePassSkipped) {
    PassFixture f;
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.Pattern(20.0f, 40.0f, 0.01f);
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.CellValue("a", 0, 1e-4)});
    f.Ranges();
    // A pass of the same kind that keeps nothing: every value evaluated one by one.
    f.pass.Run(f.order, f.ranges, true);
    const int N = f.store.pattern.NPTS, reflections = static_cast<int>(f.order.size());
    ASSERT_GT(reflections, 2);
    std::vector<float> evaluated(static_cast<std::size_t>(N) * reflections);
    for (int j = 0; j < reflections; ++j)
        for (int i = 1; i <= N; ++i) evaluated[static_cast<std::size_t>(j) * N + (i - 1)] = f.pass.PeakAt(j, i);
    // A stretch on the first peak's flank, inside its window.
    const auto top = static_cast<int>(
        std::max_element(evaluated.begin(), evaluated.begin() + N) - evaluated.begin()) + 1;
    for (int i = top + 3; i <= top + 6; ++i) f.ranges[static_cast<std::size_t>(i)].excluded = true;
    ASSERT_GT(evaluated[static_cast<std::size_t>(top + 5) - 1], 0.0f);
    f.pass.KeepPeaks(true);
    f.pass.Run(f.order, f.ranges, true);
    std::vector<float> read(static_cast<std::size_t>(N));
    for (int j = 0; j < reflections; ++j) {
        f.pass.PeaksAt(j, 1, N, read.data());
        for (int i = 1; i <= N; ++i)
            ASSERT_EQ(read[static_cast<std::size_t>(i - 1)], evaluated[static_cast<std::size_t>(j) * N + (i - 1)])
                << j << " " << i;
    }
    // A reflection out of reach at a longer wavelength, its range kept: the
    // next pass does not evaluate it, and it reads 0, not the values kept before.
    f.store.model.lambda1 = f.store.model.Lambda2 = 5.0f;
    f.pass.Run(f.order, f.ranges, true);
    int outOfReach = 0;
    for (int j = 0; j < reflections; ++j) {
        if (f.store.calculated.records[static_cast<std::size_t>(f.order[static_cast<std::size_t>(j)])].active) continue;
        ++outOfReach;
        f.pass.PeaksAt(j, 1, N, read.data());
        for (int i = 1; i <= N; ++i) ASSERT_EQ(read[static_cast<std::size_t>(i - 1)], 0.0f) << j << " " << i;
    }
    EXPECT_GT(outOfReach, 0);
}

// After a pass without derivatives (a pattern calculation keeps no values)
// the time-of-flight peaks read over windows of hundreds of points, taken in
// pieces, are those a pass with derivatives keeps, to the bit.
TEST(PatternPass, TimeOfFlightPeaksReadAfterAPassWithoutDerivatives) {
    PassFixture f;
    Model& m = f.store.model;
    m.Uni = 1;
    m.globalValue[7] = 5000.0f;  // Dtt1
    m.globalValue[25] = 1.6f;    // 2 sin(theta) of the bank
    PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 9);
    p.slots.Value(phase_slot::kW) = 10.0f;         // Sig-0
    p.slots.Value(phase_slot::kRight + 1) = 3.0f;  // Gam-1
    p.slots.Value(phase_slot::kAsy1) = 0.05f;      // alph0
    p.slots.Value(phase_slot::kAsy2) = 0.03f;      // beta0
    m.Wdt = 20.0f;
    f.Pattern(6000.0f, 11000.0f, 2.0f);
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3)});
    f.Ranges();
    f.pass.KeepPeaks(true);
    const int N = f.store.pattern.NPTS, reflections = static_cast<int>(f.order.size());
    ASSERT_GT(reflections, 5);
    f.pass.Run(f.order, f.ranges, true);
    std::vector<float> kept(static_cast<std::size_t>(N) * reflections), read(static_cast<std::size_t>(N));
    int widest = 0;
    for (int j = 0; j < reflections; ++j) {
        f.pass.PeaksAt(j, 1, N, kept.data() + static_cast<std::size_t>(j) * N);
        widest = std::max(widest, static_cast<int>(std::count_if(kept.begin() + static_cast<std::ptrdiff_t>(j) * N,
                                                                 kept.begin() + static_cast<std::ptrdiff_t>(j + 1) * N,
                                                                 [](float v) { return v != 0.0f; })));
    }
    ASSERT_GT(widest, 200);
    f.Calculated();
    for (int j = 0; j < reflections; ++j) {
        f.pass.PeaksAt(j, 1, N, read.data());
        for (int i = 1; i <= N; ++i)
            ASSERT_EQ(read[static_cast<std::size_t>(i - 1)], kept[static_cast<std::size_t>(j) * N + (i - 1)])
                << j << " " << i;
    }
}

// Ranges that do not grow with the points (a point's range reaching further
// back than its neighbours', over reflections whose windows end before it)
// give the sums, the kept peaks and the normal equations of the ranges built
// from the windows.
TEST(PatternPass, RangesThatDoNotGrowGiveTheSameSums) {
    PassFixture f;
    f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 5);
    f.store.model.Wdt = 8.0f;
    f.store.model.globalValue[1] = 20.0f;  // B0
    f.Pattern(20.0f, 90.0f, 0.02f);
    f.Refine({f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.CellValue("a", 0, 1e-4),
              f.PhaseSlot("W", phase_slot::kW, 1e-3), f.PhaseSlot("Shape1", phase_slot::kShape1, 1e-2),
              f.GlobalSlot("Zero", 1, 1e-3), f.GlobalSlot("B0", 2, 0.1)});
    f.store.phases[0].slots.Value(phase_slot::kShape1) = 0.4f;
    f.Ranges();
    f.pass.KeepPeaks(true);
    struct Sums {
        std::vector<float> y, peaks, A, V;
    };
    const int N = f.store.pattern.NPTS, reflections = static_cast<int>(f.order.size()), P = 6;
    auto run = [&]() {
        f.pass.Run(f.order, f.ranges, true);
        Sums s;
        for (int i = 1; i <= N; ++i) {
            s.y.push_back(f.store.pattern.YCALC[static_cast<std::size_t>(i)]);
            for (int j = 0; j < reflections; ++j) s.peaks.push_back(f.pass.PeakAt(j, i));
        }
        for (int i = 1; i <= P; ++i) {
            s.V.push_back(f.store.normal.v(i));
            for (int j = i; j <= P; ++j) s.A.push_back(f.store.normal.a(i, j));
        }
        return s;
    };
    const Sums grown = run();
    int changed = 0;
    for (int i = 1; i <= N; i += 3) {
        PointRange& r = f.ranges[static_cast<std::size_t>(i)];
        if (r.Empty() || r.first < 3) continue;
        r.first -= 3;
        ++changed;
    }
    ASSERT_GT(changed, 100);
    const Sums wider = run();
    EXPECT_EQ(wider.y, grown.y);
    EXPECT_EQ(wider.peaks, grown.peaks);
    for (std::size_t k = 0; k < grown.A.size(); ++k)
        EXPECT_NEAR(wider.A[k], grown.A[k], 1e-5f * std::abs(grown.A[k])) << k;
    for (std::size_t k = 0; k < grown.V.size(); ++k)
        EXPECT_NEAR(wider.V[k], grown.V[k], 1e-5f * std::abs(grown.V[k]) + 1e-3f) << k;

    // Abscissas out of order (on a peak's flank, a point 2 FWHM from its top
    // swapped with one 10 FWHM away, beyond the window of 8 but within the
    // ranges' reach): the pass with derivatives tests every point against
    // each window and gives the calculated pattern of the pass without them.
    const int top = static_cast<int>(std::max_element(grown.y.begin(), grown.y.end()) - grown.y.begin()) + 1;
    ASSERT_LT(top + 100, N);
    std::swap(f.store.pattern.X[static_cast<std::size_t>(top + 20)], f.store.pattern.X[static_cast<std::size_t>(top + 100)]);
    f.Ranges();
    const std::vector<double> plain = f.Calculated();
    const Sums swapped = run();
    for (int i = 0; i < N; ++i)
        EXPECT_NEAR(swapped.y[static_cast<std::size_t>(i)], plain[static_cast<std::size_t>(i)],
                    1e-5 * std::abs(plain[static_cast<std::size_t>(i)]) + 1e-6)
            << i + 1;
}

// A phase built without a preferred-orientation direction (Pr 0 0 0, the
// record's default) takes 0 0 1, as the phase reader does, instead of an
// undefined angle to H.
TEST(PatternPass, PreferredOrientationWithoutDirectionTakesTheCAxis) {
    std::vector<float> kappa[2];
    for (int given : {0, 1}) {
        PassFixture f;
        PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 0);
        p.Jbt = 0;
        p.slots.Value(phase_slot::kPref1) = 0.2f;
        p.slots.Code(phase_slot::kPref1) = 1.0f;
        p.Pr3 = given == 1 ? 1.0f : 0.0f;
        Species& x = f.store.model.species(1);
        x.values = {};
        x.values[0] = 6.0f, x.values[8] = 0.5f;
        f.store.model.species.NSpecies = 1;
        p.Nat = 1;
        AtomRecord a;
        a.species = 1;
        a.slots.Value(atom_slot::kOcc) = 1.0f;
        f.store.atoms.push_back(a);
        f.Pattern(20.0f, 80.0f, 0.05f);
        f.Ranges();
        f.Calculated();
        for (const ReflectionCalc& c : f.store.calculated.records) kappa[given].push_back(c.kappa);
    }
    ASSERT_FALSE(kappa[0].empty());
    EXPECT_EQ(kappa[0], kappa[1]);
    // 00l and hk0 differ: the direction is in use.
    EXPECT_NE(*std::min_element(kappa[1].begin(), kappa[1].end()), *std::max_element(kappa[1].begin(), kappa[1].end()));
}

// Two atoms of species 1 (X-ray) with magnetic species 2, every operator of
// the phase carrying the identity as its one magnetic matrix. In a magnetic
// phase the nuclear scattering is weak, so that the magnetic part of F2 stands
// above the single-precision rounding of the pattern.
void AddAtoms(PassFixture& f, int Jbt) {
    PhaseRecord& p = f.store.phases[0];
    p.Jbt = Jbt;
    Species& x = f.store.model.species(1);
    x.values = {};
    const float weak = Jbt == 0 ? 1.0f : 1e-3f;
    x.values[0] = 6.0f * weak, x.values[1] = 10.0f, x.values[2] = 2.0f * weak, x.values[3] = 1.0f;
    x.values[8] = 0.5f * weak;
    Species& mag = f.store.model.species(2);
    mag.values = {};
    mag.values[0] = 0.4f, mag.values[1] = 13.0f, mag.values[2] = 0.6f, mag.values[3] = 5.0f, mag.values[6] = 0.01f;
    f.store.model.species.NSpecies = 2;
    if (Jbt != 0) {
        p.symmetry.MagMat = 1;
        for (auto& op : p.symmetry.operators) op.magnetic[0].M = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    p.Nat = 2;
    p.firstAtom = 0;
    for (int i = 0; i < 2; ++i) {
        AtomRecord a;
        a.label = i == 0 ? "A1" : "A2";
        a.species = 1;
        a.magneticSpecies = 2;
        a.Mag = 1;
        a.N_t = 1;  // magnetic in a combined phase
        a.slots.Value(atom_slot::kX) = 0.21f + 0.1f * i, a.slots.Value(atom_slot::kY) = 0.13f;
        a.slots.Value(atom_slot::kZ) = 0.31f - 0.1f * i;
        a.slots.Value(atom_slot::kBiso) = 0.5f + i, a.slots.Value(atom_slot::kOcc) = 0.75f;
        a.slots.Value(atom_slot::kMoment) = 1.5f, a.slots.Value(atom_slot::kMoment + 1) = -0.5f * i;
        a.slots.Value(atom_slot::kMoment + 2) = 2.0f;
        f.store.atoms.push_back(a);
    }
}

Refined AtomSlot(PassFixture& f, const std::string& name, int atom, int slot, double step) {
    AtomRecord& a = f.store.atoms[static_cast<std::size_t>(atom)];
    a.slots.Number(slot) = f.Next();
    a.slots.Code(slot) = 1.0f;
    return Refined{name, {{&a.slots.Value(slot), 1.0f}}, step};
}

// The remaining parameter kinds, each against central differences of the
// whole pattern: `prepare` sets the phase up before the reflections are
// generated, `refine` names the refined values afterwards.
TEST(PatternPassDerivatives, FurtherModelsAgreeWithCentralDifferences) {
    struct Case {
        const char* name;
        int npr;
        double tolerance;
        std::function<void(PassFixture&, PhaseRecord&)> prepare;
        std::function<std::vector<Refined>(PassFixture&)> refine;
    };
    const std::vector<Case> cases = {
        {"numerical profile", 8, 1e-2,
         [](PassFixture& f, PhaseRecord&) {
             // A Gaussian of unit area in x = Delta/H on 121 points, with its slopes.
             std::vector<std::string> lines = {"Gaussian", "121 1 30.0"};
             const double c = 4.0 * std::log(2.0);
             for (int i = 0; i <= 120; ++i) {
                 const double x = -3.0 + 0.05 * i;
                 const double y = std::sqrt(c / std::numbers::pi) * std::exp(-c * x * x);
                 std::ostringstream line;
                 line.precision(9);
                 line << x << ' ' << y << ' ' << -2.0 * c * x * y;
                 lines.push_back(line.str());
             }
             ReadNumericalProfile(lines, f.store.model.numericalProfile, f.store.log);
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), f.GlobalSlot("Zero", 1, 2e-3),
                                         f.PhaseSlot("W", phase_slot::kW, 2e-3), f.PhaseSlot("U", phase_slot::kU, 2e-3)};
         }},
        {"Pearson VII exponent", 6, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             // m from 6.6 at 20 degrees to 2.4 at 80.
             p.slots.Value(phase_slot::kShape1) = 1.6f;
             p.slots.Value(phase_slot::kX) = 0.5f;
             p.slots.Value(phase_slot::kY) = 0.1f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Shape1", phase_slot::kShape1, 2e-2),
                                         f.PhaseSlot("X", phase_slot::kX, 1e-2), f.PhaseSlot("Y", phase_slot::kY, 2e-3),
                                         f.PhaseSlot("W", phase_slot::kW, 1e-3)};
         }},
        {"second-wavelength widths", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             f.store.model.Lambda2 = 1.544390f;
             f.store.model.Ratio = 0.5f;
             f.store.model.secondWavelengthWidths = true;
             p.slots.Value(phase_slot::kShape1) = 0.4f;
             p.slots.Value(phase_slot::kU2) = 0.02f;
             p.slots.Value(phase_slot::kU2 + 1) = -0.01f;
             p.slots.Value(phase_slot::kU2 + 2) = 0.05f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("U2", phase_slot::kU2, 1e-3),
                                         f.PhaseSlot("V2", phase_slot::kU2 + 1, 1e-3),
                                         f.PhaseSlot("W2", phase_slot::kU2 + 2, 1e-3), f.PhaseSlot("W", phase_slot::kW, 1e-3)};
         }},
        {"platelet size", 7, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             p.sizeModel = 1;
             p.plateletVector = {0.0f, 0.0f, 1.0f};
             p.slots.Value(phase_slot::kSize) = 0.02f;
             p.slots.Value(phase_slot::kX) = 0.01f;
         },
         [](PassFixture& f) { return std::vector<Refined>{f.PhaseSlot("LorSiz", phase_slot::kSize, 1e-3)}; }},
        {"needle size", 7, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             p.sizeModel = -1;
             p.plateletVector = {0.0f, 0.0f, 1.0f};
             p.slots.Value(phase_slot::kSize) = 0.02f;
             p.slots.Value(phase_slot::kX) = 0.01f;
         },
         [](PassFixture& f) { return std::vector<Refined>{f.PhaseSlot("LorSiz", phase_slot::kSize, 1e-3)}; }},
        {"size of a class of reflections", 7, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             p.sizeModel = 2;
             p.slots.Value(phase_slot::kSize) = 0.02f;
             p.slots.Value(phase_slot::kX) = 0.01f;
         },
         [](PassFixture& f) { return std::vector<Refined>{f.PhaseSlot("LorSiz", phase_slot::kSize, 1e-3)}; }},
        {"spherical-harmonic size", 7, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             p.sizeModel = 15;
             for (int j = 0; j < 3; ++j) p.slots.Value(phase_slot::kHarmonics + j) = 0.01f + 0.005f * j;
             p.slots.Value(phase_slot::kX) = 0.02f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("K00", phase_slot::kHarmonics, 1e-3),
                                         f.PhaseSlot("K2", phase_slot::kHarmonics + 1, 1e-3),
                                         f.PhaseSlot("K3", phase_slot::kHarmonics + 2, 1e-3)};
         }},
        // Single-precision positions leave a few 1e-3 in the cell's differences.
        {"resolution file in tan(theta) with the cell", 7, 5e-3,
         [](PassFixture& f, PhaseRecord& p) {
             Model& m = f.store.model;
             // The widths come from the file alone.
             m.Res = 1;
             m.resolution.parameters[0] = {0.3f, -0.1f, 0.03f, 0.1f, 0.0f, 0.01f};
             p.slots.Value(phase_slot::kW) = 0.001f;
             p.slots.Value(phase_slot::kX) = 0.001f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.CellValue("a", 0, 1e-4), f.CellValue("c", 2, 1e-4),
                                         f.PhaseSlot("W", phase_slot::kW, 1e-3)};
         }},
        {"resolution file in 2theta with the cell and Zero", 7, 5e-3,
         [](PassFixture& f, PhaseRecord& p) {
             Model& m = f.store.model;
             m.Res = 3;
             m.resolution.parameters[0] = {4e-5f, -1e-3f, 0.03f, 2e-5f, 1e-4f, 0.01f};
             p.slots.Value(phase_slot::kW) = 0.001f;
             p.slots.Value(phase_slot::kX) = 0.001f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.CellValue("a", 0, 1e-4), f.GlobalSlot("Zero", 1, 1e-3),
                                         f.PhaseSlot("W", phase_slot::kW, 1e-3)};
         }},
        {"shift proportional to tan(theta) (ModS 2)", 5, 3e-3,
         [](PassFixture&, PhaseRecord& p) {
             p.ModS = 2;
             p.slots.Value(phase_slot::kShape1) = 0.4f;
             p.slots.Value(phase_slot::kShift1) = 0.05f;
         },
         [](PassFixture& f) {
             for (ReflectionRecord& r : f.store.reflections.reflections) r.shiftCoefficient = 0.5f + 0.1f * float(r.l);
             return std::vector<Refined>{f.PhaseSlot("Shift1", phase_slot::kShift1, 1e-3)};
         }},
        {"crystal and magnetic phase (Jbt 10)", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, 10);
             p.slots.Value(phase_slot::kShape1) = 0.4f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Scale", phase_slot::kScale, 1e-3), AtomSlot(f, "x(A1)", 0, 1, 1e-4),
                                         AtomSlot(f, "Rx(A1)", 0, atom_slot::kMoment, 1e-2),
                                         AtomSlot(f, "Rz(A2)", 1, atom_slot::kMoment + 2, 1e-2),
                                         AtomSlot(f, "B(A2)", 1, atom_slot::kBiso, 1e-3)};
         }},
        {"spherical crystal and magnetic phase (Jbt -10)", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, -10);
             p.slots.Value(phase_slot::kShape1) = 0.4f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{AtomSlot(f, "M(A1)", 0, atom_slot::kMoment, 1e-2),
                                         AtomSlot(f, "z(A2)", 1, 3, 1e-4)};
         }},
        {"magnetic phase with a propagation vector", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, 1);
             p.Nvk = 1;
             PropagationVector k;
             k.k = {0.13f, 0.0f, 0.21f};
             p.propagation.push_back(k);
             p.slots.Value(phase_slot::kShape1) = 0.4f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Scale", phase_slot::kScale, 1e-3),
                                         AtomSlot(f, "Rx(A1)", 0, atom_slot::kMoment, 1e-2),
                                         AtomSlot(f, "Iy(A2)", 1, atom_slot::kImaginary + 1, 1e-2),
                                         AtomSlot(f, "y(A2)", 1, 2, 1e-4), f.CellValue("a", 0, 1e-4)};
         }},
        {"preferred orientation and displacement", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, 0);
             p.slots.Value(phase_slot::kShape1) = 0.4f;
             p.slots.Value(phase_slot::kBov) = 0.3f;
             p.slots.Value(phase_slot::kPref1) = 0.2f;
             p.slots.Value(phase_slot::kPref2) = 0.3f;
             p.Pr1 = 1.0f, p.Pr3 = 1.0f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Bov", phase_slot::kBov, 1e-3),
                                         f.PhaseSlot("Pref1", phase_slot::kPref1, 1e-3),
                                         f.PhaseSlot("Pref2", phase_slot::kPref2, 1e-3)};
         }},
        {"surface roughness (P0, Cp, Tau)", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, 0);
             Model& m = f.store.model;
             m.MORE = 1;
             m.globalValue[26] = 0.1f;  // P0
             m.globalValue[27] = 0.2f;  // Cp
             m.globalValue[28] = 0.1f;  // Tau
             p.slots.Value(phase_slot::kShape1) = 0.4f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.GlobalSlot("P0", 27, 1e-3), f.GlobalSlot("Cp", 28, 1e-3),
                                         f.GlobalSlot("Tau", 29, 1e-3), f.PhaseSlot("Scale", phase_slot::kScale, 1e-3)};
         }},
        {"March-Dollase preferred orientation", 5, 3e-3,
         [](PassFixture& f, PhaseRecord& p) {
             AddAtoms(f, 0);
             f.store.model.Nor = 1;
             p.slots.Value(phase_slot::kShape1) = 0.4f;
             p.slots.Value(phase_slot::kPref1) = 0.8f;
             p.slots.Value(phase_slot::kPref2) = 0.3f;
             p.Pr1 = 1.0f, p.Pr3 = 1.0f;
         },
         [](PassFixture& f) {
             return std::vector<Refined>{f.PhaseSlot("Pref1", phase_slot::kPref1, 1e-3),
                                         f.PhaseSlot("Pref2", phase_slot::kPref2, 1e-3)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassFixture f;
        PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, c.npr);
        c.prepare(f, p);
        f.Pattern(20.0f, 80.0f, 0.02f);
        f.Refine(c.refine(f));
        f.CheckDerivatives(c.tolerance);
    }
}

// Time of flight: the cell coefficients move the positions through d, the
// extinction and the absorption of each sample form the intensities.
TEST(PatternPassDerivatives, TimeOfFlightCellAndCorrections) {
    // "cell moves positions only": the cell derivatives leave out the change
    // of the corrections with d, so the cell and the corrections are checked
    // in two refinements and their cross terms not at all.
    for (const int Iabscor : {1, 2, 3}) {
        for (const bool cell : {true, false}) {
            SCOPED_TRACE(Iabscor);
            SCOPED_TRACE(cell ? "cell" : "corrections");
            PassFixture f;
            Model& m = f.store.model;
            m.Uni = 1;
            m.Iabscor = Iabscor;
            m.globalValue[7] = 5000.0f;   // Dtt1
            m.globalValue[8] = -1.5f;     // Dtt2
            m.globalValue[25] = 1.6f;     // 2 sin(theta) of the bank
            m.Bkpos = 8000.0f;
            PhaseRecord& p = f.Phase("P 4/m m m", {4.1f, 4.1f, 5.3f, 90, 90, 90}, 9);
            AddAtoms(f, 0);
            p.slots.Value(phase_slot::kW) = 10.0f;           // Sig-0
            p.slots.Value(phase_slot::kRight + 2) = 0.5f;    // Gam-0
            p.slots.Value(phase_slot::kAsy1) = 0.05f;        // alph0
            p.slots.Value(phase_slot::kAsy2) = 0.03f;        // beta0
            p.slots.Value(phase_slot::kShape1) = 0.5f;       // Extinc
            p.slots.Value(phase_slot::kShape2) = 0.2f;       // ABSCOR1
            p.slots.Value(phase_slot::kShape2 + 1) = 0.1f;   // ABSCOR2 (flat plate only)
            m.Wdt = 20.0f;
            f.Pattern(6000.0f, 11000.0f, 5.0f);
            std::vector<Refined> list;
            if (cell) {
                list = {f.CellValue("a", 0, 1e-4), f.CellValue("c", 2, 1e-4)};
            } else {
                list = {f.PhaseSlot("Extinc", phase_slot::kShape1, 1e-3),
                        f.PhaseSlot("ABSCOR1", phase_slot::kShape2, 1e-3)};
                if (Iabscor == 1) list.push_back(f.PhaseSlot("ABSCOR2", phase_slot::kShape2 + 1, 1e-3));
            }
            f.Refine(list);
            f.CheckDerivatives(5e-3);
        }
    }
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Reflections shared among two threads warn and stop as they do in order on
// one: a warning once, the stop of the first reflection that meets one.
TEST(PatternPass, ReflectionsOnTwoThreadsWarnAndStopAsInOrder) {
    // A warning is given once a run: a fixture for each count of threads.
    PassFixture one, two;
    for (PassFixture* f : {&one, &two}) {
        PhaseRecord& p = f->Phase("P m 3 m", {14.0f, 14.0f, 14.0f, 90, 90, 90}, 0);
        f->store.model.Nor = 1;
        p.slots.Value(phase_slot::kPref1) = -0.5f;  // G1 <= 0: a warning at every reflection
        p.Pr1 = 1.0f, p.Pr2 = 0.0f, p.Pr3 = 0.0f;
        f->Pattern(20.0f, 150.0f, 0.05f);
        f->Ranges();
        ASSERT_GT(f->order.size(), 6u * 64u);
    }
    auto run = [](PassFixture& f, int threads) {
        f.store.run.threads = threads;
        f.ui.log.clear();
        std::vector<std::string> seen;
        try {
            f.pass.Run(f.order, f.ranges, false);
            seen = f.ui.log;
        } catch (const ProgramStop& stop) {
            seen = stop.listingLines;
            seen.push_back(stop.text);
        }
        return seen;
    };
    const std::vector<std::string> warned = run(one, 1);
    ASSERT_EQ(std::count(warned.begin(), warned.end(),
                         " => WARNING: March parameter G1 <= 0, kept at 0.01 in the calculation"),
              1);
    EXPECT_EQ(run(two, 2), warned);
    // FWHM^2 = U tan^2(theta) + W below 0 beyond 2theta = 115 degrees only.
    for (PassFixture* f : {&one, &two}) {
        PhaseRecord& p = f->store.phases[0];
        p.slots.Value(phase_slot::kU) = -0.004f;
        p.slots.Value(phase_slot::kV) = 0.0f;
        p.slots.Value(phase_slot::kW) = 0.01f;
    }
    const std::vector<std::string> stopped = run(one, 1);
    ASSERT_EQ(stopped.back(), " Square of FWHM <0");
    ASSERT_GT(stopped.size(), 1u);
    for (int repeat = 0; repeat < 5; ++repeat) EXPECT_EQ(run(two, 2), stopped);
}

// Stops met in several chunks of points, on two threads: the run stops with
// the first chunk's, whichever thread met which first.
TEST(PatternPass, TheFirstChunksStopIsTheOneRaised) {
    PassFixture f;
    f.store.run.threads = 2;
    f.Phase("P m 3 m", {4.1f, 4.1f, 4.1f, 90, 90, 90}, 0);
    f.Pattern(20.0f, 40.0f, 0.01f);  // four chunks of points
    f.Ranges();
    const int total = static_cast<int>(f.order.size());
    ASSERT_GT(f.store.pattern.NPTS, 3 * kChunkPoints);
    const int early = kChunkPoints + 10, late = 3 * kChunkPoints + 10;
    f.ranges[static_cast<std::size_t>(late)] = PointRange{0, total, false};
    f.ranges[static_cast<std::size_t>(early)] = PointRange{0, total + 5, false};
    for (const bool derivatives : {false, true}) {
        try {
            f.pass.Run(f.order, f.ranges, derivatives);
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.text, " Reflection ranges out of order");
            ASSERT_FALSE(stop.listingLines.empty());
            EXPECT_NE(stop.listingLines.front().find(std::to_string(early)), std::string::npos) << stop.listingLines.front();
        }
    }
}

}  // namespace
}  // namespace pellamar
