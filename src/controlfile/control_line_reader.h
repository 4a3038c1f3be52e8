// Reading the control file (unit 1) line by line: item lines through the
// free-format line reader, plain-text lines as they stand, and the line
// counter that every error message quotes. The phase section goes on with the
// same reader after the global section.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "controlfile/control_lines.h"
#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// Where the reading of the control file stands, for a stop: the file, the
// line last read and `what` was refused there.
std::string ControlFilePlace(ModelStore& store, std::string_view what);

class ControlLineReader {
public:
    explicit ControlLineReader(ModelStore& store) : store_(store) {}

    // The number of the line last read; the title is line 1.
    int lineCounter = 1;

    // Reads the next item line by its pattern ("iffffffffff", "4ffi", ...),
    // skipping "!" and blank lines. A malformed line ends the run with its
    // line number.
    std::vector<text::FieldValue> Read(std::string_view pattern);

    // Reads the next line of a description into the context.
    void Read(const LineDescription& line, LineContext& c);

    // Reads the next line as plain text (counted); false at the end of the file.
    bool ReadText(std::string& line);

private:
    ModelStore& store_;
};

}  // namespace pellamar
