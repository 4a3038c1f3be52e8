// The ranges that the numbers of the control file must lie in: every number
// finite and of a size that a powder pattern's quantities can have, and the
// items with a physical meaning (wavelength, cell, displacement factors,
// cycle count, region bounds) inside what that meaning allows, by the one
// range table of data/value_ranges.h. The reader
// checks each item as it reads it; the writer checks the refined values by
// the same table before it writes a new control file.
#pragma once

#include <string>
#include <string_view>

#include "controlfile/control_lines.h"

namespace pellamar {

// Why `value`, read as item `item` of `line`, cannot be accepted ("not a
// finite number", "outside 0 < lambda1 <= 100"), or an empty text.
std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::FieldValue& value);

// The same for a value held in the store (as written back).
std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::Value& value);

}  // namespace pellamar

namespace pellamar {

// The first item of the model in the store that the reader would refuse, as
// "line name, item label: problem", or an empty text: the lines that a new
// control file would hold, walked as the writer walks them.
std::string ModelRangeProblem(ModelStore& store);

// ModelRangeProblem, then the width rule of the reflection set-up for a
// constant-wavelength pattern (the square of the Gaussian FWHM positive
// over the pattern's range): what a new control file must satisfy to be read.
std::string RefinedModelProblem(ModelStore& store);

}  // namespace pellamar
