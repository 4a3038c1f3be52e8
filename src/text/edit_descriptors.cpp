#include "text/edit_descriptors.h"
#include "text/widened_records.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>

#include "text/printable_text.h"

namespace pellamar::text {

namespace {

std::string Stars(int w) { return std::string(static_cast<size_t>(std::max(w, 0)), '*'); }

std::string RightJustify(const std::string& body, int w) {
    if (static_cast<int>(body.size()) > w) return Stars(w);
    return std::string(static_cast<size_t>(w) - body.size(), ' ') + body;
}

// Infinity and NaN as gfortran writes them in an F, E or G field of width w:
// "Infinity" when it fits with its sign, else "Inf"; a negative infinity
// needs room for its "-"; fewer than three columns give asterisks.
std::string InfinityOrNaN(double value, int w) {
    if (w < 3) return Stars(w);
    std::string field(static_cast<size_t>(w), ' ');
    if (std::isnan(value)) {
        field.replace(static_cast<size_t>(w - 3), 3, "NaN");
        return field;
    }
    const bool negative = std::signbit(value);
    if (negative && w == 3) return Stars(w);
    const int room = negative ? 8 : 7;
    if (w > room) {
        field.replace(static_cast<size_t>(w - 8), 8, "Infinity");
        if (negative) field[static_cast<size_t>(w - 9)] = '-';
    } else {
        field.replace(static_cast<size_t>(w - 3), 3, "Inf");
        if (negative) field[static_cast<size_t>(w - 4)] = '-';
    }
    return field;
}

// The decimal digits of |value| with d after the point ("12.345", "12" for
// d = 0), rounded from the exact binary value to the nearest, ties to even,
// as the C library prints them; written at `text` (room for at least
// d + 320 characters), the end returned. With at most nine decimals and
// |value| < 2^53 (nearly every field of the program's files) the rounding
// is done in integers: |value| = m / 2^s with m < 2^53, so m 10^d < 2^83
// and its quotient by 2^s, rounded, is exact.
char* FixedDigits(double magnitude, int d, char* text, std::size_t room) {
    static constexpr std::uint64_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                     100000, 1000000, 10000000, 100000000, 1000000000};
    // |value| = m 2^-shift, read from the bits: a normal number's 52 stored
    // bits with the leading one, a subnormal's (or zero's) as they are.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biased = static_cast<int>(bits >> 52);
    constexpr std::uint64_t kStored = (std::uint64_t{1} << 52) - 1;
    const std::uint64_t m = biased == 0 ? (bits & kStored) : ((bits & kStored) | (std::uint64_t{1} << 52));
    const int shift = biased == 0 ? 1074 : 1075 - biased;
    if (d > 9 || shift < 0) return std::to_chars(text, text + room, magnitude, std::chars_format::fixed, d).ptr;
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * kPowersOfTen[d];
    unsigned __int128 quotient = 0;
    if (shift == 0) {
        quotient = product;
    } else if (shift < 128) {
        quotient = product >> shift;
        const unsigned __int128 remainder = product - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    }
    // The digits from the last, two at a time, at least d + 1 of them.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[48];
    int n = 0;
    for (; quotient > UINT64_MAX; quotient /= 10) digits[n++] = static_cast<char>('0' + static_cast<int>(quotient % 10));
    auto q = static_cast<std::uint64_t>(quotient);
    for (; q >= 100; q /= 100) {
        const char* pair = kPairs + 2 * (q % 100);
        digits[n++] = pair[1];
        digits[n++] = pair[0];
    }
    if (q >= 10) {
        digits[n++] = kPairs[2 * q + 1];
        digits[n++] = kPairs[2 * q];
    } else if (q != 0 || n == 0) {
        digits[n++] = static_cast<char>('0' + q);
    }
    while (n < d + 1) digits[n++] = '0';
    for (int i = n - 1; i >= d; --i) *text++ = digits[i];
    if (d > 0) {
        *text++ = '.';
        for (int i = d - 1; i >= 0; --i) *text++ = digits[i];
    }
    return text;
}

// d significant digits of |value| > 0 and the decimal exponent x such that
// |value| = 0.d1d2...dd * 10**x after rounding.
void ScientificDigits(double magnitude, int d, std::string& digits, int& exponent) {
    std::string text(static_cast<size_t>(d) + 16, '\0');
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::scientific, d - 1);
    text.resize(static_cast<size_t>(result.ptr - text.data()));
    const auto e = text.find('e');
    digits = d > 1 ? text.substr(0, 1) + text.substr(2, e - 2) : text.substr(0, 1);
    exponent = std::atoi(text.c_str() + e + 1) + 1;
}

