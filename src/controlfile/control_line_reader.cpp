#include "controlfile/control_line_reader.h"

#include "controlfile/item_ranges.h"
#include "data/free_format_reader.h"

namespace pellamar {

std::vector<text::FieldValue> ControlLineReader::Read(std::string_view pattern) {
    std::vector<text::FieldValue> items;
    // The line reader counts the line it expects and the lines it skips.
    ReadFreeFormatLine(store_.log, store_.units, unit::kControl, pattern, items, lineCounter);
    return items;
}

void ControlLineReader::Read(const LineDescription& line, LineContext& c) {
    const std::vector<text::FieldValue> values = Read(line.Pattern());
    for (std::size_t i = 0; i < line.items.size() && i < values.size(); ++i) {
        const std::string problem = ItemRangeProblem(line, line.items[i], values[i]);
        if (problem.empty()) continue;
        const std::string& file = store_.units[unit::kControl].Path();
        store_.log.FatalBox(" => Value out of range: " + problem + "\n => File: " + file + ", line " +
                            std::to_string(lineCounter) + ", " + std::string(line.name) + ", item " +
                            std::to_string(i + 1) + " (" + std::string(line.items[i].label) + ")");
    }
    line.Assign(c, values);
}

bool ControlLineReader::ReadText(std::string& line) {
    ++lineCounter;
    return store_.units[unit::kControl].ReadLine(line);
}

}  // namespace pellamar
