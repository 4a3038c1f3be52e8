// Text read from a user's file, made safe to echo: a damaged or foreign file
// may hold control bytes (NUL, bell, escape sequences) that would otherwise
// reach the terminal and the log.
#pragma once

#include <string>
#include <string_view>

namespace pellamar::text {

// The text with every control character (codes below 32, and 127) shown as
// a blank, so that columns stay where they were; only the line end "\n" of a
// text of several lines is kept.
std::string PrintableText(std::string_view text);

}  // namespace pellamar::text
