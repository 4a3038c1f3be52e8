// Peak widths, strain, size and shift models: every derivative against a
// central difference in double precision over a table of configurations that
// visits every model, the properties the models promise, the spherical
// harmonics on the unit sphere, and the reports of impossible widths.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "pattern/peak_widths.h"
#include "io/message_log.h"
#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using std::numbers::pi;

// Each Case row describes one configuration. PhaseOf, ReflectionOf and InstrumentOf turn it into
// the three kernel inputs, and Evaluate runs ConstantWavelengthWidth or TimeOfFlightWidth and
// gathers every output with its slot gradient into Outputs, in a fixed name order. The two
// derivative tests move one slot at a time up and down and compare those gradients with the
// difference quotient. The other tests compare single widths with closed forms worked out here,
// including an independent 1/d^2 from an inverted direct metric. Reporting captures the listing
// file and the scripted UI so the stop messages can be compared character for character. Metric
// only records a failure through EXPECT_TRUE, so a rejected cell still returns whatever
// coefficients were written.
std::array<double, 6> Metric(const CellParameters& cell) {
    ReciprocalMetricCoefficients m{};
    std::string failure;
    EXPECT_TRUE(CellReciprocalMetric(cell, m, failure)) << failure;
    return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Quadratic form in the order h^2, k^2, l^2, kl, hl, hk, with no factor of two on the cross terms,
// so the coefficients must already carry it; the tests use the result as SQ, that is 1/d^2.
template <class T>
T Q(const std::array<T, 6>& g, const std::array<T, 3>& H) {
    return g[0] * H[0] * H[0] + g[1] * H[1] * H[1] + g[2] * H[2] * H[2] + g[3] * H[1] * H[2] + g[4] * H[0] * H[2] +
           g[5] * H[0] * H[1];
}

// Lengths first, then the three angles in degrees, the order InverseDSquaredOfCell reads them in.
const CellParameters kMonoclinic{5.1f, 6.3f, 7.2f, 90.0f, 103.5f, 90.0f};
const CellParameters kHexagonal{4.9f, 4.9f, 8.3f, 90.0f, 90.0f, 120.0f};

// One row of the derivative table; fields left at their defaults give the combined pseudo-Voigt on
// the monoclinic cell at 2 1 3 with the first wavelength.
struct Case {
    std::string name;
    ProfileCode profile = ProfileCode::kCombinedPseudoVoigt;
    BroadeningModels models;
    CellParameters cell = kMonoclinic;
    std::array<int, 3> hkl{2, 1, 3};
    std::array<double, 3> offset{};  // propagation vector of a satellite
    // 1 selects lambda 1.54056 in ReflectionOf, any other value 1.54439.
    int wavelength = 1;
    bool secondWidths = false;
    // Chooses TimeOfFlightWidth over ConstantWavelengthWidth in Evaluate; profile is then ignored.
    bool tof = false;
};

// The generator is shared across the table, so each case consumes kWidthSlots - 1 draws and its
// random slots depend on the cases before it; both derivative tests seed it with 7.
template <class T = double>
BroadeningPhase<T> PhaseOf(const Case& c, std::mt19937& rng) {
    BroadeningPhase<T> p;
    std::uniform_real_distribution<double> small(0.05, 0.6);
    // Slot 0 is never filled here, and the derivative tests never perturb it either.
    for (int s = 1; s < kWidthSlots; ++s) p.slot[static_cast<std::size_t>(s)] = static_cast<T>(small(rng));
    // Positive Gaussian widths at every angle.
    p.slot[phase_slot::kV] = -0.01;
    p.slot[phase_slot::kW] = 0.3;
    p.slot[phase_slot::kVr] = -0.02;
    p.slot[phase_slot::kWr] = 0.25;
    p.slot[phase_slot::kV2] = -0.01;
    p.slot[phase_slot::kW2] = 0.35;
    // Generalised strain: correlation angles in degrees.
    if (c.models.Str != 0)
        for (int i = 4; i < 10; ++i) p.slot[static_cast<std::size_t>(phase_slot::kStrain + i)] = T(10.0 + 12.0 * i);
    for (int i = 0; i < 6; ++i) p.cell[static_cast<std::size_t>(i)] = c.cell[static_cast<std::size_t>(i)];
    // The metric is fixed from the cell, not from slots, so perturbing a slot never changes SQ.
    const std::array<double, 6> metric = Metric(c.cell);
    for (int i = 0; i < 6; ++i) p.metric[static_cast<std::size_t>(i)] = static_cast<T>(metric[static_cast<std::size_t>(i)]);
    return p;
}

template <class T>
WidthReflection<T> ReflectionOf(const Case& c, const BroadeningPhase<T>& p) {
    WidthReflection<T> r;
    r.r.hkl = c.hkl;
    // H is the integer index plus the propagation vector, so a satellite gives fractional indices
    // while hkl keeps the integers.
    for (int i = 0; i < 3; ++i) r.r.H[i] = static_cast<T>(c.hkl[i] + c.offset[i]);
    r.r.satellite = c.offset != std::array<double, 3>{};
    // SQ comes from the phase's own metric, matching what the kernel sees for the same phase.
    r.r.SQ = Q(p.metric, r.r.H);
    r.r.lambda = T(c.wavelength == 1 ? 1.54056 : 1.54439);
    r.r.shiftCoefficient = T(0.7);
    r.wavelength = c.wavelength;
    // Fixed instrumental terms; the Caglioti test expects the 0.002 to be added to the Gaussian
    // square.
    r.instrumentalG = T(0.002);
    r.instrumentalL = T(0.003);
    return r;
}

template <class T = double>
WidthInstrument<T> InstrumentOf(const Case& c) {
    // Dtt1 and the two displacement terms are set for every case, but only secondWavelengthWidths
    // changes with the row.
    WidthInstrument<T> in;
    in.secondWavelengthWidths = c.secondWidths;
    in.Sycos = T(0.02);
    in.Sysin = T(-0.03);
    in.Dtt1 = T(7000.0);
    return in;
}

// The outputs with derivatives, by name, as functions of the slot values.
struct Outputs {
    std::vector<std::string> names;
    std::vector<double> values;
    std::vector<WidthSlots<double>> gradients;

    // Converts values and gradients to double, so the float and double instantiations feed the
    // same comparisons.
    template <class T>
    void Add(const char* name, T value, const WidthSlots<T>& gradient) {
        names.push_back(name);
        values.push_back(value);
        WidthSlots<double> g;
        for (std::size_t s = 0; s < g.size(); ++s) g[s] = gradient[s];
        gradients.push_back(g);
    }
};

template <class T>
Outputs Evaluate(const Case& c, const BroadeningPhase<T>& p) {
    // Built from the same phase as the widths, so a perturbed phase gets a matching reflection.
    const WidthReflection<T> r = ReflectionOf(c, p);
    const WidthInstrument<T> in = InstrumentOf<T>(c);
    Outputs o;
    if (c.tof) {
        const TimeOfFlightWidths<T> w = TimeOfFlightWidth(c.models, p, r, in);
        // A status other than kOk fails the case but the outputs are still recorded, so the
        // derivative loop still runs.
        EXPECT_EQ(w.status, WidthStatus::kOk);
        // Names are pushed in a fixed order per branch; the tests rely on index n meaning the same
        // output in the base, up and down evaluations.
        o.Add("sigma2", w.sigma2, w.dSigma2);
        o.Add("gamma", w.gamma, w.dGamma);
        o.Add("H", w.H, w.dH);
        o.Add("eta", w.eta, w.dEta);
        o.Add("shift", w.shift, w.dShift);
        return o;
    }
    const ConstantWavelengthWidths<T> w = ConstantWavelengthWidth(c.profile, c.models, p, r, in);
    EXPECT_EQ(w.status, WidthStatus::kOk);
    o.Add("HG", w.HG, w.dHG);
    o.Add("HL", w.HL, w.dHL);
    o.Add("HR", w.HR, w.dHR);
    o.Add("H", w.H, w.dH);
    o.Add("eta", w.eta, w.dEta);
    o.Add("shift", w.shift, w.dShift);
    return o;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&cases](Case c) { cases.push_back(std::move(c)); };
    // Every built-in strain model, with the combined pseudo-Voigt so that
    // the Gaussian width reaches H and eta.
    for (int model = 0; model <= 12; ++model) {
        Case c;
        c.name = "strain model " + std::to_string(model);
        c.models.strainModel = model;
        c.models.axialVector = {1.0f, 0.5f, 2.0f};
        // Only strain model 8 runs on the hexagonal cell.
        if (model == 8) c.cell = kHexagonal;
        add(c);
    }
    for (const int laue : {2, 12}) {
        Case c;
        c.name = "generalised strain, Laue " + std::to_string(laue);
        c.models.Str = 1;
        c.models.laue = laue;
        if (laue == 12) c.cell = kHexagonal;
        add(c);
    }
    // Every size model (the combined pseudo-Voigt is the profile that uses them).
    for (int model = -1; model <= 16; ++model) {
        Case c;
        c.name = "size model " + std::to_string(model);
        c.models.sizeModel = model;
        c.models.plateletVector = {0.0f, 1.0f, 1.0f};
        c.hkl = {3, 1, 2};
        if (model == 8) c.offset = {0.25, 0.0, 0.5};
        if (model == 16) c.cell = kHexagonal;
        add(c);
    }
    for (const int Str : {2, 3}) {
        Case c;
        c.name = "generalised size, Str " + std::to_string(Str);
        c.models.Str = Str;
        c.models.sizeModel = 4;
        add(c);
    }
    // Four shift models, including a negative one, all with the shift axis along c.
    for (const int ModS : {1, -1, 2, 5}) {
        Case c;
        c.name = "shift model " + std::to_string(ModS);
        c.models.ModS = ModS;
        c.models.shiftAxis = {0.0f, 0.0f, 1.0f};
        add(c);
    }
    {
        Case c;
        c.name = "split pseudo-Voigt, low angle";
        c.profile = ProfileCode::kSplitPseudoVoigt;
        c.models.strainModel = 6;
        c.hkl = {1, 1, 0};
        add(c);
        c.name = "split pseudo-Voigt, high angle";
        c.hkl = {4, 3, 5};
        add(c);
        c.name = "pseudo-Voigt, lambda2 with its own widths";
        c.profile = ProfileCode::kPseudoVoigt;
        c.wavelength = 2;
        c.secondWidths = true;
        add(c);
    }
    {
        // The second time-of-flight row keeps strain model 10, size model 15 and shift model 1,
        // and adds Str 3.
        Case c;
        c.name = "time of flight";
        c.tof = true;
        c.models.strainModel = 10;
        c.models.sizeModel = 15;
        c.models.ModS = 1;
        c.models.shiftAxis = {1.0f, 0.0f, 0.0f};
        add(c);
        c.name = "time of flight, generalised strain and size";
        c.models.Str = 3;
        add(c);
    }
    return cases;
}

