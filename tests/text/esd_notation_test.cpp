// Values with standard uncertainties in bracket notation, as the IUCr's
// Notes for Authors write them (the rule of 19).
#include <gtest/gtest.h>

#include "text/esd_notation.h"

namespace pellamar::text {
namespace {

TEST(EsdNotation, RuleOfNineteen) {
    struct Case {
        double value, esd;
        const char* text;
        int plainDecimals = 6;
    };
    const Case cases[] = {
        {0.187934, 0.000071, "0.18793(7)"},   // one digit for 2 to 9
        {1.23456, 0.00015, "1.23456(15)"},    // two digits for 10 to 19
        {1.23456, 0.000197, "1.2346(2)"},    // 19.7 rounds to 20: one digit, one place left
        {5.73270, 0.00002, "5.73270(2)"},     // trailing zeros of the value kept
        {-0.00003, 0.0002, "0.0000(2)"},      // no sign on a value that rounds to zero
        {90.0, 0.0, "90.0000", 4},            // a fixed value: plain, no bracket
        {0.5, -1.0, "0.500", 3},
        {1234.5, 25.0, "1230(30)"},           // uncertainties above 19 units
        {12.3456, 1.0, "12.3(10)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueWithEsd(c.value, c.esd, c.plainDecimals), c.text) << c.value << " " << c.esd;
}

TEST(EsdNotation, ShortestRealReadsBackAsTheSameFloat) {
    for (float v : {1.0f, 123.45f, 1.0e-7f, 65432.1f, -3.3f, 0.1f}) EXPECT_EQ(std::stof(ShortestReal(v)), v) << v;
    EXPECT_EQ(ShortestReal(123.45f), "123.45");
    EXPECT_EQ(ShortestReal(-0.0f), "0");
}

}  // namespace
}  // namespace pellamar::text
