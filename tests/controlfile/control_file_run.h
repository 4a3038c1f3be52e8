// Runs the control-file reader on a control file in a fresh folder, as a job
// does, and gives back what it wrote.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/control_file_reader.h"
#include "controlfile/control_line_reader.h"
#include "controlfile/phase_section.h"
#include "model/model_store.h"
#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/text_lines.h"
#include "support/temp_dir.h"
#include "support/reference_file.h"

namespace pellamar::testing {

inline std::string ControlFixture(const std::string& name) {
    return ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "controlfile" / name);
}

inline ClockReading FixedClock() { return ClockReading{2026, 2, 1, 3, 4, 5, 678}; }

class ControlFileRun {
public:
    ControlFileRun() : store(ui, FixedClock) {}
    ~ControlFileRun() { store.units.CloseAll(); }

    // Writes a file into the run's folder.
    void Write(const std::string& name, const std::string& contents) { WriteFile(dir.path() / name, contents); }

    // Reads control file code + ".pcr" of the folder: the global section, and
    // the phases after it when asked. False when the run stopped.
    bool Read(const std::string& code, bool throughPhases = false) {
        store.run.controlCode = store.run.dataCode = code;
        store.files.controlCode = store.files.dataCode = code;
        try {
            OpenRunFile(store.files, store.units, store.log, 1);
            OpenRunFile(store.files, store.units, store.log, 2);
            std::string date, time;
            store.log.DateTimeText(date, time);
            SetDefaults(store);
            store.log.LogLine(" => Reading control file *.PCR ...");
            ControlLineReader reader(store);
            ReadGlobalSection(store, reader);
            if (throughPhases) ReadPhases(store, reader);
        } catch (const ProgramStop&) {
            stopped = true;
        }
        for (const int u : {unit::kListing, unit::kSummary, unit::kRpa, unit::kSym}) store.units[u].Flush();
        return !stopped;
    }

    // The next line of the control file after the reading.
    std::string NextControlLine() {
        std::string line;
        store.units[unit::kControl].ReadLine(line);
        return line;
    }

    std::string Output(const std::string& name) const { return ReadFile(dir.path() / name); }
    std::string LastBox() const { return ui.boxes.empty() ? std::string() : ui.boxes.back(); }

    TempDir dir;
    ScriptedUI ui;
    ModelStore store;
    bool stopped = false;
};

}  // namespace pellamar::testing