TEST(PeakWidths, EveryDerivativeMatchesCentralDifferences) {
    std::mt19937 rng(7);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const BroadeningPhase<double> p = PhaseOf(c, rng);
        const Outputs base = Evaluate(c, p);
        // Starts at 1 because slot 0 is never set or perturbed.
        for (int s = 1; s < kWidthSlots; ++s) {
            BroadeningPhase<double> up = p, down = p;
            // Step of 1e-6 relative, with a floor of 1e-6 for small slots: slot 0.3 gives h =
            // 1e-6, an angle slot of 118 gives 1.18e-4.
            const double h = 1e-6 * std::max(1.0, std::abs(p.slot[static_cast<std::size_t>(s)]));
            up.slot[static_cast<std::size_t>(s)] += h;
            down.slot[static_cast<std::size_t>(s)] -= h;
            const Outputs a = Evaluate(c, up), b = Evaluate(c, down);
            for (std::size_t n = 0; n < base.names.size(); ++n) {
                const double fd = (a.values[n] - b.values[n]) / (2.0 * h);
                const double analytic = base.gradients[n][static_cast<std::size_t>(s)];
                // Tolerance is 1e-6 absolute below |fd| = 1 and 1e-6 relative above it.
                EXPECT_NEAR(analytic, fd, 1e-6 * std::max(1.0, std::abs(fd)))
                    << base.names[n] << " by slot " << s;
            }
        }
    }
}

