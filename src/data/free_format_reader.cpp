#include "data/free_format_reader.h"

#include <cctype>

#include "io/program_stop.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

using text::FormatI;

constexpr char kTab = '\t';

bool IsSeparator(char c) { return c == ' ' || c == kTab; }
bool IsSign(char c) { return c == '+' || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// The length of the line without trailing blanks (tabulations count).
int TrimmedLength(const std::string& line) {
    const auto last = line.find_last_not_of(' ');
    return last == std::string::npos ? 0 : static_cast<int>(last) + 1;
}

// A numeric field starting right after column `position`: the separators in
// front of the number and the number itself. On success `position` is the
// last column of the number (or of the separators when the line or the field
// ends first) and `width` the width of the field. On error `position` is the
// column of the offending character.
int ScanNumeric(std::string& line, int n, int& position, bool integer, int& width) {
    const int start = position;  // index of the first character of the field
    int i = start;
    bool sign = false;
    bool startsWithTab = false;
    for (;;) {
        if (i >= n) {
            if (sign) {
                position = i;  // a sign and nothing after it
                return findfmt::kIncompleteNumber;
            }
            width = i - start;
            position = i;
            return findfmt::kOk;
        }
        const char c = line[static_cast<size_t>(i)];
        if (c == kTab) {
            if (i == start) {
                // A tabulation opening a field is a separator.
                line[static_cast<size_t>(i)] = ' ';
                startsWithTab = true;
                ++i;
                continue;
            }
            if (sign) {
                position = i + 1;
                return findfmt::kIncompleteNumber;
            }
            if (startsWithTab) {
                // Two tabulations in a row: an empty field, read as 0; the
                // second tabulation opens the next field.
                width = i - start;
                position = i;
                return findfmt::kOk;
            }
            ++i;  // after blanks a tabulation is one more separator
            continue;
        }
        if (IsSign(c)) {
            if (sign) {
                position = i + 1;
                return findfmt::kMisplacedCharacter;
            }
            sign = true;
            ++i;
            continue;
        }
        if (c == ' ') {
            if (sign) {
                position = i + 1;
                return findfmt::kIncompleteNumber;
            }
            ++i;
            continue;
        }
        break;
    }
    // The number begins at i. A field that is the number alone, after column
    // 1, is glued to the previous one (a sign counts as a separator).
    if (start > 0 && i == start) {
        position = i + 1;
        return findfmt::kSeparatorMissing;
    }
    bool point = false;
    bool exponent = false;
    char c = line[static_cast<size_t>(i)];
    if (c == '.') {
        if (integer) {
            position = i + 1;
            return findfmt::kIntegerFoundReal;
        }
        point = true;
    } else if (IsExponentLetter(c)) {
        position = i + 1;
        return integer ? findfmt::kBadIntegerCharacter : findfmt::kIncompleteExponent;
    } else if (!IsDigit(c)) {
        position = i + 1;
        return findfmt::kBadNumericCharacter;
    }
    char previous = c;
    for (++i; i < n; ++i) {
        c = line[static_cast<size_t>(i)];
        if (IsDigit(c)) {
            // go on
        } else if (c == '.') {
            if (integer) {
                position = i + 1;
                return findfmt::kIntegerFoundReal;
            }
            if (point || exponent) {
                position = i + 1;
                return findfmt::kMisplacedCharacter;
            }
            point = true;
        } else if (IsSeparator(c)) {
            break;
        } else if (IsExponentLetter(c)) {
            if (integer) {
                position = i + 1;
                return findfmt::kBadIntegerCharacter;
            }
            if (IsSign(previous)) {
                position = i + 1;
                return findfmt::kIncompleteExponent;
            }
            if (exponent) {
                position = i + 1;
                return findfmt::kMisplacedCharacter;
            }
            exponent = true;
        } else if (IsSign(c)) {
            if (IsSign(previous)) {
                position = i + 1;
                return findfmt::kMisplacedCharacter;
            }
            // An exponent's sign; otherwise the sign starts the next item.
            if (integer || !IsExponentLetter(previous)) break;
        } else {
            position = i + 1;
            return findfmt::kBadNumericCharacter;
        }
        previous = c;
    }
    if (IsSign(previous)) {
        position = i < n ? i + 1 : i;
        return findfmt::kIncompleteNumber;
    }
    if (IsExponentLetter(previous)) {
        position = i < n ? i + 1 : i;
        return findfmt::kIncompleteExponent;
    }
    width = i - start;
    position = i;
    return findfmt::kOk;
}

// A text field of at most k characters after column `position`: the skip
// count of the separators in front of it and the width of the word.
int ScanText(const std::string& line, int n, int& position, int k, int& skip, int& width) {
    int i = position;
    skip = 0;
    if (position > 0) {
        if (i >= n || !IsSeparator(line[static_cast<size_t>(i)])) {
            position = i + 1;
            return findfmt::kSeparatorMissing;
        }
        ++skip;
        ++i;
    }
    while (i < n && IsSeparator(line[static_cast<size_t>(i)])) {
        ++skip;
        ++i;
    }
    int taken = 0;
    while (i < n && taken < k && !IsSeparator(line[static_cast<size_t>(i)])) {
        ++taken;
        ++i;
    }
    position = i;
    if (taken == 0) return findfmt::kEmptyField;
    width = taken;
    return findfmt::kOk;
}


// The report of an error in a line, then the stop.
[[noreturn]] void ReportAndStop(MessageLog& log, const std::string& line, int ier, int position, int lineCounter,
                                std::string_view fileName) {
    log.LogLine(" " + FindFMTMessage(ier));
    const int n = TrimmedLength(line);
    // Control characters shown as blanks keep the pointer under its column.
    const std::string shown = text::PrintableText(line.substr(0, static_cast<size_t>(n)));
    if (position == 1) {
        log.LogLine(" \"" + shown + "\"");
        log.LogLine("");
        log.LogLine("  ^----");
    } else if (n < 130) {
        log.LogLine(" \"" + shown + "\"");
        log.LogLine(" " + std::string(static_cast<size_t>(std::max(position, 0)), '-') + "^");
    } else {
        // Both lines through the same fixed prefix, so that the pointer stays
        // under its column whatever the line begins with.
        log.LogValue(" " + shown, 0, 0.0, 0);
        log.LogValue(" " + std::string(static_cast<size_t>(std::max(position - 1, 0)), '-') + "^", 0, 0.0, 0);
    }
    log.FatalBox(" " + std::string(" => Please check your input file at line: ") + LineNumberField(lineCounter) +
                 " !" + FileLine(fileName));
}

// Appends one field of the layout, each followed by ",".
bool AppendField(std::string& layout, const std::string& field) {
    layout += field;
    layout += ',';
    return static_cast<int>(layout.size()) <= findfmt::kLayoutLength;
}

}  // namespace

