// Records of a run-time format whose reals under F are written whole after a
// blank (in the least width) when they do not fit their field, instead of
// asterisks: for listing blocks whose values may diverge in a refinement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/edit_descriptors.h"

namespace pellamar::text {

std::vector<std::string> FormatRecordsWidened(std::string_view format, const std::vector<Value>& values);

}  // namespace pellamar::text
