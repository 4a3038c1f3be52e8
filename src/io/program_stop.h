// How a run ends early. A fatal stop unwinds to the entry (or to a test) as a
// ProgramStop; the entry writes the lines the stop carries to the listing and
// the log, flushes and closes every open file, shows the stop's text when the
// routine that raised it did not (on standard error in the terminal, in a box
// in the windows) and ends the program with the exit status it carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellamar {

struct ProgramStop {
    int exitStatus = 1;
    std::string text;
    // Set when the text was already shown to the user in the stop box.
    bool shown = false;
    // Lines a computing routine, which writes no file, leaves for the entry:
    // to the listing (when it is open) and to the log, before the text.
    std::vector<std::string> listingLines = {};
    std::vector<std::string> logLines = {};
};

// The stop of a computing routine: its box text (trailing blanks dropped, as
// the box shows it) and the lines the entry writes first.
[[noreturn]] void ThrowComputingStop(std::string_view text, std::vector<std::string> listingLines = {},
                                     std::vector<std::string> logLines = {});

// Where a stop happened, added after the stop's own text: "\n => File: F",
// then ", line N" when a line was being read and ": TEXT" with the offending
// text (a symbol, a bank, a parameter). Empty for an empty file name.
std::string StopPlace(std::string_view file, long line = 0, std::string_view what = {});

}  // namespace pellamar
