// Lorentz-polarisation factor against closed forms in the Bragg angle,
// preferred orientation against scipy's quadrature and values, and every
// derivative entry of the correction factor against central differences.
#include "pattern/corrections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/profile_test_support.h"
#include "io/program_stop.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {


// Each case converts 2theta in degrees to theta in radians as tt * kRadiansPerDegree / 2, since
// theta is half the diffraction angle.
constexpr double kRadiansPerDegree = M_PI / 180.0;

// ---- Lorentz-polarisation factor ------------------------------------------------

struct LpCase {
    // Label streamed with each failure, so a mismatch names the geometry it came from.
    const char* name;
    // Settings passed unchanged to both the double and float instantiations of
    // LorentzPolarisation.
    LorentzPolarisationSettings s;
    // The factor at 2theta (degrees), written directly in theta and 2theta.
    std::function<double(double)> expected;
};

double Sq(double v) { return v * v; }

// Builds one case per geometry branch, each changing only a few settings from base so a failure
// points at one term of the factor.
std::vector<LpCase> LpCases() {
    // Every case starts with Cthm = 0.75, so the Bragg-Brentano forms share the polarisation term
    // 1 + 0.75 cos^2 2theta; all other settings keep their defaults unless a case sets them.
    auto base = [](int Job, int Ilo) {
        LorentzPolarisationSettings s;
        s.Job = Job;
        s.Ilo = Ilo;
        s.Cthm = 0.75f;
        return s;
    };
    std::vector<LpCase> cases;
    // Bragg-Brentano, monochromator: (1 + Cthm cos^2 2t)/(sin^2 t cos t)/2.
    cases.push_back({"xray_bb", base(0, 0), [](double tt) {
                         const double t = tt * kRadiansPerDegree / 2;
                         return (1 + 0.75 * Sq(std::cos(2 * t))) / (2 * Sq(std::sin(t)) * std::cos(t));
                     }});
    {
        LorentzPolarisationSettings s = base(0, 0);
        // A nonzero muR switches on the Bragg-Brentano absorption term; at theta = 45 (s2 = 1/2)
        // and mu = 0.5 it is exp(-0.84745 + 0.07005) = exp(-0.7774), about 0.4596.
        s.muR = 0.5f;
        cases.push_back({"xray_bb_absorption", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2, s2 = Sq(std::sin(t)), mu = 0.5;
                             const double A = std::exp(-(1.7133 - 0.0368 * s2) * mu + (0.0927 + 0.375 * s2) * mu * mu);
                             return A * (1 + 0.75 * Sq(std::cos(2 * t))) / (2 * s2 * std::cos(t));
                         }});
    }
    {
        LorentzPolarisationSettings s = base(2, 0);
        // With Sent0 = 20, points below 2theta = 20 are scaled by sin theta / sin 10; at 2theta =
        // 5 that is 0.04362 / 0.17365, about 0.2512.
        s.Sent0 = 20.0f;
        cases.push_back({"xray_low_angle", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             // At 2theta exactly 20 the ratio is sin 10 / sin 10 = 1, so the two
                             // branches meet without a step.
                             const double fB = tt <= 20.0 ? std::sin(t) / std::sin(10 * kRadiansPerDegree) : 1.0;
                             return fB * (1 + 0.75 * Sq(std::cos(2 * t))) / (2 * Sq(std::sin(t)) * std::cos(t));
                         }});
    }
    {
        LorentzPolarisationSettings s = base(0, 1);
        // PSD angle of 3 degrees; every test angle exceeds 3, so sin(tt - 3) in the expected form
        // stays positive. At 2theta = 5, fP = 1 + sin 3 / sin 2, about 2.4997.
        s.PSD = 3.0f;
        cases.push_back({"xray_psd", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             const double fP = 1 + std::sin(3 * kRadiansPerDegree) / std::sin((tt - 3) * kRadiansPerDegree);
                             return (1 + 0.75 * Sq(std::cos(2 * t))) / (2 * Sq(std::sin(t)) * std::cos(t) * fP);
                         }});
    }
    {
        LorentzPolarisationSettings s = base(0, 2);
        s.muR = 0.375f;
        s.Rpolarz = 0.375f;
        cases.push_back({"xray_transmission", s, [](double tt) {
                             // c is cos^2 2theta and r = sqrt(C); the transmission form uses both
                             // the linear and the square-root polarisation terms.
                             const double t = tt * kRadiansPerDegree / 2, c = Sq(std::cos(tt * kRadiansPerDegree)), C = 0.75, r = std::sqrt(C);
                             // Transmission absorption exp(-muR / cos theta) / cos theta, a
                             // different form from the Bragg-Brentano polynomial exponent above.
                             const double A = std::exp(-0.375 / std::cos(t)) / std::cos(t);
                             // Rpolarz = 0.375 weights the linear term and the remaining 0.625
                             // weights the square-root term.
                             const double pol = 0.375 * (1 + C * c) / (1 + C) + 0.625 * (1 + r * c) / (1 + r);
                             // The Lorentz part here is 1 / sin 2theta rather than the 1 / (2
                             // sin^2 theta cos theta) of the reflection geometries.
                             return A / std::sin(tt * kRadiansPerDegree) * pol;
                         }});
    }
    {
        LorentzPolarisationSettings s = base(0, 3);
        s.Rpolarz = 0.9375f;
        // Ilo 3 with Sent0 = 8 also gets the low-angle factor, with Job 0, so the reference is sin
        // theta / sin 4 below 2theta = 8.
        s.Sent0 = 8.0f;
        cases.push_back({"xray_synchrotron", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             const double fB = tt <= 8.0 ? std::sin(t) / std::sin(4 * kRadiansPerDegree) : 1.0;
                             // Polarisation Rpolarz cos^2 2theta + (1 - Rpolarz); the Cthm = 0.75
                             // from base does not enter this form.
                             return fB * (0.9375 * Sq(std::cos(tt * kRadiansPerDegree)) + 0.0625) / (2 * Sq(std::sin(t)) * std::cos(t));
                         }});
    }
    {
        LorentzPolarisationSettings s = base(0, 0);
        // Ins = 4 with Ilo 0 selects the same Rpolarz form as Ilo 3, replacing the Cthm term; no
        // Sent0 is set, so no low-angle factor.
        s.Ins = 4;
        s.Rpolarz = 0.875f;
        cases.push_back({"xray_synchrotron_format", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             return (0.875 * Sq(std::cos(tt * kRadiansPerDegree)) + 0.125) / (2 * Sq(std::sin(t)) * std::cos(t));
                         }});
    }
    {
        // Neutrons: no polarisation and no low-angle factor, whatever is set.
        LorentzPolarisationSettings s = base(1, 0);
        // muR and Sent0 are set, but the reference keeps only the absorption term: neither the
        // polarisation nor the low-angle factor may enter for Job 1.
        s.muR = 0.5f;
        s.Sent0 = 20.0f;
        cases.push_back({"neutron_bb", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2, s2 = Sq(std::sin(t)), mu = 0.5;
                             const double A = std::exp(-(1.7133 - 0.0368 * s2) * mu + (0.0927 + 0.375 * s2) * mu * mu);
                             return A / (2 * s2 * std::cos(t));
                         }});
    }
    {
        // Job 3 in transmission: transmission absorption, but with the reflection Lorentz
        // denominator and no polarisation.
        LorentzPolarisationSettings s = base(3, 2);
        s.muR = 0.375f;
        cases.push_back({"neutron_transmission", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             const double A = std::exp(-0.375 / std::cos(t)) / std::cos(t);
                             return A / (2 * Sq(std::sin(t)) * std::cos(t));
                         }});
    }
    {
        // Below 1E-6 the absorption is exactly 1 in every geometry.
        LorentzPolarisationSettings s = base(1, 2);
        // 9e-7 lies just under the 1e-6 threshold, so even the transmission geometry (Ilo 2) must
        // give absorption 1.
        s.muR = 9e-7f;
        cases.push_back({"tiny_muR", s, [](double tt) {
                             const double t = tt * kRadiansPerDegree / 2;
                             return 1 / (2 * Sq(std::sin(t)) * std::cos(t));
                         }});
    }
    return cases;
}

