// The program run as a user runs it from a script, in the current folder,
// without a display and under a German locale (the numbers must not follow it).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace pellamar::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline Outcome RunProgramWith(const std::string& arguments) {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=de_DE.UTF-8 ") +
                                PELLAMAR_EXE + " " + arguments + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile("stdout.txt");
    outcome.err = ReadFile("stderr.txt");
    return outcome;
}

}  // namespace pellamar::testing
