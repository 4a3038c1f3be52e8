#include "controlfile/control_line_reader.h"

#include "data/free_format_reader.h"

namespace pellamar {

std::vector<text::FieldValue> ControlLineReader::Read(std::string_view pattern) {
    std::vector<text::FieldValue> items;
    // The line reader counts the line it expects and the lines it skips.
    ReadFreeFormatLine(store_.log, store_.units, unit::kControl, pattern, items, lineCounter);
    return items;
}

void ControlLineReader::Read(const LineDescription& line, LineContext& c) { line.Assign(c, Read(line.Pattern())); }

bool ControlLineReader::ReadText(std::string& line) {
    ++lineCounter;
    return store_.units[unit::kControl].ReadLine(line);
}

}  // namespace pellamar
