// libFuzzer target for the free-format line reader: arbitrary bytes as the
// line and as the item pattern, then the layout read back by the record
// reader. Every input must end in a status code or in the reported stop of
// the run (ProgramStop), never in a fault.
//
// Input: the first byte gives the pattern length (modulo 16), the next bytes
// are the pattern, the rest is the line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/free_format_reader.h"
#include "io/program_stop.h"
#include "text/edit_descriptors.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t patternLength = std::min<size_t>(data[0] % 16, size - 1);
    const std::string pattern(reinterpret_cast<const char*>(data + 1), patternLength);
    std::string line(reinterpret_cast<const char*>(data + 1 + patternLength), size - 1 - patternLength);
    const std::string original = line;

    pellamar::fuzzing::QuietUI ui;
    pellamar::UnitTable units;
    pellamar::MessageLog log(ui, units);
    std::string layout;
    int position = 0;
    int counter = 1;
    try {
        const int ier = pellamar::FindFMT(log, units, 0, line, pattern, layout, position, counter);
        if (line.size() != original.size()) __builtin_trap();  // the line keeps its length
        if (ier == 0) {
            // A layout built by the reader is always well formed and has one
            // field per item; a field may still hold a number out of range.
            std::vector<pellamar::text::FieldValue> values;
            std::string error;
            if (pellamar::text::ReadRecord(line, layout, values, error)) {
                const auto last = pattern.find_last_not_of(' ');
                if (values.size() != last + 1) __builtin_trap();
            } else if (error.rfind("field ", 0) != 0) {
                __builtin_trap();
            }
        }
    } catch (const pellamar::ProgramStop&) {
        // A reported error: the run would end here.
    }
    return 0;
}
