// Free-format (list-directed) input: values separated by blanks, tabulations,
// commas or line ends, read in order across as many lines as needed. Each
// read starts on a new line; "/" ends the read early and leaves the remaining
// items unchanged; "r*value" repeats a value, "r*" and an empty item between
// two commas are null values, which also leave their items unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/edit_descriptors.h"

namespace pellamar::text {

enum class ListStatus { kOk, kEndOfFile, kBadValue };

// Supplies the next line of the file; false at its end.
using LineSource = std::function<bool(std::string&)>;

// One read of a list of items, taken one item at a time, so that a count
// read first can say how many items follow in the same read.
class ListRead {
public:
    // The read starts on the next line of `nextLine`.
    explicit ListRead(LineSource nextLine) : nextLine_(std::move(nextLine)) {}

    // Reads the next item, kind 'I' (integer) or 'F' (real), into `value`.
    // A null item, or any item after a "/", leaves `value` unchanged.
    // kEndOfFile: the file ended first; kBadValue: the item is not a number
    // of its kind (error() tells which).
    ListStatus Next(char kind, FieldValue& value);

    const std::string& error() const { return error_; }

private:
    LineSource nextLine_;
    std::string line_;
    std::size_t pos_ = 0;
    bool started_ = false;
    bool ended_ = false;      // a "/" was met
    bool afterComma_ = true;  // a comma now would be a null item
    int pending_ = 0;         // repeats still to hand out
    std::string pendingText_;
    int item_ = 0;
    std::string error_;
};

// Reads one list: `kinds` holds one letter per item ('I' or 'F'); `values`
// holds, on entry, what null items keep, and on return the items read.
// `itemsRead` tells how many items were taken before an end of file.
ListStatus ReadList(const LineSource& nextLine, std::string_view kinds, std::vector<FieldValue>& values,
                    int& itemsRead, std::string& error);

}  // namespace pellamar::text