std::string FileLine(std::string_view fileName) { return StopPlace(fileName); }

std::string LineNumberField(long lineNumber) { return text::FormatIWidened(lineNumber, 4); }

std::string FindFMTMessage(int ier) {
    switch (ier) {
        case findfmt::kOk: return "";
        case findfmt::kEndOfFile: return "";
        case findfmt::kEmptyPattern: return "FindFMT: empty format descriptor (0 field) !";
        case findfmt::kReadError: return "FindFMT: data string, read error !";
        case findfmt::kIntegerFoundReal: return "FindFMT: integer field found real !";
        case findfmt::kMisplacedCharacter: return "FindFMT: begged dot, sign or \"e\" character !";
        case findfmt::kBadIntegerCharacter: return "FindFMT: invalid character in an integer field !";
        case findfmt::kBadPatternItem: return "FindFMT: invalid field in format descriptor !";
        case findfmt::kBadNumericCharacter: return "FindFMT: invalid character in a numeric field !";
        case findfmt::kEmptyField: return "FindFMT: 0 character in current field !";
        case findfmt::kLayoutTooLong: return "FindFMT: format string length exceeded !";
        case findfmt::kSeparatorMissing: return "FindFMT: separator missing !";
        case findfmt::kIncompleteExponent: return "FindFMT: incomplete E or D format !";
        case findfmt::kIncompleteNumber: return "FindFMT: incomplete number !";
        case findfmt::kBeyondLastColumn: return "FindFMT: item beyond column 132 !";
        default: break;
    }
    if (ier <= -2) return "FindFMT: data line, read error, status:" + FormatI(-100 - ier, 4);
    return "FMT decode error number:" + FormatI(ier, 2);
}

