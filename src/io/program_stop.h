// How a run ends early. A fatal stop unwinds to the entry (or to a test) as a
// ProgramStop; the entry flushes and closes every open file, shows the stop's
// text when the routine that raised it did not (on standard error in the
// terminal, in a box in the windows) and ends the program with the exit
// status it carries.
#pragma once

#include <string>

namespace pellamar {

struct ProgramStop {
    int exitStatus = 1;
    std::string text;
    // Set when the text was already shown to the user in the stop box.
    bool shown = false;
};

}  // namespace pellamar
