// The program run as a separate process, as a user runs it from a script:
// without a display, under a German locale (numbers must still be read and
// written with a decimal point); its exit status, standard output and
// standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pellamar::testing {

struct ProcessOutcome {
    int status = -1;  // the exit status; -1 when the process did not exit
    std::string out;
    std::string err;
};
using Outcome = ProcessOutcome;

// Runs `pellamar arguments` in `folder` (the current one when empty), with
// `input` on its standard input; its output goes to stdout.txt and
// stderr.txt of the current folder.
inline ProcessOutcome RunProgramWith(const std::string& arguments, const std::string& folder = {},
                                     const std::string& input = "") {
    const std::string here = std::filesystem::current_path().string();
    WriteFile("stdin.txt", input);
    const std::string command = (folder.empty() ? std::string() : "cd '" + folder + "' && ") +
                                "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=de_DE.UTF-8 " +
                                PELLAMAR_EXE + " " + arguments + " <'" + here + "/stdin.txt' >'" + here +
                                "/stdout.txt' 2>'" + here + "/stderr.txt'";
    const int raw = std::system(command.c_str());
    ProcessOutcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile("stdout.txt");
    outcome.err = ReadFile("stderr.txt");
    return outcome;
}

// Runs `pellamar arguments` in the current folder, with `input` on its
// standard input.
inline ProcessOutcome RunPellamar(const std::string& arguments, const std::string& input = "") {
    return RunProgramWith(arguments, {}, input);
}

}  // namespace pellamar::testing
