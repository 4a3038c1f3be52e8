/*
 * Reads the intensity data file through one TextFile, line by line, as raw text, as fixed-column
 * records or as list-directed values. Groups splits a run of repeated fields across lines. Every
 * failing read ends in Fail, which either hands over to the unit-and-line input-error report or
 * logs the file and line and stops with the end-of-file or read-error box. The free functions add
 * the point-count stops, blank-as-zero editing of numeric fields and the check for at least one
 * positive count.
 */
#include "data/data_file_input.h"

#include <algorithm>

#include "io/program_stop.h"
#include "data/free_format_reader.h"
#include "text/list_directed_input.h"

namespace pellamar {

bool DataFileInput::NextLine(std::string& line) { return file_.ReadLine(line); }

std::string DataFileInput::TextLine(int width, ReadFailure failure) {
    std::string line;
    if (!NextLine(line)) Fail(failure, true, "the file ends where a text line is expected");
    // The line is padded with blanks, or cut, to exactly `width` columns.
    line.resize(static_cast<std::size_t>(width), ' ');
    return line;
}

std::vector<text::FieldValue> DataFileInput::Record(std::string_view layout, ReadFailure failure) {
    std::string line;
    if (!NextLine(line)) Fail(failure, true, "the file ends where a line " + std::string(layout) + " is expected");
    return Parse(line, layout, failure);
}

std::vector<text::FieldValue> DataFileInput::Parse(std::string_view line, std::string_view layout,
                                                   ReadFailure failure) {
    std::vector<text::FieldValue> values;
    std::string error;
    if (!text::ReadRecord(line, layout, values, error)) Fail(failure, false, error);
    return values;
}

void DataFileInput::List(std::string_view kinds, std::vector<text::FieldValue>& values, ReadFailure failure) {
    int itemsRead = 0;
    std::string error;
    // Reading through NextLine keeps LineNumber in step with the lines that ReadList consumes.
    const text::LineSource source = [this](std::string& line) { return NextLine(line); };
    switch (text::ReadList(source, kinds, values, itemsRead, error)) {
        case text::ListStatus::kOk:
            return;
        case text::ListStatus::kEndOfFile:
            // Fail never returns, so neither failure case falls through into the next.
            Fail(failure, true,
                 "the file ends after " + std::to_string(itemsRead) + " of " + std::to_string(kinds.size()) +
                     " free-format values");
        case text::ListStatus::kBadValue:
            Fail(failure, false, error);
    }
}

void DataFileInput::ListReals(float* out, int count, ReadFailure failure) {
    if (count <= 0) return;
    // Items left empty (null values, or after "/") read as 0, never as what
    // the table held before.
    std::vector<text::FieldValue> values(static_cast<std::size_t>(count));
    // One 'F' per item asks for `count` reals. The values start zeroed, so null items and items
    // after a "/" come out as 0.
    List(std::string(static_cast<std::size_t>(count), 'F'), values, failure);
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(values[static_cast<std::size_t>(i)].real);
}

void DataFileInput::Groups(int count, int perLine, const std::function<std::string(int)>& layoutOf,
                           int fieldsPerGroup, ReadFailure failure,
                           const std::function<void(int, const text::FieldValue*)>& take) {
    int index = 0;
    while (index < count) {
        // Only the groups still wanted are read from a line: what follows
        // them on the last line is never looked at.
        const int groups = std::min(perLine, count - index);
        const std::vector<text::FieldValue> fields = Record(layoutOf(groups), failure);
        // The fields of group g begin at g * fieldsPerGroup in the record. `index` carries on from
        // line to line, so `take` sees indices 0 ... count-1 in order.
        for (int g = 0; g < groups; ++g) take(index++, fields.data() + static_cast<std::ptrdiff_t>(g) * fieldsPerGroup);
    }
}

void DataFileInput::Fail(ReadFailure failure, bool endOfFile, const std::string& detail) {
    // InputError never returns, so the lines below serve only kDataBoxes.
    if (failure == ReadFailure::kInputError) InputError(detail);
    log_.LogLine(" => Intensity file " + FileName() + ", line " + std::to_string(LineNumber()) + ": " + detail);
    log_.FatalBox(std::string(TrimRight(endOfFile ? kEndOfDataFile : kErrorOnIntensityFile)) + FileLine(FileName()));
}

void DataFileInput::InputError(const std::string& detail) {
    log_.LogLine(" => Input error on unit" + text::FormatI(unit_, 3) + ", file " + FileName() + ", line " +
                 std::to_string(LineNumber()) + ": " + detail);
    log_.FatalBox(" Input error in file " + FileName() + ", line " + std::to_string(LineNumber()) + " ");
}

void ReportTooManyPoints(MessageLog& log, TextFile& listing, int capacity, long long count) {
    const std::vector<std::string> lines = text::FormatRecords(
        "(1X,'=> Program can handle',I5,'points',/,22X,I5,' points were input')",
        {static_cast<long long>(capacity), count});
    for (const std::string& line : lines) {
        listing.WriteLine(line);
        log.LogLine(line);
    }
    log.FatalBox(kTooManyPoints);
}

void ReportTooFewPoints(MessageLog& log, long long count, std::string_view fileName) {
    // A negative count is reported as 0 points.
    const std::string points = count == 1 ? std::string("1 point") : std::to_string(std::max(count, 0LL)) + " points";
    log.LogLine(" => Intensity file: " + points + "; a pattern needs at least two");
    log.FatalBox(std::string(TrimRight(kTooFewPoints)) + StopPlace(fileName, 0, points));
}

std::string BlanksAsZeros(std::string_view record, std::initializer_list<std::pair<int, int>> fields) {
    std::string result(record);
    for (const auto& [first, width] : fields) {
        // Columns count from 1. Clipping `end` to the record's size leaves fields past its end
        // untouched. For the record "  1 2" and the field (1, 5), the two leading blanks are
        // skipped and the inner blank becomes '0', giving "  102".
        const std::size_t begin = static_cast<std::size_t>(first - 1);
        const std::size_t end = std::min(result.size(), begin + static_cast<std::size_t>(width));
        std::size_t i = begin;
        while (i < end && result[i] == ' ') ++i;
        for (; i < end; ++i) {
            if (result[i] == ' ') result[i] = '0';
        }
    }
    return result;
}

void CheckSomeCountPositive(const PatternData& p, DataFileInput& in) {
    // YOBS is read from 1 to NPTS. The first positive count returns at once, and an NPTS of 0 or
    // less goes straight to the stop.
    for (int i = 1; i <= p.NPTS; ++i) {
        if (p.YOBS[i] > 0.0f) return;
    }
    in.log().FatalBox(std::string(TrimRight(kNoPositiveCount)) + FileLine(in.FileName()));
}

}  // namespace pellamar