int FindFMT(MessageLog& log, UnitTable& units, int unitNumber, std::string& line, std::string_view pattern,
            std::string& layout, int& position, int& lineCounter, std::string_view fileName, int* itemsOnLine) {
    position = 0;
    const std::string name =
        unitNumber > 0 && units.IsOpen(unitNumber) ? units[unitNumber].Path() : std::string(fileName);
    layout = "(";

    std::string items(pattern.substr(0, std::min<size_t>(pattern.size(), findfmt::kPatternLength)));
    for (char& c : items) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    items.resize(static_cast<size_t>(TrimmedLength(items)));
    if (items.empty()) ReportAndStop(log, line, findfmt::kEmptyPattern, position, lineCounter, name);

    if (unitNumber > 0) {
        for (;;) {
            if (!units.IsOpen(unitNumber)) {
                // Nothing to read from: an input-output fault of the run.
                ReportAndStop(log, line, -101, position, lineCounter, name);
            }
            if (!units[unitNumber].ReadLine(line)) {
                const std::string text =
                    " => Not FATAL End of file !,  logical unit: " + FormatI(unitNumber, 4);
                if (unitNumber == unit::kData) {
                    log.LogLine(text);
                    return findfmt::kEndOfFile;
                }
                // A file ended before the items the job needs: the end is
                // fatal after all, and the stop names the file.
                log.LogLine(text);
                log.FatalBox(" => Unexpected end of file after line " + std::to_string(lineCounter) + FileLine(name));
            }
            // A line of blanks and tabulations looks blank and is skipped as one.
            if (line.empty() || line[0] == '!' || line.find_first_not_of(" \t") == std::string::npos) {
                ++lineCounter;
                continue;
            }
            break;
        }
    }

    const int n = TrimmedLength(line);
    size_t next = 0;  // next item of the pattern
    while (position < n && next < items.size()) {
        const char item = items[next++];
        int ier = findfmt::kOk;
        std::string field;
        std::string skipField;
        if (item == 'I' || item == 'F') {
            int width = 0;
            ier = ScanNumeric(line, n, position, item == 'I', width);
            if (ier == findfmt::kOk && width == 0) return findfmt::kEmptyField;
            field = item == 'I' ? "I" + std::to_string(width) : "F" + std::to_string(width) + ".0";
        } else if (item >= '1' && item <= '9') {
            int skip = 0, width = 0;
            ier = ScanText(line, n, position, item - '0', skip, width);
            if (ier == findfmt::kEmptyField) return ier;
            if (skip > 0) skipField = std::to_string(skip) + "x";
            field = "A" + std::to_string(width);
        } else {
            ier = findfmt::kBadPatternItem;
        }
        if (ier != findfmt::kOk) ReportAndStop(log, line, ier, position, lineCounter, name);
        if (position > findfmt::kLineLength) {
            // The item runs past the columns a line may use: never cut it.
            ReportAndStop(log, line, findfmt::kBeyondLastColumn, findfmt::kLineLength + 1, lineCounter, name);
        }
        if ((!skipField.empty() && !AppendField(layout, skipField)) || !AppendField(layout, field)) {
            ReportAndStop(log, line, findfmt::kLayoutTooLong, position, lineCounter, name);
        }
    }
    if (itemsOnLine != nullptr) *itemsOnLine = static_cast<int>(next);
    // Items missing at the end of the line: one-column fields past its end.
    while (next < items.size()) {
        const char item = items[next++];
        bool fits = true;
        if (item == 'I') {
            fits = AppendField(layout, "I1");
        } else if (item == 'F') {
            fits = AppendField(layout, "F1.0");
        } else if (item >= '1' && item <= '9') {
            fits = AppendField(layout, "1x") && AppendField(layout, std::string("A") + item);
        } else {
            ReportAndStop(log, line, findfmt::kBadPatternItem, position, lineCounter, name);
        }
        if (!fits) ReportAndStop(log, line, findfmt::kLayoutTooLong, position, lineCounter, name);
    }
    layout.back() = ')';
    return findfmt::kOk;
}

int ReadFreeFormatLine(MessageLog& log, UnitTable& units, int unitNumber, std::string_view pattern,
                       std::vector<text::FieldValue>& items, int& lineCounter, std::string* line, int* itemsOnLine) {
    std::string text = line != nullptr ? *line : std::string();
    std::string layout;
    int position = 0;
    ++lineCounter;
    const int ier = FindFMT(log, units, unitNumber, text, pattern, layout, position, lineCounter, {}, itemsOnLine);
    if (line != nullptr) *line = text;
    if (ier == findfmt::kEndOfFile) return ier;
    std::string error;
    if (ier == findfmt::kEmptyField) {
        error = "no item where one is expected, layout so far " + layout;
    } else if (text::ReadRecord(text, layout, items, error)) {
        return findfmt::kOk;
    }
    const std::string name = units.IsOpen(unitNumber) ? units[unitNumber].Path() : std::string();
    log.LogLine(" => Input error on unit " + std::to_string(unitNumber) + " at line " + std::to_string(lineCounter));
    log.LogLine(" => " + error);
    log.FatalBox(" Input error: please check your input file at line: " + std::to_string(lineCounter) +
                 FileLine(name));
}

}  // namespace pellamar