// 10**n computed in the real kind of the value, as the run-time library of
// the Fortran compiler does when it chooses the form of a G field.
template <typename Real>
Real PowerOfTen(int n) {
    Real r = 1;
    for (int i = 0; i < (n >= 0 ? n : -n); ++i) r *= 10;
    return n >= 0 ? r : Real(1) / r;
}

// Chooses the form of Gw.d for a magnitude m > 0: -1 for the E form, else
// the number k of digits before the point, so that the F form has d - k
// decimals. The comparisons are made in the precision of the value: with
// r = 1/2 for rounding to nearest, m is written in E form when
// m < 0.1 - 0.5*10**(-d-1) or m >= 10**d - 0.5, and otherwise k is found by
// a binary search on 10**(k-1) * (1 - 0.5*10**(-d)) <= m.
template <typename Real>
int GeneralMagnitude(Real m, int d) {
    const Real r = static_cast<Real>(0.5);
    const Real expD = PowerOfTen<Real>(d);
    const Real rsc = Real(1) - r / expD;
    volatile Real temp = static_cast<Real>(0.1 * rsc);
    if (m < temp || r >= static_cast<Real>(expD - m)) return -1;
    int low = 0, high = d + 1, mid = 0;
    int lbound = 0, ubound = d + 1;
    while (low <= high) {
        mid = (low + high) / 2;
        temp = static_cast<Real>(PowerOfTen<Real>(mid - 1) * rsc);
        if (m < temp) {
            ubound = mid;
            if (ubound == lbound + 1) break;
            high = mid - 1;
        } else if (m > temp) {
            lbound = mid;
            if (ubound == lbound + 1) {
                ++mid;
                break;
            }
            low = mid + 1;
        } else {
            ++mid;
            break;
        }
    }
    return mid - 1;
}

// ---- Format parsing, shared by FormatRecords and ReadRecord ---------------

struct FormatItem {
    enum Kind { kData, kText, kSkip, kSlash, kGroup } kind = kData;
    char letter = 0;  // I, F, E, D, G, A
    int w = -1, d = -1, e = 0, m = -1;
    int repeat = 1;
    std::string text;
    std::vector<FormatItem> items;  // group
};

class FormatParser {
public:
    explicit FormatParser(std::string_view text) : s_(text) {}

    // Parses the whole format; the outer parentheses are optional.
    bool Parse(std::vector<FormatItem>& items, std::string& error) {
        SkipBlanks();
        bool wrapped = false;
        if (pos_ < s_.size() && s_[pos_] == '(') {
            // Wrapped only when the matching ")" closes the whole text.
            int depth = 0;
            size_t i = pos_;
            bool inQuote = false;
            char quote = 0;
            size_t close = std::string_view::npos;
            for (; i < s_.size(); ++i) {
                const char c = s_[i];
                if (inQuote) {
                    if (c == quote) inQuote = false;
                    continue;
                }
                if (c == '\'' || c == '"') {
                    inQuote = true;
                    quote = c;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')') {
                    if (--depth == 0) {
                        close = i;
                        break;
                    }
                }
            }
            if (close != std::string_view::npos) {
                size_t rest = close + 1;
                while (rest < s_.size() && s_[rest] == ' ') ++rest;
                wrapped = rest == s_.size();
            }
        }
        if (wrapped) ++pos_;
        if (!ParseList(items, wrapped ? ')' : '\0')) {
            error = error_;
            return false;
        }
        if (wrapped) ++pos_;
        SkipBlanks();
        if (pos_ != s_.size()) {
            error = "unexpected text after the format: \"" + PrintableText(s_.substr(pos_)) + "\"";
            return false;
        }
        // Nested repeat counts multiply: refused here, before any pass runs
        // through them.
        if (ExpandedCount(items) > kMaxExpandedItems) {
            error = "repeats expand to more than " + std::to_string(kMaxExpandedItems) + " items in \"" +
                    PrintableText(s_) + "\"";
            return false;
        }
        return true;
    }

private:
    // The items one pass over the list goes through, each repeat counted;
    // saturates just above the cap.
    static long ExpandedCount(const std::vector<FormatItem>& items) {
        long total = 0;
        for (const auto& item : items) {
            const long each = item.kind == FormatItem::kGroup ? ExpandedCount(item.items) : 1;
            const long repeat = item.kind == FormatItem::kSkip ? 1 : std::max(item.repeat, 0);
            total += std::min(each * repeat, kMaxExpandedItems + 1);
            if (total > kMaxExpandedItems) return kMaxExpandedItems + 1;
        }
        return total;
    }

