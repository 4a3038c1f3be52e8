/*
 * Checks the numbers of a control file against the shared range table, and the Gaussian width
 * rule, before a new control file is written. ItemRangeProblem hands one numeric item to
 * ValueRangeProblem, either as read from text or as a stored value. ModelRangeProblem walks the
 * global section, the global parameters and each phase's header, atom and profile lines, and keeps
 * the first refusal. RefinedModelProblem adds the width test for constant-wavelength patterns only
 * when every item passes.
 */
#include "controlfile/item_ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "data/value_ranges.h"

namespace pellamar {

namespace {

std::string Check(const LineDescription& line, const LineItem& item, double value, bool integer) {
    return ValueRangeProblem(line.name, item.label, value, integer);
}

}  // namespace

// Only items of kind 'i' or 'f' are checked; text items and values read as text ('A') always pass.
// The integer flag follows the item's kind, so an integer read for a real item is judged as a
// real.
std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::FieldValue& value) {
    if (item.kind != 'i' && item.kind != 'f') return {};
    if (value.kind == 'I') return Check(line, item, static_cast<double>(value.integer), item.kind == 'i');
    if (value.kind == 'A') return {};
    return Check(line, item, value.real, item.kind == 'i');
}

// For stored values the flag follows the variant instead: a long long is judged as an integer, a
// double as a real, and a string is not checked.
std::string ItemRangeProblem(const LineDescription& line, const LineItem& item, const text::Value& value) {
    if (const auto* i = std::get_if<long long>(&value)) return Check(line, item, static_cast<double>(*i), true);
    if (const auto* d = std::get_if<double>(&value)) return Check(line, item, *d, false);
    return {};
}

}  // namespace pellamar

namespace pellamar {

std::string ModelRangeProblem(ModelStore& store) {
    std::string found;
    // Once a problem is found, each later line returns at entry, so the message names the first
    // refusal in writer order, as "line, label: problem". Lines with no items are skipped.
    auto check = [&](const LineDescription& d, LineContext& c) {
        if (!found.empty() || d.items.empty()) return;
        const std::vector<text::Value> values = d.Values(c);
        // Only as many items are compared as both the description and the values hold, so items
        // beyond a shorter value list go unchecked.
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
            // Atom lines are indexed from the phase's firstAtom, so a phase's atoms must occupy
            // firstAtom to firstAtom + Nat - 1 in the store.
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
    // The test is skipped for a range with a negative start, one that does not rise, or a
    // non-finite or NaN tangent.
    if (!(t1 >= 0.0 && t2 > t1 && std::isfinite(t2))) return {};
    const ReflectionList& list = store.reflections;
    for (std::size_t phase = 0; phase < store.phases.size(); ++phase) {
        const auto& slots = store.phases[phase].slots;
        const double g = slots.Value(phase_slot::kGauSiz);
        // With 1/cos^2 = 1 + tan^2, GauSiz adds to both the squared and the constant coefficient:
        // a = U + GauSiz and c = W + GauSiz.
        const double a = slots.Value(phase_slot::kU) + g, b = slots.Value(phase_slot::kV);
        const double c = slots.Value(phase_slot::kW) + g;
        auto h2 = [&](double t) { return (a * t + b) * t + c; };
        // The minimum on [t1, t2] lies at an end, or at the vertex -b/(2a) when the parabola opens
        // upward and the vertex falls inside. For example, U=1, V=-2, W=0.5 and GauSiz=0 on t from
        // 0.1 to 3 are positive at both ends (0.31 and 3.5) but give -0.5 at t=1, so the phase
        // fails.
        double lowest = std::min(h2(t1), h2(t2));
        if (a > 0.0 && -b / (2.0 * a) > t1 && -b / (2.0 * a) < t2) lowest = std::min(lowest, h2(-b / (2.0 * a)));
        // With a resolution file the instrument's Gaussian term joins the
        // phase's at each reflection (a phase of U = V = W = 0 takes its
        // widths from the file alone): the reader checks H^2 there.
        if (store.model.Res != 0 && phase < list.first.size()) {
            // When the phase's reflection slice is non-empty and in bounds, the range minimum is
            // replaced by the minimum over its reflections, each adding its instrumentalG.
            // Otherwise the range test stands.
            const int first = list.first[phase], count = list.count[phase];
            if (count > 0 && first >= 0 && first + count <= list.Total()) {
                lowest = std::numeric_limits<double>::infinity();
                for (int i = first; i < first + count; ++i) {
                    const ReflectionRecord& r = list.reflections[static_cast<std::size_t>(i)];
                    lowest = std::min(lowest, h2(std::tan(0.5 * r.position * kDegree)) + r.instrumentalG);
                }
            }
        }
        // Written as !(lowest > 0) so a NaN width also fails; phases are numbered from 1 in the
        // message.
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
