// Reading the intensity data file (unit 4) line by line: text lines,
// fixed-column records, free-format (list-directed) reads and repeated groups
// of fields over several lines, each with the report its layout gives when
// the file ends early or holds something that is not a number.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "io/message_log.h"
#include "io/units.h"
#include "model/pattern_data.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// The report of a failing read.
enum class ReadFailure {
    // The data reads: "  Error on Intensity file, check your INSTR parameter! "
    // for a value that cannot be read, " End of file *.DAT " for an early end.
    kDataBoxes,
    // Header and title lines and the other reads named with them: the
    // input-error report naming the unit and the line.
    kInputError,
};

inline constexpr std::string_view kErrorOnIntensityFile = "  Error on Intensity file, check your INSTR parameter! ";
inline constexpr std::string_view kEndOfDataFile = " End of file *.DAT ";
inline constexpr std::string_view kTooManyPoints = " Too many points ";
inline constexpr std::string_view kTooFewPoints = " Fewer than two points in *.DAT ";
inline constexpr std::string_view kPositionsNotIncreasing = " Positions not increasing in *.DAT ";
inline constexpr std::string_view kValueNotFinite = " Value not a finite number in *.DAT ";
inline constexpr std::string_view kValueTooLarge = " Value too large for a measurement in *.DAT ";
inline constexpr std::string_view kNoPositiveCount = " No positive count in *.DAT: nothing to refine against ";
inline constexpr std::string_view kScansNotContiguous = " Scans not contiguous in *.DAT ";

class DataFileInput {
public:
    DataFileInput(TextFile& file, MessageLog& log, int unitNumber) : file_(file), log_(log), unit_(unitNumber) {}

    // The next line, as it stands; false at the end of the file.
    bool NextLine(std::string& line);
    // The next line as text of `width` columns, blank-padded; the end of the
    // file gives the report of `failure`.
    std::string TextLine(int width, ReadFailure failure);
    // The next line read by a fixed-column layout, e.g. "(I6,1X,2F10.3)".
    std::vector<text::FieldValue> Record(std::string_view layout, ReadFailure failure);
    // A line already read, by a fixed-column layout.
    std::vector<text::FieldValue> Parse(std::string_view line, std::string_view layout, ReadFailure failure);
    // A free-format read starting on the next line: one letter per item,
    // 'I' integer or 'F' real; `values` holds the items' present values on
    // entry (kept by null items and after "/").
    void List(std::string_view kinds, std::vector<text::FieldValue>& values, ReadFailure failure);
    // `count` reals free-format into out[0 ... count-1]; null items and the
    // items after a "/" are 0.
    void ListReals(float* out, int count, ReadFailure failure);
    // `count` groups of fields, `perLine` to a line (the last line holds the
    // rest): `layoutOf(k)` is the layout of a line of k groups, `fieldsPerGroup`
    // its fields per group; `take(index, fields)` receives each group, index
    // from 0.
    void Groups(int count, int perLine, const std::function<std::string(int)>& layoutOf, int fieldsPerGroup,
                ReadFailure failure, const std::function<void(int, const text::FieldValue*)>& take);

    // Ends the run with the report of `failure`.
    [[noreturn]] void Fail(ReadFailure failure, bool endOfFile, const std::string& detail);
    // The input-error report: the unit, the file, the line and what went wrong.
    [[noreturn]] void InputError(const std::string& detail);

    // Lines read so far.
    long LineNumber() const { return file_.LinesRead(); }
    // The name of the file as it was opened.
    const std::string& FileName() const { return file_.Path(); }
    MessageLog& log() { return log_; }

private:
    TextFile& file_;
    MessageLog& log_;
    int unit_;
};

// More points than the tables hold (`capacity`, IDSZ): the two lines to the
// listing and the log, then the " Too many points " box.
[[noreturn]] void ReportTooManyPoints(MessageLog& log, TextFile& listing, int capacity, long long count);
// A pattern of fewer than two points.
[[noreturn]] void ReportTooFewPoints(MessageLog& log, long long count, std::string_view fileName);

// A record read with blanks counting as zeros inside the numeric fields
// given as (first column, width), columns from 1: blanks before the first
// other character of a field are skipped, later ones become zeros; columns
// past the end of the record stay blank (they read as nothing).
std::string BlanksAsZeros(std::string_view record, std::initializer_list<std::pair<int, int>> fields);

// A pattern without a positive count has nothing to refine against (every
// agreement factor would divide by zero): the run stops naming the file.
// Called before a layout counts its empty channels as 1, which would hide it.
void CheckSomeCountPositive(const PatternData& p, DataFileInput& in);

}  // namespace pellamar
