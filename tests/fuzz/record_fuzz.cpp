// libFuzzer target for the fixed-column record reader and writer: an
// arbitrary layout read over an arbitrary record, and an arbitrary format
// run over a few values. A malformed layout must give false with a message,
// a malformed format std::invalid_argument; nothing may fault.
//
// Input: the first byte gives the layout length (modulo 64), then the
// layout, then the record.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/edit_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t layoutLength = std::min<size_t>(data[0] % 64, size - 1);
    const std::string layout(reinterpret_cast<const char*>(data + 1), layoutLength);
    const std::string record(reinterpret_cast<const char*>(data + 1 + layoutLength), size - 1 - layoutLength);

    std::vector<pellamar::text::FieldValue> values;
    std::string error;
    if (!pellamar::text::ReadRecord(record, layout, values, error) && error.empty()) __builtin_trap();

    // The same text as a format, over values of each kind.
    {
        const std::vector<pellamar::text::Value> items = {1234LL, -0.015625, std::string("ab"), 7.5e12};
        try {
            const auto records = pellamar::text::FormatRecords(layout, items);
            if (records.empty()) __builtin_trap();
        } catch (const std::invalid_argument&) {
        }
    }
    (void)pellamar::text::ReadRealField(record.substr(0, 40), static_cast<int>(size % 7));
    (void)pellamar::text::ReadIntegerField(record.substr(0, 40));
    return 0;
}
