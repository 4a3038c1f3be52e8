// All model and run state of one job. SetDefaults resets it before each read
// of a control file; routines receive the store (or the records they need) by
// reference.
#pragma once

#include <array>
#include <string>

#include "run/message_log.h"
#include "run/run_files.h"
#include "run/units.h"
#include "ui/user_interface.h"

namespace pellamar {

enum class ContinueAnswer { kSameData, kOtherData, kStop };

// Run-level state kept beside the model proper; it lives from one job to the
// next and SetDefaults leaves it alone.
struct RunState {
    std::string controlCode;          // the control file is controlCode + ".pcr"
    std::string dataCode;             // blank: the control code
    std::string rememberedDirectory;  // ends with "/" when not empty
    std::string commandLine;          // used until the user first asks for other data
    bool directoryMemory = false;     // a "pellamar.dir" is in use
    ContinueAnswer answer = ContinueAnswer::kSameData;
    int sequential = 0;               // 1 while the sequential mode runs
    bool jobStopped = false;          // the refinement gave up: no final output
};

// The model read from a control file. Every member starts from the value a
// fresh job needs, so that SetDefaults is one assignment of a new Model.
struct Model {
    // Job kind, data layout, point reduction and the refined-parameter file flag.
    int Job = 0;
    int INSTR = 0;
    int ISTEP = 1;  // control-file label "Ste"
    int Rpa = 0;
    int Nph = 1;
    int Npr = 6;
    int NCY = 1;
    float Eps = 0.2f;
    int Ioc = 1;
    int Pcr = 1;
    int Syo = 1;
    int Prf = 1;
    int Iabscor = 2;
    int Cry = 0;
    int commentFlag = 1;
    float sampleTemperature = 293.0f;
    float R_at = 1.0f, R_an = 1.0f, R_pr = 1.0f, R_gl = 1.0f;
    // Intensity-correction file: form, sub-form, count and its two tables.
    int correctionForm = 1;
    int correctionSubForm = 1;
    int correctionCount = 0;
    std::array<float, 150> correctionX{filled(1.0f)};
    std::array<float, 150> correctionY{filled(1.0f)};
    float Cnorm = 1.0f;
    int furtherParameterBase = 59;  // base slot of the further phase parameters

private:
    static constexpr std::array<float, 150> filled(float value) {
        std::array<float, 150> table{};
        table.fill(value);
        return table;
    }
};

class ModelStore {
public:
    explicit ModelStore(UserInterface& ui, Clock clock = SystemClock) : log(ui, units, std::move(clock)) {}

    UnitTable units;
    MessageLog log;
    RunFiles files;
    RunState run;
    Model model;
};

// Resets the model before every read of a control file.
void SetDefaults(ModelStore& store);

}  // namespace pellamar