// The same table in single precision, the instantiation the program runs:
// steps of 2e-3 relative, and a tolerance of the truncation (1e-3 relative)
// plus the float rounding of the two values divided by the step.
TEST(PeakWidths, FloatDerivativesMatchCentralDifferences) {
    std::mt19937 rng(7);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const BroadeningPhase<float> p = PhaseOf<float>(c, rng);
        const Outputs base = Evaluate(c, p);
        for (int s = 1; s < kWidthSlots; ++s) {
            BroadeningPhase<float> up = p, down = p;
            // A 2e-3 step keeps float rounding of the outputs small next to the change they show.
            const float h = 2e-3f * std::max(1.0f, std::abs(p.slot[static_cast<std::size_t>(s)]));
            up.slot[static_cast<std::size_t>(s)] += h;
            down.slot[static_cast<std::size_t>(s)] -= h;
            // The step is measured from the rounded float slots, because up and down do not land
            // exactly at plus and minus h.
            const double step = double(up.slot[static_cast<std::size_t>(s)]) - double(down.slot[static_cast<std::size_t>(s)]);
            const Outputs a = Evaluate(c, up), b = Evaluate(c, down);
            for (std::size_t n = 0; n < base.names.size(); ++n) {
                const double fd = (a.values[n] - b.values[n]) / step;
                const double analytic = base.gradients[n][static_cast<std::size_t>(s)];
                // 6e-8 is about the unit roundoff of float; four of it, times the larger output,
                // divided by the step, bounds the error of subtracting two rounded values.
                const double rounding = 4 * 6e-8 * std::max(std::abs(a.values[n]), std::abs(b.values[n])) / step;
                EXPECT_NEAR(analytic, fd, 1e-3 * std::max(1.0, std::abs(fd)) + rounding)
                    << base.names[n] << " by slot " << s;
            }
        }
    }
}

