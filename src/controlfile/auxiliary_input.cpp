/*
 * Wraps a list-directed reader around one auxiliary text file so that callers pull integers and
 * reals one item at a time. BeginRead must start each read before its items are taken, and every
 * failure goes through Fail, which stops the run naming the file and the last line read.
 */
#include "controlfile/auxiliary_input.h"

#include <climits>

namespace pellamar {

void AuxiliaryInput::Fail(const std::string& what) {
    log_.PlainStop(" => Input error in file " + file_.Path() + " at line " + std::to_string(file_.LinesRead()) +
                   ": " + what);
}

void AuxiliaryInput::SkipLine() {
    std::string line;
    if (!file_.ReadLine(line)) Fail("end of file");
}

void AuxiliaryInput::BeginRead() {
    read_ = text::ListRead([this](std::string& line) { return file_.ReadLine(line); });
}

// A bad value, and an end of file that is not allowed, both reach Fail, which does not return.
bool AuxiliaryInput::Next(char kind, text::FieldValue& value, bool endAllowed) {
    switch (read_.Next(kind, value)) {
        case text::ListStatus::kOk:
            return true;
        case text::ListStatus::kEndOfFile:
            if (endAllowed) return false;
            Fail("end of file");
        case text::ListStatus::kBadValue:
            break;
    }
    Fail(read_.error());
}

bool AuxiliaryInput::NextInteger(int& value, bool endAllowed) {
    text::FieldValue item;
    item.kind = 'I';
    // The item starts from the caller's value, and the caller's value is left unchanged when Next
    // returns false.
    item.integer = value;
    if (!Next('I', item, endAllowed)) return false;
    // The item holds a wider integer; a value outside the int range ends the run rather than being
    // narrowed.
    if (item.integer < INT_MIN || item.integer > INT_MAX) Fail("an integer out of range");
    value = static_cast<int>(item.integer);
    return true;
}

bool AuxiliaryInput::NextReal(float& value, bool endAllowed) {
    text::FieldValue item;
    item.real = value;
    if (!Next('F', item, endAllowed)) return false;
    value = static_cast<float>(item.real);
    return true;
}

}  // namespace pellamar