    void SkipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }

    bool Fail(const std::string& what) {
        error_ = what + " at column " + std::to_string(pos_ + 1) + " of \"" + PrintableText(s_) + "\"";
        return false;
    }

    bool ReadNumber(int& value) {
        SkipBlanks();
        if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) return false;
        long long v = 0;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
            v = v * 10 + (s_[pos_] - '0');
            if (v > 100000) return Fail("number too large");
            ++pos_;
        }
        value = static_cast<int>(v);
        return true;
    }

    bool ParseList(std::vector<FormatItem>& items, char closer) {
        for (;;) {
            SkipBlanks();
            if (pos_ >= s_.size()) {
                if (closer != '\0') return Fail("missing \")\"");
                return true;
            }
            const char c = s_[pos_];
            if (c == ')') {
                if (closer != ')') return Fail("unbalanced \")\"");
                return true;
            }
            if (c == ',') {
                ++pos_;
                continue;
            }
            FormatItem item;
            if (!ParseItem(item)) return false;
            items.push_back(std::move(item));
        }
    }

    bool ParseItem(FormatItem& item) {
        int count = -1;
        const size_t start = pos_;
        if (std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
            if (!ReadNumber(count)) return false;
        }
        SkipBlanks();
        if (pos_ >= s_.size()) return Fail("incomplete edit descriptor");
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s_[pos_])));
        if (c == '\'' || c == '"') {
            if (count >= 0) return Fail("repeat count before a quoted text");
            const char quote = s_[pos_++];
            item.kind = FormatItem::kText;
            for (;;) {
                if (pos_ >= s_.size()) return Fail("unterminated quoted text");
                if (s_[pos_] == quote) {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == quote) {
                        item.text += quote;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                item.text += s_[pos_++];
            }
            return true;
        }
        if (c == '(') {
            // Groups are parsed by recursion: their depth is bounded.
            if (depth_ == kMaxDepth) return Fail("groups nested too deeply");
            ++pos_;
            item.kind = FormatItem::kGroup;
            item.repeat = count < 0 ? 1 : count;
            if (item.repeat == 0) return Fail("zero repeat count");
            ++depth_;
            if (!ParseList(item.items, ')')) return false;
            --depth_;
            if (item.items.empty()) return Fail("empty group");
            ++pos_;
            return true;
        }
        if (c == '/') {
            ++pos_;
            item.kind = FormatItem::kSlash;
            item.repeat = count < 0 ? 1 : count;
            return true;
        }
        if (c == 'X') {
            ++pos_;
            item.kind = FormatItem::kSkip;
            item.w = count < 0 ? 1 : count;
            return true;
        }
        if (c == 'I' || c == 'F' || c == 'E' || c == 'D' || c == 'G' || c == 'A') {
            ++pos_;
            item.kind = FormatItem::kData;
            item.letter = c;
            item.repeat = count < 0 ? 1 : count;
            if (item.repeat == 0) return Fail("zero repeat count");
            int w = -1;
            if (ReadNumber(w)) item.w = w;
            SkipBlanks();
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                int d = 0;
                if (!ReadNumber(d)) return Fail("digits expected after \".\"");
                if (c == 'I') {
                    item.m = d;
                } else if (c == 'A') {
                    return Fail("\".\" in an A descriptor");
                } else {
                    item.d = d;
                }
                SkipBlanks();
                if ((c == 'E' || c == 'D') && pos_ < s_.size() && std::toupper(static_cast<unsigned char>(s_[pos_])) == 'E') {
                    ++pos_;
                    int e = 0;
                    if (!ReadNumber(e) || e == 0) return Fail("exponent width expected");
                    item.e = e;
                }
            }
            if (c != 'A' && item.w < 0) return Fail(std::string("width missing in ") + c);
            if ((c == 'F' || c == 'E' || c == 'D' || c == 'G') && item.d < 0) {
                return Fail(std::string("decimals missing in ") + c);
            }
            return true;
        }
        pos_ = start;
        return Fail("invalid edit descriptor \"" + PrintableText(s_.substr(pos_, 1)) + "\"");
    }

    static constexpr int kMaxDepth = 32;
    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::string error_;
};

