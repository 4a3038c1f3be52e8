/*
 * Reads free-format items one at a time: ListRead::Next pulls lines from the line source only when
 * it needs them, skips blanks, cuts tokens at blanks, commas and slashes, and turns an "r*" prefix
 * into a repeat count kept in pending_ and pendingText_. ReadList runs one ListRead over the
 * letters of `kinds` and copies its error text out at the first status other than kOk. The line,
 * position, after-comma and slash state carry over from item to item, so a list needs a fresh
 * ListRead.
 */
#include "text/list_directed_input.h"

#include <charconv>
#include <cstddef>
#include <limits>

#include "text/printable_text.h"

namespace pellamar::text {

namespace {

bool IsBlankOrReturn(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The slash is a delimiter so that in "3/" the token "3" ends before the slash, which the next
// scan then meets.
bool IsDelimiter(char c) { return IsBlankOrReturn(c) || c == ',' || c == '/'; }

// Empty text is false, so in "*5" the star has no count before it and the whole token, star
// included, is read as the value.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

ListStatus ListRead::Next(char kind, FieldValue& value) {
    // Counts every call, those after a "/" too, so error messages name the item 1-based.
    ++item_;
    // After a "/", each later call returns kOk and leaves `value` as it was.
    if (ended_) return ListStatus::kOk;
    if (!started_) {
        // The first call fetches a line, so a file that has already ended gives kEndOfFile before
        // any item.
        if (!nextLine_(line_)) return ListStatus::kEndOfFile;
        started_ = true;
    }
    // While repeats are left from an "r*" token, no scanning is done and the loop is skipped.
    while (pending_ == 0) {
        while (pos_ < line_.size() && IsBlankOrReturn(line_[pos_])) ++pos_;
        // A line end separates like a blank and leaves afterComma_ unchanged, so a comma ending
        // one line and a comma starting the next still make a null item.
        if (pos_ >= line_.size()) {
            if (!nextLine_(line_)) return ListStatus::kEndOfFile;
            pos_ = 0;
            continue;
        }
        const char c = line_[pos_];
        if (c == '/') {
            ended_ = true;
            return ListStatus::kOk;
        }
        if (c == ',') {
            ++pos_;
            // afterComma_ starts true, so a leading comma is a null; in "1,,2" the comma after 1
            // is taken at the value, and the second comma is the null.
            const bool null = afterComma_;
            afterComma_ = true;
            if (null) return ListStatus::kOk;
            continue;
        }
        std::size_t end = pos_;
        while (end < line_.size() && !IsDelimiter(line_[end])) ++end;
        const std::string_view token(line_.data() + pos_, end - pos_);
        pos_ = end;
        afterComma_ = false;
        pending_ = 1;
        pendingText_ = std::string(token);
        const std::size_t star = token.find('*');
        if (star != std::string_view::npos && AllDigits(token.substr(0, star))) {
            // from_chars reads only the digits before the star and fails with result_out_of_range
            // when they exceed an int.
            const auto count = std::from_chars(token.data(), token.data() + star, pending_);
            pendingText_ = std::string(token.substr(star + 1));
            if (count.ec != std::errc()) {
                // Reset so the next call scans on instead of handing out a count that was never
                // read.
                pending_ = 0;
                error_ = "a repeat count too large in \"" + PrintableText(token) + "\"";
                return ListStatus::kBadValue;
            }
            if (pending_ < 1) {
                error_ = "a repeat count of 0 in \"" + PrintableText(token) + "\"";
                return ListStatus::kBadValue;
            }
        }
        // A comma right after a value only separates it from the next one.
        while (pos_ < line_.size() && IsBlankOrReturn(line_[pos_])) ++pos_;
        if (pos_ < line_.size() && line_[pos_] == ',') {
            ++pos_;
            afterComma_ = true;
        }
    }
    // One repeat is used per call: "3*7" gives 7 to three items in a row.
    --pending_;
    // "3*" leaves an empty text, giving three null items that keep their values.
    if (pendingText_.empty()) return ListStatus::kOk;  // r*: null items
    if (kind == 'I') {
        const auto v = ReadIntegerField(pendingText_);
        if (!v) {
            error_ = "item " + std::to_string(item_) + " is not an integer: \"" + PrintableText(pendingText_) + "\"";
            return ListStatus::kBadValue;
        }
        value.kind = 'I';
        value.integer = *v;
    } else {
        const auto v = ReadRealField(pendingText_, 0);
        if (!v) {
            error_ = "item " + std::to_string(item_) + " is not a real number: \"" + PrintableText(pendingText_) + "\"";
            return ListStatus::kBadValue;
        }
        // Any kind letter other than 'I' is read as a real.
        value.kind = 'F';
        value.real = *v;
    }
    return ListStatus::kOk;
}

ListStatus ReadList(const LineSource& nextLine, std::string_view kinds, std::vector<FieldValue>& values,
                    int& itemsRead, std::string& error) {
    // Only grows the vector; entries already there are kept as the values null items leave.
    if (values.size() < kinds.size()) values.resize(kinds.size());
    itemsRead = 0;
    error.clear();
    ListRead read(nextLine);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const ListStatus status = read.Next(kinds[i], values[i]);
        if (status != ListStatus::kOk) {
            error = read.error();
            return status;
        }
        // Stays at the count of items read before a failure: with kinds "IIF" and a bad third item
        // it is 2.
        itemsRead = static_cast<int>(i) + 1;
    }
    return ListStatus::kOk;
}

}  // namespace pellamar::text
