// The run's file set: every file named from the control code or the data code
// plus an extension and bound to a fixed unit, opened through OpenRunFile.
#pragma once

#include <string>

namespace pellamar {

class MessageLog;
class UnitTable;

struct RunFiles {
    std::string controlCode;     // trimmed when names are built
    std::string dataCode;
    std::string currentName;     // the name last built by OpenRunFile
    bool hklNameFlag = false;    // the reflection file of a phase came under another name
    std::string resolutionFile;  // the resolution-file name read from the control file
};

// Opens the file of `option` (1 to 22). `selector` is read by option 17 only,
// `phase` (1 to 8) by options 6, 10, 15, 18, 19 and 22. A failure shows the
// stop box with its text and ends the run.
void OpenRunFile(RunFiles& files, UnitTable& units, MessageLog& log, int option, int selector = 0,
                 int phase = 1);

// The stop of a file that cannot be opened: " => Error opening file: ",
// the name, " Unit:" and the unit; `reason`, when given, on a line below.
[[noreturn]] void FileError(MessageLog& log, const std::string& name, int unitNumber, const std::string& reason = {});

// The code ends in "starting": the template control file is asked for.
bool IsTemplateCode(const std::string& code);

}  // namespace pellamar