// One constant-wavelength width with the given phase values.
ConstantWavelengthWidths<double> Cw(const Case& c, const BroadeningPhase<double>& p) {
    return ConstantWavelengthWidth(c.profile, c.models, p, ReflectionOf(c, p), InstrumentOf(c));
}

// Only U, V, W and GauSiz are set; every other slot keeps the BroadeningPhase default, and the
// expected values below assume those add nothing.
BroadeningPhase<double> Plain(const CellParameters& cell) {
    BroadeningPhase<double> p;
    for (int i = 0; i < 6; ++i) p.cell[static_cast<std::size_t>(i)] = cell[static_cast<std::size_t>(i)];
    p.metric = Metric(cell);
    p.slot[phase_slot::kU] = 0.01;
    p.slot[phase_slot::kV] = -0.005;
    p.slot[phase_slot::kW] = 0.02;
    p.slot[phase_slot::kGauSiz] = 0.001;
    return p;
}

TEST(PeakWidths, CagliotiLawWithSizeAndResolution) {
    Case c;
    c.profile = ProfileCode::kPseudoVoigt;
    const BroadeningPhase<double> p = Plain(kMonoclinic);
    const WidthReflection<double> r = ReflectionOf(c, p);
    // SQ is 1/d^2, so this is Bragg's law: sin theta = lambda sqrt(SQ) / 2.
    const double theta = std::asin(r.r.lambda * std::sqrt(r.r.SQ) / 2.0);
    const double t = std::tan(theta), cs = std::cos(theta);
    // U tan^2 + V tan + W, then GauSiz over cos^2, then the instrumental Gaussian 0.002 from
    // ReflectionOf.
    const double expected = 0.01 * t * t - 0.005 * t + 0.02 + 0.001 / (cs * cs) + 0.002;
    const ConstantWavelengthWidths<double> w = Cw(c, p);
    EXPECT_NEAR(w.HG2, expected, 1e-14);
    EXPECT_DOUBLE_EQ(w.H, std::sqrt(expected));
    EXPECT_EQ(w.HL, 0.0);  // only the combined pseudo-Voigt has a Lorentzian width
}

