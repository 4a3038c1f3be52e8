// Runs the control-file reading through the phase section on a control file
// in a fresh folder, as a job does, and gives back what it wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/control_file_reader.h"
#include "controlfile/control_line_reader.h"
#include "controlfile/phase_section.h"
#include "model/model_store.h"
#include "run/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar::testing {

inline std::string PhaseFixture(const std::string& name) {
    return ReadFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "controlfile" / "phases" / name);
}

inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Whether `lines` holds `wanted` as consecutive lines.
inline bool HoldsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

class PhaseRun {
public:
    PhaseRun() : store(ui, [] { return ClockReading{2026, 2, 1, 3, 4, 5, 678}; }) {}
    ~PhaseRun() { store.units.CloseAll(); }

    void Write(const std::string& name, const std::string& contents) { WriteFile(dir.path() / name, contents); }

    // Reads control file code + ".pcr" of the folder, the global section and
    // then the phases. False when the run stopped.
    bool Read(const std::string& code) {
        store.run.controlCode = store.run.dataCode = code;
        store.files.controlCode = store.files.dataCode = code;
        try {
            OpenRunFile(store.files, store.units, store.log, 1);
            OpenRunFile(store.files, store.units, store.log, 2);
            std::string date, time;
            store.log.DateTimeText(date, time);
            SetDefaults(store);
            ControlLineReader reader(store);
            ReadGlobalSection(store, reader);
            ReadPhases(store, reader);
        } catch (const ProgramStop&) {
            stopped = true;
        }
        for (const int u : {unit::kListing, unit::kSummary}) store.units[u].Flush();
        return !stopped;
    }

    // Writes the control file from its lines and reads it.
    bool ReadLines(const std::vector<std::string>& lines, const std::string& code = "job") {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        Write(code + ".pcr", text);
        return Read(code);
    }

    std::string NextControlLine() {
        std::string line;
        store.units[unit::kControl].ReadLine(line);
        return line;
    }
    std::vector<std::string> Listing(const std::string& code = "job") const {
        return TextLines(ReadFile(dir.path() / (code + ".out")));
    }
    std::vector<std::string> Summary(const std::string& code = "job") const {
        return TextLines(ReadFile(dir.path() / (code + ".sum")));
    }
    std::string LastBox() const { return ui.boxes.empty() ? std::string() : ui.boxes.back(); }
    bool LogHas(const std::string& line) const {
        return std::find(ui.log.begin(), ui.log.end(), line) != ui.log.end();
    }

    TempDir dir;
    ScriptedUI ui;
    ModelStore store;
    bool stopped = false;
};

}  // namespace pellamar::testing
