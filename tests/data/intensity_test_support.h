// A store set up to read one intensity data file: a fresh folder holding the
// data file (data code "sample"), the listing and summary open, the log and
// the message boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/intensity_data.h"
#include "model/model_store.h"
#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar::testing {

inline std::string IntensityFixture(const std::string& name) {
    return std::string(PELLAMAR_TEST_DATA) + "/intensity/" + name;
}

class IntensityFileTest : public ::testing::Test {
protected:
    IntensityFileTest() : store(ui) {
        store.files.controlCode = "run";
        store.files.dataCode = "sample";
        store.units.Open(unit::kListing, "run.out", OpenStatus::kNew);
        store.units.Open(unit::kSummary, "run.sum", OpenStatus::kNew);
    }
    ~IntensityFileTest() override { store.units.CloseAll(); }

    // The data file is a copy of a fixture, or the given text.
    void UseFixture(const std::string& name, const std::string& extension = ".dat") {
        std::filesystem::copy_file(IntensityFixture(name), "sample" + extension,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void UseText(const std::string& contents) { WriteFile("sample.dat", contents); }

    void Read(int INSTR) {
        store.model.INSTR = INSTR;
        ReadIntensityData(store);
    }
    // The text the read stops with, or "(no stop)".
    std::string StopText(int INSTR) {
        try {
            Read(INSTR);
        } catch (const ProgramStop& stop) {
            return stop.text;
        }
        return "(no stop)";
    }
    std::string Listing() {
        store.units[unit::kListing].Flush();
        return ReadFile("run.out");
    }
    std::string Summary() {
        store.units[unit::kSummary].Flush();
        return ReadFile("run.sum");
    }
    bool LogHas(const std::string& text) const {
        for (const auto& line : ui.log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    TempDir dir;
    ScriptedUI ui;
    ModelStore store;
    PatternData& p = store.pattern;
};

}  // namespace pellamar::testing