// ---- Writing by a format ---------------------------------------------------

class RecordWriter {
public:
    RecordWriter(const std::vector<Value>& values, bool widen) : values_(values), widen_(widen) {}

    // Runs the format: returns false when output ended at a data descriptor
    // for want of values.
    bool Run(const std::vector<FormatItem>& items) {
        for (const auto& item : items) {
            if (!Item(item)) return false;
        }
        return true;
    }

    bool Item(const FormatItem& item) {
        // Nested repeat counts multiply: a format that would run away is a
        // fault of the program, not something to wait for.
        if (++work_ > kMaxWork) throw std::invalid_argument("format: repeat counts too large");
        switch (item.kind) {
            case FormatItem::kText:
                Put(item.text);
                return true;
            case FormatItem::kSkip:
                // A move of the position: blanks appear only when something
                // is written after them.
                pendingBlanks_ += item.w;
                return true;
            case FormatItem::kSlash:
                for (int i = 0; i < item.repeat; ++i) {
                    if (++work_ > kMaxWork) throw std::invalid_argument("format: repeat counts too large");
                    EndRecord();
                }
                return true;
            case FormatItem::kGroup:
                for (int i = 0; i < item.repeat; ++i) {
                    if (!Run(item.items)) return false;
                }
                return true;
            case FormatItem::kData:
                for (int i = 0; i < item.repeat; ++i) {
                    if (next_ >= values_.size()) return false;
                    const Value& value = values_[next_++];
                    std::string field = Field(item, value);
                    const double* real = std::get_if<double>(&value);
                    if (widen_ && real != nullptr && item.letter == 'F' && field.find('*') != std::string::npos) {
                        field = FormatFWidened(*real, item.w, item.d);
                    }
                    Put(field);
                }
                return true;
        }
        return true;
    }

    void Put(const std::string& text) {
        written_ += static_cast<long>(text.size()) + pendingBlanks_;
        if (written_ > kMaxWritten) throw std::invalid_argument("format: records too long");
        current_ += Blanks(pendingBlanks_);
        pendingBlanks_ = 0;
        current_ += text;
    }

    void EndRecord() {
        records_.push_back(current_);
        current_.clear();
        pendingBlanks_ = 0;
    }

    bool ValuesLeft() const { return next_ < values_.size(); }
    size_t Used() const { return next_; }
    std::vector<std::string> Finish() {
        EndRecord();
        return std::move(records_);
    }

private:
    static std::string Field(const FormatItem& item, const Value& value) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            if (item.letter == 'A' || item.letter == 'G') {
                return item.w < 0 ? *text : FormatA(*text, item.w);
            }
            return Stars(item.w);
        }
        if (item.letter == 'A') {
            // A number under A: written in the least room that holds it.
            if (const auto* i = std::get_if<long long>(&value)) {
                return item.w < 0 ? FormatI(*i, 0) : FormatA(FormatI(*i, 0), item.w);
            }
            return Stars(item.w < 0 ? 1 : item.w);
        }
        if (const auto* i = std::get_if<long long>(&value)) {
            switch (item.letter) {
                case 'I':
                case 'G':
                    return item.m >= 0 ? FormatI(*i, item.w, item.m) : FormatI(*i, item.w);
                default:
                    return Real(item, static_cast<double>(*i));
            }
        }
        const double x = std::get<double>(value);
        if (item.letter == 'I') {
            // A real under I: its integer part.
            if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) return Stars(item.w);
            const auto truncated = static_cast<long long>(x);
            return item.m >= 0 ? FormatI(truncated, item.w, item.m) : FormatI(truncated, item.w);
        }
        return Real(item, x);
    }

    static std::string Real(const FormatItem& item, double x) {
        switch (item.letter) {
            case 'F':
                return FormatF(x, item.w, item.d);
            case 'G':
                return FormatG(x, item.w, item.d);
            case 'D': {
                std::string field = item.e > 0 ? FormatE(x, item.w, item.d, item.e) : FormatE(x, item.w, item.d);
                const auto letter = field.find('E');
                if (letter != std::string::npos) field[letter] = 'D';
                return field;
            }
            default:
                return item.e > 0 ? FormatE(x, item.w, item.d, item.e) : FormatE(x, item.w, item.d);
        }
    }

    static constexpr long kMaxWork = 4'000'000;       // edit descriptors processed
    static constexpr long kMaxWritten = 16'000'000;   // characters written
    const std::vector<Value>& values_;
    bool widen_ = false;
    long work_ = 0;
    long written_ = 0;
    size_t next_ = 0;
    int pendingBlanks_ = 0;
    std::string current_;
    std::vector<std::string> records_;
};

