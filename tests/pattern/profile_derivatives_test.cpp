// Every analytic derivative of the peak profiles against a central finite
// difference in double precision, in one table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pattern/numerical_profile.h"
#include "pattern/profile_functions.h"
#include "profile_test_support.h"

namespace pellamar {
namespace {

using Shape = PeakShape<double>;
using Value = ProfileValue<double>;

// One comparison case: a scalar function of one input, the point and step of the difference, the
// analytic derivative it must match and how wide the match may be.
struct FdRow {
    std::string name;
    std::function<double(double)> f;  // the value as a function of one input
    // The step h is half the spread of the central difference. tol is relative: the allowed error
    // is tol times the larger of |difference| and 1e-3 of the value at p0.
    double p0 = 0, h = 0, analytic = 0, tol = 0;
    // Only the Pearson VII m rows set this. They use the profile value at p0 in place of the
    // slope-based scale.
    double scale = 0;  // when set, the tolerance is tol * scale
};

// Omega of `code` as a function of one input of the shape; for the position
// the point stays fixed (Delta moves opposite).
FdRow ProfileRow(const std::string& name, ProfileCode code, Shape s, double delta,
                 double Shape::*in, double Value::*out, double tol = 1e-6, double step = 1e-6) {
    FdRow row;
    row.name = name;
    // p0 is the unperturbed input, so the analytic value and the difference are taken at the same
    // shape.
    row.p0 = s.*in;
    // The position is recognised by member-pointer identity. It always takes the 1e-6 relative
    // step and moves delta inside f.
    const bool position = in == &Shape::position;
    // The step is relative once the input exceeds 1. At position 35, h = 1e-6 * 35 = 3.5e-5. At H
    // = 0.1, h = step * 1 = 1e-6. For the time-of-flight position of 5000, h = 5e-3 whatever step
    // is passed.
    row.h = (position ? 1e-6 : step) * std::max(1.0, std::fabs(row.p0));
    row.f = [=](double p) {
        Shape t = s;
        t.*in = p;
        // Delta is the distance from the peak, so raising the position by e lowers delta by e. The
        // point on the axis stays fixed, and f measures d(omega)/d(position) there, which is what
        // dT is compared with.
        const double d = position ? delta - (p - s.position) : delta;
        return Profile(code, d, t).omega;
    };
    // Evaluated once, at the original shape and delta. The member pointer `out` picks which
    // derivative of the returned value is checked.
    row.analytic = Profile(code, delta, s).*out;
    row.tol = tol;
    return row;
}

// The same rows for every listed input.
void AddProfileRows(std::vector<FdRow>& rows, const std::string& name, ProfileCode code,
                    const Shape& s, double delta,
                    std::vector<std::pair<double Shape::*, double Value::*>> pairs,
                    double tol = 1e-6, double step = 1e-6) {
    // Maps each output member to its name, only to label rows. An output absent from this list
    // leaves the label empty but is still tested.
    static const std::vector<std::pair<double Value::*, std::string>> names = {
        {&Value::dT, "dT"},         {&Value::dH, "dH"},       {&Value::dHR, "dHR"},
        {&Value::dEta, "dEta"},     {&Value::dEtaR, "dEtaR"}, {&Value::dM, "dM"},
        {&Value::dA, "dA"},         {&Value::dB, "dB"},       {&Value::dDelta, "dDelta"},
        {&Value::dSL, "dSL"},       {&Value::dDL, "dDL"},     {&Value::dSigma2, "dSigma2"},
        {&Value::dGamma, "dGamma"}, {&Value::dAlpha, "dAlpha"}, {&Value::dBeta, "dBeta"}};
    // Each (input, output) pair becomes one row built on the same shape and delta.
    for (const auto& [in, out] : pairs) {
        std::string label;
        for (const auto& [field, text] : names)
            if (field == out) label = text;
        // std::to_string prints delta with six decimals, so -0.083 appears as -0.083000 in the row
        // name.
        rows.push_back(ProfileRow(name + " " + label + " at " + std::to_string(delta), code, s,
                                  delta, in, out, tol, step));
    }
}

// Builds two tabulated unit-area Gaussians of FWHM w: c = 4 ln 2 / w^2 and p = sqrt(c/pi) exp(-c
// x^2). The slope is the exact derivative -2 c x p. Values and slopes are interleaved point by
// point, shape 0 then shape 1, so entry m*2 + shape holds point m.
NumericalProfileTable TwoShapeTable() {
    // Two Gaussian-like shapes of reduced widths 1 and 1.3 at 20 and 60 degrees,
    // on x = -3.7 .. 3.75 (150 points), values and exact slopes.
    NumericalProfileTable t;
    t.points = 150;
    t.shapes = 2;
    t.angles = {20.0f, 60.0f};
    const double widths[2] = {1.0, 1.3};
    for (int m = 0; m < t.points; ++m) {
        // m = 0 gives -3.7 and m = 149 gives -3.7 + 7.45 = 3.75. The table is stored in float.
        const double x = -3.7 + 0.05 * m;
        t.x.push_back(float(x));
        for (double w : widths) {
            const double c = 4.0 * std::log(2.0) / (w * w);
            const double p = std::sqrt(c / M_PI) * std::exp(-c * x * x);
            t.value.push_back(float(p));
            t.slope.push_back(float(-2.0 * c * x * p));
        }
    }
    return t;
}

std::vector<FdRow> AllRows() {
    std::vector<FdRow> rows;
    Shape s;
    s.H = 0.1;
    s.position = 35.0;
    // The position and width pairs shared by the four single-parameter shapes.
    const std::vector<std::pair<double Shape::*, double Value::*>> widthAndPosition = {
        {&Shape::position, &Value::dT}, {&Shape::H, &Value::dH}};
    for (ProfileCode code : {ProfileCode::kGaussian, ProfileCode::kLorentzian,
                             ProfileCode::kModifiedLorentzian2, ProfileCode::kModifiedLorentzian15})
        for (double delta : {-0.083, 0.041})
            AddProfileRows(rows, "code " + std::to_string(int(code)), code, s, delta,
                           widthAndPosition);

    Shape pv = s;
    for (double eta : {0.35, 1.3}) {  // 1.3: evaluated as written, no clamping
        pv.eta = eta;
        for (double delta : {-0.12, 0.03})
            AddProfileRows(rows, "pseudo-Voigt eta " + std::to_string(eta),
                           ProfileCode::kPseudoVoigt, pv, delta,
                           {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH},
                            {&Shape::eta, &Value::dEta}});
    }

