/*
 * Exercises FindFMT, which scans a line against a pattern of item kinds (f for a real, i for an
 * integer, a digit for a text of at most that many characters). It writes a parenthesised layout
 * of field widths that ReadRecord then uses to read the line back. ReadFreeFormatLine does both
 * steps on a line taken from a file. Lines come either straight from a string on unit 0 or from a
 * file opened on a unit, where comment and blank lines are skipped and the line counter advances.
 * A malformed item stops the run after three log lines (message, quoted line, pointer) and one box
 * naming the line, plus the file when there is one.
 */
#include "data/free_format_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ScriptedUI;
using testing::TempDir;
using testing::WriteFile;

// One reader with its log, for lines given directly (unit 0) or read from a
// file opened on a unit.
struct Reader {
    ScriptedUI ui;
    UnitTable units;
    MessageLog log{ui, units};
    // line, layout and position hold the outputs of the last FindFMT call; counter is the line
    // number shown in the stop box.
    std::string line;
    std::string layout;
    int position = 0;
    int counter = 0;

    // Run reads no file: the text is taken as the line itself, and counter is left as it is.
    int Run(std::string text, std::string_view pattern) {
        line = std::move(text);
        return FindFMT(log, units, 0, line, pattern, layout, position, counter);
    }
    // Next counts the line before asking for it, and FindFMT adds one more for each comment or
    // blank line it skips.
    int Next(int unitNumber, std::string_view pattern) {
        ++counter;
        return FindFMT(log, units, unitNumber, line, pattern, layout, position, counter);
    }
};

// Reads the line back with the layout, turning integer fields into doubles so that every item
// compares in one list.
std::vector<double> Values(const std::string& line, const std::string& layout) {
    std::vector<text::FieldValue> fields;
    std::string error;
    EXPECT_TRUE(text::ReadRecord(line, layout, fields, error)) << error;
    std::vector<double> values;
    for (const auto& f : fields) values.push_back(f.kind == 'I' ? static_cast<double>(f.integer) : f.real);
    return values;
}

TEST(FreeFormatReader, BuildsTheLayoutOfTheItems) {
    struct Case {
        std::string line;
        const char* pattern;
        const char* layout;
        int position;
    };
    // A field's width takes in the blanks before its item, so two blanks and 10.0 give F6.0. An
    // item the line lacks becomes F1.0 or I1, which reads as zero, and position is the column
    // after the last item read. A sign after a digit starts a new item (1.5-2.0), but a sign after
    // E stays in the exponent. Two tabs enclose an empty item, while a run of blanks does not.
    const std::vector<Case> cases = {
        {"  10.0   123.5", "fff", "(F6.0,F8.0,F1.0)", 14},
        {"INTER  1.0 1.0 1 0.05", "5ffif", "(A5,F5.0,F4.0,I2,F5.0)", 21},
        {"1.5-2.0", "ff", "(F3.0,F4.0)", 7},
        {"1.5E-2", "ff", "(F6.0,F1.0)", 6},
        {"1-2", "ii", "(I1,I2)", 3},
        {"1.0\t\t2.0", "fff", "(F3.0,F1.0,F4.0)", 8},
        {"  Fe1  FE   0.1 0.25  -1.5e+01 7 1", "44fffii", "(2x,A3,2x,A2,F6.0,F5.0,F10.0,I2,I2)", 34},
        {"1 2", "iii", "(I1,I2,I1)", 3},
        {"1.0", "f3", "(F3.0,1x,A3)", 3},
        {"   AB 5", "2f", "(3x,A2,F2.0)", 7},
        {"INTERPOL", "5", "(A5)", 5},
        // Text beyond the last item is ignored.
        {"1 2 3 junk", "ii", "(I1,I2)", 3},
        // A tabulation in column 1 or after blanks separates like a blank.
        {"\t3.5", "f", "(F4.0)", 4},
        {"1.0 \t2.0", "ff", "(F3.0,F5.0)", 8},
        {"  +.5  -7.", "fF", "(F5.0,F5.0)", 10},
        {"1.5D+03 2e3", "ff", "(F7.0,F4.0)", 11},
    };
    // Blanks before a text item become an x skip rather than part of its A field, and a text is
    // cut to its digit, so INTERPOL with 5 gives A5. Every good line gives status 0 and puts
    // nothing in a box.
    for (const auto& c : cases) {
        Reader r;
        ASSERT_EQ(r.Run(c.line, c.pattern), 0) << c.line;
        EXPECT_EQ(r.layout, c.layout) << c.line;
        EXPECT_EQ(r.position, c.position) << c.line;
        EXPECT_TRUE(r.ui.boxes.empty());
    }
}