bool ContainsData(const std::vector<FormatItem>& items) {
    for (const auto& item : items) {
        if (item.kind == FormatItem::kData) return true;
        if (item.kind == FormatItem::kGroup && ContainsData(item.items)) return true;
    }
    return false;
}

// ---- Reading ---------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Single fields -----------------------------------------------------------

std::string FormatI(long long value, int w) { return FormatI(value, w, -1); }

std::string FormatI(long long value, int w, int m) {
    const bool negative = value < 0;
    // The magnitude as unsigned, safe for the most negative value.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits;
    if (m == 0 && magnitude == 0) {
        digits.clear();
    } else {
        digits = std::to_string(magnitude);
        if (m > 0 && static_cast<int>(digits.size()) < m) {
            digits.insert(0, static_cast<size_t>(m) - digits.size(), '0');
        }
    }
    if (negative) digits.insert(0, 1, '-');
    if (w == 0) return digits.empty() ? std::string(" ") : digits;
    return RightJustify(digits, w);
}

std::string FormatFWidened(double value, int w, int d) {
    const std::string field = FormatF(value, w, d);
    if (!std::isfinite(value) || field.find('*') == std::string::npos) return field;
    return " " + FormatF(value, 0, d);
}

std::string FormatIWidened(long long value, int w) {
    const std::string field = FormatI(value, w);
    return field.find('*') == std::string::npos ? field : " " + FormatI(value, 0);
}

void AppendF(std::string& out, double value, int w, int d) {
    if (!std::isfinite(value)) {
        out += InfinityOrNaN(value, w == 0 ? (std::signbit(value) ? 4 : 3) : w);
        return;
    }
    if (d < 0) d = 0;
    const bool negative = std::signbit(value);
    // At most 309 digits before the point: in a buffer on the stack unless d
    // is large, since a pattern's files hold many thousands of fields.
    // The field is formed in place: its blanks and sign go in front of the
    // digits when there is room for them.
    constexpr std::size_t kStack = 400, kFront = 64;
    const std::size_t room = static_cast<std::size_t>(d) + 320;
    char stack[kFront + kStack];
    std::string heap;
    char* text = stack + kFront;
    if (room > kStack) {
        heap.resize(kFront + room);
        text = heap.data() + kFront;
    }
    char* end = FixedDigits(std::fabs(value), d, text, room);
    // "12." for d = 0, else "12.345"; "0.345" may drop its zero.
    if (d == 0) *end++ = '.';
    char* from = text;
    auto count = static_cast<std::size_t>(end - text);
    const bool optionalZero = d > 0 && count == static_cast<std::size_t>(d) + 2 && text[0] == '0';
    const int body = static_cast<int>(count) + (negative ? 1 : 0);
    std::size_t pad = 0;
    if (w == 0) {
        // The least width: the leading zero is left out.
        if (optionalZero) ++from, --count;
    } else if (body <= w) {
        pad = static_cast<std::size_t>(w - body);
    } else if (optionalZero && body - 1 <= w) {
        ++from, --count;
    } else {
        out += Stars(w);
        return;
    }
    const std::size_t front = pad + (negative ? 1 : 0);
    if (front > kFront) {
        out.append(pad, ' ');
        if (negative) out += '-';
        out.append(from, count);
        return;
    }
    char* start = from - front;
    std::fill_n(start, pad, ' ');
    if (negative) start[pad] = '-';
    out.append(start, front + count);
}

