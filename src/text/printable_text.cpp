/*
 * Copies the text and replaces each control byte other than "\n" with a blank, keeping its length.
 */
#include "text/printable_text.h"

namespace pellamar::text {

std::string PrintableText(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        const auto code = static_cast<unsigned char>(c);
        if ((code < 0x20 && c != '\n') || code == 0x7f) c = ' ';
    }
    return result;
}

}  // namespace pellamar::text
