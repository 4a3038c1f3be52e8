// The free-format line reader of the control file and of the x-y-sigma data
// files. FindFMT reads one line whose items are separated by blanks or
// tabulations, checks every item character by character against an item
// pattern such as "fff" (three reals) or "5ffif" (a word of up to five
// characters, two reals, an integer and a real), and returns the exact
// fixed-column layout of the items, e.g. "(A5,F5.0,F4.0,I2,F5.0)", which the
// caller applies to the same line with text::ReadRecord. A malformed item is
// reported with the line number, the line and a pointer under the offending
// column, and the run ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/message_log.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// Status codes of FindFMT.
namespace findfmt {
inline constexpr int kOk = 0;
inline constexpr int kEndOfFile = -1;          // end of the data file, unit 4
inline constexpr int kEmptyPattern = 1;
inline constexpr int kReadError = 2;
inline constexpr int kIntegerFoundReal = 3;
inline constexpr int kMisplacedCharacter = 4;  // a second point, sign or exponent letter
inline constexpr int kBadIntegerCharacter = 5;
inline constexpr int kBadPatternItem = 6;
inline constexpr int kBadNumericCharacter = 7;
inline constexpr int kEmptyField = 8;          // returned to the caller without a report
inline constexpr int kLayoutTooLong = 9;
inline constexpr int kSeparatorMissing = 10;
inline constexpr int kIncompleteExponent = 11;
inline constexpr int kIncompleteNumber = 12;
inline constexpr int kBeyondLastColumn = 13;   // an item needed by the pattern crosses column 132

inline constexpr int kLineLength = 132;        // columns of a line that items may occupy
inline constexpr int kPatternLength = 80;
inline constexpr int kLayoutLength = 132;
}  // namespace findfmt

// Reads the next line of `unitNumber` (when > 0; otherwise `line` is used as
// given), skipping lines that begin with "!" and blank lines (blanks and
// tabulations only; each adds one to lineCounter), and builds the layout of
// the items named by `pattern`:
// "I" an integer (Iw), "F" a real (Fw.0), "1".."9" a text of at most that
// many characters ([nx,]Aw). Items missing at the end of the line get
// one-column fields that read as 0 or blanks; text beyond the last item is
// ignored. `position` is the last column consumed.
//
// Returns 0, or -1 at the end of unit 4 (the end of the data), or 8 for an
// empty field (no report, layout unfinished). The end of any other unit
// writes the "Not FATAL" line and ends the run without a box; every other
// error is reported (text, the line, a pointer line, then the box
// " => Please check your input file at line: ", then the name of the file
// on a line of its own) and ends the run: the file open on `unitNumber`, or
// `fileName` for a line given by the caller. The line is echoed with its
// control characters as blanks. A tabulation that starts a numeric field is
// turned into a blank in `line`.
int FindFMT(MessageLog& log, UnitTable& units, int unitNumber, std::string& line, std::string_view pattern,
            std::string& layout, int& position, int& lineCounter, std::string_view fileName = {},
            int* itemsOnLine = nullptr);

// FindFMT followed by the reading of the items with the layout; it adds one
// to lineCounter for the line it expects, as callers of FindFMT do. Returns 0 with
// `items` filled (one per pattern character), or -1 at the end of unit 4.
// A layout that does not read (code 8, or a field that is not a number of
// its kind) ends the run with an input-error report naming the unit, the
// line and the file. `line` receives the line read.
int ReadFreeFormatLine(MessageLog& log, UnitTable& units, int unitNumber, std::string_view pattern,
                       std::vector<text::FieldValue>& items, int& lineCounter, std::string* line = nullptr,
                       int* itemsOnLine = nullptr);

// The message of a status code, as the log shows it.
// The line of a stop box that names the file, as it was opened: a line
// number alone does not tell the control file from the data file.
std::string FileLine(std::string_view fileName);

// A line number as I4, widened after a blank when it does not fit (files
// of more than 9,999 lines), never asterisks.
std::string LineNumberField(long lineNumber);

std::string FindFMTMessage(int ier);

}  // namespace pellamar