std::string FormatF(double value, int w, int d) {
    std::string field;
    AppendF(field, value, w, d);
    return field;
}

std::string FormatE(double value, int w, int d) { return FormatE(value, w, d, 0); }

std::string FormatE(double value, int w, int d, int e) {
    if (!std::isfinite(value)) return InfinityOrNaN(value, w);
    if (d <= 0 || w <= 0) return Stars(w);
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    std::string digits;
    int exponent = 0;
    if (magnitude == 0.0) {
        digits.assign(static_cast<size_t>(d), '0');
    } else {
        ScientificDigits(magnitude, d, digits, exponent);
    }
    const int absExponent = exponent < 0 ? -exponent : exponent;
    const char expSign = exponent < 0 ? '-' : '+';
    std::string expText;
    if (e > 0) {
        std::string expDigits = std::to_string(absExponent);
        if (static_cast<int>(expDigits.size()) > e) return Stars(w);
        expText = std::string("E") + expSign + std::string(static_cast<size_t>(e) - expDigits.size(), '0') + expDigits;
    } else if (absExponent <= 99) {
        expText = std::string("E") + expSign + (absExponent < 10 ? "0" : "") + std::to_string(absExponent);
    } else if (absExponent <= 999) {
        // Three exponent digits take the place of the letter.
        expText = std::string(1, expSign) + std::to_string(absExponent);
    } else {
        return Stars(w);
    }
    const std::string sign = negative ? "-" : "";
    const std::string body = sign + "0." + digits + expText;
    if (static_cast<int>(body.size()) <= w) return RightJustify(body, w);
    if (static_cast<int>(body.size()) - 1 <= w) return sign + "." + digits + expText;
    return Stars(w);
}

std::string FormatG(double value, int w, int d) {
    if (!std::isfinite(value)) return InfinityOrNaN(value, w);
    if (d <= 0 || w <= 0) return Stars(w);
    const double magnitude = std::fabs(value);
    int digitsBeforePoint;
    int decimals;
    if (magnitude == 0.0) {
        decimals = d - 1;
    } else {
        // The program's reals are single precision: a value that is exactly
        // a float is judged in float arithmetic, as the compiler's library
        // judges a REAL*4; anything else in double.
        const auto single = static_cast<float>(magnitude);
        if (std::isfinite(single) && static_cast<double>(single) == magnitude) {
            digitsBeforePoint = GeneralMagnitude<float>(single, d);
        } else {
            digitsBeforePoint = GeneralMagnitude<double>(magnitude, d);
        }
        if (digitsBeforePoint < 0) return FormatE(value, w, d);
        decimals = d - digitsBeforePoint;
    }
    int pad = 4;
    if (pad >= w) pad = w - 1;
    const std::string field = FormatF(value, w - pad, decimals);
    if (field.find('*') != std::string::npos) return Stars(w);
    return field + Blanks(pad);
}

std::string FormatA(std::string_view value, int w) {
    if (w < 0) return std::string(value);
    if (static_cast<int>(value.size()) >= w) return std::string(value.substr(0, static_cast<size_t>(w)));
    return std::string(static_cast<size_t>(w) - value.size(), ' ') + std::string(value);
}

std::string Blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// ---- Records by a format -----------------------------------------------------

// The records of `format`; with `widen`, F fields that overflow are widened.
std::vector<std::string> FormatRecordsWith(std::string_view format, const std::vector<Value>& values, bool widen);

std::vector<std::string> FormatRecords(std::string_view format, const std::vector<Value>& values) {
    return FormatRecordsWith(format, values, false);
}

std::vector<std::string> FormatRecordsWidened(std::string_view format, const std::vector<Value>& values) {
    return FormatRecordsWith(format, values, true);
}