// Every case is checked at five angles, 5 to 140, which lie on both sides of the Sent0 thresholds
// 8 and 20 and above the PSD angle 3.
TEST(LorentzPolarisationTest, GeometriesAgainstClosedForms) {
    for (const LpCase& c : LpCases()) {
        for (double tt : {5.0, 17.0, 30.0, 75.0, 140.0}) {
            const double t = tt * kRadiansPerDegree / 2;
            // The angular overload takes sin^2 theta, cos theta and 2theta in degrees.
            const double lp = LorentzPolarisation<double>(c.s, Sq(std::sin(t)), std::cos(t), tt);
            // A relative test: the ratio to the closed form must be 1 within 1e-12, whatever the
            // size of the factor.
            EXPECT_NEAR(lp / c.expected(tt), 1.0, 1e-12) << c.name << " at 2theta " << tt;
            // The float instantiation is fed rounded inputs and compared with the double closed
            // form, so its tolerance 2e-5 allows for single precision.
            const float lpf = LorentzPolarisation<float>(c.s, static_cast<float>(Sq(std::sin(t))),
                                                         static_cast<float>(std::cos(t)), static_cast<float>(tt));
            EXPECT_NEAR(lpf / c.expected(tt), 1.0, 2e-5) << c.name << " (float) at 2theta " << tt;
        }
    }
}

