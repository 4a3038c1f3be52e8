// Closed-form peak profiles: unit area, the Voigt approximation, the Pearson
// VII normalisation, the peak window, the asymmetry corrections and the stops.
#include "pattern/profile_functions.h"
#include "pattern/peak_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "profile_test_support.h"
#include "io/program_stop.h"

namespace pellamar {
namespace {

using Shape = PeakShape<double>;

struct AreaCase {
    const char* name;
    ProfileCode code;
    Shape shape;
    double tolerance;
};

Shape MakeShape(double H, double eta = 0, double m = 0) {
    Shape s;
    s.H = H;
    s.eta = eta;
    s.m = m;
    s.position = 30.0;
    return s;
}

TEST(ProfileFunctions, EveryClosedFormHasUnitArea) {
    Shape tripled = MakeShape(0.1, 0.4);
    tripled.a = 0.1;
    tripled.b = 0.25;
    tripled.delta = 0.07;
    Shape split = MakeShape(0.08, 0.3);
    split.HR = 0.15;
    split.etaR = 0.8;
    const CombinedWidth<double> combined = CombineWidths(0.07, 0.04);
    // The Pearson VII normalisation interpolates a Gamma-ratio table linearly:
    // about 1e-3 at worst.
    const std::vector<AreaCase> cases = {
        {"Gaussian", ProfileCode::kGaussian, MakeShape(0.1), 1e-6},
        {"Lorentzian", ProfileCode::kLorentzian, MakeShape(0.1), 1e-6},
        {"modified Lorentzian 2", ProfileCode::kModifiedLorentzian2, MakeShape(0.1), 1e-6},
        {"modified Lorentzian 1.5", ProfileCode::kModifiedLorentzian15, MakeShape(0.1), 1e-6},
        {"tripled pseudo-Voigt", ProfileCode::kTripledPseudoVoigt, tripled, 1e-6},
        {"pseudo-Voigt", ProfileCode::kPseudoVoigt, MakeShape(0.1, 0.4), 1e-6},
        {"pseudo-Voigt eta > 1", ProfileCode::kPseudoVoigt, MakeShape(0.1, 1.3), 1e-6},
        {"pseudo-Voigt eta < 0", ProfileCode::kPseudoVoigt, MakeShape(0.1, -0.2), 1e-6},
        {"Pearson VII m=1", ProfileCode::kPearsonVII, MakeShape(0.1, 0, 1.0), 1e-5},
        {"Pearson VII m=1.5", ProfileCode::kPearsonVII, MakeShape(0.1, 0, 1.5), 1e-3},
        {"Pearson VII m=2.71", ProfileCode::kPearsonVII, MakeShape(0.1, 0, 2.71), 1e-3},
        {"Pearson VII m=6.2", ProfileCode::kPearsonVII, MakeShape(0.1, 0, 6.2), 1e-3},
        {"Pearson VII m=25.3", ProfileCode::kPearsonVII, MakeShape(0.1, 0, 25.3), 1e-3},
        {"combined widths", ProfileCode::kCombinedPseudoVoigt,
         MakeShape(combined.H, combined.eta), 1e-6},
        {"split pseudo-Voigt", ProfileCode::kSplitPseudoVoigt, split, 1e-6},
    };
    for (const AreaCase& c : cases) {
        const double area = testing::IntegrateLine(
            [&](double d) { return Profile(c.code, d, c.shape).omega; }, 0.0, c.shape.H);
        EXPECT_NEAR(area, 1.0, c.tolerance) << c.name;
    }
    // Both halves of the split pseudo-Voigt together: each half alone is not 1/2.
    const double left = testing::IntegrateLine(
        [&](double d) {
            return d <= 0 ? Profile(ProfileCode::kSplitPseudoVoigt, d, split).omega : 0.0;
        },
        0.0, split.H);
    EXPECT_GT(std::fabs(left - 0.5), 0.05);
}

TEST(ProfileFunctions, CombinedWidthsFollowTheExactVoigt) {
    const auto blocks = testing::ReadReferences("voigt", "vp");
    ASSERT_EQ(blocks.size(), 6u);
    for (const auto& block : blocks) {
        const double HG = block.header[0], HL = block.header[1];
        const double exactFwhm = block.header[2], peak = block.header[3];
        const CombinedWidth<float> w = CombineWidths(float(HG), float(HL));
        // The quintic rule's own accuracy (Thompson, Cox & Hastings 1987).
        EXPECT_NEAR(w.H / exactFwhm, 1.0, 5e-3) << HG << " " << HL;
        PeakShape<float> s;
        s.H = w.H;
        s.eta = w.eta;
        for (const auto& [delta, voigt] : block.rows) {
            const float omega =
                Profile(ProfileCode::kCombinedPseudoVoigt, float(delta), s).omega;
            EXPECT_NEAR(omega, voigt, 0.015 * peak) << HG << " " << HL << " at " << delta;
        }
    }
}

TEST(ProfileFunctions, CombinedWidthLimits) {
    // A pure Gaussian keeps its width with the mixing at its floor; a pure
    // Lorentzian gives eta = 1.
    const CombinedWidth<double> g = CombineWidths(0.2, 0.0);
    EXPECT_NEAR(g.H, 0.2, 1e-12);
    EXPECT_EQ(g.eta, 1e-6);
    EXPECT_EQ(g.dEta_dq, 0.0);
    const CombinedWidth<double> l = CombineWidths(0.0, 0.2);
    EXPECT_NEAR(l.H, 0.2, 1e-12);
    EXPECT_NEAR(l.eta, 1.0, 1e-5);
    const CombinedWidth<double> none = CombineWidths(0.0, 0.0);
    EXPECT_EQ(none.H, 0.01);
    EXPECT_TRUE(std::isfinite(none.eta));
}

TEST(ProfileFunctions, PearsonVIINormalisationAgainstGammaln) {
    const auto blocks = testing::ReadReferences("pearson", "");
    ASSERT_EQ(blocks.size(), 11u);
    for (const auto& block : blocks) {
        const double m = block.header[0];
        for (bool single : {false, true}) {
            const PearsonVIINorm<double> n =
                single ? [&] {
                    const PearsonVIINorm<float> f = PearsonVIINormalisation(float(m));
                    return PearsonVIINorm<double>{f.norm, f.dNorm, f.C, f.dC};
                }()
                       : PearsonVIINormalisation(m);
            EXPECT_NEAR(n.norm / block.header[1], 1.0, 1e-3) << "m = " << m;
            // The derivative table interpolated likewise (dN/dm is a small
            // difference at large m: measured against N as well).
            EXPECT_NEAR(n.dNorm, block.header[2], 1e-3 * (std::fabs(block.header[2]) + block.header[1]))
                << "m = " << m;
            EXPECT_NEAR(n.C, 4.0 * (std::pow(2.0, 1.0 / m) - 1.0), 1e-5 * n.C) << "m = " << m;
        }
    }
}

TEST(ProfileFunctions, PearsonVIIBetweenLorentzianAndGaussian) {
    Shape lorentz = MakeShape(0.1);
    Shape pearson1 = MakeShape(0.1, 0, 1.0), pearsonLarge = MakeShape(0.1, 0, 300.0);
    for (double d : {0.0, 0.013, -0.05, 0.2, -0.7}) {
        const double l = Profile(ProfileCode::kLorentzian, d, lorentz).omega;
        EXPECT_NEAR(Profile(ProfileCode::kPearsonVII, d, pearson1).omega, l, 1e-6 * l);
        const double g = Profile(ProfileCode::kGaussian, d, lorentz).omega;
        EXPECT_NEAR(Profile(ProfileCode::kPearsonVII, d, pearsonLarge).omega, g,
                    0.005 * 9.394373);
    }
}

// The exponent is checked by the caller, once per reflection; the kernel
// itself stays finite.
TEST(ProfileFunctions, PearsonVIIExponentBelowLimitStopsInTheCheck) {
    struct Case {
        ProfileCode code;
        float m;
        bool stops;
        const char* listed;  // the second listing line of a stop
    };
    const Case cases[] = {
        {ProfileCode::kPearsonVII, 0.59f, true, " function     0.5900"},
        {ProfileCode::kPearsonVII, -2.0f, true, " function    -2.0000"},
        {ProfileCode::kPearsonVII, std::nanf(""), true, " function        NaN"},
        {ProfileCode::kPearsonVII, 0.6f, false, ""},
        {ProfileCode::kPseudoVoigt, 0.0f, false, ""},  // m is not used there
    };
    for (const Case& c : cases) {
        testing::CapturedLog out;
        const std::string listing = ::testing::TempDir() + "pearson_stop.out";
        ASSERT_TRUE(out.units.Open(unit::kListing, listing, OpenStatus::kNew));
        PeakShape<float> shape;
        shape.H = 0.1f;
        shape.m = c.m;
        bool stopped = false;
        try {
            CheckPeakShape(c.code, shape);
        } catch (const ProgramStop& stop) {
            out.log.ReportStop(stop);
            stopped = true;
            EXPECT_EQ(stop.text, " Pearson VII M-value unacceptable!");
        }
        out.units.Close(unit::kListing);
        EXPECT_EQ(stopped, c.stops) << c.m;
        std::ifstream in(listing);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_EQ(first, c.stops ? " => Unacceptable M value in calculating Pearson VII" : "") << c.m;
        EXPECT_EQ(second, c.listed) << c.m;
        EXPECT_EQ(out.boxText.str().find(" Pearson VII M-value unacceptable!") != std::string::npos, c.stops);
    }
    const ProfileValue<double> below = Profile(ProfileCode::kPearsonVII, 0.01, MakeShape(0.1, 0, 0.59));
    EXPECT_EQ(below.omega, 0.0);
}

TEST(ProfileFunctions, OnlyTheFileNumbersOfAShapeNameOne) {
    for (int npr : {-1, 13, 99}) EXPECT_FALSE(ProfileCodeFromFile(npr).has_value()) << npr;
    EXPECT_EQ(ProfileCodeFromFile(12), ProfileCode::kAxialDivergence);
    EXPECT_EQ(ProfileCodeFromFile(0), ProfileCode::kGaussian);
    EXPECT_EQ(ProfileDescriptionLines(ProfileCode::kTimeOfFlight2),
              ProfileDescriptionLines(ProfileCode::kTimeOfFlight));
}

TEST(ProfileFunctions, PeakWindowIncludesItsEdge) {
    // 8 * 0.5 = 4 exactly: the point on the edge still takes the reflection.
    EXPECT_TRUE(InPeakWindow(4.0f, 0.5f, 8.0f));
    EXPECT_TRUE(InPeakWindow(-4.0f, 0.5f, 8.0f));
    EXPECT_FALSE(InPeakWindow(4.0001f, 0.5f, 8.0f));
    // The split pseudo-Voigt measures each side by its own width.
    Shape split = MakeShape(0.1);
    split.HR = 0.3;
    EXPECT_EQ(WidthAt(ProfileCode::kSplitPseudoVoigt, 0.5, split), 0.3);
    EXPECT_EQ(WidthAt(ProfileCode::kSplitPseudoVoigt, -0.5, split), 0.1);
    EXPECT_EQ(WidthAt(ProfileCode::kSplitPseudoVoigt, 0.0, split), 0.1);
}

TEST(ProfileFunctions, Asymmetry1993) {
    const std::array<double, 4> asy = {0.3, -0.2, 0.15, 0.05};
    // 1 at the peak centre whatever the parameters.
    EXPECT_EQ(AsymmetryFactor1993(0.0, 0.1, asy, 0.2, 0.4).A, 1.0);
    // At 2theta = 90 degrees tan(2theta) is taken as 1e38: Asy3, Asy4 vanish.
    const Asymmetry1993<float> a = AsymmetryFactor1993(
        0.03f, 0.1f, std::array<float, 4>{0.3f, -0.2f, 7.0f, 9.0f}, 1.0f, 1e38f);
    const Asymmetry1993<float> b = AsymmetryFactor1993(
        0.03f, 0.1f, std::array<float, 4>{0.3f, -0.2f, 0.0f, 0.0f}, 1.0f, 1e38f);
    EXPECT_EQ(a.A, b.A);
    // A bracket above 1 floors the factor at 0.0001.
    const Asymmetry1993<double> floor =
        AsymmetryFactor1993(0.05, 0.1, std::array<double, 4>{5.0, 0, 0, 0}, 0.2, 0.4);
    EXPECT_EQ(floor.A, 0.0001);
    EXPECT_EQ(floor.dT, 0.0);
    // The correction moves intensity from one side to the other: its effect
    // on a Gaussian integrates to 0 (Fa and Fb are odd) while A stays positive.
    const std::array<double, 4> small = {0.03, -0.02, 0.015, 0.005};
    const Shape g = MakeShape(0.1);
    const double area = testing::IntegrateLine(
        [&](double d) {
            return Profile(ProfileCode::kGaussian, d, g).omega *
                   AsymmetryFactor1993(d, 0.1, small, 0.2, 0.4).A;
        },
        0.0, 0.1);
    EXPECT_NEAR(area, 1.0, 1e-7);  // the Gaussian constant has 7 digits
}

TEST(ProfileFunctions, Asymmetry1982AveragesShiftedProfiles) {
    const double tan2Theta = std::tan(0.35);
    const double asy1 = -0.12, u = asy1 / tan2Theta;
    for (ProfileCode code : {ProfileCode::kPseudoVoigt, ProfileCode::kPearsonVII,
                             ProfileCode::kAxialDivergence, ProfileCode::kSplitPseudoVoigt}) {
        Shape s = MakeShape(0.1, 0.3, 3.0);
        s.HR = 0.12;
        s.etaR = 0.5;
        // Unit area, and the centroid moved by -u/3 (Boole's rule integrates
        // t^2 exactly: the mean shift is u times the integral of t^2 on [0, 1]).
        const double area = testing::IntegrateLine(
            [&](double d) { return ProfileWithAsymmetry1982(code, d, s, asy1, tan2Theta).omega; },
            0.0, 0.1);
        EXPECT_NEAR(area, 1.0, 1e-5) << int(code);
        if (code == ProfileCode::kPseudoVoigt || code == ProfileCode::kAxialDivergence) continue;
        auto moment = [&](auto&& omega) {
            return testing::IntegrateLine([&](double d) { return d * omega(d); }, 0.0, 0.1);
        };
        const double shifted = moment([&](double d) {
            return ProfileWithAsymmetry1982(code, d, s, asy1, tan2Theta).omega;
        });
        const double plain = moment([&](double d) { return Profile(code, d, s).omega; });
        EXPECT_NEAR(shifted - plain, -u / 3.0, 1e-6) << int(code);
    }
    // No shift: the profile itself.
    const Shape s = MakeShape(0.1, 0.3);
    for (double d : {-0.1, 0.0, 0.04})
        EXPECT_DOUBLE_EQ(ProfileWithAsymmetry1982(ProfileCode::kPseudoVoigt, d, s, 0.0, 1.0).omega,
                         Profile(ProfileCode::kPseudoVoigt, d, s).omega);
}

}  // namespace
}  // namespace pellamar
