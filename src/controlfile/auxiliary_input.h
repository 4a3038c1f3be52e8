// Free-format reads from the auxiliary files of the global section (the
// numerical peak shapes and the intensity corrections). These files are read
// item by item, and a read that fails ends the run with the file, the line
// and what went wrong.
#pragma once

#include <string>

#include "io/message_log.h"
#include "io/units.h"
#include "text/list_directed_input.h"

namespace pellamar {

class AuxiliaryInput {
public:
    AuxiliaryInput(TextFile& file, MessageLog& log) : file_(file), log_(log) {}

    // Skips one line (a title); its absence is an end-of-file error.
    void SkipLine();
    // Starts a new read on the next line.
    void BeginRead();
    // The next item of the current read. At the end of the file: false when
    // `endAllowed` (the caller stops reading), else the run ends.
    bool NextInteger(int& value, bool endAllowed = false);
    bool NextReal(float& value, bool endAllowed = false);
    // Ends the run naming the file and its last line read.
    [[noreturn]] void Fail(const std::string& what);

private:
    bool Next(char kind, text::FieldValue& value, bool endAllowed);

    TextFile& file_;
    MessageLog& log_;
    text::ListRead read_{[](std::string&) { return false; }};
};

}  // namespace pellamar
