#include "text/edit_descriptors.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pellamar::text {
namespace {

// ---- Writing: every entry of the table printed by gfortran -----------------
// tests/text/edit_descriptor_table.f90 wrote the table; each line holds the
// kind of the value (R8 double, R4 float, I8 integer, A text), the edit
// descriptor, the value and the field gfortran printed between [ and ].

struct Descriptor {
    char letter = 0;
    int w = -1, d = -1, e = 0;
};

Descriptor ParseDescriptor(const std::string& text) {
    Descriptor desc;
    desc.letter = text[0];
    size_t i = 1;
    auto number = [&]() {
        int v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
        return v;
    };
    if (i < text.size()) desc.w = number();
    if (i < text.size() && text[i] == '.') {
        ++i;
        desc.d = number();
    }
    if (i < text.size() && text[i] == 'E') {
        ++i;
        desc.e = number();
    }
    return desc;
}

std::string Write(const Descriptor& desc, double value) {
    switch (desc.letter) {
        case 'F': return FormatF(value, desc.w, desc.d);
        case 'E': return desc.e > 0 ? FormatE(value, desc.w, desc.d, desc.e) : FormatE(value, desc.w, desc.d);
        case 'G': return FormatG(value, desc.w, desc.d);
        default: return "?";
    }
}

TEST(EditDescriptorsTest, EveryFieldOfTheGfortranTableIsReproduced) {
    std::ifstream in(std::string(PELLAMAR_TEST_DATA) + "/text/edit_descriptors_gfortran.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int checked = 0, failures = 0;
    while (std::getline(in, line)) {
        const auto open = line.rfind(" [");
        ASSERT_NE(open, std::string::npos) << line;
        ASSERT_EQ(line.back(), ']') << line;
        const std::string expected = line.substr(open + 2, line.size() - open - 3);
        std::istringstream head(line.substr(0, open));
        std::string kind, descText;
        head >> kind >> descText;
        const Descriptor desc = ParseDescriptor(descText);
        std::string got;
        std::string shown;
        if (kind == "R8") {
            std::string bits;
            head >> bits;
            const double value = std::bit_cast<double>(static_cast<std::uint64_t>(std::stoull(bits, nullptr, 16)));
            got = Write(desc, value);
            shown = bits;
        } else if (kind == "R4") {
            std::string bits;
            head >> bits;
            const float value = std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(bits, nullptr, 16)));
            got = Write(desc, static_cast<double>(value));
            shown = bits;
        } else if (kind == "I8") {
            long long value = 0;
            head >> value;
            got = desc.d >= 0 ? FormatI(value, desc.w, desc.d) : FormatI(value, desc.w);
            shown = std::to_string(value);
        } else {
            ASSERT_EQ(kind, "A");
            const auto first = line.find('|');
            const auto last = line.rfind('|', open);
            const std::string value = line.substr(first + 1, last - first - 1);
            got = desc.w >= 0 ? FormatA(value, desc.w) : Record().A(value).str();
            shown = value;
        }
        ++checked;
        if (got != expected) {
            ++failures;
            if (failures <= 25) ADD_FAILURE() << kind << " " << descText << " " << shown << ": expected [" << expected
                                             << "] got [" << got << "]";
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(checked, 20000);
}

// Fw.d over many magnitudes and every number of decimals up to twelve, ties
// included (multiples of 2^-k sit exactly halfway at some d): the digits the
// C library's printf gives, in a field wide enough for them.
TEST(EditDescriptorsTest, FixedFieldsRoundAsTheCLibrary) {
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 0.0625, 1.0 / 1024, 3.0 / 1024,
                                  0.04999999999999999, 0.05, 9.9999999995, 999999.5, 4503599627370495.5,
                                  9007199254740993.0, 1e22, 1e-300, 5e-324, 123456.789e3};
    std::uint64_t state = 88172645463325252ull;
    for (int k = 0; k < 4000; ++k) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
        const double v = std::ldexp(unit, static_cast<int>(state % 90) - 40) * ((state & 4) != 0 ? -1 : 1);
        values.push_back(v);
        // Halfway at d decimals: an odd multiple of 5 at the (d+1)-th place is
        // exact in binary when it is a multiple of a power of two.
        values.push_back(std::ldexp(static_cast<double>(state % 100000), -static_cast<int>(state % 12)));
    }
    for (const double v : values)
        for (int d = 0; d <= 12; ++d) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f%s", d, v, d == 0 ? "." : "");
            const std::string wanted(expected);
            const std::string field = FormatF(v, static_cast<int>(wanted.size()), d);
            ASSERT_EQ(field, wanted) << v << " d=" << d;
        }
}

