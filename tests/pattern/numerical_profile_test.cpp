// The numerical peak shape: reading the shape file and evaluating the table.
#include "pattern/numerical_profile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "profile_test_support.h"
#include "io/program_stop.h"

namespace pellamar {
namespace {

NumericalProfileTable ReadFixture() {
    testing::CapturedLog out;
    TextFile file;
    EXPECT_TRUE(file.Open(std::string(PELLAMAR_TEST_DATA) + "/numerical_profile.shp", OpenStatus::kOld));
    NumericalProfileTable table;
    ReadNumericalProfile(file, table, out.log);
    return table;
}

TEST(NumericalProfile, ReadsTheShapeFile) {
    const NumericalProfileTable t = ReadFixture();
    ASSERT_EQ(t.points, 5);
    ASSERT_EQ(t.shapes, 2);
    EXPECT_EQ(t.angles, (std::vector<float>{20.0f, 60.0f}));
    EXPECT_EQ(t.x, (std::vector<float>{-2.0f, -1.0f, 0.0f, 1.0f, 2.0f}));
    // point -1: values 0.25, 0.2 and slopes 0.5, 0.3 (written 3.0D-1)
    EXPECT_EQ(t.value[1 * 2 + 0], 0.25f);
    EXPECT_EQ(t.value[1 * 2 + 1], 0.2f);
    EXPECT_EQ(t.slope[1 * 2 + 1], 0.3f);
    // a comma between items, and 4*0.0 filling the last record
    EXPECT_EQ(t.slope[3 * 2 + 0], -0.5f);
    EXPECT_EQ(t.slope[3 * 2 + 1], -0.3f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(t.value[8 + k / 2], 0.0f);
}

TEST(NumericalProfile, ReproducesItsTable) {
    const NumericalProfileTable t = ReadFixture();
    const float H = 0.5f;
    struct Case {
        float position, x, expected;
    };
    for (const Case& c : {Case{20.0f, 0.0f, 1.0f}, Case{20.0f, -1.0f, 0.25f},
                          Case{60.0f, 0.0f, 0.8f}, Case{60.0f, 1.0f, 0.2f},
                          Case{40.0f, 0.0f, 0.9f},           // halfway in angle
                          Case{20.0f, -0.5f, 0.625f},        // halfway in x
                          Case{10.0f, 0.0f, 1.05f},          // below the first angle: extrapolated
                          Case{80.0f, 0.0f, 0.7f}}) {        // above the last: the last interval
        const ProfileValue<float> v = NumericalProfile(c.x * H, H, c.position, t);
        EXPECT_FLOAT_EQ(v.omega * H, c.expected) << c.position << " " << c.x;
    }
    // Outside the abscissas nothing, the last abscissa included.
    EXPECT_EQ(NumericalProfile(-2.01f * H, H, 20.0f, t).omega, 0.0f);
    EXPECT_EQ(NumericalProfile(2.0f * H, H, 20.0f, t).omega, 0.0f);
    // D = -P'/(2xP): at x = -0.5 on the first shape, P' = 0.25, P = 0.625.
    EXPECT_FLOAT_EQ(NumericalProfile(-0.5f * H, H, 20.0f, t).D, -0.25f / (2.0f * -0.5f * 0.625f));
    EXPECT_EQ(NumericalProfile(0.0f, H, 20.0f, t).D, 0.0f);
}

TEST(NumericalProfile, TabulatedGaussianThroughTheProfileCode) {
    // 150 points of a unit-area Gaussian of FWHM 1 in x: the profile is that
    // Gaussian over H, to the accuracy of linear interpolation.
    std::vector<std::string> lines = {"Gaussian", "150 1 45.0"};
    const double c = 4.0 * std::log(2.0);
    for (int m = 0; m < 150; ++m) {
        const double x = -3.725 + 0.05 * m;
        const double p = std::sqrt(c / M_PI) * std::exp(-c * x * x);
        lines.push_back(std::to_string(x) + " " + std::to_string(p) + " " +
                        std::to_string(-2.0 * c * x * p));
    }
    testing::CapturedLog out;
    NumericalProfileTable table;
    ReadNumericalProfile(lines, table, out.log);
    PeakShape<double> s;
    s.H = 0.2;
    s.position = 30.0;
    s.table = &table;
    PeakShape<double> g = s;
    double area = 0;
    for (double d = -0.8; d <= 0.8; d += 0.001) {
        const double omega = Profile(ProfileCode::kNumerical, d, s).omega;
        EXPECT_NEAR(omega, Profile(ProfileCode::kGaussian, d, g).omega, 2e-3 / s.H) << d;
        area += omega * 0.001;
    }
    EXPECT_NEAR(area, 1.0, 1e-3);
}

TEST(NumericalProfile, RejectsTooLargeOrBrokenFiles) {
    testing::CapturedLog out;
    NumericalProfileTable table;
    try {
        ReadNumericalProfile({"title", "151 1 30.0"}, table, out.log);
        FAIL();
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.text, " => Too many points in numerical profile!");
    }
    EXPECT_NE(out.logText.str().find(" => Too many points in numerical profile!"), std::string::npos);
    for (const std::vector<std::string>& file :
         {std::vector<std::string>{"title", "3 5 1 2 3 4 5"},          // more than four shapes
          std::vector<std::string>{"title", "3 1 30.0", "0 1 x"},      // not a number
          std::vector<std::string>{"title", "3 1 30.0", "-1 0 0", "0 1 0"},  // the file ends
          std::vector<std::string>{"title", "3.5 1 30.0"}}) {          // a real for a count
        EXPECT_THROW(ReadNumericalProfile(file, table, out.log), ProgramStop) << file[1];
    }
}

TEST(NumericalProfile, SlashEndsARecordEarly) {
    testing::CapturedLog out;
    NumericalProfileTable table;
    ReadNumericalProfile({"title", "2 1", "25.0", "-1.0 0.5 1.0", "1.0 0.5 / 9 9"}, table, out.log);
    EXPECT_EQ(table.angles[0], 25.0f);
    EXPECT_EQ(table.value[1], 0.5f);
    EXPECT_EQ(table.slope[1], 0.0f);
}

}  // namespace
}  // namespace pellamar
