// The message log, the message box and the run's clock: the small operations
// every routine uses to talk to the user.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "io/units.h"
#include "io/user_interface.h"

namespace pellamar {

struct ProgramStop;

// A reading of the local clock.
struct ClockReading {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
using Clock = std::function<ClockReading()>;
ClockReading SystemClock();

class MessageLog {
public:
    MessageLog(UserInterface& ui, UnitTable& units, Clock clock = SystemClock)
        : ui_(ui), units_(units), clock_(std::move(clock)) {}

    // Where log lines go: unit::kWindow for the main window, else an open unit.
    int destination = unit::kWindow;

    void LogLine(std::string_view text);
    // A warning: the log line of LogLine, shown apart as well where the user
    // interface can (standard error in the terminal); the run goes on.
    void Warning(std::string_view text);
    // Writes the line as it stands (without trailing blanks), with no prefix.
    void WriteRaw(std::string_view line) { Write(std::string(line)); }
    void LogValue(std::string_view text, long long integerValue, double realValue, int mode);
    // The lines a stop carries: to the listing when it is open, then to the log.
    void WriteStopLines(const ProgramStop& stop);
    // A stop caught where the run or a job of a series ends: its lines, then
    // its text when the routine that raised it did not show it, so that every
    // fatal stop is heard the same way (standard error in the terminal, the
    // stop box in the windows).
    void ReportStop(const ProgramStop& stop);
    // Shows the box; with a non-zero stop flag it is FatalBox and does not
    // come back. A caller whose flag is always set calls FatalBox, which the
    // compiler knows never returns, so no dummy return follows it.
    void StopBox(std::string_view text, int stopFlag);
    // The one fatal stop: the box, then the program ends with exit status 1
    // (thrown as ProgramStop, caught by the entry, which closes every unit).
    [[noreturn]] void FatalBox(std::string_view text);
    // The end of a run that finished as asked (" END ", a template made):
    // the box, then the program ends with exit status 0.
    [[noreturn]] void EndBox(std::string_view text);
    // A deep routine's plain stop text: written to the log and shown in the
    // stop box, then the program ends with exit status 1.
    [[noreturn]] void PlainStop(std::string_view text);

    // Reads the clock, keeps the 70-character date text and returns the date
    // (YYYYMMDD) and time (hhmmss.sss).
    void DateTimeText(std::string& date, std::string& time);
    const std::string& DateText() const { return dateText_; }

    // Mode 1 starts the job timer; mode 2 prints the time since the start.
    void ElapsedTime(int mode);

    UserInterface& ui() { return ui_; }
    UnitTable& units() { return units_; }

private:
    void Write(const std::string& line);

    UserInterface& ui_;
    UnitTable& units_;
    Clock clock_;
    std::string dateText_ = std::string(70, ' ');
    ClockReading start_{};
};

// The line LogValue writes: the text after " =>" with the integer (I8, mode
// 1), the real (E12.4, mode 2) or both (mode 3).
std::string LogValueLine(std::string_view text, long long integerValue, double realValue, int mode);

// Sets every character of `text` up to its last non-blank to a blank.
void ClearText(std::string& text);

// The text without trailing blanks.
std::string_view TrimRight(std::string_view text);
// The text without leading blanks (a number formatted in a field, quoted in a message).
std::string_view TrimLeft(std::string_view text);

}  // namespace pellamar
