// The PATTERN lines of a control file for several patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlfile/joint_patterns.h"
#include "io/program_stop.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// The lines of a pattern's control file stand for the whole of it: only
// PATTERN lines count.
constexpr const char* kPatternSection = "COMM a pattern\n   0   5   1\n!PATTERN 7 comment\nPATTERNS are not a line\n";

// One case: the control-file text, the patterns it must give or an empty list when reading must
// stop, and part of the stop text with the line it must name.
struct JointLayout {
    const char* name;
    std::string text;
    std::vector<JointPattern> patterns;  // empty: the reading stops
    const char* stop = "";               // a part of the stop's text
    int stopLine = 5;                     // the line the stop names
};

const JointLayout kJointLayouts[] = {
    {"SinglePattern", kPatternSection, {{1, "", 1.0f, 0}}},
    {"FirstNamedWithWeights",
     std::string(kPatternSection) + "PATTERN 1 xray 2.5\nPATTERN   2  neutron  0.5\n" + kPatternSection,
     {{1, "xray", 2.5f, 0}, {2, "neutron", 0.5f, 6}}},
    {"FirstUnnamedDefaultWeight",
     std::string(kPatternSection) + "PATTERN 2 bank2\n" + kPatternSection + "PATTERN 3 bank3 1\r\n" + kPatternSection,
     {{1, "", 1.0f, 0}, {2, "bank2", 1.0f, 5}, {3, "bank3", 1.0f, 10}}},
    {"NumberOutOfOrder", std::string(kPatternSection) + "PATTERN 3 bank3\n", {}, "numbered 1, 2, ... in file order"},
    {"FirstAfterSecond", std::string(kPatternSection) + "PATTERN 2 b\nPATTERN 1 a\n", {}, "numbered 1, 2, ... in file order", 6},
    {"NoDataCode", std::string(kPatternSection) + "PATTERN 2\n", {}, "needs its number and data code"},
    {"WeightNotANumber", std::string(kPatternSection) + "PATTERN 2 b heavy\n", {}, "is not a number"},
    {"WeightZero", std::string(kPatternSection) + "PATTERN 2 b 0\n", {}, "must be above 0"},
    {"MoreItems", std::string(kPatternSection) + "PATTERN 2 b 1 x\n", {}, "number, data code and weight only"},
};

// Each JointLayout is run as its own test case.
class JointPatternLayout : public ::testing::TestWithParam<JointLayout> {};

// dir lives for the whole test while joint.pcr is written and read by its relative name.
TEST_P(JointPatternLayout, ReadsThePatternsOrStopsAtTheLine) {
    const JointLayout& c = GetParam();
    testing::TempDir dir;
    testing::WriteFile("joint.pcr", c.text);
    // An empty pattern list means the read must end in a ProgramStop with exit status 1 and a text
    // naming joint.pcr and the line of the offending PATTERN line.
    if (c.patterns.empty()) {
        try {
            JointPatternsOf("joint.pcr");
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.exitStatus, 1);
            EXPECT_NE(stop.text.find(c.stop), std::string::npos) << stop.text;
            // The stop names the file and the line of the PATTERN line.
            EXPECT_NE(stop.text.find("joint.pcr, line " + std::to_string(c.stopLine)), std::string::npos) << stop.text;
        }
        return;
    }
    // Patterns come back in file order, so they are compared index by index, firstLine included.
    const std::vector<JointPattern> read = JointPatternsOf("joint.pcr");
    ASSERT_EQ(read.size(), c.patterns.size());
    for (std::size_t k = 0; k < read.size(); ++k) {
        EXPECT_EQ(read[k].number, c.patterns[k].number) << k;
        EXPECT_EQ(read[k].dataCode, c.patterns[k].dataCode) << k;
        EXPECT_EQ(read[k].weight, c.patterns[k].weight) << k;
        EXPECT_EQ(read[k].firstLine, c.patterns[k].firstLine) << k;
    }
}

// Test names are taken from each case's name field, so these must stay unique and made of letters,
// digits or underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Lines, JointPatternLayout, ::testing::ValuesIn(kJointLayouts),
                         [](const ::testing::TestParamInfo<JointLayout>& info) { return std::string(info.param.name); });

// What the writer writes reads back.
TEST(JointPatternLayout, WrittenLinesReadBack) {
    testing::TempDir dir;
    // firstLine is 0 in both written patterns, since reading sets it from where the line falls.
    const JointPattern first{1, "xray", 1.0f, 0}, second{2, "neutron", 0.25f, 0};
    testing::WriteFile("joint.pcr", std::string(kPatternSection) + JointPatternLine(first) + "\n" + JointPatternLine(second) +
                                        "\n" + kPatternSection);
    const std::vector<JointPattern> read = JointPatternsOf("joint.pcr");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].dataCode, "xray");
    EXPECT_EQ(read[1].dataCode, "neutron");
    EXPECT_EQ(read[1].weight, 0.25f);
    EXPECT_EQ(read[1].firstLine, 6);
}

}  // namespace
}  // namespace pellamar
