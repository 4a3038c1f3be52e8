// How a run ends early. A fatal stop unwinds to the entry (or to a test) as a
// ProgramStop; the entry flushes and closes every open file and ends the
// program with the exit status it carries.
#pragma once

#include <string>

namespace pellamar {

struct ProgramStop {
    int exitStatus = 1;
    std::string text;
};

}  // namespace pellamar