TEST(PeakWidths, ModelProperties) {
    // Strain model 1 does not broaden |h| = |k|; model 2 not h = 0.
    Case c;
    // The strain slot 1.5 stays set in p through the later size checks; they reset the models, so
    // strain is off.
    BroadeningPhase<double> p = Plain(kMonoclinic);
    p.slot[phase_slot::kStrain] = 1.5;
    c.models.strainModel = 1;
    c.hkl = {2, -2, 3};
    // 2 -2 3 has |h| = |k|, and the square must be exactly zero, not just small.
    EXPECT_EQ(Cw(c, p).FW2s, 0.0);
    c.hkl = {2, 1, 3};
    EXPECT_GT(Cw(c, p).FW2s, 0.0);
    c.models.strainModel = 2;
    c.hkl = {0, 1, 3};
    EXPECT_EQ(Cw(c, p).FW2s, 0.0);

    // Uniaxial strain along [001] of an orthogonal cell: cos^2 phi = 1 for 00l.
    const CellParameters ortho{5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f};
    BroadeningPhase<double> po = Plain(ortho);
    po.slot[phase_slot::kStrain] = 2.0;
    c.models.strainModel = 7;
    c.models.axialVector = {0.0f, 0.0f, 1.0f};
    c.hkl = {0, 0, 4};
    // The expected 4.0 matches the strain slot 2.0 squared with cos^2 phi = 1 for 0 0 4; 3 0 0 is
    // perpendicular and gives zero.
    EXPECT_NEAR(Cw(c, po).FW2s, kStrainScaleCw * 4.0, 1e-12);
    c.hkl = {3, 0, 0};
    EXPECT_NEAR(Cw(c, po).FW2s, 0.0, 1e-15);

    // Size model 5 needs both h and k; Str 2 ignores the size models.
    c.models = BroadeningModels{};
    c.models.sizeModel = 5;
    p.slot[phase_slot::kSize] = 0.4;
    for (const auto& [hkl, broadened] : std::vector<std::pair<std::array<int, 3>, bool>>{
             {{2, 0, 0}, false}, {{0, 2, 0}, false}, {{2, 1, 0}, true}, {{2, 1, 1}, false}}) {
        c.hkl = hkl;
        // Exact comparison: a broadened reflection must return the size slot itself.
        EXPECT_EQ(Cw(c, p).Ys, broadened ? 0.4 : 0.0) << hkl[0] << hkl[1] << hkl[2];
    }
    c.models.Str = 2;
    c.hkl = {2, 1, 0};
    // Zeroing the other five size slots leaves only kSize contributing to the expected value.
    for (int i = 1; i < 6; ++i) p.slot[static_cast<std::size_t>(phase_slot::kSize + i)] = 0.0;
    const WidthReflection<double> r = ReflectionOf(c, p);
    // Expected size term built from this reflection's lambda and SQ with the slot value 0.4.
    EXPECT_NEAR(Cw(c, p).Ys, r.r.lambda * 180.0 / (pi * pi) / r.r.SQ * 0.4 * 4.0, 1e-12);

    // Outside the combined pseudo-Voigt the size term leaves the width alone.
    c.models = BroadeningModels{};
    c.models.sizeModel = 4;
    c.hkl = {2, 0, 0};
    c.profile = ProfileCode::kPseudoVoigt;
    // The same H with and without the size slot, compared exactly, under the plain pseudo-Voigt.
    const double withSize = Cw(c, p).H;
    p.slot[phase_slot::kSize] = 0.0;
    EXPECT_EQ(Cw(c, p).H, withSize);
}

