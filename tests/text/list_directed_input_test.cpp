#include "text/list_directed_input.h"

#include <gtest/gtest.h>

#include <deque>

namespace pellamar::text {
namespace {

struct Result {
    ListStatus status;
    std::vector<double> values;  // reals, or integers as reals
    int itemsRead;
    std::string error;
};

// Reads `kinds` from `lines`, each item starting at -1 so that an untouched one shows.
Result Read(std::deque<std::string> lines, const std::string& kinds) {
    std::vector<FieldValue> values(kinds.size());
    for (auto& v : values) v.real = -1, v.integer = -1;
    int itemsRead = 0;
    std::string error;
    const ListStatus status = ReadList(
        [&](std::string& line) {
            if (lines.empty()) return false;
            line = lines.front();
            lines.pop_front();
            return true;
        },
        kinds, values, itemsRead, error);
    Result r{status, {}, itemsRead, error};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        r.values.push_back(kinds[i] == 'I' ? static_cast<double>(values[i].integer) : values[i].real);
    }
    return r;
}

TEST(ListDirectedInput, ReadsValuesAsFortranListInputDoes) {
    struct Case {
        std::deque<std::string> lines;
        std::string kinds;
        std::vector<double> values;
    };
    const Case cases[] = {
        {{"  1  2.5   -3.0E1"}, "IFF", {1, 2.5, -30}},
        {{"1,2.5,\t7"}, "IFF", {1, 2.5, 7}},
        {{"1", "", "  2.5 7 99"}, "IFF", {1, 2.5, 7}},   // across lines; the rest of a line is left
        {{"3*2.0"}, "FFF", {2, 2, 2}},
        {{"1 2*"}, "IFF", {1, -1, -1}},                  // null values keep their items
        {{"1,,3"}, "IFI", {1, -1, 3}},
        {{",5"}, "II", {-1, 5}},
        {{"1 , , 3"}, "IFI", {1, -1, 3}},
        {{"4 /", "9 9"}, "III", {4, -1, -1}},            // a slash ends the read
        {{"1.5D2 .25 +4"}, "FFF", {150, 0.25, 4}},
    };
    for (const auto& c : cases) {
        const Result r = Read(c.lines, c.kinds);
        EXPECT_EQ(r.status, ListStatus::kOk) << c.lines.front();
        EXPECT_EQ(r.values, c.values) << c.lines.front();
    }
}

TEST(ListDirectedInput, ReportsTheEndOfTheFileAndBadValues) {
    Result r = Read({}, "F");
    EXPECT_EQ(r.status, ListStatus::kEndOfFile);
    EXPECT_EQ(r.itemsRead, 0);
    r = Read({"1.0 2.0", "3.0"}, "FFFF");
    EXPECT_EQ(r.status, ListStatus::kEndOfFile);
    EXPECT_EQ(r.itemsRead, 3);
    EXPECT_EQ(Read({"1.5"}, "I").status, ListStatus::kBadValue);
    EXPECT_EQ(Read({"1.5x"}, "F").status, ListStatus::kBadValue);
    EXPECT_EQ(Read({"abc"}, "F").status, ListStatus::kBadValue);
    // A repeat count beyond any integer is a bad value, not a fault; text
    // quoted in a message has its control characters shown as blanks.
    r = Read({"99999999999999999999*1.5"}, "F");
    EXPECT_EQ(r.status, ListStatus::kBadValue);
    EXPECT_EQ(r.error, "a repeat count too large in \"99999999999999999999*1.5\"");
    r = Read({"2*1.5\x1b[31m"}, "FF");
    EXPECT_EQ(r.status, ListStatus::kBadValue);
    EXPECT_EQ(r.error, "item 1 is not a real number: \"1.5 [31m\"");
}

TEST(ListDirectedInput, EachReadStartsOnANewLine) {
    std::deque<std::string> lines = {"1 2 3", "4 5"};
    const LineSource source = [&](std::string& line) {
        if (lines.empty()) return false;
        line = lines.front();
        lines.pop_front();
        return true;
    };
    FieldValue a, b;
    ListRead first(source);
    ASSERT_EQ(first.Next('I', a), ListStatus::kOk);
    ListRead second(source);
    ASSERT_EQ(second.Next('I', b), ListStatus::kOk);
    EXPECT_EQ(a.integer, 1);
    EXPECT_EQ(b.integer, 4);
}

}  // namespace
}  // namespace pellamar::text