std::vector<std::string> FormatRecordsWith(std::string_view format, const std::vector<Value>& values, bool widen) {
    std::vector<FormatItem> items;
    std::string error;
    if (!FormatParser(format).Parse(items, error)) throw std::invalid_argument("format: " + error);
    RecordWriter writer(values, widen);
    if (!writer.Run(items) || !writer.ValuesLeft()) return writer.Finish();
    if (!ContainsData(items)) return writer.Finish();

    // Values remain at the final ")": a new record, and the format starts
    // again at the last outermost group (with its repeat count), or at its
    // beginning when it has no group.
    size_t revert = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == FormatItem::kGroup) revert = i;
    }
    const std::vector<FormatItem> tail(items.begin() + static_cast<std::ptrdiff_t>(revert), items.end());
    if (!ContainsData(tail)) return writer.Finish();
    while (writer.ValuesLeft()) {
        writer.EndRecord();
        if (!writer.Run(tail)) break;
    }
    return writer.Finish();
}

// ---- Reading -----------------------------------------------------------------

namespace {

// A field's characters without its blanks: on the stack for fields of the
// usual widths, since a data file holds many thousands of them.
class Unblanked {
public:
    explicit Unblanked(std::string_view field) {
        char* to = stack_;
        if (field.size() > sizeof stack_) {
            heap_.resize(field.size());
            to = heap_.data();
        }
        std::size_t n = 0;
        for (const char c : field)
            if (!IsBlank(c)) to[n++] = c;
        text_ = std::string_view(to, n);
    }
    Unblanked(const Unblanked&) = delete;
    Unblanked& operator=(const Unblanked&) = delete;
    std::string_view View() const { return text_; }

private:
    char stack_[64];
    std::string heap_;
    std::string_view text_;
};

}  // namespace

std::optional<long long> ReadIntegerField(std::string_view field) {
    const Unblanked unblanked(field);
    const std::string_view s = unblanked.View();
    if (s.empty()) return 0LL;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    unsigned long long magnitude = 0;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < s.size(); ++i) {
        if (!IsDigit(s[i])) return std::nullopt;
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::optional<double> ReadRealField(std::string_view field, int d) {
    const Unblanked unblanked(field);
    const std::string_view s = unblanked.View();
    if (s.empty()) return 0.0;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    // The digits, then "e" and the scale, as one number in the C locale's
    // form: at most the field's characters and 24 more.
    std::string heap;
    char stack[96];
    char* text = stack;
    if (s.size() + 24 > sizeof stack) {
        heap.resize(s.size() + 24);
        text = heap.data();
    }
    std::size_t digits = 0;
    bool point = false;
    int decimals = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsDigit(c)) {
            text[digits++] = c;
            if (point) ++decimals;
        } else if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else {
            break;
        }
    }
    long long exponent = 0;
    if (i < s.size()) {
        // An exponent: a letter E, D or Q with an optional sign, or a sign alone.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
        if (c == 'E' || c == 'D' || c == 'Q') {
            ++i;
        } else if (c != '+' && c != '-') {
            return std::nullopt;
        }
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        if (i == s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!IsDigit(s[i])) return std::nullopt;
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (expNegative) exponent = -exponent;
    }
    // Without a written point the last d digits are decimals.
    const long long scale = exponent - (point ? decimals : std::max(d, 0));
    if (digits == 0) return negative ? -0.0 : 0.0;
    char* end = text + digits;
    *end++ = 'e';
    end = std::to_chars(end, text + s.size() + 23, scale).ptr;
    *end = '\0';
    // Correctly rounded as strtod rounds; beyond the range of a double the
    // C library's own answer (infinity, refused below, or an underflow to 0).
    double value = 0.0;
    if (std::from_chars(text, end, value).ec != std::errc()) value = std::strtod(text, nullptr);
    if (!std::isfinite(value)) return std::nullopt;  // beyond the range of a real
    if (negative) value = -value;
    return value;
}