TEST(EditDescriptorsTest, RecordBuilderJoinsItsFields) {
    EXPECT_EQ(Record().X(1).A("Rp:").F(12.345, 8, 2).I(-7, 4).E(-12.345, 9, 3).G(0.5, 10, 3).A("ab", 3).str(),
              " Rp:   12.35  -7-.123E+02 0.500     ab");
    EXPECT_EQ(Record().I(5, 4, 3).str(), " 005");
}

// ---- Writing by a format -------------------------------------------------------
// The expected records are those gfortran writes for the same format and values.

TEST(EditDescriptorsTest, FormatRecordsFollowsTheFortranRules) {
    struct Case {
        const char* format;
        std::vector<Value> values;
        std::vector<std::string> records;
    };
    const std::vector<Case> cases = {
        {"(1X,'Rp:',3F10.4,2(I5,A),/,A)",
         {1.5, -2.25, 1000.0, 7LL, std::string("ab"), -12LL, std::string("c"), std::string("end")},
         {" Rp:    1.5000   -2.2500 1000.0000    7ab  -12c", "end"}},
        // Reversion to the last outermost group; output ends at a data
        // descriptor that finds no value, after the text before it.
        {"(A,2(I3,'|'))", {std::string("x"), 1LL, 2LL, 3LL, 4LL, 5LL}, {"x  1|  2|", "  3|  4|", "  5|"}},
        {"(2I4)", {1LL, 2LL, 3LL, 4LL, 5LL}, {"   1   2", "   3   4", "   5"}},
        {"(' n=',I3,' m=',I3)", {5LL}, {" n=  5 m="}},
        {"(I2,2(1X,F5.1),/)", {1LL, 2.0, 3.0}, {" 1   2.0   3.0", ""}},
        {"(I2,2/,I2)", {1LL, 2LL}, {" 1", "", " 2"}},
        {"(1X,'It''s',I2)", {3LL}, {" It's 3"}},
        {"(3(I2,1X,2(F4.1)))", {1LL, 2.0, 3.0, 4LL, 5.0, 6.0, 7LL, 8.0, 9.0, 10LL},
         {" 1  2.0 3.0 4  5.0 6.0 7  8.0 9.0", "10"}},
        {"(I3,(I2,\"a\"),(I2,\"b\"))", {1LL, 2LL, 3LL, 4LL, 5LL, 6LL}, {"  1 2a 3b", " 4b", " 5b", " 6b"}},
        {"(E12.4E3,D10.3)", {1.5e-5, 250.0}, {" 0.1500E-004 0.250D+03"}},
        {"('only text')", {}, {"only text"}},
        // nX moves the position: trailing blanks are written only when
        // something follows them.
        {"(I2,5X)", {1LL}, {" 1"}},
        {"(I2,5X,/,I2)", {1LL, 2LL}, {" 1", " 2"}},
        {"(I2,5X,'')", {1LL}, {" 1     "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatRecords(c.format, c.values), c.records) << c.format;
    }
}

TEST(EditDescriptorsTest, FormatRecordsRejectsAMalformedFormat) {
    EXPECT_THROW(FormatRecords("(I5", {1LL}), std::invalid_argument);
    EXPECT_THROW(FormatRecords("(F8)", {1.0}), std::invalid_argument);
    EXPECT_THROW(FormatRecords("(Q5)", {1.0}), std::invalid_argument);
    // Values left over with no data descriptor to take them: no endless loop.
    EXPECT_EQ(FormatRecords("('a')", {1LL}), std::vector<std::string>{"a"});
    // Nested repeats that would run away are refused, not waited for.
    EXPECT_THROW(FormatRecords("(99999(99999('a')))", {}), std::invalid_argument);
    EXPECT_THROW(FormatRecords("(99999(99999X,'a'))", {}), std::invalid_argument);
}

// A format or layout whose nested repeats multiply past kMaxExpandedItems,
// or that holds an empty group, is refused by its parse, before any pass:
// the fixture is a fuzzer's find that used to run 400 million empty passes.
TEST(EditDescriptorsTest, RunawayRepeatsAreRefusedBeforeAnyPass) {
    std::ifstream in(std::string(PELLAMAR_TEST_DATA) + "/text/nested_empty_group.fmt");
    const std::string fuzzFind((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(fuzzFind, "(7177(717(77())))");
    struct Case {
        std::string format;
        std::string message;
    };
    const std::vector<Case> cases = {
        {fuzzFind, "empty group at column 14 of \"(7177(717(77())))\""},
        {"(I2,())", "empty group at column 6 of \"(I2,())\""},
        {"(7177(717(77(I1))))", "repeats expand to more than 10000 items in \"(7177(717(77(I1))))\""},
        {"(10(10(100I1)),X)", "repeats expand to more than 10000 items in \"(10(10(100I1)),X)\""},
        {"(99999(99999(99999(99999(99999(99999A1))))))", "repeats expand to more than 10000 items"},
        {"(5000/,5001/)", "repeats expand to more than 10000 items"},
        // 33 groups inside the outer parentheses: past the nesting a parse
        // by recursion allows.
        {std::string(34, '(') + "I1" + std::string(34, ')'), "groups nested too deeply at column 34"},
    };
    for (const auto& c : cases) {
        std::vector<FieldValue> values;
        std::string error;
        EXPECT_FALSE(ReadRecord("1 2 3", c.format, values, error)) << c.format;
        EXPECT_EQ(error.rfind("layout " + c.message, 0), 0u) << error;
        try {
            FormatRecords(c.format, {1LL, 2.5, std::string("ab")});
            ADD_FAILURE() << c.format;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind("format: " + c.message, 0), 0u) << e.what();
        }
    }
}

TEST(EditDescriptorsTest, AFormatAtTheCapStillWorks) {
    const std::string atCap = "(10(10(100I1)))";
    std::string record;
    std::vector<Value> numbers;
    for (int i = 0; i < kMaxExpandedItems; ++i) {
        record += static_cast<char>('0' + i % 10);
        numbers.emplace_back(static_cast<long long>(i % 10));
    }
    std::vector<FieldValue> values;
    std::string error;
    ASSERT_TRUE(ReadRecord(record, atCap, values, error)) << error;
    ASSERT_EQ(values.size(), static_cast<size_t>(kMaxExpandedItems));
    EXPECT_EQ(values[1234].integer, 4);
    EXPECT_EQ(FormatRecords(atCap, numbers), std::vector<std::string>{record});
    ASSERT_TRUE(ReadRecord("7", std::string(33, '(') + "I1" + std::string(33, ')'), values, error)) << error;
    EXPECT_EQ(values.at(0).integer, 7);
}

// A quoted piece of a record or a layout in a message shows its control
// characters as blanks: an escape sequence from a file never reaches the
// terminal.
TEST(EditDescriptorsTest, MessagesQuoteInputTextWithoutControlCharacters) {
    std::vector<FieldValue> values;
    std::string error;
    EXPECT_FALSE(ReadRecord("\x1b[2J\a", "(F5.0)", values, error));
    EXPECT_NE(error.find(": \" [2J \""), std::string::npos) << error;
    EXPECT_FALSE(ReadRecord("12", "(I2,\x1b]0;x\x07)", values, error));
    EXPECT_NE(error.find("of \"(I2, ]0;x )\""), std::string::npos) << error;
    EXPECT_FALSE(ReadRecord("12", "(I2)\x1b", values, error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
}

// ---- Reading ---------------------------------------------------------------------

TEST(EditDescriptorsTest, RealFieldsFollowTheFortranInputRules) {
    // The values gfortran reads with F10.2 from the same fields.
    struct Case {
        const char* field;
        int d;
        double value;
    };
    const std::vector<Case> cases = {
        {"  12345", 2, 123.45},   {"1.5E2", 2, 150.0},  {" 1 2 3 ", 2, 1.23},  {"", 2, 0.0},
        {"          ", 2, 0.0},   {".", 2, 0.0},        {"+", 2, 0.0},         {"-.5", 2, -0.5},
        {"1.5+3", 2, 1500.0},     {"12D-1", 2, 0.012},  {"+5", 2, 0.05},       {"E5", 2, 0.0},
        {"  -1 0 . 5", 0, -10.5}, {"1.5e-2", 0, 0.015}, {"\t3.25\t", 0, 3.25}, {"12345", 0, 12345.0},
        {"-0.001", 3, -0.001},    {"17d0", 1, 1.7},
        // Below the range of a double; a wide field and a long mantissa (F80.2, F40.2).
        {"1e-400", 2, 0.0},
        {"                                                                        1.25", 2, 1.25},
        {"123456789012345678901234567890e-20", 2, 1.23456789012345672e7},
    };
    for (const auto& c : cases) {
        const auto v = ReadRealField(c.field, c.d);
        ASSERT_TRUE(v.has_value()) << "[" << c.field << "]";
        EXPECT_DOUBLE_EQ(*v, c.value) << "[" << c.field << "]";
    }
    for (const char* bad : {"1.5E", "1.5e+", "1,2", "5-", "1..5", "1.5x", "abc", "1e400", "1.5E+2.0"}) {
        EXPECT_FALSE(ReadRealField(bad, 2).has_value()) << "[" << bad << "]";
    }
}

TEST(EditDescriptorsTest, IntegerFieldsFollowTheFortranInputRules) {
    EXPECT_EQ(ReadIntegerField("  12345"), 12345);
    EXPECT_EQ(ReadIntegerField(" 1 2 3 "), 123);
    EXPECT_EQ(ReadIntegerField("    "), 0);
    EXPECT_EQ(ReadIntegerField("+5"), 5);
    EXPECT_EQ(ReadIntegerField(" - 42"), -42);
    EXPECT_EQ(ReadIntegerField("-9223372036854775808"), std::numeric_limits<long long>::min());
    for (const char* bad : {"1.5E2", "+", "-", ".", "12D-1", "1.5", "5-", "9223372036854775808", "1,2"}) {
        EXPECT_FALSE(ReadIntegerField(bad).has_value()) << "[" << bad << "]";
    }
}

TEST(EditDescriptorsTest, ReadRecordReadsByARunTimeLayout) {
    std::vector<FieldValue> values;
    std::string error;
    ASSERT_TRUE(ReadRecord("  12345  1.5E2 INTER  7", "(F7.2,F7.0,1x,A5,I3)", values, error)) << error;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].kind, 'F');
    EXPECT_DOUBLE_EQ(values[0].real, 123.45);
    EXPECT_DOUBLE_EQ(values[1].real, 150.0);
    EXPECT_EQ(values[2].kind, 'A');
    EXPECT_EQ(values[2].text, "INTER");
    EXPECT_EQ(values[3].kind, 'I');
    EXPECT_EQ(values[3].integer, 7);

    // Repeats and groups; E, G and D read as F; fields past the end of the
    // record read as blanks: zero for numbers.
    ASSERT_TRUE(ReadRecord("1 2 3 4 5.5 6.5", "(2(I2),2I2,E4.1,G4.1,D4.0,F8.3,I3,A4)", values, error)) << error;
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[3].integer, 4);
    EXPECT_DOUBLE_EQ(values[4].real, 5.5);
    EXPECT_DOUBLE_EQ(values[5].real, 6.5);
    EXPECT_DOUBLE_EQ(values[6].real, 0.0);
    EXPECT_EQ(values[8].integer, 0);
    EXPECT_EQ(values[9].text, "    ");
    // A field cut by the end of the record keeps what it has.
    ASSERT_TRUE(ReadRecord("   12", "(F10.1)", values, error));
    EXPECT_DOUBLE_EQ(values[0].real, 1.2);
    // Without outer parentheses too.
    ASSERT_TRUE(ReadRecord("  3", "I3", values, error));
    EXPECT_EQ(values[0].integer, 3);
}

TEST(EditDescriptorsTest, ReadRecordNamesTheBadField) {
    std::vector<FieldValue> values;
    std::string error;
    EXPECT_FALSE(ReadRecord("  1.0  2.x", "(F5.0,F5.0)", values, error));
    EXPECT_NE(error.find("field 2"), std::string::npos) << error;
    EXPECT_NE(error.find("2.x"), std::string::npos) << error;
    EXPECT_FALSE(ReadRecord("  1.0", "(I5)", values, error));
    EXPECT_NE(error.find("field 1"), std::string::npos) << error;
    for (const char* layout : {"(F5.0", "(I)", "(F5)", "(Z5)", "(I5,/,I5)", "(I5,'x')", "(A5.2)",
                               "(99999(99999(99999X)))", "(99999(999A99999))"}) {
        EXPECT_FALSE(ReadRecord("12345", layout, values, error)) << layout;
        EXPECT_FALSE(error.empty()) << layout;
    }
}

}  // namespace
}  // namespace pellamar::text
