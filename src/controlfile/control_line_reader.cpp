#include "controlfile/control_line_reader.h"

#include "io/program_stop.h"

#include <algorithm>

#include "controlfile/item_ranges.h"
#include "data/free_format_reader.h"
#include "text/printable_text.h"

namespace pellamar {

std::string ControlFilePlace(ModelStore& store, std::string_view what) {
    const TextFile& file = store.units[unit::kControl];
    return StopPlace(file.Path(), file.LinesRead(), what);
}

std::vector<text::FieldValue> ControlLineReader::Read(std::string_view pattern) {
    std::vector<text::FieldValue> items;
    // The line reader counts the line it expects and the lines it skips.
    ReadFreeFormatLine(store_.log, store_.units, unit::kControl, pattern, items, lineCounter);
    return items;
}

void ControlLineReader::Read(const LineDescription& line, LineContext& c) {
    std::vector<text::FieldValue> items;
    int found = 0;
    ReadFreeFormatLine(store_.log, store_.units, unit::kControl, line.Pattern(), items, lineCounter, nullptr, &found);
    // A line cut short keeps the defaults of the items it lacks; the run goes
    // on, but a value typed one place too early is then read into the wrong
    // item, so the user is told which ones were not given.
    auto stored = static_cast<int>(line.items.size());
    // Time-of-flight lines the writer writes shorter: the cycle line without
    // PSD and Sent0, the global line without the code of 2sinTh and MORE.
    if (&line == &lines::kCycle && store_.model.Job < 0) stored = std::min(stored, 9);
    if (&line == &lines::kGlobalParametersTof) stored = std::min(stored, 7);
    if (found < stored) {
        std::string labels;
        for (int i = found; i < stored; ++i) {
            const std::string_view label = line.items[static_cast<std::size_t>(i)].label;
            labels += " " + std::string(label.empty() ? "?" : label);
        }
        const std::string warning = " => Warning: line " + std::to_string(lineCounter) + " of " +
                                    text::PrintableText(store_.units[unit::kControl].Path()) + " has " +
                                    std::to_string(found) + " of its " + std::to_string(stored) +
                                    " items; left at their defaults:" + labels;
        store_.log.Warning(warning);
        if (store_.units.IsOpen(unit::kListing)) store_.units[unit::kListing].WriteLine(warning);
    }
    for (std::size_t i = 0; i < line.items.size() && i < items.size(); ++i) {
        const std::string problem = ItemRangeProblem(line, line.items[i], items[i]);
        if (problem.empty()) continue;
        const std::string& file = store_.units[unit::kControl].Path();
        store_.log.FatalBox(" => Value out of range: " + problem + "\n => File: " + file + ", line " +
                            std::to_string(lineCounter) + ", " + std::string(line.name) + ", item " +
                            std::to_string(i + 1) + " (" + std::string(line.items[i].label) + ")");
    }
    line.Assign(c, items);
}

bool ControlLineReader::ReadText(std::string& line) {
    ++lineCounter;
    return store_.units[unit::kControl].ReadLine(line);
}

}  // namespace pellamar