    Shape tripled = s;
    tripled.eta = 0.4;
    tripled.a = 0.12;
    tripled.b = 0.2;
    tripled.delta = 0.06;
    for (double delta : {-0.07, 0.02, 0.09})
        AddProfileRows(rows, "tripled", ProfileCode::kTripledPseudoVoigt, tripled, delta,
                       {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH},
                        {&Shape::eta, &Value::dEta}, {&Shape::a, &Value::dA},
                        {&Shape::b, &Value::dB}, {&Shape::delta, &Value::dDelta}});

    // Pearson VII: the Gamma ratio is interpolated from its tabulated values
    // and slopes (cubic Hermite), so the m derivative is that of the value.
    Shape pearson = s;
    // Three exponents, each tested at two deltas. Each gets the usual position and width rows plus
    // one m row with its own tolerance.
    for (double m : {0.8, 1.7, 4.3}) {
        pearson.m = m;
        for (double delta : {-0.11, 0.04}) {
            AddProfileRows(rows, "Pearson VII m " + std::to_string(m), ProfileCode::kPearsonVII,
                           pearson, delta,
                           {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH}});
            FdRow row = ProfileRow("Pearson VII dM m " + std::to_string(m), ProfileCode::kPearsonVII,
                                   pearson, delta, &Shape::m, &Value::dM);
            // The tolerance for dM is 1e-6 of the profile value at the unperturbed m, not of the
            // finite difference.
            row.scale = row.f(row.p0);
            row.tol = 1e-6;
            rows.push_back(row);
        }
    }

    Shape split = s;
    split.HR = 0.14;
    split.eta = 0.3;
    split.etaR = 0.65;
    for (double delta : {-0.06, 0.08})
        AddProfileRows(rows, "split", ProfileCode::kSplitPseudoVoigt, split, delta,
                       {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH},
                        {&Shape::HR, &Value::dHR}, {&Shape::eta, &Value::dEta},
                        {&Shape::etaR, &Value::dEtaR}});

    // The combined-width pseudo-Voigt through HG and HL.
    for (double delta : {-0.05, 0.13}) {
        // HG and HL are the inputs. H and eta both follow from them through CombineWidths, so each
        // difference moves both at once.
        const double HG = 0.09, HL = 0.04;
        for (int which = 0; which < 2; ++which) {
            FdRow row;
            row.name = std::string("combined widths d/d") + (which ? "HL" : "HG");
            auto value = [=](double HGv, double HLv) {
                const CombinedWidth<double> w = CombineWidths(HGv, HLv);
                Shape c = s;
                c.H = w.H;
                c.eta = w.eta;
                return std::make_pair(Profile(ProfileCode::kCombinedPseudoVoigt, delta, c),
                                      w);
            };
            // which = 0 differentiates by HG and which = 1 by HL. The step is an absolute 1e-7.
            row.p0 = which ? HL : HG;
            row.h = 1e-7;
            row.f = [=](double p) {
                return which ? value(HG, p).first.omega : value(p, HL).first.omega;
            };
            const auto [v, w] = value(HG, HL);
            double dG, dL;
            // The analytic gradient comes from the profile value and the combined width at the
            // unperturbed HG and HL.
            CombinedWidthGradient(v, w, dG, dL);
            row.analytic = which ? dL : dG;
            row.tol = 1e-6;
            rows.push_back(row);
        }
    }

    // Axial divergence: geometry moving with the position, both heights.
    struct AxialCase {
        double position, H, eta, SL, DL, delta;
    };
    // Four geometries, two of them the same peak at 12 degrees on either side of the centre. These
    // rows take a looser tolerance of 1e-5.
    for (const AxialCase& c : {AxialCase{12.0, 0.08, 0.4, 0.015, 0.03, -0.21},
                               AxialCase{12.0, 0.08, 0.4, 0.015, 0.03, 0.02},
                               AxialCase{25.0, 0.1, 0.6, 0.04, 0.012, -0.09},
                               AxialCase{140.0, 0.15, 0.3, 0.02, 0.025, 0.21}}) {
        Shape a;
        a.position = c.position;
        a.H = c.H;
        a.eta = c.eta;
        a.SL = c.SL;
        a.DL = c.DL;
        a.axialAsymmetry = true;
        AddProfileRows(rows, "axial " + std::to_string(c.position), ProfileCode::kAxialDivergence,
                       a, c.delta,
                       {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH},
                        {&Shape::eta, &Value::dEta}, {&Shape::SL, &Value::dSL},
                        {&Shape::DL, &Value::dDL}},
                       1e-5);
    }
    {
        Shape a;  // S/L = 0: only the D/L derivative is two-sided
        a.position = 18.0;
        a.H = 0.09;
        a.eta = 0.5;
        a.DL = 0.03;
        a.axialAsymmetry = true;
        AddProfileRows(rows, "axial S/L=0", ProfileCode::kAxialDivergence, a, -0.1,
                       {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH},
                        {&Shape::DL, &Value::dDL}},
                       1e-5);
    }

    // Time of flight: left tail, peak, right tail; a Lorentzian-rich case in
    // the Gauss-Laguerre region; a case with alpha sigma = 10; a far left
    // tail in the continued-fraction region. The power series of E1 sums
    // terms much larger than its result, so its value carries a rounding
    // noise (1e-12 here, 1e-8 near Re z = 10: far below single precision)
    // that a finite difference sees: a larger step, and points away from
    // Re z = 10.
    struct TofCase {
        double alpha, beta, sigma2, gamma;
        std::vector<double> deltas;
    };
    // Each case pairs shape parameters with its own list of deltas. These rows use tolerance 2e-5
    // and relative step 1e-4, except the position, which keeps its 1e-6 relative step.
    for (const TofCase& c : {TofCase{0.3, 0.03, 25.0, 2.0, {-14.0, -1.5, 3.0, 40.0}},
                             TofCase{2.0, 0.1, 4.0, 15.0, {-9.0, 2.0, 30.0}},
                             TofCase{1.0, 0.05, 100.0, 2.0, {-20.0, 4.0, 35.0}},
                             TofCase{0.8, 0.04, 1.0, 20.0, {-70.0, 5.0}}}) {
        Shape t;
        t.alpha = c.alpha;
        t.beta = c.beta;
        t.sigma2 = c.sigma2;
        t.gamma = c.gamma;
        // With a position of 5000 the position step is 5e-3.
        t.position = 5000.0;
        for (double delta : c.deltas)
            AddProfileRows(rows, "time of flight alpha " + std::to_string(c.alpha),
                           ProfileCode::kTimeOfFlight, t, delta,
                           {{&Shape::position, &Value::dT}, {&Shape::sigma2, &Value::dSigma2},
                            {&Shape::gamma, &Value::dGamma}, {&Shape::alpha, &Value::dAlpha},
                            {&Shape::beta, &Value::dBeta}},
                           2e-5, 1e-4);
    }

    // Numerical profile between its two tabulated angles, at the middle of an
    // abscissa interval, where the tabulated slope and the chord agree to
    // second order.
    static const NumericalProfileTable table = TwoShapeTable();
    Shape n;
    n.H = 0.2;
    n.position = 33.0;
    n.table = &table;
    // x = -0.575 is halfway between grid points -0.6 and -0.55 (m = 62 and 63). x = 0.825 is
    // halfway between 0.8 and 0.85. Delta is x * H, that is -0.115 and 0.165.
    for (double x : {-0.575, 0.825})
        AddProfileRows(rows, "numerical", ProfileCode::kNumerical, n, x * n.H,
                       {{&Shape::position, &Value::dT}, {&Shape::H, &Value::dH}}, 5e-3);

    // 1982 asymmetry: the shift parameter and the parameters of the base shape.
    for (ProfileCode code : {ProfileCode::kPseudoVoigt, ProfileCode::kPearsonVII}) {
        Shape b = s;
        b.eta = 0.45;
        b.m = 2.2;
        // tan of 0.6 radians, held fixed for every 1982 row.
        const double tan2Theta = std::tan(2.0 * 0.3);
        for (double delta : {-0.09, 0.05}) {
            FdRow row;
            row.name = "1982 asymmetry dAsy1 code " + std::to_string(int(code));
            // Every 1982 row is taken at asy1 = -0.08. The base-parameter and dT rows below use
            // the same value, so all of them compare against the single value v.
            row.p0 = -0.08;
            row.h = 1e-7;
            row.f = [=](double asy1) {
                return ProfileWithAsymmetry1982(code, delta, b, asy1, tan2Theta).omega;
            };
            const Value v = ProfileWithAsymmetry1982(code, delta, b, row.p0, tan2Theta);
            row.analytic = v.dAsy1;
            row.tol = 1e-6;
            rows.push_back(row);
            for (const auto& member : std::vector<std::pair<double Shape::*, double Value::*>>{
                     {&Shape::H, &Value::dH}, {&Shape::eta, &Value::dEta}}) {
                const auto in = member.first;
                const auto out = member.second;
                // The test also requires a nonzero analytic derivative, and for Pearson VII only
                // the width is listed here.
                if (code == ProfileCode::kPearsonVII && in == &Shape::eta) continue;
                FdRow r;
                r.name = "1982 asymmetry base parameter code " + std::to_string(int(code));
                r.p0 = b.*in;
                r.h = 1e-7;
                r.f = [=](double p) {
                    Shape t = b;
                    t.*in = p;
                    return ProfileWithAsymmetry1982(code, delta, t, -0.08, tan2Theta)
                        .omega;
                };
                r.analytic = v.*out;
                r.tol = 1e-6;
                rows.push_back(r);
            }
            FdRow r;
            r.name = "1982 asymmetry dT code " + std::to_string(int(code));
            r.p0 = 0.0;
            r.h = 1e-7;
            // Differentiating at shift 0 with delta - shift moves the peak up at a fixed point,
            // the same convention ProfileRow uses for the position.
            r.f = [=](double shift) {
                return ProfileWithAsymmetry1982(code, delta - shift, b, -0.08, tan2Theta)
                    .omega;
            };
            r.analytic = v.dT;
            r.tol = 1e-6;
            rows.push_back(r);
        }
    }

    // 1993 asymmetry factor: its four parameters, the position and the width.
    {
        const std::array<double, 4> asy = {0.06, -0.02, 0.03, 0.01};
        const double tanTheta = std::tan(0.2), tan2Theta = std::tan(0.4), H = 0.1;
        for (double delta : {-0.07, 0.04}) {
            // One evaluation gives the factor and all its derivatives. Each row below perturbs one
            // input through its own lambda and compares with r0.
            const Asymmetry1993<double> r0 = AsymmetryFactor1993(delta, H, asy, tanTheta, tan2Theta);
            for (int i = 0; i < 4; ++i) {
                FdRow r;
                r.name = "1993 asymmetry dAsy" + std::to_string(i + 1);
                r.p0 = asy[i];
                r.h = 1e-7;
                // The lambda copies the four parameters and replaces only entry i, so the other
                // three stay at their base values.
                r.f = [=](double p) {
                    std::array<double, 4> a = asy;
                    a[i] = p;
                    return AsymmetryFactor1993(delta, H, a, tanTheta, tan2Theta).A;
                };
                r.analytic = r0.dAsy[i];
                r.tol = 1e-6;
                rows.push_back(r);
            }
            FdRow rt;
            rt.name = "1993 asymmetry dT";
            rt.p0 = 0.0;
            rt.h = 1e-7;
            rt.f = [=](double shift) {
                // Same fixed-point convention for the position: delta falls as the shift rises.
                return AsymmetryFactor1993(delta - shift, H, asy, tanTheta, tan2Theta).A;
            };
            rt.analytic = r0.dT;
            rt.tol = 1e-6;
            rows.push_back(rt);
            FdRow rh;
            rh.name = "1993 asymmetry dH";
            rh.p0 = H;
            rh.h = 1e-7;
            rh.f = [=](double h) { return AsymmetryFactor1993(delta, h, asy, tanTheta, tan2Theta).A; };
            rh.analytic = r0.dH;
            rh.tol = 1e-6;
            rows.push_back(rh);
        }
    }

    // Pearson VII normalisation constant C_m.
    {
        FdRow r;
        r.name = "Pearson VII dC/dm";
        r.p0 = 1.9;
        r.h = 1e-7;
        // A bare function of m, with no profile. It checks that dC matches the change in C.
        r.f = [](double m) { return PearsonVIINormalisation(m).C; };
        r.analytic = PearsonVIINormalisation(1.9).dC;
        r.tol = 1e-6;
        rows.push_back(r);
    }
    return rows;
}

