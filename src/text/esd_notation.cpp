#include "text/esd_notation.h"

#include <charconv>
#include <cmath>

namespace pellamar::text {

namespace {

// Fixed-point text of `value` with `decimals` decimals; a value that rounds
// to zero is written without a sign.
std::string Fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    if (std::round(std::abs(value) * scale) == 0.0) value = 0.0;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string ValueWithEsd(double value, double esd, int plainDecimals) {
    if (!std::isfinite(value)) return "?";
    if (!(esd > 0.0) || !std::isfinite(esd)) {
        return Fixed(value, plainDecimals);
    }
    // d decimals bring the uncertainty's leading digit to the units place;
    // a leading 1 keeps one digit more.
    int d = static_cast<int>(std::ceil(-std::log10(esd)));
    if (esd * std::pow(10.0, d) >= 10.0) --d;
    if (esd * std::pow(10.0, d) < 1.0) ++d;
    if (esd * std::pow(10.0, d) < 2.0) ++d;
    long long digits = std::llround(esd * std::pow(10.0, d));
    if (digits >= 20) {
        // 19.5 and above round to 20: one digit then, one place further left.
        --d;
        digits /= 10;
    }
    if (d >= 0) return Fixed(value, d) + "(" + std::to_string(digits) + ")";
    // Uncertainties of 20 or more units: the value rounded to tens (or
    // hundreds ...), the uncertainty written in the units of the value.
    const double unit = std::pow(10.0, -d);
    return Fixed(std::round(value / unit) * unit, 0) + "(" + std::to_string(digits * static_cast<long long>(unit)) + ")";
}

std::string ShortestReal(float value) {
    if (!std::isfinite(value)) return "?";
    if (value == 0.0f) value = 0.0f;  // no "-0"
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace pellamar::text
