/*
 * Routes every user-facing message: log lines, warnings and values go to the main window or to the
 * open unit chosen by `destination`, and text is made printable first. Stops end the run by
 * throwing ProgramStop. FatalBox and EndBox mark the stop as shown, so ReportStop writes only its
 * carried lines, while ThrowComputingStop leaves it unshown, so ReportStop shows its text. The
 * injected clock feeds both the date text and the job timer, and ElapsedTime needs a mode 1 call
 * before mode 2 for its start reading.
 */
#include "io/message_log.h"

#include <chrono>
#include <ctime>
#include <iostream>

#include "io/program_stop.h"
#include "text/edit_descriptors.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

bool StartsWithArrow(std::string_view text) {
    // True when '=' is the first or the second character, so both "=>" and " =>" count as already
    // carrying the arrow.
    return (!text.empty() && text[0] == '=') || (text.size() > 1 && text[1] == '=');
}

std::string TwoDigits(int value) { return text::FormatI(value, 2, 2); }

// Whole days from the civil date (proleptic Gregorian), for elapsed times
// that cross midnight or the end of a month.
long DaysFromCivil(int y, int m, int d) {
    // Counts March as the first month, so the leap day falls at the end of the year; for example,
    // 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306, doe 135080 and the result 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

ClockReading SystemClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
    localtime_r(&seconds, &local);
    // The milliseconds come from the same time point as the seconds, taken modulo 1000.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return ClockReading{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

std::string_view TrimRight(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    // An empty or all-blank text gives an empty view.
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view TrimLeft(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

void ClearText(std::string& text) {
    const auto last = text.find_last_not_of(' ');
    // Keeps the length and turns only the part up to the last non-blank into blanks; an empty or
    // all-blank text is left as it is.
    if (last != std::string::npos) text.replace(0, last + 1, last + 1, ' ');
}

// Everything shown or logged passes here: text echoed from a damaged file
// must not bring its control characters (escape sequences) to the terminal.
void MessageLog::Write(const std::string& line) {
    const std::string trimmed = text::PrintableText(TrimRight(line));
    // A destination that is not open falls back to the window, so no line is lost.
    if (destination == unit::kWindow || !units_.IsOpen(destination)) {
        ui_.AppendLog(trimmed);
    } else {
        units_[destination].WriteLine(trimmed);
    }
}

void MessageLog::LogLine(std::string_view text) {
    const std::string_view body = TrimRight(text);
    if (body.empty()) {
        // A blank line shows as two blanks, not as an empty line.
        if (destination == unit::kWindow || !units_.IsOpen(destination)) {
            ui_.AppendLog("  ");
        } else {
            units_[destination].WriteLine("  ");
        }
        return;
    }
    // A line that already starts with an arrow is written as it stands; any other line gets " =>"
    // in front.
    Write(StartsWithArrow(body) ? std::string(body) : " =>" + std::string(body));
}

void MessageLog::Warning(std::string_view text) {
    LogLine(text);
    const std::string_view body = TrimRight(text);
    // The warning box gets the same arrowed text as the log line. It does not go through Write, so
    // it is not passed through PrintableText here.
    ui_.ShowWarning(StartsWithArrow(body) ? std::string(body) : " =>" + std::string(body));
}

std::string LogValueLine(std::string_view text, long long integerValue, double realValue, int mode) {
    // Text that already carries an arrow gets three blanks instead, so the value still lines up.
    std::string line = StartsWithArrow(text) ? "   " : " =>";
    line += TrimRight(text);
    switch (mode) {
        case 1: line += text::FormatI(integerValue, 8); break;
        case 2: line += text::FormatE(realValue, 12, 4); break;
        case 3: line += text::FormatI(integerValue, 8) + "and " + text::FormatE(realValue, 12, 4); break;
        // Any other mode writes only the text.
        default: break;
    }
    return line;
}

void MessageLog::LogValue(std::string_view text, long long integerValue, double realValue, int mode) {
    Write(LogValueLine(text, integerValue, realValue, mode));
}

void MessageLog::WriteStopLines(const ProgramStop& stop) {
    if (units_.IsOpen(unit::kListing))
        for (const std::string& line : stop.listingLines) units_[unit::kListing].WriteLine(line);
    for (const std::string& line : stop.logLines) LogLine(line);
}

void MessageLog::StopBox(std::string_view text, int stopFlag) {
    // FatalBox throws, so a non-zero flag never reaches the plain box below.
    if (stopFlag != 0) FatalBox(text);
    ui_.ShowBox(kStopBoxTitle, text::PrintableText(TrimRight(text)));
}

void MessageLog::FatalBox(std::string_view text) {
    const std::string shown = text::PrintableText(TrimRight(text));
    ui_.ShowStopBox(kStopBoxTitle, shown);
    // shown is true, so ReportStop will not show this text a second time.
    throw ProgramStop{1, shown, true};
}

void MessageLog::ReportStop(const ProgramStop& stop) {
    WriteStopLines(stop);
    // Only a stop whose text has not been shown yet, and whose text is not empty, reaches the box.
    if (stop.shown || stop.text.empty()) return;
    try {
        ui_.ShowStopBox(kStopBoxTitle, stop.text);
    } catch (...) {
        // If showing the box throws anything, the text still reaches the user on standard error.
        std::cerr << stop.text << std::endl;  // the window is gone
    }
}

std::string StopPlace(std::string_view file, long line, std::string_view what) {
    if (file.empty()) return {};
    std::string place = "\n => File: " + std::string(file);
    if (line > 0) place += ", line " + std::to_string(line);
    if (!what.empty()) place += ": " + std::string(what);
    return place;
}

void ThrowComputingStop(std::string_view text, std::vector<std::string> listingLines,
                        std::vector<std::string> logLines) {
    // shown is false, so ReportStop at the entry shows the text after the carried lines.
    ProgramStop stop{1, text::PrintableText(TrimRight(text)), false};
    stop.listingLines = std::move(listingLines);
    stop.logLines = std::move(logLines);
    throw stop;
}

void MessageLog::EndBox(std::string_view text) {
    const std::string shown = text::PrintableText(TrimRight(text));
    ui_.ShowEndBox(kStopBoxTitle, shown);
    throw ProgramStop{0, shown, true};
}

// Every fatal stop is heard the same way: the deep routine's line stays in
// the log where it was written, and the stop box (standard error in the
// terminal) shows it too.
void MessageLog::PlainStop(std::string_view text) {
    // Logged first, because FatalBox throws and nothing after it runs.
    LogLine(text);
    FatalBox(text);
}

void MessageLog::DateTimeText(std::string& date, std::string& time) {
    const ClockReading now = clock_();
    // Each field is zero-filled to a fixed width, for example month 3 as "03", so the date is
    // always eight characters.
    date = text::FormatI(now.year, 4, 4) + TwoDigits(now.month) + TwoDigits(now.day);
    const std::string seconds = TwoDigits(now.second) + "." + text::FormatI(now.millisecond, 3, 3);
    time = TwoDigits(now.hour) + TwoDigits(now.minute) + seconds;
    dateText_ = "    Date: " + TwoDigits(now.day) + "/" + TwoDigits(now.month) + "/" +
                text::FormatI(now.year, 4, 4) + "  Time: " + TwoDigits(now.hour) + ":" +
                TwoDigits(now.minute) + ":" + seconds;
    // Pads or cuts the text to exactly 70 characters, matching the blank initial value.
    dateText_.resize(70, ' ');
}

void MessageLog::ElapsedTime(int mode) {
    if (mode == 1) {
        start_ = clock_();
        return;
    }
    if (mode != 2) return;
    const ClockReading now = clock_();
    const auto secondsOfDay = [](const ClockReading& c) {
        return c.hour * 3600.0 + c.minute * 60.0 + c.second + c.millisecond / 1000.0;
    };
    const long days = DaysFromCivil(now.year, now.month, now.day) -
                      DaysFromCivil(start_.year, start_.month, start_.day);
    // Whole days between the two dates are added, so a run that crosses midnight counts correctly;
    // for example, 23:59:50.000 to 00:00:10.500 on the next day gives 86400 + 10.5 − 86390 = 20.5
    // seconds.
    const float seconds = static_cast<float>(days * 86400.0 + secondsOfDay(now) - secondsOfDay(start_));
    const std::string secondsLine =
        text::Record().X(10).A("    CPU Time:").F(seconds, 10, 3).A(" seconds").str();
    // The factor is about 1/60, so 20.5 seconds shows as about 0.342 minutes.
    const float minutes = seconds * 0.016666668f;
    const std::string minutesLine = text::Record().X(10).X(13).F(minutes, 10, 3).A(" minutes").str();
    LogLine(" ");
    LogLine(" ");
    LogLine(secondsLine);
    TextFile& listing = units_[unit::kListing];
    // The log gets its blank lines through LogLine, which writes them as two blanks; the listing
    // takes its lines as they are.
    listing.WriteLine("");
    listing.WriteLine(" ");
    listing.WriteLine(secondsLine);
    LogLine(minutesLine);
    listing.WriteLine(minutesLine);
}

}  // namespace pellamar