bool ReadRecord(std::string_view record, std::string_view layout, std::vector<FieldValue>& values,
                std::string& error) {
    values.clear();
    error.clear();
    // A file's records share a few layouts: each is parsed once per thread.
    thread_local std::vector<std::pair<std::string, std::vector<FormatItem>>> parsed;
    auto known = std::find_if(parsed.begin(), parsed.end(), [&](const auto& p) { return p.first == layout; });
    if (known == parsed.end()) {
        std::vector<FormatItem> items;
        if (!FormatParser(layout).Parse(items, error)) {
            error = "layout " + error;
            return false;
        }
        constexpr std::size_t kKeptLayouts = 16;
        if (parsed.size() == kKeptLayouts) parsed.erase(parsed.begin());
        parsed.emplace_back(std::string(layout), std::move(items));
        known = parsed.end() - 1;
    }
    const std::vector<FormatItem>& items = known->second;
    size_t column = 0;  // next column of the record, from 0
    int fieldNumber = 0;
    long work = 0;  // nested repeat counts multiply; a runaway layout is refused
    constexpr long kMaxWork = 1'000'000;
    auto take = [&](int width) {
        std::string field;
        if (column < record.size()) field = std::string(record.substr(column, static_cast<size_t>(width)));
        if (static_cast<int>(field.size()) < width) field.append(static_cast<size_t>(width) - field.size(), ' ');
        column += static_cast<size_t>(width);
        return field;
    };
    // A numeric field read in place: the columns past the record are blanks,
    // which a number ignores; the whole field is formed only for a message.
    auto numeric = [&](int width) {
        const std::string_view field =
            column < record.size() ? record.substr(column, static_cast<size_t>(width)) : std::string_view();
        column += static_cast<size_t>(width);
        return field;
    };
    auto padded = [](std::string_view field, int width) {
        std::string text(field);
        if (static_cast<int>(text.size()) < width) text.append(static_cast<size_t>(width) - text.size(), ' ');
        return text;
    };
    std::function<bool(const std::vector<FormatItem>&)> run = [&](const std::vector<FormatItem>& list) {
        for (const auto& item : list) {
            switch (item.kind) {
                case FormatItem::kText:
                    error = "layout holds a quoted text";
                    return false;
                case FormatItem::kSlash:
                    error = "layout holds \"/\": one record is read at a time";
                    return false;
                case FormatItem::kSkip:
                    column += static_cast<size_t>(item.w);
                    break;
                case FormatItem::kGroup:
                    for (int r = 0; r < item.repeat; ++r) {
                        if (++work > kMaxWork) {
                            error = "layout repeats too many fields";
                            return false;
                        }
                        if (!run(item.items)) return false;
                    }
                    break;
                case FormatItem::kData:
                    for (int r = 0; r < item.repeat; ++r) {
                        work += 1 + std::max(item.w, 0);
                        if (work > kMaxWork) {
                            error = "layout repeats too many fields";
                            return false;
                        }
                        ++fieldNumber;
                        const size_t start = column;
                        FieldValue value;
                        if (item.letter == 'A') {
                            value.kind = 'A';
                            if (item.w < 0) {
                                value.text = column < record.size() ? std::string(record.substr(column)) : "";
                                column = std::max(column, record.size());
                            } else {
                                value.text = take(item.w);
                            }
                        } else if (item.letter == 'I') {
                            value.kind = 'I';
                            const std::string_view field = numeric(item.w);
                            const auto v = ReadIntegerField(field);
                            if (!v) {
                                error = "field " + std::to_string(fieldNumber) + " (I" + std::to_string(item.w) +
                                        ", columns " + std::to_string(start + 1) + "-" + std::to_string(column) +
                                        ") is not an integer: \"" + PrintableText(padded(field, item.w)) + "\"";
                                return false;
                            }
                            value.integer = *v;
                        } else {
                            value.kind = 'F';
                            const std::string_view field = numeric(item.w);
                            const auto v = ReadRealField(field, item.d);
                            if (!v) {
                                error = "field " + std::to_string(fieldNumber) + " (" + item.letter +
                                        std::to_string(item.w) + "." + std::to_string(item.d) + ", columns " +
                                        std::to_string(start + 1) + "-" + std::to_string(column) +
                                        ") is not a real number: \"" + PrintableText(padded(field, item.w)) + "\"";
                                return false;
                            }
                            value.real = *v;
                        }
                        values.push_back(std::move(value));
                    }
                    break;
            }
        }
        return true;
    };
    return run(items);
}

}  // namespace pellamar::text
