// The lock of a control code in its folder: two runs of one code would write
// the same control file, listings and plot file at once, and each would find
// the other's half-written or renamed files. A run holds CODE.lock with an
// advisory lock (flock) for as long as it works on the code; the system
// releases it when the process ends, even when it is killed, so a lock file
// left behind by a killed run does not stop the next one.
#pragma once

#include <string>

#include "io/message_log.h"

namespace pellamar {

class ControlCodeLock {
public:
    // Takes the lock of `code` (a checked control code; the file is code +
    // ".lock", beside code + ".pcr"). When another run holds it, the run ends
    // at once (exit status 1) with a stop that says so. In a folder where no
    // file can be made the run goes on unlocked: it stops at its first
    // output with the reason.
    ControlCodeLock(MessageLog& log, const std::string& code);
    // Removes the lock file and releases the lock.
    ~ControlCodeLock();
    ControlCodeLock(const ControlCodeLock&) = delete;
    ControlCodeLock& operator=(const ControlCodeLock&) = delete;

    bool Held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
    std::string path_;  // absolute, so that a change of folder does not move it
};

}  // namespace pellamar