TEST(PeakWidths, SecondWavelengthWidthsOnlyForNegativeRatio) {
    Case c;
    c.profile = ProfileCode::kPseudoVoigt;
    BroadeningPhase<double> p = Plain(kMonoclinic);
    p.slot[phase_slot::kU2] = 0.5;
    p.slot[phase_slot::kV2] = 0.0;
    p.slot[phase_slot::kW2] = 0.5;
    c.wavelength = 2;
    // Second wavelength without its own widths: the shared U, V, W give this width.
    const double shared = Cw(c, p).HG;
    c.secondWidths = true;
    const ConstantWavelengthWidths<double> own = Cw(c, p);
    const double t = own.tanTheta;
    // The second set contributes 0.5 t^2 + 0 t + 0.5, while GauSiz 0.001 over cos^2 and the 0.002
    // still apply.
    EXPECT_NEAR(own.HG2, 0.5 * t * t + 0.5 + 0.001 / (own.cosTheta * own.cosTheta) + 0.002, 1e-14);
    EXPECT_NE(own.HG, shared);
    c.wavelength = 1;
    // The first wavelength never picks up the second set, even with secondWidths on.
    EXPECT_NE(Cw(c, p).HG, own.HG);
}

TEST(PeakWidths, SplitPseudoVoigtLeftHalfTakesShp1AtNinetyDegrees) {
    Case c;
    c.profile = ProfileCode::kSplitPseudoVoigt;
    BroadeningPhase<double> p = Plain(kMonoclinic);
    p.slot[phase_slot::kUr] = 0.01;
    p.slot[phase_slot::kWr] = 0.02;
    p.slot[phase_slot::kSHP1] = 0.3;
    p.slot[phase_slot::kSHP2] = 0.7;
    WidthReflection<double> r = ReflectionOf(c, p);
    // A default instrument, not InstrumentOf, so no displacement moves 2theta until Sysin is set
    // below.
    WidthInstrument<double> in;
    r.r.SQ = 2.0;  // with lambda = 1: sin^2 theta = 1/2, 2theta = 90 degrees
    r.r.lambda = 1.0;
    const ConstantWavelengthWidths<double> w = ConstantWavelengthWidth(c.profile, c.models, p, r, in);
    // At 2theta = 90, tan = 1 and cos^2 = 1/2: 0.01 - 0.005 + 0.02, GauSiz 0.001 / 0.5 = 0.002,
    // the 0.002 instrumental, plus SHP1 0.3.
    EXPECT_NEAR(w.HG2, 0.01 - 0.005 + 0.02 + 0.002 + 0.002 + 0.3, 1e-12);  // tan = 1, cos^2 = 1/2
    // Ur + Wr + 0.002, with no SHP term on the right half at exactly 90 degrees.
    EXPECT_NEAR(w.HR2, 0.01 + 0.02 + 0.002, 1e-12);
    in.Sysin = 0.01;  // 2theta' just above 90: the right half takes SHP2
    const ConstantWavelengthWidths<double> high = ConstantWavelengthWidth(c.profile, c.models, p, r, in);
    // The same sum as before plus SHP2 0.7, now that the displaced position lies above 90.
    EXPECT_NEAR(high.HR2, 0.01 + 0.02 + 0.002 + 0.7, 1e-12);
}

// 1/d^2 of a cell in double precision, by inverting the direct metric tensor.
double InverseDSquaredOfCell(const std::array<double, 6>& cell, const std::array<int, 3>& h) {
    // Independent of CellReciprocalMetric: the direct metric is built from lengths and cosines,
    // then inverted.
    const double d2r = pi / 180.0;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = std::cos(cell[3] * d2r), cb = std::cos(cell[4] * d2r), cg = std::cos(cell[5] * d2r);
    const double G[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
    const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) - G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
                       G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic indices give the cofactor of G at (j, i) over det; G is symmetric, so this is
            // the inverse.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (G[i1][j1] * G[i2][j2] - G[i1][j2] * G[i2][j1]) / det;
        }
    double q = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q += h[i] * inv[i][j] * h[j];
    return q;
}

