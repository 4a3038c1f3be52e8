#include "controlfile/item_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>


namespace pellamar {

namespace {

// No quantity of a powder job (counts, scale factors, background
// coefficients, times of flight in microseconds) comes near this size; the
// fields of the listings overflow long before.
constexpr double kLargestMagnitude = 1.0e10;

struct ItemRange {
    std::string_view line;   // the line's name
    std::string_view label;  // the item's label
    double low, high;
    bool lowIncluded, highIncluded;
};

// The items whose meaning bounds them. Wavelengths in angstroms; cell edges in
// angstroms and angles in degrees; displacement factors B in square
// angstroms; bounds of the pattern and of excluded regions in degrees 2theta
// or microseconds of flight; a cycle count that the summary's field holds;
// an atom's operator range (at most 192 operators) and its kind (N_t); the
// indices of the preferred-orientation vector; the peak window in FWHM, the
// shape and strain parameters within what their listing field holds.
constexpr ItemRange kRanges[] = {
    {"instrument", "lambda1", 0.0, 100.0, false, true},
    {"instrument", "Lambda2", 0.0, 100.0, true, true},
    {"instrument", "Wdt", 0.0, 1000.0, true, true},
    {"cycle", "NCY", 0.0, 999.0, true, true},
    {"cycle", "Thmin", -1.0e6, 1.0e6, true, true},
    {"cycle", "Step", -1.0e6, 1.0e6, true, true},
    {"cycle", "Thmax", -1.0e6, 1.0e6, true, true},
    {"excluded region", "LowT", -1.0e6, 1.0e6, true, true},
    {"excluded region", "HighT", -1.0e6, 1.0e6, true, true},
    {"phase flags", "ATZ", 0.0, 1.0e8, true, true},
    {"phase flags", "Pr1", -999.0, 999.0, true, true},
    {"phase flags", "Pr2", -999.0, 999.0, true, true},
    {"phase flags", "Pr3", -999.0, 999.0, true, true},
    // Edges and angles that make no cell stop at the cell's own check ("Bad
    // cell parameters!"); only edges beyond any crystal's stop here.
    {"cell", "a", -kLargestMagnitude, 1000.0, true, true},
    {"cell", "b", -kLargestMagnitude, 1000.0, true, true},
    {"cell", "c", -kLargestMagnitude, 1000.0, true, true},
    {"nuclear atom", "X", -100.0, 100.0, true, true},
    {"nuclear atom", "Y", -100.0, 100.0, true, true},
    {"nuclear atom", "Z", -100.0, 100.0, true, true},
    {"nuclear atom", "Biso", -100.0, 100.0, true, true},
    {"nuclear atom", "In", 0.0, 192.0, true, true},
    {"nuclear atom", "Fin", 0.0, 192.0, true, true},
    {"nuclear atom", "N_t", -4.0, 4.0, true, true},
    {"combined atom", "X", -100.0, 100.0, true, true},
    {"combined atom", "Y", -100.0, 100.0, true, true},
    {"combined atom", "Z", -100.0, 100.0, true, true},
    {"combined atom", "Biso", -100.0, 100.0, true, true},
    {"scale line", "Bov", -100.0, 100.0, true, true},
    {"scale line", "Shape1", -1000.0, 1000.0, true, true},
    {"scale line", "Str1", -1000.0, 1000.0, true, true},
    {"scale line", "Str2", -1000.0, 1000.0, true, true},
    {"scale line", "Str3", -1000.0, 1000.0, true, true},
};

// A number as a message shows it (not a field of a record).
std::string Number(double value) {
    if (value == std::trunc(value) && std::abs(value) < 1.0e15) return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

std::string Check(const LineDescription& line, const LineItem& item, double value, bool integer) {
    if (!std::isfinite(value)) return "not a finite number";
    if (integer) {
        if (std::abs(value) > std::numeric_limits<int>::max()) return "an integer too large";
    } else if (std::abs(value) > kLargestMagnitude) {
        return "a number too large (" + Number(value) + ")";
    }
    for (const ItemRange& r : kRanges) {
        if (r.line != line.name || r.label != item.label) continue;
        const bool aboveLow = r.lowIncluded ? value >= r.low : value > r.low;
        const bool belowHigh = r.highIncluded ? value <= r.high : value < r.high;
        if (aboveLow && belowHigh) return {};
        return Number(value) + " outside " + Number(r.low) +
               (r.lowIncluded ? " <= " : " < ") + std::string(item.label) + (r.highIncluded ? " <= " : " < ") +
               Number(r.high);
    }
    return {};
}

}  // namespace

std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::FieldValue& value) {
    if (item.kind != 'i' && item.kind != 'f') return {};
    if (value.kind == 'I') return Check(line, item, static_cast<double>(value.integer), item.kind == 'i');
    if (value.kind == 'A') return {};
    return Check(line, item, value.real, item.kind == 'i');
}

std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::Value& value) {
    if (const auto* i = std::get_if<long long>(&value)) return Check(line, item, static_cast<double>(*i), true);
    if (const auto* d = std::get_if<double>(&value)) return Check(line, item, *d, false);
    return {};
}

}  // namespace pellamar

