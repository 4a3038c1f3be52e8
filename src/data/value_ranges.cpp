#include "data/value_ranges.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace pellamar {

namespace {

// B = 8 pi^2 U: the largest B of an atom line (100 A^2) as a U.
constexpr double kLargestU = 100.0 / 78.95683520871486;

// Wavelengths in angstroms; cell edges in angstroms and angles in degrees;
// displacement factors B (U) in square angstroms; bounds of the pattern and
// of excluded regions in degrees 2theta or microseconds of flight; a cycle
// count that the summary's field holds; an atom's operator range (at most 192
// operators) and its kind (N_t); the indices of the preferred-orientation
// vector; the peak window in FWHM, the shape and strain parameters within
// what their listing field holds. Resolution widths in degrees or
// microseconds, as half widths no peak of a pattern exceeds.
constexpr ValueRange kRanges[] = {
    // The control file, by line and label. The flags of the main and output
    // lines take the values their meanings give; those whose meaning has gaps
    // (Ls2, Prf, Hkl, Jvi) are further bound by the value lists below. Job,
    // Npr, Nph, Nba, Nex, Nsc and Ins keep the stops of their own limits.
    {"main flags", "Nor", 0.0, 2.0, true, true},
    {"main flags", "Dum", 0.0, 3.0, true, true},
    {"main flags", "Iwg", 0.0, 2.0, true, true},
    {"main flags", "Ilo", 0.0, 3.0, true, true},
    {"main flags", "Ias", 0.0, 1.0, true, true},
    {"main flags", "Res", 0.0, 4.0, true, true},
    {"main flags", "Ste", 0.0, kLargestMagnitude, true, true},
    {"main flags", "Nre", 0.0, kLargestMagnitude, true, true},
    {"main flags", "Cry", -2.0, 2.0, true, true},
    {"main flags", "Uni", 0.0, 3.0, true, true},
    {"main flags", "Cor", 0.0, 2.0, true, true},
    {"output flags", "Ipr", 0.0, 2.0, true, true},
    {"output flags", "Ppl", 0.0, 4.0, true, true},
    {"output flags", "Ioc", 0.0, 1.0, true, true},
    {"output flags", "Mat", 0.0, 2.0, true, true},
    {"output flags", "Ls1", 0.0, 1.0, true, true},
    {"output flags", "Ls2", 0.0, 4.0, true, true},
    {"output flags", "Ls3", 0.0, 1.0, true, true},
    {"output flags", "Prf", -3.0, 5.0, true, true},
    {"output flags", "Rpa", 0.0, 2.0, true, true},
    {"output flags", "Sym", 0.0, 2.0, true, true},
    {"output flags", "Hkl", -2.0, 5.0, true, true},
    {"output flags", "Fou", -4.0, 4.0, true, true},
    {"output flags", "Sho", 0.0, 1.0, true, true},
    {"output flags", "Ana", 0.0, 2.0, true, true},
    {"second phase flags", "Jvi", 0.0, 11.0, true, true},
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
    // Integrated-intensity files. A sigma below 1e-8 is taken as 0.001 by
    // the reader; only its size is bound here.
    {"integrated intensities", "wavelength", 0.0, 100.0, false, true},
    {"integrated intensities", "cos2(2theta_monok)", 0.0, 1.0, true, true},
    {"integrated intensities", "polarisation constant", -1.0, 1.0, true, true},
    {"integrated intensities", "propagation-vector component", -100.0, 100.0, true, true},
    // The correction factor X of a single-crystal observation (Ical = scale X
    // F^2), relative to the others, and the values kept beside it or the
    // partial structure factor A, B.
    {"integrated intensities", "X (c1)", 0.0, 1000.0, true, true},
    {"integrated intensities", "c1, c2, c3", -1.0e6, 1.0e6, true, true},
    // Resolution files: positions of the table in degrees 2theta (the
    // instrument's whole range) or in microseconds of flight.
    {"resolution table", "2theta", -180.0, 180.0, true, true},
    {"resolution table", "TOF", 0.0, 1.0e6, true, true},
    {"resolution table", "Gaussian-HW", 0.0, 1.0e4, true, true},
    {"resolution table", "Lorentzian-HW", 0.0, 1.0e4, true, true},
    {"resolution parameters", "U-inst", -1.0e6, 1.0e6, true, true},
    {"resolution parameters", "V-inst", -1.0e6, 1.0e6, true, true},
    {"resolution parameters", "W-inst", -1.0e6, 1.0e6, true, true},
    {"resolution parameters", "X-inst", -1.0e6, 1.0e6, true, true},
    {"resolution parameters", "Y-inst", -1.0e6, 1.0e6, true, true},
    {"resolution parameters", "Z-inst", -1.0e6, 1.0e6, true, true},
    // Structure files (CIF) made into a template: what the control file's
    // cell (as its fields write it, edges of no atom's size excluded), atom
    // and displacement items take.
    {"CIF", "_cell_length_a", 0.5, 1000.0, false, true},
    {"CIF", "_cell_length_b", 0.5, 1000.0, false, true},
    {"CIF", "_cell_length_c", 0.5, 1000.0, false, true},
    {"CIF", "_cell_angle_alpha", 1.0, 179.0, true, true},
    {"CIF", "_cell_angle_beta", 1.0, 179.0, true, true},
    {"CIF", "_cell_angle_gamma", 1.0, 179.0, true, true},
    {"CIF", "_atom_site_fract_x", -100.0, 100.0, true, true},
    {"CIF", "_atom_site_fract_y", -100.0, 100.0, true, true},
    {"CIF", "_atom_site_fract_z", -100.0, 100.0, true, true},
    {"CIF", "_atom_site_occupancy", 0.0, 100.0, true, true},
    {"CIF", "_atom_site_U_iso_or_equiv", 0.0, kLargestU, true, true},
};

// Flags whose values within their range leave gaps: the values that mean
// something (Ls2 3, Prf -2 and -1, Hkl -1 and 3, Jvi 3 to 10 mean nothing).
struct ValueList {
    std::string_view where, label;
    int count;
    std::array<int, 7> values;
};

constexpr ValueList kValueLists[] = {
    {"output flags", "Ls2", 4, {0, 1, 2, 4}},
    {"output flags", "Prf", 7, {-3, 0, 1, 2, 3, 4, 5}},
    {"output flags", "Hkl", 6, {-2, 0, 1, 2, 4, 5}},
    {"second phase flags", "Jvi", 4, {0, 1, 2, 11}},
};

// The list of the values the flag may take, as a message shows it, when
// `value` is not among them; else an empty text.
std::string ValueListProblem(std::string_view where, std::string_view label, double value) {
    for (const ValueList& list : kValueLists) {
        if (list.where != where || list.label != label) continue;
        std::string allowed;
        for (int i = 0; i < list.count; ++i) {
            const int v = list.values[static_cast<std::size_t>(i)];
            if (static_cast<double>(v) == value) return {};
            allowed += (allowed.empty() ? "" : ", ") + std::to_string(v);
        }
        return NumberText(value) + " not one of the values of " + std::string(label) + ": " + allowed;
    }
    return {};
}

}  // namespace