// The variance of SQ from the cell parameters' fluctuations, with the
// derivatives of SQ taken numerically from the inverted direct metric.
TEST(PeakWidths, GeneralisedStrainIsTheVarianceOfInverseDSquared) {
    const std::array<int, 3> hkl{2, 3, -1};
    const CellParameters cell = kMonoclinic;
    // The float cell is widened to double before the numerical derivatives.
    const std::array<double, 6> cellD{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]};
    auto sq = [&](int i, double delta) {
        std::array<double, 6> c = cellD;
        // A negative index leaves the cell unperturbed.
        if (i >= 0) c[static_cast<std::size_t>(i)] += delta;
        return InverseDSquaredOfCell(c, hkl);
    };
    const int axes[4] = {0, 1, 2, 4};  // a, b, c, beta (per degree)
    double D[4];
    // Central differences with a step of 1e-5 in each of a, b, c and beta; beta is in degrees, so
    // D[3] is per degree.
    for (int n = 0; n < 4; ++n) D[n] = (sq(axes[n], 1e-5) - sq(axes[n], -1e-5)) / 2e-5;
    Case c;
    c.hkl = hkl;
    c.models.Str = 1;
    c.models.laue = 2;
    BroadeningPhase<double> p = Plain(cell);
    const double sigma[4] = {0.01, 0.02, 0.015, 0.1};
    const double angle[6] = {10, 20, 30, 40, 50, 60};  // ab ac a-beta bc b-beta c-beta
    // The four sigmas go in kStrain to + 3, the six angles in + 4 to + 9, in the same order as
    // pairs.
    for (int i = 0; i < 4; ++i) p.slot[static_cast<std::size_t>(phase_slot::kStrain + i)] = sigma[i];
    for (int i = 0; i < 6; ++i) p.slot[static_cast<std::size_t>(phase_slot::kStrain + 4 + i)] = angle[i];
    double var = 0;
    for (int i = 0; i < 4; ++i) var += sigma[i] * sigma[i] * D[i] * D[i];
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int n = 0; n < 6; ++n) {
        const int i = pairs[n][0], j = pairs[n][1];
        // Each correlation term enters twice, weighted by the sine of its angle in degrees.
        var += 2.0 * std::sin(angle[n] * pi / 180.0) * sigma[i] * sigma[j] * D[i] * D[j];
    }
    const double SQ = sq(-1, 0.0);
    // Expected FW2s is kStrainScaleCw times the variance divided by SQ^2, with a tolerance of 1e-5
    // relative.
    EXPECT_NEAR(Cw(c, p).FW2s, kStrainScaleCw * var / (SQ * SQ), 1e-5 * kStrainScaleCw * var / (SQ * SQ));
}

TEST(PeakWidths, MonoclinicHarmonicsStayOnTheUnitSphere) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> index(-6, 6);
    // Beta from 60 to 150 in steps of 5, with 20 random indices from -6 to 6 per cell; the zero
    // vector is skipped.
    for (int beta = 60; beta <= 150; beta += 5) {
        const CellParameters cell{5.3f, 7.1f, 6.2f, 90.0f, static_cast<float>(beta), 90.0f};
        const std::array<double, 6> g = Metric(cell);
        for (int n = 0; n < 20; ++n) {
            std::array<double, 3> H{double(index(rng)), double(index(rng)), double(index(rng))};
            if (H == std::array<double, 3>{}) continue;
            const std::array<double, 3> u = HarmonicDirection(15, g, H);
            EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-6) << "beta " << beta;
            // Every harmonic for the direction must be finite, not just the ones a model happens
            // to weigh.
            for (const double y : SizeHarmonics(15, u)) EXPECT_TRUE(std::isfinite(y)) << "beta " << beta;
            // x lies along b*, and u along c*.
            EXPECT_NEAR(u[2], H[1] * std::sqrt(g[1]) / std::sqrt(Q(g, H)), 1e-9);
        }
    }
    const std::array<double, 6> hex = Metric(kHexagonal);
    // Hexagonal directions are only checked for unit length.
    for (const std::array<double, 3> H : {std::array<double, 3>{1, 0, 0}, {1, 1, 2}, {2, -1, 3}}) {
        const std::array<double, 3> u = HarmonicDirection(16, hex, H);
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-6);
    }
}

// ---- Reports --------------------------------------------------------------------

