// The program run as a separate process, as a user runs it from a script:
// without a display, under a German locale (numbers must still be read and
// written with a decimal point), in the current folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace pellamar::testing {

struct ProcessOutcome {
    int status = -1;  // the exit status; -1 when the process did not exit
    std::string out;
    std::string err;
};

// Runs `pellamar arguments`, with `input` on its standard input.
inline ProcessOutcome RunPellamar(const std::string& arguments, const std::string& input = "") {
    WriteFile("stdin.txt", input);
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=de_DE.UTF-8 ") +
                                PELLAMAR_EXE + " " + arguments + " <stdin.txt >stdout.txt 2>stderr.txt";
    const int raw = std::system(command.c_str());
    ProcessOutcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile("stdout.txt");
    outcome.err = ReadFile("stderr.txt");
    return outcome;
}

}  // namespace pellamar::testing
