// The program run as a user runs it from a script, in the current folder:
// its exit status, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pellamar::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program in `folder` (the current one when empty); its output
// goes to stdout.txt and stderr.txt of the current folder.
inline Outcome RunProgramWith(const std::string& arguments, const std::string& folder = {}) {
    const std::string here = std::filesystem::current_path().string();
    const std::string command = (folder.empty() ? std::string() : "cd '" + folder + "' && ") +
                                "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LANG=de_DE.UTF-8 " +
                                PELLAMAR_EXE + " " + arguments + " >'" + here + "/stdout.txt' 2>'" + here +
                                "/stderr.txt'";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile("stdout.txt");
    outcome.err = ReadFile("stderr.txt");
    return outcome;
}

}  // namespace pellamar::testing