TEST(FreeFormatReader, TheLayoutReadsTheItemsBack) {
    Reader r;
    ASSERT_EQ(r.Run("  10.0   123.5", "fff"), 0);
    EXPECT_EQ(Values(r.line, r.layout), (std::vector<double>{10.0, 123.5, 0.0}));
    ASSERT_EQ(r.Run("1.5-2.0", "ff"), 0);
    EXPECT_EQ(Values(r.line, r.layout), (std::vector<double>{1.5, -2.0}));
    ASSERT_EQ(r.Run("1.5E-2", "f"), 0);
    EXPECT_EQ(Values(r.line, r.layout), (std::vector<double>{0.015}));
    ASSERT_EQ(r.Run("1.0\t\t2.0", "fff"), 0);
    // The two tabs read as an empty middle value of zero.
    EXPECT_EQ(Values(r.line, r.layout), (std::vector<double>{1.0, 0.0, 2.0}));
    // A leading tab separates like a blank, and the trailing tab leaves the third integer missing,
    // read as zero.
    ASSERT_EQ(r.Run("\t7\t-8\t", "iii"), 0);
    EXPECT_EQ(Values(r.line, r.layout), (std::vector<double>{7.0, -8.0, 0.0}));

    std::vector<text::FieldValue> fields;
    std::string error;
    ASSERT_EQ(r.Run("INTER  1.0 1.0 1 0.05", "5ffif"), 0);
    ASSERT_TRUE(text::ReadRecord(r.line, r.layout, fields, error)) << error;
    ASSERT_EQ(fields.size(), 5u);
    // The A5 field keeps its text, and the integer and real items come back in their own members.
    EXPECT_EQ(fields[0].text, "INTER");
    EXPECT_EQ(fields[3].integer, 1);
    EXPECT_DOUBLE_EQ(fields[4].real, 0.05);
}

// ier is the code that FindFMTMessage turns into the first log line; column counts from 1 at the
// line's first character.
struct ErrorCase {
    std::string line;
    const char* pattern;
    int ier;
    int column;  // where the pointer stands
};

TEST(FreeFormatReader, ReportsAMalformedItemUnderItsColumnAndStops) {
    const std::vector<ErrorCase> cases = {
        {"12.5", "i", 3, 3},
        {"1..5", "f", 4, 3},
        {"1.5x", "f", 7, 4},
        {"- 5", "f", 12, 2},
        {"1.0 2.0", "f0", 6, 3},
        {"1.0 2.0", "fX", 6, 3},
        {"1.0  -+2", "ff", 4, 7},
        {"12E3", "i", 5, 3},
        {"1.5EE3", "f", 4, 5},
        {"1.5E 3", "f", 11, 5},
        {"1.5E", "f", 11, 4},
        {"1.5E-", "f", 12, 5},
        {"-E5", "f", 11, 2},
        {"ABC 1", "2f", 10, 3},
        {" 1.0 x", "ff", 7, 6},
    };
    for (const auto& c : cases) {
        Reader r;
        // counter is set to 17 only so that it appears in the box; Run itself leaves it unchanged.
        r.counter = 17;
        EXPECT_THROW(r.Run(c.line, c.pattern), ProgramStop) << c.line;
        ASSERT_EQ(r.ui.log.size(), 3u) << c.line;
        EXPECT_EQ(r.ui.log[0], " => " + FindFMTMessage(c.ier)) << c.line;
        EXPECT_EQ(r.ui.log[1], " => \"" + c.line + "\"");
        // The pointer's "^" stands under the offending column of the quoted line.
        const auto caret = r.ui.log[2].find('^');
        ASSERT_NE(caret, std::string::npos);
        // The opening quote sits one place before the line's first character, so the caret lands
        // at quote + column. For 1.5x the x is column 4, drawn as four dashes and the caret.
        EXPECT_EQ(caret, r.ui.log[1].find('"') + static_cast<size_t>(c.column)) << c.line;
        EXPECT_EQ(r.ui.log[2], " => " + std::string(static_cast<size_t>(c.column), '-') + "^") << c.line;
        ASSERT_EQ(r.ui.boxes.size(), 1u);
        EXPECT_EQ(r.ui.boxes[0], "  => Please check your input file at line:   17 !");
    }
}

