// Fixed-column records, both ways: writing values with the Fortran edit
// descriptors Iw, Iw.m, Fw.d, Ew.d, Ew.dEe, Gw.d, Aw, nX (a field too narrow
// for its value prints as asterisks, exactly as gfortran prints it), and
// reading a record by a run-time layout such as "(F8.0,F10.0,1x,A5,I3)".
// Every record field of the program is formatted and parsed here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellamar::text {

// ---- Writing single fields -------------------------------------------------
std::string FormatI(long long value, int w);
std::string FormatI(long long value, int w, int m);
std::string FormatF(double value, int w, int d);
// Fw.d written at the end of `out`.
void AppendF(std::string& out, double value, int w, int d);
std::string FormatE(double value, int w, int d);
std::string FormatE(double value, int w, int d, int e);
// Gw.d chooses the F or E form by the magnitude after rounding, in the
// precision of the value: a double that is exactly a float is judged as a
// REAL*4 (the program's reals are single precision), anything else as a
// REAL*8. Widths of 0 are accepted by I and F (the least width).
std::string FormatG(double value, int w, int d);
// Fortran Aw: right-justified when shorter than w, its leftmost w characters
// when longer.
std::string FormatA(std::string_view value, int w);
// Fw.d and Iw, except that a value too wide for w columns is written after a
// blank in the least width (F0.d, I0) instead of w asterisks: for listing
// lines whose values may grow beyond the field (line numbers, large misfits).
std::string FormatFWidened(double value, int w, int d);
std::string FormatIWidened(long long value, int w);
std::string Blanks(int n);                           // nX

// A record built field by field:
//   Record().X(1).A("Rp:").F(rp, 8, 2).str()
class Record {
public:
    Record& I(long long value, int w) { text_ += FormatI(value, w); return *this; }
    Record& I(long long value, int w, int m) { text_ += FormatI(value, w, m); return *this; }
    Record& F(double value, int w, int d) { AppendF(text_, value, w, d); return *this; }
    Record& FWidened(double value, int w, int d) { text_ += FormatFWidened(value, w, d); return *this; }
    Record& IWidened(long long value, int w) { text_ += FormatIWidened(value, w); return *this; }
    Record& E(double value, int w, int d) { text_ += FormatE(value, w, d); return *this; }
    Record& G(double value, int w, int d) { text_ += FormatG(value, w, d); return *this; }
    Record& A(std::string_view value) { text_ += value; return *this; }
    Record& A(std::string_view value, int w) { text_ += FormatA(value, w); return *this; }
    Record& X(int n) { text_ += Blanks(n); return *this; }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

// ---- Formats and layouts read at run time ---------------------------------
// A format or layout is refused when one pass over it would go through more
// than this many items, each repeat counted ("(100(100I1))" holds 10000),
// or when it holds an empty group "()": far above any real format, and far
// below what would keep the program busy for minutes.
inline constexpr long kMaxExpandedItems = 10'000;

// ---- Writing by a run-time format ------------------------------------------
// A format such as "(1X,'Rp:',3F10.4,2(I5,A),/,A)": repeats, groups, quoted
// texts, nX, '/' between records, and reversion to the last outermost group
// when values remain. Returns one string per record. nX only moves the
// position, so blanks at the end of a record are not written. A malformed
// format, one over kMaxExpandedItems, or one that writes millions of
// characters, is a fault of the program and throws std::invalid_argument.
using Value = std::variant<long long, double, std::string>;
std::vector<std::string> FormatRecords(std::string_view format, const std::vector<Value>& values);

// ---- Reading ---------------------------------------------------------------
// One value read from a field: kind 'I', 'F' (also E, G, D read as F) or 'A'.
struct FieldValue {
    char kind = 'F';
    long long integer = 0;
    double real = 0.0;
    std::string text;
};

// Reads one record by a layout of I, F, E, G, D, A and nX edit descriptors with
// repeats. Input rules: a real field without a decimal point takes its last d
// digits as decimals (an exponent is honoured); blanks inside a numeric field
// are ignored; an all-blank numeric field is 0; fields past the end of the
// record read as blanks. Returns false, with a message naming the field, when
// a field is not a number of its kind or the layout is malformed or over
// kMaxExpandedItems. Text of the record or layout quoted in the message has
// its control characters shown as blanks.
bool ReadRecord(std::string_view record, std::string_view layout, std::vector<FieldValue>& values,
                std::string& error);

// The single-field rules of ReadRecord.
std::optional<double> ReadRealField(std::string_view field, int d);
std::optional<long long> ReadIntegerField(std::string_view field);

}  // namespace pellamar::text
