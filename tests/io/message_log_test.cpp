/*
 * Tests how MessageLog formats what it shows, using a ScriptedUI that records log lines and boxes:
 * the arrow prefix of LogLine, the value modes of LogValue, StopBox with and without the stop
 * flag, date and time from an injected clock, elapsed time, the destination unit and ClearText.
 * Each case builds its own ui, units and log so that the recorded lines never accumulate across
 * cases.
 */
#include "io/message_log.h"

#include <gtest/gtest.h>

#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ScriptedUI;

struct LogLineCase {
    std::string text;
    std::string shown;
};

TEST(MessageLog, LogLinePrefixesOnlyTextsWithoutArrow) {
    // Blank text is shown as two spaces. Text whose first nonblank characters are "=>" passes
    // unchanged. Any other text gets " =>" in front and loses its trailing blanks, so "  word  "
    // becomes " =>  word".
    const LogLineCase cases[] = {
        {"", "  "},
        {"      ", "  "},
        {" => Reading control file *.PCR ...", " => Reading control file *.PCR ..."},
        {"=> already marked", "=> already marked"},
        {"Hello", " =>Hello"},
        {"  word  ", " =>  word"},
        {" x=1", " => x=1"},
    };
    for (const auto& c : cases) {
        ScriptedUI ui;
        UnitTable units;
        MessageLog log(ui, units);
        log.LogLine(c.text);
        ASSERT_EQ(ui.log.size(), 1u);
        EXPECT_EQ(ui.log[0], c.shown) << "text: '" << c.text << "'";
    }
}

struct LogValueCase {
    std::string text;
    long long integer;
    double real;
    int mode;
    std::string shown;
};

TEST(MessageLog, LogValueModes) {
    // Mode 1 appends the integer in eight columns, mode 2 the real in E format, mode 3 both joined
    // by "and", and mode 9 the text alone. Text starting with "=" but not "=>" gets three spaces
    // instead of the arrow; 12345678 exactly fills the eight integer columns.
    const LogValueCase cases[] = {
        {" Number of phases:", 3, 0.0, 1, " => Number of phases:       3"},
        {" Scale:", 0, 1.5, 2, " => Scale:  0.1500E+01"},
        {" Points", 120, -2.5e-3, 3, " => Points     120and  -0.2500E-02"},
        {"== Label  ", 7, 1.0, 9, "   == Label"},
        {" =Label", 12345678, 0.0, 1, "    =Label12345678"},
    };
    for (const auto& c : cases) {
        ScriptedUI ui;
        UnitTable units;
        MessageLog log(ui, units);
        log.LogValue(c.text, c.integer, c.real, c.mode);
        ASSERT_EQ(ui.log.size(), 1u);
        EXPECT_EQ(ui.log[0], c.shown) << "text: '" << c.text << "' mode " << c.mode;
    }
}

TEST(MessageLog, StopBoxEndsOnlyWithTheStopFlag) {
    ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    // Flag 0 records the box, with trailing blanks trimmed, and returns.
    log.StopBox(" => A warning   ", 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], " => A warning");
    try {
        log.StopBox(" => Fatal", 1);
        FAIL() << "a stop box with the stop flag returned";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exitStatus, 1);
    }
    // The box is checked after the throw, which shows it was recorded before ProgramStop left
    // StopBox.
    EXPECT_EQ(ui.boxes.back(), " => Fatal");
}

TEST(MessageLog, DateTimeText) {
    ScriptedUI ui;
    UnitTable units;
    // The injected clock makes the output fixed: the date comes out as yyyymmdd, the time as
    // hhmmss.mmm, and DateText pads to 70 columns.
    MessageLog log(ui, units, [] { return ClockReading{2026, 12, 3, 4, 5, 6, 789}; });
    std::string date, time;
    log.DateTimeText(date, time);
    EXPECT_EQ(date, "20261203");
    EXPECT_EQ(time, "040506.789");
    const std::string expected = "    Date: 03/12/2026  Time: 04:05:06.789";
    EXPECT_EQ(log.DateText(), expected + std::string(70 - expected.size(), ' '));
}

TEST(MessageLog, ElapsedTimeAcrossMidnightAndMonthEnd) {
    testing::TempDir dir;
    ScriptedUI ui;
    UnitTable units;
    // The start falls ten seconds before midnight on the last day of January, so the second
    // reading changes the day and the month.
    ClockReading now{2026, 1, 31, 23, 59, 50, 0};
    MessageLog log(ui, units, [&] { return now; });
    ASSERT_TRUE(units.Open(unit::kListing, "job.out", OpenStatus::kUnknown));
    log.ElapsedTime(1);
    now = ClockReading{2026, 2, 1, 0, 0, 10, 0};
    // From 23:59:50 to 00:00:10 is 20 seconds, and 20 / 60 gives 0.333 minutes.
    log.ElapsedTime(2);
    units.CloseAll();

    const std::string seconds = "              CPU Time:    20.000 seconds";
    const std::string minutes = "                            0.333 minutes";
    const std::vector<std::string> shown = {"  ", "  ", " =>" + seconds, " =>" + minutes};
    EXPECT_EQ(ui.log, shown);
    // The listing gets the same lines without the arrow; its two blank lines are written as an
    // empty line and a single space.
    EXPECT_EQ(testing::ReadFile("job.out"), "\n \n" + seconds + "\n" + minutes + "\n");
}

TEST(MessageLog, LinesGoToTheDestinationUnit) {
    testing::TempDir dir;
    ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    ASSERT_TRUE(units.Open(unit::kSequentialLog, "series.log", OpenStatus::kUnknown));
    log.destination = unit::kSequentialLog;
    log.LogLine("In the file");
    log.destination = unit::kWindow;
    log.LogLine("In the window");
    units.CloseAll();
    // While the destination is the sequential log, the line goes to the file only, and the window
    // log stays empty until the destination is set back.
    EXPECT_EQ(testing::ReadFile("series.log"), " =>In the file\n");
    EXPECT_EQ(ui.log, std::vector<std::string>{" =>In the window"});
}

TEST(MessageLog, ClearTextBlanksUpToTheLastNonBlank) {
    std::string text = "abc de   ";
    ClearText(text);
    // Every character is blanked and the length of nine is kept, including the blanks already at
    // the end.
    EXPECT_EQ(text, std::string(9, ' '));
}

}  // namespace
}  // namespace pellamar