// A damaged line of a file: its echo shows the control characters as blanks
// (the pointer stays under its column) and the stop names the file beside
// the line number, so that a bad data file is not taken for a bad control
// file.
TEST(FreeFormatReader, ADamagedLineIsEchoedWithoutControlCharactersAndTheFileIsNamed) {
    TempDir dir;
    // The second line carries an escape and a bell. Both become blanks in the echo, so the caret
    // in column 5 still marks the escape.
    WriteFile(dir.path() / "damaged.dat", "1.0 2.0 3.0\n1.0 \x1b[2J\a2.0 3.0\n");
    Reader r;
    ASSERT_TRUE(r.units.Open(unit::kData, "damaged.dat", OpenStatus::kOld));
    ASSERT_EQ(r.Next(unit::kData, "fff"), 0);
    EXPECT_THROW(r.Next(unit::kData, "fff"), ProgramStop);
    EXPECT_EQ(r.ui.log, (std::vector<std::string>{" => FindFMT: invalid character in a numeric field !",
                                                  " => \"1.0  [2J 2.0 3.0\"", " => -----^"}));
    // The box joins the line number and the file name with a newline.
    EXPECT_EQ(r.ui.boxes, (std::vector<std::string>{"  => Please check your input file at line:    2 !\n"
                                                    " => File: damaged.dat"}));
}

TEST(FreeFormatReader, MessagesAreTheProgramsTexts) {
    EXPECT_EQ(FindFMTMessage(1), "FindFMT: empty format descriptor (0 field) !");
    EXPECT_EQ(FindFMTMessage(3), "FindFMT: integer field found real !");
    EXPECT_EQ(FindFMTMessage(4), "FindFMT: begged dot, sign or \"e\" character !");
    EXPECT_EQ(FindFMTMessage(6), "FindFMT: invalid field in format descriptor !");
    EXPECT_EQ(FindFMTMessage(7), "FindFMT: invalid character in a numeric field !");
    EXPECT_EQ(FindFMTMessage(12), "FindFMT: incomplete number !");
    // A code with no text of its own falls back to a numbered decode error. A code of -100 minus a
    // read status names that status, so -105 gives 5.
    EXPECT_EQ(FindFMTMessage(14), "FMT decode error number:14");
    EXPECT_EQ(FindFMTMessage(-105), "FindFMT: data line, read error, status:   5");
    // Every message for codes -120 to 99 fits in 48 characters.
    for (int ier = -120; ier <= 99; ++ier) EXPECT_LE(FindFMTMessage(ier).size(), 48u) << ier;
}

TEST(FreeFormatReader, PointerAtColumnOneAndBlankPattern) {
    Reader r;
    // With the fault in column 1 the pointer is drawn differently: a line of two blanks, then the
    // caret followed by dashes.
    EXPECT_THROW(r.Run("x", "f"), ProgramStop);
    EXPECT_EQ(r.ui.log, (std::vector<std::string>{" => FindFMT: invalid character in a numeric field !",
                                                  " => \"x\"", "  ", " =>  ^----"}));
    Reader blank;
    // A pattern of blanks asks for no field at all.
    EXPECT_THROW(blank.Run("1.0", "   "), ProgramStop);
    EXPECT_EQ(blank.ui.log.at(0), " => FindFMT: empty format descriptor (0 field) !");
}

TEST(FreeFormatReader, LayoutLongerThanItsBufferIsReported) {
    std::string line;
    // Every 1 after the first is read as F2.0. So 26 items make a layout of 1 + 4 + 25 × 5 + 1 =
    // 131 characters, and 27 items make 137, past the 132 checked below.
    for (int i = 0; i < 27; ++i) line += "1 ";
    Reader r;
    EXPECT_THROW(r.Run(line, std::string(27, 'f')), ProgramStop);
    EXPECT_EQ(r.ui.log.at(0), " => FindFMT: format string length exceeded !");
    Reader fits;
    EXPECT_EQ(fits.Run(line, std::string(26, 'f')), 0);
    EXPECT_LE(fits.layout.size(), 132u);
}