std::string ValueRangeRefusal(std::string_view where, std::string_view label, double value) {
    const std::string problem = ValueRangeProblem(where, label, value);
    return problem.empty() ? problem : "value out of range, " + std::string(label) + ": " + problem;
}

std::string NumberText(double value) {
    if (value == std::trunc(value) && std::abs(value) < 1.0e15) return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

const ValueRange* FindValueRange(std::string_view where, std::string_view label) {
    for (const ValueRange& r : kRanges)
        if (r.where == where && r.label == label) return &r;
    return nullptr;
}

std::string ValueRangeProblem(std::string_view where, std::string_view label, double value, bool integer) {
    if (!std::isfinite(value)) return "not a finite number";
    if (integer) {
        if (std::abs(value) > std::numeric_limits<int>::max()) return "an integer too large";
    } else if (std::abs(value) >= kLargestMagnitude) {
        return "a number too large (" + NumberText(value) + ")";
    }
    const ValueRange* r = FindValueRange(where, label);
    if (r == nullptr) return {};
    const bool aboveLow = r->lowIncluded ? value >= r->low : value > r->low;
    const bool belowHigh = r->highIncluded ? value <= r->high : value < r->high;
    if (aboveLow && belowHigh) return ValueListProblem(where, label, value);
    return NumberText(value) + " outside " + NumberText(r->low) + (r->lowIncluded ? " <= " : " < ") +
           std::string(label) + (r->highIncluded ? " <= " : " < ") + NumberText(r->high);
}

}  // namespace pellamar