namespace pellamar {

std::string ModelRangeProblem(ModelStore& store) {
    std::string found;
    auto check = [&](const LineDescription& d, LineContext& c) {
        if (!found.empty() || d.items.empty()) return;
        const std::vector<text::Value> values = d.Values(c);
        for (std::size_t i = 0; i < d.items.size() && i < values.size(); ++i) {
            const std::string problem = ItemRangeProblem(d, d.items[i], values[i]);
            if (problem.empty()) continue;
            found = std::string(d.name) + ", " + std::string(d.items[i].label) + ": " + problem;
            return;
        }
    };
    LineContext global{store};
    ForEachGlobalSectionLine(global, check);
    LineContext parameters{store};
    if (HasGlobalParameterLines(store.model)) ForEachGlobalParameterLine(parameters, check);
    for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase) {
        LineContext header{store, phase};
        ForEachPhaseHeaderLine(header, check);
        const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
        if (HasAtoms(p)) {
            for (int i = 0; i < p.Nat; ++i) {
                LineContext atom{store, phase, p.firstAtom + i};
                ForEachAtomLine(atom, check);
            }
        }
        LineContext profile{store, phase};
        ForEachProfileLine(profile, check);
    }
    return found;
}

namespace {

// The Gaussian width of a constant-wavelength phase at set-up, over the whole
// range of the pattern: H^2 = U tan^2 + V tan + W + GauSiz / cos^2 must stay
// positive (Caglioti, Paoletti & Ricci 1958), or the reader stops with
// " Square of FWHM <0 ". With 1/cos^2 = 1 + tan^2 it is a quadratic in tan.
std::string WidthProblem(const ModelStore& store) {
    if (IsTimeOfFlight(store.model)) return {};
    const PatternData& pattern = store.pattern;
    const double kDegree = 3.14159265358979323846 / 180.0;
    const double t1 = std::tan(0.5 * pattern.THMIN * kDegree), t2 = std::tan(0.5 * pattern.THMAX * kDegree);
    if (!(t1 >= 0.0 && t2 > t1 && std::isfinite(t2))) return {};
    for (std::size_t phase = 0; phase < store.phases.size(); ++phase) {
        const auto& slots = store.phases[phase].slots;
        const double g = slots.Value(phase_slot::kGauSiz);
        const double a = slots.Value(phase_slot::kU) + g, b = slots.Value(phase_slot::kV);
        const double c = slots.Value(phase_slot::kW) + g;
        auto h2 = [&](double t) { return (a * t + b) * t + c; };
        double lowest = std::min(h2(t1), h2(t2));
        if (a > 0.0 && -b / (2.0 * a) > t1 && -b / (2.0 * a) < t2) lowest = std::min(lowest, h2(-b / (2.0 * a)));
        if (!(lowest > 0.0)) {
            return "phase " + std::to_string(phase + 1) + ": the square of the FWHM (U, V, W, GauSiz) is not positive " +
                   "everywhere in the pattern's range";
        }
    }
    return {};
}

}  // namespace

std::string RefinedModelProblem(ModelStore& store) {
    std::string problem = ModelRangeProblem(store);
    if (problem.empty()) problem = WidthProblem(store);
    return problem;
}

}  // namespace pellamar