TEST(FreeFormatReader, TrailingSeparatorsBeforeATextGiveAnEmptyField) {
    Reader r;
    // A trailing tab before a requested text leaves an empty field. FindFMT then returns
    // kEmptyField with the layout unfinished and reports nothing; ReadFreeFormatLine below is what
    // stops on it.
    EXPECT_EQ(r.Run("1.0\t", "f5"), findfmt::kEmptyField);
    EXPECT_EQ(r.layout, "(F3.0,");
    EXPECT_TRUE(r.ui.log.empty());
    EXPECT_TRUE(r.ui.boxes.empty());
}

TEST(FreeFormatReader, LongLinesAreNeverCutIntoAWrongValue) {
    // Text past column 132 that the pattern does not need is ignored.
    Reader r;
    // The 99 starts at column 138, beyond column 132, and no pattern item asks for it.
    const std::string longTail = "1.0 2.0" + std::string(130, ' ') + "99";
    ASSERT_EQ(r.Run(longTail, "ff"), 0);
    EXPECT_EQ(r.layout, "(F3.0,F4.0)");
    // An item that crosses column 132 is reported with its line.
    Reader cut;
    // The item fills columns 129 to 135, so its 4 in column 133 is the first character past the
    // limit; this echo carries no quotes.
    const std::string crossing = std::string(128, ' ') + "1.23456";
    EXPECT_THROW(cut.Run(crossing, "f"), ProgramStop);
    EXPECT_EQ(cut.ui.log.at(0), " => FindFMT: item beyond column 132 !");
    EXPECT_EQ(cut.ui.log.at(1), " => " + crossing);
    EXPECT_EQ(cut.ui.log.at(1).find('4'), cut.ui.log.at(2).find('^'));  // under column 133
    // An item ending exactly in column 132 is fine.
    Reader edge;
    // 127 blanks and a five-character item end exactly at column 132, giving a single F132.0
    // field.
    ASSERT_EQ(edge.Run(std::string(127, ' ') + "1.234", "f"), 0);
    EXPECT_EQ(edge.layout, "(F132.0)");
}

TEST(FreeFormatReader, SkipsCommentAndBlankLinesAndCountsThem) {
    TempDir dir;
    // Lines starting with ! and lines of only blanks or tabs are skipped, and a CR before the
    // newline is dropped.
    WriteFile(dir.path() / "a.pcr", "! title\r\n\r\n   \n!x\n \t\t\n  1.0  2.0\r\n3 4\n");
    Reader r;
    ASSERT_TRUE(r.units.Open(unit::kControl, "a.pcr", OpenStatus::kOld));
    ASSERT_EQ(r.Next(unit::kControl, "ff"), 0);
    EXPECT_EQ(r.counter, 6);  // five skipped lines, then the line read
    EXPECT_EQ(r.line, "  1.0  2.0");  // no CR
    EXPECT_EQ(r.layout, "(F5.0,F5.0)");
    // The next call starts on the following line and skips nothing, so the counter goes only from
    // 6 to 7.
    ASSERT_EQ(r.Next(unit::kControl, "ii"), 0);
    EXPECT_EQ(r.counter, 7);
    EXPECT_EQ(r.layout, "(I1,I2)");
    // The end of the control file writes the "Not FATAL" line and stops;
    // the stop is heard like every other, in the box, naming the file (it
    // was written only to the log, and the run ended with status 1 unheard).
    EXPECT_THROW(r.Next(unit::kControl, "ff"), ProgramStop);
    EXPECT_EQ(r.ui.log.back(), " => Not FATAL End of file !,  logical unit:    1");
    ASSERT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.ui.boxes.back(), " => Unexpected end of file after line " + std::to_string(r.counter) +
                                     "\n => File: a.pcr");
}