// Values worked by hand, independent of the closed forms above:
// Bragg-Brentano with Cthm = 0.75 at 2theta = 90: sin^2 = 1/2, cos = 1/sqrt2,
// cos 2theta = 0, so LP = 1/(2 (1/2)(1/sqrt2)) = sqrt2; at 2theta = 60:
// (1 + 0.75/4)/(2 (1/4)(sqrt3/2)) = 1.1875/0.4330127 = 2.7424138.
// Synchrotron (Ilo 3), Rpolarz = 0.9375 at 90: (0 + 0.0625)/(1/sqrt2) = sqrt2/16.
TEST(LorentzPolarisationTest, ValuesWorkedByHand) {
    LorentzPolarisationSettings bb;
    bb.Cthm = 0.75f;
    LorentzPolarisationSettings synchrotron;
    synchrotron.Ilo = 3;
    synchrotron.Rpolarz = 0.9375f;
    const double r = std::sqrt(0.5), c30 = std::sqrt(3.0) / 2;
    // Tolerance 1e-7 matches the rounding of the hand values in the comment above.
    EXPECT_NEAR(LorentzPolarisation<double>(bb, 0.5, r, 90.0), std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(LorentzPolarisation<double>(bb, 0.25, c30, 60.0), 2.7424138, 1e-7);
    EXPECT_NEAR(LorentzPolarisation<double>(synchrotron, 0.5, r, 90.0), std::sqrt(2.0) / 16, 1e-7);
}

// At 2theta = Sent0 the low-angle factor must be exactly 1, so the result equals the one with
// default settings within a few ulps.
TEST(LorentzPolarisationTest, LowAngleFactorIsOneAtSent0) {
    LorentzPolarisationSettings s;
    s.Sent0 = 20.0f;
    LorentzPolarisationSettings plain;
    // theta = 10 degrees, the Bragg angle of 2theta = 20.
    const double t = 10 * kRadiansPerDegree;
    EXPECT_DOUBLE_EQ(LorentzPolarisation<double>(s, Sq(std::sin(t)), std::cos(t), 20.0),
                     LorentzPolarisation<double>(plain, Sq(std::sin(t)), std::cos(t), 20.0));
}

// Correction table (form 1 per the comment below): the factor is interpolated linearly in 2theta
// between table points and held at the end values outside them.
TEST(LorentzPolarisationTest, CorrectionTableAndPolynomial) {
    const std::vector<float> x = {10.0f, 40.0f, 100.0f};
    const std::vector<float> y = {0.5f, 1.1f, 2.0f};
    LorentzPolarisationSettings s;
    // Job 1 takes polarisation out, so the plain Lorentz term below is the whole LP and the ratio
    // is the table factor alone.
    s.Job = 1;
    s.correction = {1, 1, x, y};
    struct Row {
        double tt, factor;
    } rows[] = {{5.0, 0.5}, {10.0, 0.5}, {25.0, 0.8}, {70.0, 1.55}, {100.0, 2.0}, {150.0, 2.0}};
    for (const Row& r : rows) {
        const double t = r.tt * kRadiansPerDegree / 2;
        const double plain = 1 / (2 * Sq(std::sin(t)) * std::cos(t));
        EXPECT_NEAR(LorentzPolarisation<double>(s, Sq(std::sin(t)), std::cos(t), r.tt) / plain, r.factor, 1e-6)
            << r.tt;
    }
    // Cor = 2, form 1: c1 + c2 x + c3 x^2.
    const std::vector<float> c = {1.0f, 0.01f, -2e-5f};
    s.correction = {2, 1, c, {}};
    // 1 + 0.01 x 50 - 2e-5 x 2500 = 1.45.
    EXPECT_NEAR(IntensityCorrectionAt(s.correction, 50.0f), 1.0 + 0.5 - 0.05, 1e-6);
    // Cor = 2, form 2 corrects the data instead: no factor on LP.
    s.correction = {2, 2, c, c};
    EXPECT_FALSE(CorrectsLorentzFactor(s.correction));
    const double t = 20 * kRadiansPerDegree;
    // With form 2 the LP must equal the bare neutron Lorentz term at 2theta = 40, so the
    // coefficients are ignored here.
    EXPECT_DOUBLE_EQ(LorentzPolarisation<double>(s, Sq(std::sin(t)), std::cos(t), 40.0),
                     1 / (2 * Sq(std::sin(t)) * std::cos(t)));
}

// Time-of-flight and Q abscissas take other branches than the angular ones.
TEST(LorentzPolarisationTest, TimeOfFlightAndQAbscissas) {
    LorentzPolarisationSettings s;
    s.Job = -1;
    s.Uni = 1;
    s.twoSinTh = 1.5f;
    // The two-argument overload is expected to give twoSinTh / 2 times the first argument to the
    // fourth power: 0.75 x 1.7^4 = 0.75 x 8.3521, about 6.264; the second argument does not enter
    // the expected value.
    EXPECT_NEAR(LorentzPolarisation<double>(s, 1.7, 12000.0), 0.75 * std::pow(1.7, 4), 1e-12);
    s.Job = 0;
    for (int uni : {2, 3}) {
        s.Uni = uni;
        // Job 0 with Uni 2 or 3 gives exactly 1, and a note must be reported for each of these
        // units.
        EXPECT_EQ(LorentzPolarisation<double>(s, 0.1, 0.9, 3.0), 1.0);
        EXPECT_FALSE(LorentzPolarisationNote(uni).empty());
    }
    // Uni 0, the angular abscissa, carries no note.
    EXPECT_TRUE(LorentzPolarisationNote(0).empty());
}

// The filter keeps state across calls, so only the first rejected reflection reports a warning.
TEST(LorentzPolarisationTest, PsdGeometryLeavesOutReflectionsBelowTheDetectorAngle) {
    LorentzPolarisationSettings s;
    s.Ilo = 1;
    s.PSD = 12.0f;
    PsdReflectionFilter filter;
    std::string_view first, second, third;
    // 8 and 12 are both at or below the detector angle 12 and are dropped; 12.5 is kept.
    EXPECT_FALSE(filter.Keep(s, 8.0f, first));
    EXPECT_FALSE(filter.Keep(s, 12.0f, second));
    EXPECT_TRUE(filter.Keep(s, 12.5f, third));
    EXPECT_NE(first.find("WARNING"), std::string_view::npos);
    EXPECT_TRUE(second.empty() && third.empty());  // one warning
    // In other geometries nothing is dropped and no message is given, even at 8 degrees.
    s.Ilo = 0;
    EXPECT_TRUE(filter.Keep(s, 8.0f, third));
    EXPECT_TRUE(third.empty());
}

// ---- Preferred orientation --------------------------------------------------------

struct ReferenceRow {
    // First whitespace-separated token of a reference line.
    std::string tag;
    // Every number that follows the tag; reading stops at the first field that does not parse as a
    // number.
    std::vector<double> values;
};

// Reads the reference file line by line into tagged rows; tags are not checked here, so unknown
// tags are simply skipped by the tests that use them.
std::vector<ReferenceRow> CorrectionReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/correction_references.txt");
    std::vector<ReferenceRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReferenceRow row;
        fields >> row.tag;
        double v;
        while (fields >> v) row.values.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// The counts at the end make sure the reference file held the expected number of rows of each tag,
// so a short file cannot pass by running fewer checks.
TEST(PreferredOrientationTest, MarchDollaseAgainstScipy) {
    const auto rows = CorrectionReferences();
    int march = 0, values = 0, exponential = 0;
    for (const ReferenceRow& r : rows) {
        if (r.tag == "MARCH") {
            // Mean over the sphere, (1/2) integral of P over cos(alpha) from -1 to 1, by Simpson's rule.
            const double g1 = r.values[0];
            // Simpson's rule needs an even number of intervals; 20000 of width 1e-4 keeps its
            // error well below the 1e-9 tolerance.
            const int n = 20000;
            double integral = 0.0;
            for (int k = 0; k <= n; ++k) {
                const double x = -1.0 + 2.0 * k / n;
                // Simpson weights 1, 4, 2, 4, ..., 4, 1: odd nodes 4, inner even nodes 2.
                const double w = (k == 0 || k == n) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
                // Model 1 is March with G2 = 0; the last argument is cos^2 alpha, hence x * x.
                integral += w * PreferredOrientationFactor<double>(1, g1, 0.0, x * x).P;
            }
            // Simpson's h/3 with h = 2/n, then halved to turn the integral over [-1, 1] into the
            // mean.
            integral *= 0.5 * (2.0 / n) / 3.0;
            EXPECT_NEAR(integral, r.values[1], 1e-9) << "G1 " << g1;
            // The March function is normalised, so the reference mean itself must be 1.
            EXPECT_NEAR(r.values[1], 1.0, 1e-12);
            ++march;
        } else if (r.tag == "MARCHP") {
            // MARCHP rows hold G1, the angle alpha in degrees and the expected P.
            const double cos2 = Sq(std::cos(r.values[1] * kRadiansPerDegree));
            EXPECT_NEAR(PreferredOrientationFactor<double>(1, r.values[0], 0.0, cos2).P / r.values[2], 1.0, 1e-12);
            ++values;
        } else if (r.tag == "EXPP") {
            // EXPP rows hold G1, G2, alpha in degrees and the expected P for the exponential model
            // 0.
            const double cos2 = Sq(std::cos(r.values[2] * kRadiansPerDegree));
            EXPECT_NEAR(PreferredOrientationFactor<double>(0, r.values[0], r.values[1], cos2).P / r.values[3], 1.0,
                        1e-12);
            ++exponential;
        }
    }
    EXPECT_EQ(march, 5);
    EXPECT_EQ(values, 30);
    EXPECT_EQ(exponential, 12);
}

TEST(PreferredOrientationTest, EdgeValues) {
    // Along the direction: 1 for the exponential model, G2 + (1 - G2) G1^-3 for March.
    EXPECT_DOUBLE_EQ(PreferredOrientationFactor<double>(0, 0.7, 0.2, 1.0).P, 1.0);
    // With cos^2 = 1 the March term is (G1^2)^-3/2 = G1^-3: 0.2 + 0.8 / 0.343, about 2.5324.
    EXPECT_NEAR(PreferredOrientationFactor<double>(1, 0.7, 0.2, 1.0).P, 0.2 + 0.8 / (0.7 * 0.7 * 0.7), 1e-14);
    // Perpendicular: alpha^2 = (pi/2)^2.
    EXPECT_NEAR(PreferredOrientationFactor<double>(0, 0.3, 0.0, 0.0).P, std::exp(0.3 * M_PI * M_PI / 4), 1e-7);
}

// Values worked by hand at alpha = 60 degrees (cos^2 = 1/4): March with
// G1 = 0.5, G2 = 0.2: t = 0.25 x 0.25 + 0.75/0.5 = 1.5625 = 1.25^2, so
// t^-3/2 = 1.25^-3 = 0.512 and P = 0.2 + 0.8 x 0.512 = 0.6096. Exponential
// with G1 = -0.5, G2 = 0: alpha^2 = (pi/3)^2 = 1.0966227, P = exp(-0.5483114)
// = 0.5779249.
TEST(PreferredOrientationTest, ValuesWorkedByHand) {
    EXPECT_NEAR(PreferredOrientationFactor<double>(1, 0.5, 0.2, 0.25).P, 0.6096, 1e-12);
    EXPECT_NEAR(PreferredOrientationFactor<double>(0, -0.5, 0.0, 0.25).P, 0.5779249, 1e-7);
}

// A hexagonal phase: the angle between H and Pr from Cartesian reciprocal
// vectors agrees with the metric form used by the correction factor.
TEST(PreferredOrientationTest, AngleThroughTheReciprocalMetric) {
    const double a = 3.2, c = 5.1;
    // Reciprocal basis of the hexagonal cell (a* at 60 degrees to b*).
    const double as = 2 / (std::sqrt(3.0) * a), cs = 1 / c;
    // Places a* along x and b* at 60 degrees to it, so that |cart(H)|^2 = a*^2 (h^2 + hk + k^2) +
    // c*^2 l^2.
    auto cart = [&](const std::array<double, 3>& h) {
        return std::array<double, 3>{as * h[0] + as * 0.5 * h[1], as * std::sqrt(3.0) / 2 * h[1], cs * h[2]};
    };
    CorrectionPhase<double> p;
    p.Nor = 1;
    p.Pref1 = 0.8;
    p.Pr = {1, 0, 1};
    // The diagonal entries are a*^2, a*^2 and c*^2; the sixth is a*^2, the coefficient of hk in
    // the sum above; the two zero entries match c* being perpendicular to a* and b*.
    p.metric = {as * as, as * as, cs * cs, 0, 0, as * as};
    CorrectionInstrument<double> in;
    CorrectionWarnings warnings;
    for (const auto& H : {std::array<double, 3>{1, 0, 2}, std::array<double, 3>{2, -1, 1},
                          std::array<double, 3>{0, 3, 1}}) {
        const auto h = cart(H), r = cart(p.Pr);
        const double dot = h[0] * r[0] + h[1] * r[1] + h[2] * r[2];
        const double hh = h[0] * h[0] + h[1] * h[1] + h[2] * h[2], rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        const double cos2 = dot * dot / (hh * rr);
        double F2 = 1.0;
        // hh serves as Q and hh / 4 as s^2; the expected kappa is the bare March term with G1 =
        // 0.8, so the test relies on the phase's other defaults contributing a factor of 1.
        const auto result = CorrectionFactor(in, p, 1, H, hh, hh / 4, 0.1, F2, false, warnings);
        // March term G1^2 cos^2 + sin^2 / G1 raised to -3/2, with 0.64 = 0.8^2.
        EXPECT_NEAR(result.kappa, std::pow(0.64 * cos2 + (1 - cos2) / 0.8, -1.5), 1e-12);
    }
}

// Which orientation models stop the program, and when G1 = 0 counts as not in use.
TEST(PreferredOrientationTest, ModelChecks) {
    CorrectionInstrument<double> in;
    CorrectionPhase<double> p;
    p.metric = {1, 1, 1, 0, 0, 0};
    const std::array<double, 3> H{1, 1, 0};
    struct Row {
        int Nor;
        double G1;
        bool derivatives;
        // Text expected in the ProgramStop; nullptr rows must run without throwing.
        const char* stop;  // nullptr: no stop
    } rows[] = {
        {2, 0.5, false, " P.Orient. Model not available "},
        {7, 0.5, false, " Illegal value of NORI  "},
        {2, 0.0, false, nullptr},  // not in use
        {2, 0.0, true, " P.Orient. Model not available "},
        {1, 0.5, true, nullptr},
    };
    for (const Row& r : rows) {
        CorrectionWarnings warnings;
        p.Nor = r.Nor;
        p.Pref1 = r.G1;
        double F2 = 1.0;
        if (r.stop) {
            try {
                CorrectionFactor(in, p, 1, H, 2.0, 0.5, 0.2, F2, r.derivatives, warnings);
                // Records a non-fatal failure when the call returns instead of stopping.
                ADD_FAILURE() << "no stop for Nor " << r.Nor;
            } catch (const ProgramStop& stop) {
                // Row strings carry trailing blanks, so they are compared after TrimRight.
                EXPECT_EQ(stop.text, TrimRight(r.stop));
            }
        } else {
            EXPECT_NO_THROW(CorrectionFactor(in, p, 1, H, 2.0, 0.5, 0.2, F2, r.derivatives, warnings));
        }
    }
}

// A negative March G1 must not give an infinite or complex factor; it is raised to kMarchMinimum
// and this is reported once.
TEST(PreferredOrientationTest, MarchParameterKeptPositive) {
    CorrectionInstrument<double> in;
    CorrectionPhase<double> p;
    p.Nor = 1;
    p.Pref1 = -0.2;
    p.metric = {1, 1, 1, 0, 0, 0};
    CorrectionWarnings warnings;
    // Three calls share one warnings object; the single line checked after the loop shows the
    // warning is not repeated.
    for (int k = 0; k < 3; ++k) {
        double F2 = 1.0;
        const auto r = CorrectionFactor<double>(in, p, 1, {0, 0, 1}, 1.0, 0.25, 0.2, F2, true, warnings);
        EXPECT_TRUE(std::isfinite(r.kappa));
        // Expected is the March value along the direction, kMarchMinimum^-3, within 1 percent of
        // kappa.
        EXPECT_NEAR(r.kappa, std::pow(double(kMarchMinimum), -3.0), 1e-2 * r.kappa);
    }
    ASSERT_EQ(warnings.lines.size(), 1u);
    const std::string& text = warnings.lines.front();
    EXPECT_NE(text.find("March"), std::string::npos);
    // find equal to rfind means "WARNING" occurs at most once in the line.
    EXPECT_EQ(text.find("WARNING"), text.rfind("WARNING"));
}

// ---- Derivative entries against central differences ----------------------------------

struct AngleCase {
    const char* name;
    CorrectionInstrument<double> in;
    CorrectionPhase<double> p;
    // 1 for the main wavelength, 2 for the second, which is weighted by Ratio.
    int wavelength;
};

// Cases are built cumulatively: each push copies the current in and p, and later cases keep the
// earlier changes.
std::vector<AngleCase> AngleCases() {
    CorrectionInstrument<double> in;
    // Ratio = 0.5 is the weight checked for lambda2 reflections in the test below.
    in.Ratio = 0.5;
    CorrectionPhase<double> p;
    p.Bov = 0.6;
    p.Pref1 = 0.3;
    p.Pref2 = 0.25;
    p.Pr = {1, 1, 0};
    // All six metric entries are nonzero, so every term of Q enters the angle between H and Pr.
    p.metric = {0.06, 0.05, 0.02, 0.004, -0.003, 0.01};
    std::vector<AngleCase> cases;
    // The first case keeps the default Nor; Pref1 = 0.3 and Pref2 = 0.25 are its parameters.
    cases.push_back({"exponential", in, p, 1});
    p.Nor = 1;
    p.Pref1 = 0.7;
    cases.push_back({"march_lambda2", in, p, 2});
    // MORE = 1 with P0, Cp and Tau switches on the microabsorption factor for the remaining cases.
    in.MORE = 1;
    in.P0 = 0.05;
    in.Cp = 0.3;
    in.Tau = 0.2;
    cases.push_back({"microabsorption", in, p, 1});
    in.P0 = 1.4;  // SR < 0
    cases.push_back({"negative_SR", in, p, 1});
    in.P0 = 0.05;
    p.Nor = 0;
    p.Pref1 = 1.1;
    // With G2 = 3 the factor is 3 - 2 exp(...), which is negative once the exponential exceeds
    // 1.5.
    p.Pref2 = 3.0;  // P < 0
    cases.push_back({"negative_P", in, p, 2});
    return cases;
}

// Maps a derivative index to the field in the case copy, so a test can step that parameter; any
// index other than the first five lands on Tau.
double& AngleParameter(AngleCase& c, int v) {
    switch (v) {
        case kBov: return c.p.Bov;
        case kPref1: return c.p.Pref1;
        case kPref2: return c.p.Pref2;
        case kP0: return c.in.P0;
        case kCp: return c.in.Cp;
        default: return c.in.Tau;
    }
}

TEST(CorrectionFactorTest, AngleEntriesAgainstCentralDifferences) {
    const std::array<double, 3> H{2, 1, 3};
    for (AngleCase c : AngleCases()) {
        // Q = H^T G H from the six-entry metric.
        const double Q = ReciprocalProduct(c.p.metric, H, H);
        const double lambda = 1.54;
        // sin^2 theta = lambda^2 Q / 4, from Bragg's law with Q = 1/d^2.
        const double sin2 = lambda * lambda * Q / 4;
        CorrectionWarnings warnings;
        // Recomputes the corrected intensity with derivatives off; CorrectionFactor scales F2 in
        // place, so each call starts from 37.
        auto intensity = [&](const AngleCase& k) {
            double F2 = 37.0;
            CorrectionFactor(k.in, k.p, k.wavelength, H, Q, Q / 4, sin2, F2, false, warnings);
            return F2;
        };
        double F2 = 37.0;
        const auto r = CorrectionFactor(c.in, c.p, c.wavelength, H, Q, Q / 4, sin2, F2, true, warnings);
        // F2 is multiplied by kappa, so the entries compared below are derivatives of 37 kappa.
        EXPECT_NEAR(F2, 37.0 * r.kappa, 1e-12);
        for (int v = kBov; v <= kTau; ++v) {
            AngleCase k = c;
            // Central differences have O(h^2) error, so h = 1e-6 keeps it far under the 1e-6
            // relative tolerance.
            const double h = 1e-6;
            const double p0 = AngleParameter(k, v);
            AngleParameter(k, v) = p0 + h;
            const double up = intensity(k);
            AngleParameter(k, v) = p0 - h;
            const double down = intensity(k);
            const double fd = (up - down) / (2 * h);
            EXPECT_NEAR(r.entry[v], fd, 1e-6 * (1 + std::abs(fd))) << c.name << " parameter " << v;
        }
        if (c.wavelength == 2) {
            AngleCase one = c;
            one.wavelength = 1;
            // A lambda2 reflection is exactly Ratio = 0.5 times the same reflection at lambda1.
            EXPECT_NEAR(intensity(c), 0.5 * intensity(one), 1e-12);
        }
    }
}

// The float instantiation the program runs, on the same cases: its factor and
// its entries against the double central differences above, within single
// precision (1e-5 of the factor, 1e-4 of the entry).
TEST(CorrectionFactorTest, FloatAngleEntriesAgainstCentralDifferences) {
    const std::array<double, 3> H{2, 1, 3};
    for (AngleCase c : AngleCases()) {
        SCOPED_TRACE(c.name);
        const double Q = ReciprocalProduct(c.p.metric, H, H);
        const double lambda = 1.54;
        const double sin2 = lambda * lambda * Q / 4;
        CorrectionWarnings warnings;
        auto intensity = [&](const AngleCase& k) {
            double F2 = 37.0;
            CorrectionFactor(k.in, k.p, k.wavelength, H, Q, Q / 4, sin2, F2, false, warnings);
            return F2;
        };
        // Every field is copied by hand into the float instantiation; a field left out here would
        // keep its float default and make the two differ.
        CorrectionInstrument<float> in;
        in.Job = c.in.Job, in.Ilo = c.in.Ilo, in.MORE = c.in.MORE, in.Iabscor = c.in.Iabscor;
        in.P0 = float(c.in.P0), in.Cp = float(c.in.Cp), in.Tau = float(c.in.Tau), in.Ratio = float(c.in.Ratio);
        in.twoSinTh = float(c.in.twoSinTh), in.Dtt1 = float(c.in.Dtt1);
        CorrectionPhase<float> p;
        p.Nor = c.p.Nor, p.codePref1 = c.p.codePref1, p.codePref2 = c.p.codePref2;
        p.Bov = float(c.p.Bov), p.Pref1 = float(c.p.Pref1), p.Pref2 = float(c.p.Pref2);
        for (int i = 0; i < 3; ++i) p.Pr[i] = float(c.p.Pr[i]);
        for (int i = 0; i < 6; ++i) p.metric[i] = float(c.p.metric[i]);
        p.Extinc = float(c.p.Extinc), p.ABSCOR1 = float(c.p.ABSCOR1), p.ABSCOR2 = float(c.p.ABSCOR2);
        p.volume = float(c.p.volume), p.CenNLAT = float(c.p.CenNLAT);
        float F2 = 37.0f;
        const std::array<float, 3> Hf{2, 1, 3};
        const auto r = CorrectionFactor(in, p, c.wavelength, Hf, float(Q), float(Q / 4), float(sin2), F2, true, warnings);
        // The double intensity of the same case is the reference for both the factor and the
        // differences.
        const double reference = intensity(c);
        EXPECT_NEAR(F2, reference, 1e-5 * std::abs(reference));
        for (int v = kBov; v <= kTau; ++v) {
            AngleCase k = c;
            const double h = 1e-6;
            const double p0 = AngleParameter(k, v);
            AngleParameter(k, v) = p0 + h;
            const double up = intensity(k);
            AngleParameter(k, v) = p0 - h;
            const double down = intensity(k);
            const double fd = (up - down) / (2 * h);
            // Tolerance scaled by the reference intensity as well as the slope, since float
            // rounding of F2 affects entries near zero.
            EXPECT_NEAR(r.entry[v], fd, 1e-4 * (std::abs(reference) + std::abs(fd))) << "parameter " << v;
        }
    }
}

// Microabsorption only for X-ray data in the geometries 0 and 3; a lambda2
// reflection carries Ratio.
TEST(CorrectionFactorTest, MicroabsorptionAndWavelengthWeight) {
    struct Row {
        int Job, Ilo, MORE, wavelength;
        // 0.0 marks rows where microabsorption applies, whose expected value is worked out below.
        double factor;  // kappa / exp(-2 Bov s^2) with P = 1
    } rows[] = {
        {0, 0, 1, 1, 0.0}, {2, 3, 1, 2, 0.0}, {0, 1, 1, 1, 1.0}, {0, 2, 1, 1, 1.0},
        {1, 0, 1, 1, 1.0}, {3, 3, 1, 1, 1.0}, {0, 0, 0, 2, 0.25},
    };
    for (const Row& r : rows) {
        CorrectionInstrument<double> in;
        in.Job = r.Job;
        in.Ilo = r.Ilo;
        in.MORE = r.MORE;
        in.P0 = 0.1;
        in.Cp = 0.2;
        in.Tau = 0.05;
        in.Ratio = 0.25;
        CorrectionPhase<double> p;
        p.Bov = 0.7;
        const double s2 = 0.08, sin2 = 0.3;
        // u = Tau / sqrt(sin^2 theta) = 0.05 / 0.5477, about 0.0913.
        const double u = 0.05 / std::sqrt(sin2);
        // SR = 1 - 0.1 - 0.2 x 0.0913 x 0.9087, about 0.8834.
        const double SR = 1 - 0.1 - 0.2 * u * (1 - u);
        double expected = r.factor;
        if (expected == 0.0) expected = SR * (r.wavelength == 2 ? 0.25 : 1.0);
        CorrectionWarnings warnings;
        double F2 = 1.0;
        const auto k = CorrectionFactor<double>(in, p, r.wavelength, {1, 1, 1}, 0.32, s2, sin2, F2, false, warnings);
        // exp(-2 x 0.7 x 0.08) = exp(-0.112), about 0.894, is the temperature factor taken out of
        // kappa.
        EXPECT_NEAR(k.kappa, std::exp(-2 * 0.7 * s2) * expected, 1e-14) << r.Job << " " << r.Ilo;
    }
}

// One warnings object is shared by all five cases; a non-positive kappa may occur more than once,
// but the message is kept only once.
TEST(CorrectionFactorTest, NonPositiveFactorWarnsOnce) {
    CorrectionWarnings warnings;
    for (const AngleCase& c : AngleCases()) {
        double F2 = 1.0;
        CorrectionFactor<double>(c.in, c.p, 1, {1, 2, 0}, 0.3, 0.075, 0.2, F2, true, warnings);
    }
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_NE(warnings.lines.front().find("<= 0"), std::string::npos);
}

struct TofCase {
    const char* name;
    CorrectionPhase<double> p;
    // Selects the absorption form (1, 2 or 3) used by CorrectionFactorTof.
    int Iabscor;
};

// Built cumulatively like AngleCases: each case copies p as changed so far.
std::vector<TofCase> TofCases() {
    CorrectionPhase<double> p;
    p.Bov = 0.4;
    p.Nor = 1;
    p.Pref1 = 0.9;
    p.Pref2 = 0.1;
    p.Pr = {0, 0, 1};
    p.metric = {0.04, 0.04, 0.02, 0, 0, 0.04};
    p.volume = 150.0;
    // volume and CenNLAT enter the extinction term along with Extinc.
    p.CenNLAT = 2.0;
    p.ABSCOR1 = 0.3;
    p.ABSCOR2 = 0.05;
    std::vector<TofCase> cases;
    p.Extinc = 0.1;     // x < 1
    cases.push_back({"abs1_extinction_low", p, 1});
    p.ABSCOR1 = 1e-4;
    // Both absorption coefficients small enough to select the series form, as the comment says.
    p.ABSCOR2 = 1e-4;   // mu below 0.001: the series
    cases.push_back({"abs1_series", p, 1});
    p.ABSCOR1 = 0.3;
    p.Extinc = 5.0;     // x > 1
    cases.push_back({"abs2_extinction_high", p, 2});
    // The last case switches to the exponential model with a negative G1, under absorption form 3.
    p.Nor = 0;
    p.Pref1 = -0.4;
    cases.push_back({"abs3_exponential", p, 3});
    return cases;
}

// Same role as AngleParameter for the time-of-flight parameters; any index other than the first
// five lands on ABSCOR2.
double& TofParameter(TofCase& c, int v) {
    switch (v) {
        case kBov: return c.p.Bov;
        case kPref1: return c.p.Pref1;
        case kPref2: return c.p.Pref2;
        case kExtinc: return c.p.Extinc;
        case kAbscor1: return c.p.ABSCOR1;
        default: return c.p.ABSCOR2;
    }
}

TEST(CorrectionFactorTest, TimeOfFlightEntriesAgainstCentralDifferences) {
    CorrectionInstrument<double> in;
    in.Job = -1;
    in.twoSinTh = 1.8;
    in.Dtt1 = 6000.0;
    const std::array<double, 3> H{1, 0, 2};
    for (TofCase c : TofCases()) {
        in.Iabscor = c.Iabscor;
        const double Q = ReciprocalProduct(c.p.metric, H, H);
        // Time of flight t = Dtt1 d with d = 1 / sqrt(Q).
        const double t = in.Dtt1 / std::sqrt(Q);
        CorrectionWarnings warnings;
        auto intensity = [&](const TofCase& k) {
            double F2 = 900.0;
            CorrectionFactorTof(in, k.p, H, Q, Q / 4, t, F2, false, warnings);
            return F2;
        };
        double F2 = 900.0;
        const auto r = CorrectionFactorTof(in, c.p, H, Q, Q / 4, t, F2, true, warnings);
        for (int v : {int(kBov), int(kPref1), int(kPref2), int(kExtinc), int(kAbscor1), int(kAbscor2)}) {
            TofCase k = c;
            const double p0 = TofParameter(k, v);
            // An absolute step of 1e-6 for small values, relative for larger ones such as Extinc =
            // 5, where h = 5e-6.
            const double h = 1e-6 * std::max(1.0, std::abs(p0));
            TofParameter(k, v) = p0 + h;
            const double up = intensity(k);
            TofParameter(k, v) = p0 - h;
            const double down = intensity(k);
            const double fd = (up - down) / (2 * h);
            EXPECT_NEAR(r.entry[v], fd, 1e-6 * (1 + std::abs(fd))) << c.name << " parameter " << v;
        }
    }
}

// Extinc is left at its default for the analytic entry; the difference is taken forward from zero.
TEST(CorrectionFactorTest, ExtinctionAtZeroHasItsSlope) {
    // At Extinc = 0 the entry is the one-sided slope dE/dx (-1/2) times the prefactor.
    CorrectionInstrument<double> in;
    in.twoSinTh = 1.0;
    in.Dtt1 = 5000.0;
    CorrectionPhase<double> p;
    p.metric = {0.05, 0.05, 0.05, 0, 0, 0};
    p.volume = 120.0;
    p.CenNLAT = 1.0;
    CorrectionWarnings warnings;
    const std::array<double, 3> H{1, 1, 1};
    const double Q = 0.15, t = in.Dtt1 / std::sqrt(Q);
    double F2 = 500.0;
    const auto r = CorrectionFactorTof(in, p, H, Q, Q / 4, t, F2, true, warnings);
    EXPECT_TRUE(std::isfinite(r.entry[kExtinc]));
    // A forward difference with h = 1e-7 gives the one-sided slope at Extinc = 0; its O(h) error
    // fits the 1e-4 relative tolerance.
    const double h = 1e-7;
    p.Extinc = h;
    double up = 500.0;
    CorrectionFactorTof(in, p, H, Q, Q / 4, t, up, false, warnings);
    EXPECT_NEAR(r.entry[kExtinc], (up - 500.0) / h, 1e-4 * std::abs(r.entry[kExtinc]));
    // E starts at 1 and decreases with slope -1/2, so the entry is negative.
    EXPECT_LT(r.entry[kExtinc], 0.0);
}

TEST(CorrectionFactorTest, ExtinctionSwitchesFormAtOne) {
    // With sin^2(theta) = 0, E = E_L: the series below x = 1, the asymptotic form from 1 on.
    const double below = 0.999, above = 1.0;
    // Series 1 - x/2 + x^2/4 - 5x^3/48 just below the switch at x = 1.
    EXPECT_NEAR(TofExtinction<double>(below, 0.0).E,
                1 - below / 2 + below * below / 4 - 5 * below * below * below / 48, 1e-15);
    // The asymptotic bracket at x = 1, where every power of x is 1: sqrt(2/pi)(1 - 1/8 - 3/128 -
    // 15/1024).
    EXPECT_NEAR(TofExtinction<double>(above, 0.0).E,
                std::sqrt(2 / M_PI) * (1 - 0.125 - 3.0 / 128 - 15.0 / 1024), 1e-15);
    // With sin^2(theta) = 1, E = E_B = (1 + x)^-1/2.
    EXPECT_NEAR(TofExtinction<double>(3.0, 1.0).E, 0.5, 1e-15);
}

// AddCorrectionEntries scales the whole row by kappa, then adds each refined entry times its
// multiplier at index number - 1; number 0 means fixed.
TEST(CorrectionFactorTest, EntriesGoToTheirRefinedParameters) {
    CorrectionResult<double> r;
    r.kappa = 0.5;
    r.entry[kBov] = 10.0;
    r.entry[kPref1] = 4.0;
    r.entry[kTau] = 7.0;
    CorrectionRefinement refined;
    refined.number[kBov] = 2;
    refined.multiplier[kBov] = 1.0f;
    refined.number[kPref1] = 3;
    refined.multiplier[kPref1] = -1.5f;
    refined.number[kTau] = 0;  // fixed
    refined.multiplier[kTau] = 1.0f;
    std::vector<double> R = {2.0, 4.0, 6.0};
    AddCorrectionEntries<double>(r, refined, R);
    // 2 x 0.5 = 1: the slot of no refined parameter is only scaled.
    EXPECT_DOUBLE_EQ(R[0], 1.0);
    // 4 x 0.5 plus the Bov entry 10 at number 2.
    EXPECT_DOUBLE_EQ(R[1], 2.0 + 10.0);
    // 6 x 0.5 plus 4 x (-1.5) from Pref1 at number 3; Tau, fixed, adds nothing.
    EXPECT_DOUBLE_EQ(R[2], 3.0 - 6.0);
}

// The values and refined-parameter numbers reach the kernel from the model
// store: each refined correction parameter's entry lands on its number.
TEST(CorrectionFactorTest, InputsFromTheModelStore) {
    std::ostringstream out, boxes;
    TerminalUI ui(out, boxes);
    ModelStore store(ui);
    Model& m = store.model;
    m.Job = 0;
    m.Ilo = 0;
    m.MORE = 1;
    // Global slots 26 to 28 hold P0, Cp and Tau, as the comments say.
    m.globalValue[26] = 0.05f;  // P0
    m.globalValue[27] = 0.4f;   // Cp
    m.globalValue[28] = 0.3f;   // Tau
    // Cp refined as parameter 4 with code multiplier 1, so its entry should land in R[3].
    store.parameters.globalNumber[27] = 4;  // Cp refined as parameter 4
    m.globalCode[27] = 1.0f;
    PhaseRecord phase;
    phase.Pr3 = 1.0f;
    phase.reciprocalMetric = {0.04f, 0.04f, 0.02f, 0.0f, 0.0f, 0.0f};
    // Bov refined as parameter 1 with code 1, so its entry should land in R[0].
    phase.slots.Value(phase_slot::kBov) = 0.5f;
    phase.slots.Number(phase_slot::kBov) = 1;
    phase.slots.Code(phase_slot::kBov) = 1.0f;
    phase.slots.Value(phase_slot::kPref1) = 0.8f;
    phase.slots.Number(phase_slot::kPref1) = 2;
    // Code -1 makes Pref1's entry enter parameter 2 with its sign reversed.
    phase.slots.Code(phase_slot::kPref1) = -1.0f;

    const CorrectionInstrument<float> in = CorrectionInstrumentFromModel(m);
    const CorrectionPhase<float> p = CorrectionPhaseFromRecord(phase, 1, 100.0f, 1.0f);
    const CorrectionRefinement refined = CorrectionRefinementFrom(phase, m, store.parameters);
    CorrectionWarnings warnings;
    float F2 = 10.0f;
    const std::array<float, 3> H{1, 0, 2};
    // Q for H = (1, 0, 2) with only diagonal metric terms: 0.04 + 4 x 0.02 = 0.12.
    const float Q = 0.04f + 4 * 0.02f;
    const auto r = CorrectionFactor<float>(in, p, 1, H, Q, Q / 4, 0.1f, F2, true, warnings);
    // Five slots for parameter numbers 1 to 5; starting at zero, the kappa scaling leaves only the
    // added entries.
    std::vector<float> R(5, 0.0f);
    AddCorrectionEntries<float>(r, refined, R);
    EXPECT_FLOAT_EQ(R[0], r.entry[kBov]);
    EXPECT_FLOAT_EQ(R[1], -r.entry[kPref1]);
    EXPECT_FLOAT_EQ(R[3], r.entry[kCp]);
    // Job 0, Ilo 0 and MORE = 1 switch microabsorption on, so the Cp entry is nonzero and its
    // placement is a real check.
    EXPECT_NE(R[3], 0.0f);
    // Numbers 3 and 5 belong to no correction parameter and must stay 0.
    EXPECT_EQ(R[2], 0.0f);
    EXPECT_EQ(R[4], 0.0f);
}

}  // namespace
}  // namespace pellamar
