// The one table of the ranges that the numbers read by the program must lie
// in: the items of the control file (by line and label), the integrated-
// intensity files, the resolution files and the structure files a template
// is made from (by file kind and item), and through the control file's items
// the values a script sets. Every number must be finite and of a size that a
// powder job's quantities can have; the items with a physical meaning
// (wavelengths, cells, widths, displacement factors, positions) must lie
// inside what that meaning allows.
#pragma once

#include <string>
#include <string_view>

namespace pellamar {

// No quantity of a powder job (counts, scale factors, background
// coefficients, times of flight in microseconds) comes near this size; the
// fields of the listings overflow long before.
inline constexpr double kLargestMagnitude = 1.0e10;

struct ValueRange {
    std::string_view where;  // the control-file line's name, or the kind of file
    std::string_view label;  // the item's label
    double low, high;
    bool lowIncluded, highIncluded;
};

// The range of the item, or null for an item bound by the general rule only.
const ValueRange* FindValueRange(std::string_view where, std::string_view label);

// Why `value`, item `label` of `where`, cannot be taken ("not a finite
// number", "a number too large (1e+30)", "-1 outside 0 < sigma < 1e+10"), or
// an empty text. An integer item need only fit an int.
std::string ValueRangeProblem(std::string_view where, std::string_view label, double value, bool integer = false);

// The same as a reader's refusal: "value out of range, LABEL: " and the
// problem, or an empty text.
std::string ValueRangeRefusal(std::string_view where, std::string_view label, double value);

// A number as a message shows it (not a field of a record).
std::string NumberText(double value);

}  // namespace pellamar