TEST(FreeFormatReader, EndOfTheDataFileIsTheEndOfTheData) {
    TempDir dir;
    WriteFile(dir.path() / "d.dat", "10.0 5 1\n! end\n");
    Reader r;
    ASSERT_TRUE(r.units.Open(unit::kData, "d.dat", OpenStatus::kOld));
    ASSERT_EQ(r.Next(unit::kData, "fff"), 0);
    // The data file's last line is a comment, skipped before the end. The end of a data file gives
    // kEndOfFile with one log line naming unit 4, and no stop.
    EXPECT_EQ(r.Next(unit::kData, "fff"), findfmt::kEndOfFile);
    EXPECT_EQ(r.ui.log, (std::vector<std::string>{" => Not FATAL End of file !,  logical unit:    4"}));
    EXPECT_TRUE(r.ui.boxes.empty());
}

TEST(FreeFormatReader, ReadFreeFormatLineGivesTheItems) {
    TempDir dir;
    WriteFile(dir.path() / "d.dat", "INTER  1.0 1.0 1 0.05\n 20.0\t300.5\t17.3\n20.02 1.0\t\t\n");
    Reader r;
    ASSERT_TRUE(r.units.Open(unit::kData, "d.dat", OpenStatus::kOld));
    std::vector<text::FieldValue> items;
    std::string line;
    // When given, the last argument receives the line as read.
    ASSERT_EQ(ReadFreeFormatLine(r.log, r.units, unit::kData, "5ffif", items, r.counter, &line), 0);
    EXPECT_EQ(items.at(0).text, "INTER");
    EXPECT_EQ(line, "INTER  1.0 1.0 1 0.05");
    ASSERT_EQ(ReadFreeFormatLine(r.log, r.units, unit::kData, "fff", items, r.counter), 0);
    EXPECT_DOUBLE_EQ(items.at(1).real, 300.5);
    EXPECT_DOUBLE_EQ(items.at(2).real, 17.3);
    ASSERT_EQ(ReadFreeFormatLine(r.log, r.units, unit::kData, "fff", items, r.counter), 0);
    EXPECT_DOUBLE_EQ(items.at(1).real, 1.0);
    // The two trailing tabs leave the third item empty, read as zero.
    EXPECT_DOUBLE_EQ(items.at(2).real, 0.0);
    EXPECT_EQ(r.counter, 3);  // one for each line read
    EXPECT_EQ(ReadFreeFormatLine(r.log, r.units, unit::kData, "fff", items, r.counter), findfmt::kEndOfFile);
}

TEST(FreeFormatReader, AnEmptyFieldEndsTheRunWithTheInputErrorReport) {
    TempDir dir;
    WriteFile(dir.path() / "a.pcr", "1.0\t\n");
    Reader r;
    ASSERT_TRUE(r.units.Open(unit::kControl, "a.pcr", OpenStatus::kOld));
    std::vector<text::FieldValue> items;
    // The box shows counter plus one, 42, the line just read. The empty field that FindFMT only
    // reports ends the run here.
    r.counter = 41;
    EXPECT_THROW(ReadFreeFormatLine(r.log, r.units, unit::kControl, "f4", items, r.counter), ProgramStop);
    ASSERT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.ui.boxes[0], " Input error: please check your input file at line: 42\n => File: a.pcr");
    EXPECT_NE(r.ui.log.at(0).find("unit 1"), std::string::npos);
}

TEST(FreeFormatReader, AUnitNotOpenIsAReadError) {
    Reader r;
    // Reading a unit that was never opened gives read status 1.
    EXPECT_THROW(r.Next(unit::kControl, "f"), ProgramStop);
    EXPECT_EQ(r.ui.log.at(0), " => FindFMT: data line, read error, status:   1");
}

// Hostile lines (control bytes, lone signs, separators only, very long
// items): each must end in a status or a reported stop, never in a fault.
// Crashing inputs found by tests/fuzz/run.sh join this table.
TEST(FreeFormatReader, HostileLinesEndInAStatusOrAReportedStop) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("\0\t", 2), "f"},
        {"+", "i"},
        {"\t", "1"},
        {"\t\t\t", "fff"},
        {"-", "f"},
        {std::string(300, '9'), "f"},
        {std::string(140, ' ') + "x", "9"},
    };
    for (const auto& [line, pattern] : cases) {
        Reader r;
        try {
            const int ier = r.Run(line, pattern);
            // A call that returns without a stop may give only status 0 or an empty field, and a
            // stop must come with exactly one box.
            EXPECT_TRUE(ier == 0 || ier == findfmt::kEmptyField);
        } catch (const ProgramStop&) {
            EXPECT_EQ(r.ui.boxes.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace pellamar