struct Reporting {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log{ui, units};
    // The listing file is created new in the temporary directory for each Reporting, so each check
    // reads only its own messages.
    Reporting() { units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew); }
    std::string Listing() {
        // Flushing first makes buffered listing writes visible to ReadFile.
        units[unit::kListing].Flush();
        return testing::ReadFile(dir.path() / "job.out");
    }
    // Reports the stop the way the entry does; false when nothing stopped.
    template <class F>
    bool Stops(F raise) {
        // Only ProgramStop is caught; any other exception leaves the test.
        try {
            raise();
        } catch (const ProgramStop& stop) {
            log.ReportStop(stop);
            return true;
        }
        return false;
    }
};

TEST(PeakWidths, ImpossibleWidthsStopWithTheirMessages) {
    {
        Reporting r;
        EXPECT_TRUE(r.Stops([] { StopSquareWidthAtGeneration(12.5f, 2); }));
        // Each block uses a fresh Reporting, so the whole listing equals one line; boxes.back()
        // and log.back() are the latest UI entries.
        EXPECT_EQ(r.Listing(), " => Square of FWHM <0 at 2theta:   12.500 for phase no.    2\n");
        EXPECT_EQ(r.ui.boxes.back(), " Square of FWHM <0");
    }
    {
        Reporting r;
        EXPECT_TRUE(r.Stops([] { StopSquareWidth(12.5f, 2); }));
        EXPECT_EQ(r.Listing(), " => Square of FWHM <0 at position   12.500 for phase no.    2\n");
        // The same stop writes position in fixed format to the listing and 2theta/TOF in exponent
        // format to the UI log.
        EXPECT_EQ(r.ui.log.back(), " => Square of FWHM <0 at 2theta/TOF:  0.1250E+02");
    }
    {
        Reporting r;
        EXPECT_TRUE(r.Stops([] { StopTimeOfFlightWidth(WidthStatus::kLorentzianNegative, 12345.5f, 1, {1.0f, -2.0f, 3.0f}); }));
        EXPECT_EQ(r.Listing(), " => Lorentzian-FWHM <0 at position  12345.500 for phase no.    1\n");
        EXPECT_EQ(r.ui.log.back(), " => Lorentzian-FWHM parameters:    1.000  -2.000   3.000");
        EXPECT_EQ(r.ui.boxes.back(), " Lorentzian-FWHM <0");
    }
    {
        Reporting r;
        EXPECT_TRUE(r.Stops([] { StopTimeOfFlightExponents(9876.5f, 2, {0.0f, -0.06f, 0.09f, 0.017f}); }));
        EXPECT_EQ(r.Listing(), " => Rise or decay of the exponentials <=0 at position 9876.500 for phase no.    2\n");
        EXPECT_EQ(r.ui.log.back(), " => Values of alph0, alph1, beta0, beta1:  0.00000 -0.06000  0.09000  0.01700");
        EXPECT_EQ(r.ui.boxes.back(), " Rise or decay of the exponentials <=0");
    }
    // The kernels report what went wrong instead of stopping.
    Case c;
    c.tof = true;
    BroadeningPhase<double> p = Plain(kMonoclinic);
    // The kernels return a status here; nothing is thrown.
    p.slot[phase_slot::kW] = -1.0;
    EXPECT_EQ(TimeOfFlightWidth(c.models, p, ReflectionOf(c, p), InstrumentOf(c)).status,
              WidthStatus::kGaussianNotPositive);
    p.slot[phase_slot::kW] = 1.0;
    p.slot[phase_slot::kWr] = -1.0;
    EXPECT_EQ(TimeOfFlightWidth(c.models, p, ReflectionOf(c, p), InstrumentOf(c)).status,
              WidthStatus::kLorentzianNegative);
    c.tof = false;
    c.profile = ProfileCode::kPseudoVoigt;
    p.slot[phase_slot::kW] = -1.0;
    // Wr is still -1, yet the constant-wavelength kernel reports the Gaussian status for W = -1.
    EXPECT_EQ(Cw(c, p).status, WidthStatus::kGaussianNotPositive);
}

}  // namespace
}  // namespace pellamar
