// All model and run state of one job. SetDefaults resets it before each read
// of a control file; routines receive the store (or the records they need) by
// reference.
#pragma once

#include <string>

#include "run/message_log.h"
#include "run/run_files.h"
#include "run/units.h"
#include "ui/user_interface.h"

namespace pellamar {

enum class ContinueAnswer { kSameData, kOtherData, kStop };

// Run-level state kept beside the model proper.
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

class ModelStore {
public:
    ModelStore(UserInterface& ui, Clock clock = SystemClock) : log(ui, units, std::move(clock)) {}

    UnitTable units;
    MessageLog log;
    RunFiles files;
    RunState run;

    // Control-file values that the job driver reads.
    int Cry = 0;
};

// Resets the model before every read of a control file.
void SetDefaults(ModelStore& store);

}  // namespace pellamar