TEST(ProfileDerivatives, AgreeWithCentralDifferences) {
    const std::vector<FdRow> rows = AllRows();
    // The table is built by code above, so this guards against loops that silently add no rows.
    ASSERT_GT(rows.size(), 150u);
    for (const FdRow& row : rows) {
        const double fd = testing::CentralDifference(row.f, row.p0, row.h);
        // Example: fd = 2 and omega = 10 allow 2 * tol. With fd = 0 the floor 1e-3 * 10 allows
        // 0.01 * tol, so a vanishing slope still gets a nonzero window.
        const double allowed =
            row.scale > 0 ? row.tol * row.scale
                          : row.tol * std::max(std::fabs(fd), 1e-3 * std::fabs(row.f(row.p0)));
        EXPECT_NEAR(row.analytic, fd, allowed) << row.name;
        // A derivative left at zero would otherwise pass wherever the function happens to be flat.
        EXPECT_NE(row.analytic, 0.0) << row.name;
    }
}

// The single-precision instantiation the program runs, one shape per family:
// pseudo-Voigt, tripled, Pearson VII, split and time of flight. Steps of 1e-3
// relative; the tolerance is 1e-3 of the slope (truncation) plus the float
// rounding of Omega (6e-8 relative, four times over) divided by the step.
TEST(ProfileDerivatives, FloatKernelsAgreeWithCentralDifferences) {
    using FShape = PeakShape<float>;
    using FValue = ProfileValue<float>;
    // One shape with the (input, output) pairs checked for it, in float.
    struct Case {
        const char* name;
        ProfileCode code;
        FShape shape;
        float delta;
        std::vector<std::pair<float FShape::*, float FValue::*>> inputs;
    };
    FShape base;
    base.H = 0.1f;
    base.position = 35.0f;
    base.eta = 0.35f;
    FShape tripled = base;
    // The comma operator chains the three assignments in one statement.
    tripled.a = 0.12f, tripled.b = 0.2f, tripled.delta = 0.06f;
    FShape pearson = base;
    pearson.m = 1.7f;
    FShape split = base;
    split.HR = 0.14f, split.etaR = 0.65f;
    FShape tof;
    tof.alpha = 0.3f, tof.beta = 0.03f, tof.sigma2 = 25.0f, tof.gamma = 2.0f, tof.position = 5000.0f;
    const Case cases[] = {
        {"pseudo-Voigt", ProfileCode::kPseudoVoigt, base, 0.03f,
         {{&FShape::H, &FValue::dH}, {&FShape::eta, &FValue::dEta}}},
        {"tripled", ProfileCode::kTripledPseudoVoigt, tripled, 0.02f,
         {{&FShape::a, &FValue::dA}, {&FShape::b, &FValue::dB}, {&FShape::delta, &FValue::dDelta}}},
        {"Pearson VII", ProfileCode::kPearsonVII, pearson, -0.11f, {{&FShape::H, &FValue::dH}}},
        {"split", ProfileCode::kSplitPseudoVoigt, split, 0.08f,
         {{&FShape::HR, &FValue::dHR}, {&FShape::etaR, &FValue::dEtaR}}},
        {"time of flight", ProfileCode::kTimeOfFlight, tof, 3.0f,
         {{&FShape::sigma2, &FValue::dSigma2}, {&FShape::gamma, &FValue::dGamma},
          {&FShape::alpha, &FValue::dAlpha}, {&FShape::beta, &FValue::dBeta}}},
    };
    for (const Case& c : cases) {
        for (const auto& [in, out] : c.inputs) {
            // The float value and derivatives at the unperturbed shape. The same value is reused
            // for every input of the case.
            const FValue v = Profile(c.code, c.delta, c.shape);
            FShape up = c.shape, down = c.shape;
            // Relative 1e-3 step with a floor at 1: eta 0.35 gets h = 1e-3, while sigma2 = 25 gets
            // h = 0.025.
            const float h = 1e-3f * std::max(1.0f, std::fabs(c.shape.*in));
            up.*in += h;
            down.*in -= h;
            // The spread is measured after float rounding of up and down, not taken as 2h, so a
            // rounded step does not bias the quotient. For example, 0.1f + 1e-3f is not exactly
            // 0.101.
            const double step = double(up.*in) - double(down.*in);
            // Both evaluations are widened to double before subtracting, so the quotient adds no
            // float rounding of its own.
            const double fd = (double(Profile(c.code, c.delta, up).omega) -
                               double(Profile(c.code, c.delta, down).omega)) / step;
            // Float rounding of omega, four relative units of 6e-8, turned into slope error by
            // dividing by the step. A smaller step would make this term grow.
            const double rounding = 4 * 6e-8 * std::fabs(double(v.omega)) / step;
            // The float derivative is compared in double against 1e-3 of the slope plus the
            // rounding term.
            EXPECT_NEAR(v.*out, fd, 1e-3 * std::fabs(fd) + rounding) << c.name;
            EXPECT_NE(v.*out, 0.0f) << c.name;
        }
    }
}

}  // namespace
}  // namespace pellamar
