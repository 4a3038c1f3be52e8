// Runs the control-file reading through the phase section on a control file
// in a fresh folder, as a job does, and gives back what it wrote.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "controlfile/control_file_run.h"

namespace pellamar::testing {

inline std::string PhaseFixture(const std::string& name) { return ControlFixture("phases/" + name); }

inline std::vector<std::string> TextLines(const std::string& text) { return Lines(text); }

// Whether `lines` holds `wanted` as consecutive lines.
inline bool HoldsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

class PhaseRun : public ControlFileRun {
public:
    // Reads control file code + ".pcr" of the folder, the global section and
    // then the phases. False when the run stopped.
    bool Read(const std::string& code) { return ControlFileRun::Read(code, true); }

    // Writes the control file from its lines and reads it.
    bool ReadLines(const std::vector<std::string>& lines, const std::string& code = "job") {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        Write(code + ".pcr", text);
        return Read(code);
    }

    std::vector<std::string> Listing(const std::string& code = "job") const { return Lines(Output(code + ".out")); }
    std::vector<std::string> Summary(const std::string& code = "job") const { return Lines(Output(code + ".sum")); }
    bool LogHas(const std::string& line) const {
        return std::find(ui.log.begin(), ui.log.end(), line) != ui.log.end();
    }
};

}  // namespace pellamar::testing
