/*
 * Checks the cubic spline against independently computed second derivatives and values read from a
 * reference table. It covers natural ends and fixed end slopes, first in double precision and then
 * in single. SplineSecondDerivatives runs first, and its result feeds every SplineValue call
 * together with the knots. Two further checks cover the stop on a zero-width interval and the size
 * of a default PatternData.
 */
#include "data/cubic_spline.h"
#include "model/pattern_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {

// intensity/spline_reference.txt, written by make_spline_reference.py from
// SciPy's CubicSpline: per case the second derivatives at the knots, the
// evaluation points and the values there.
struct SplineReference {
    std::vector<double> x, y;
    std::map<std::string, std::vector<double>> rows;  // "natural second", "natural at", ...
};

// Each line starts with two words. A line opened by # gives knots, with x: as its second word for
// the abscissas and any other word for the ordinates. Every other line is stored under its two
// words joined by a blank, such as natural at. Numbers are read until the first word that isn't
// one.
SplineReference LoadReference() {
    SplineReference ref;
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/intensity/spline_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string a, b;
        words >> a >> b;
        std::vector<double> values;
        double v;
        while (words >> v) values.push_back(v);
        if (a == "#") {
            (b == "x:" ? ref.x : ref.y) = values;
        } else {
            ref.rows[a + " " + b] = values;
        }
    }
    return ref;
}

TEST(CubicSpline, AgreesWithAnIndependentSplineForBothEndConditions) {
    const SplineReference ref = LoadReference();
    ASSERT_EQ(ref.x.size(), 7u);
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    struct Ends {
        const char* name;
        double slope1, slopeN;
    };
    // Slopes of 1.0e30 select the natural ends, where the second derivative is zero; the clamped
    // case fixes the end slopes at 0.8 and -2.5.
    for (const Ends& e : {Ends{"natural", 1.0e30, 1.0e30}, Ends{"clamped", 0.8, -2.5}}) {
        const std::string name = e.name;
        const std::vector<double> y2 = SplineSecondDerivatives<double>(ref.x, ref.y, e.slope1, e.slopeN);
        const auto& second = ref.rows.at(name + " second");
        for (std::size_t i = 0; i < y2.size(); ++i) EXPECT_NEAR(y2[i], second[i], 1e-11) << name << " knot " << i;
        const auto& at = ref.rows.at(name + " at");
        const auto& value = ref.rows.at(name + " value");
        for (std::size_t k = 0; k < at.size(); ++k) {
            EXPECT_NEAR(SplineValue<double>(ref.x, ref.y, y2, at[k], log), value[k], 1e-12) << name << " at " << at[k];
        }
        // The program's single precision stays close.
        const std::vector<float> xf(ref.x.begin(), ref.x.end()), yf(ref.y.begin(), ref.y.end());
        const std::vector<float> y2f = SplineSecondDerivatives<float>(xf, yf, static_cast<float>(e.slope1),
                                                                      static_cast<float>(e.slopeN));
        // The float run is held only to 2e-5 against the double reference.
        for (std::size_t k = 0; k < at.size(); ++k) {
            EXPECT_NEAR(SplineValue<float>(xf, yf, y2f, static_cast<float>(at[k]), log), value[k], 2e-5);
        }
    }
}

TEST(CubicSpline, StopsOnTwoEqualAbscissas) {
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    // Beyond the last knot the last interval is used: here it has no width.
    const std::vector<double> x{1.0, 2.0, 3.0, 3.0}, y{1.0, 2.0, 3.0, 4.0}, y2(4, 0.0);
    try {
        // 3.5 lies past the last knot, so the interval [3, 3] is used and the stop is thrown.
        SplineValue<double>(x, y, y2, 3.5, log);
        ADD_FAILURE() << "no stop";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.text, " => Problem with interpolation!, check your background points!");
    }
}

TEST(PatternData, HoldsIdszPointsAndTheOneBeyond) {
    const PatternData p;
    // A default PatternData holds IDSZ + 2 abscissas, and its count at index IDSZ is 1.
    EXPECT_EQ(p.X.size(), static_cast<std::size_t>(Limits::IDSZ) + 2);
    EXPECT_EQ(p.NCOUNT[Limits::IDSZ], 1);
}

}  // namespace
}  // namespace pellamar
