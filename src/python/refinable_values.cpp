/*
 * Lists the values a script can read, set, free or fix, and changes them in the store.
 * RefinableValues walks the control-file line descriptions for the global lines, each phase's
 * atoms and each phase's profile lines. It writes a probe value through each float item's setter
 * to find which code slot of the store that item fills, then puts the item's old value back. Each
 * slot becomes a RefinableValue named after its phase, atom and label, whose accessors reach its
 * value, code, number and standard deviation. SetValue, FreeValue and FixValue edit one value or
 * its parameter number; the last two renumber the refined parameters and finish with
 * CheckParameterNumbering.
 */
#include "python/refinable_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include "controlfile/codewords.h"
#include "controlfile/control_lines.h"
#include "data/value_ranges.h"
#include "model/phase_slots.h"

namespace pellamar {

namespace {

using Owner = RefinableValue::Owner;

// A value no control file holds: written through an item's accessor, it
// shows which code slot of the store the item is.
constexpr float kProbe = -1.234567e30f;

// Turns a value read by an item's getter back into a field its setter accepts. long long becomes
// 'I', double becomes 'F', and any other alternative is read as the string and becomes 'A'.
text::FieldValue AsField(const text::Value& v) {
    text::FieldValue f;
    if (const auto* i = std::get_if<long long>(&v)) {
        f.kind = 'I';
        f.integer = *i;
    } else if (const auto* d = std::get_if<double>(&v)) {
        f.kind = 'F';
        f.real = *d;
    } else {
        f.kind = 'A';
        f.text = std::get<std::string>(v);
    }
    return f;
}

// Returns the first slot holding the probe. The comparison is exact because the probe passes
// through the setter unchanged as a float.
template <std::size_t N>
std::optional<int> ProbeIn(const std::array<float, N>& codes) {
    for (std::size_t s = 0; s < N; ++s)
        if (codes[s] == kProbe) return static_cast<int>(s);
    return std::nullopt;
}

// The code slot of the store that `item` writes, in the context's phase and
// atom; nothing for an item that is no code.
std::optional<RefinableValue> CodeSlotOf(const LineItem& item, LineContext& c) {
    // Only float items that have both a getter and a setter can be probed.
    if (item.kind != 'f' || item.get == nullptr || item.set == nullptr) return std::nullopt;
    ModelStore& store = c.store;
    // The item's own value is saved before the probe and written back at the end, whichever slot,
    // if any, is found.
    const text::Value saved = item.get(c);
    text::FieldValue probe;
    probe.real = kProbe;
    item.set(c, probe);
    std::optional<RefinableValue> found;
    // The search order is global codes first, then the phase's slots, its propagation vectors and
    // the atom. The first slot that holds the probe wins.
    if (const auto s = ProbeIn(store.model.globalCode)) {
        found = RefinableValue{"", Owner::kGlobal, 0, 0, *s, {}, {}};
    } else if (c.phase < static_cast<int>(store.phases.size())) {
        PhaseRecord& p = c.Phase();
        if (const auto s = ProbeIn(p.slots.code)) found = RefinableValue{"", Owner::kPhase, c.phase, 0, *s, {}, {}};
        for (std::size_t v = 0; !found && v < p.propagation.size(); ++v)
            if (const auto s = ProbeIn(p.propagation[v].code))
                found = RefinableValue{"", Owner::kVector, c.phase, static_cast<int>(v), *s, {}, {}};
        // The atom is searched only when the phase and its vectors held no probe and the atom
        // index is in range.
        if (!found && c.atom < static_cast<int>(store.atoms.size()))
            if (const auto s = ProbeIn(c.Atom().slots.code)) found = RefinableValue{"", Owner::kAtom, c.atom, 0, *s, {}, {}};
    }
    item.set(c, AsField(saved));
    return found;
}

// A code item on a line of values and codes is labelled "Code", "Cod_..." or
// "C..." after its value: it takes the value's label.
bool IsCodeLabel(std::string_view label, std::string_view before) {
    // For example, the label "CBiso" after "Biso" matches: it is one character longer, starts with
    // 'C' and ends with the value's label. "Code" and "Cod_x" match whatever comes before them.
    return label == "Code" || label.starts_with("Cod_") || (label.size() == before.size() + 1 && label[0] == 'C' &&
                                                             label.substr(1) == before);
}

class Collector {
public:
    explicit Collector(std::vector<RefinableValue>& out) : out_(out) {}

    // Each code item found on the line becomes one value. It is named after the value item in
    // front of it when its own label marks it as that value's code.
    void Line(const LineDescription& line, LineContext& c, const std::string& prefix) {
        for (std::size_t i = 0; i < line.items.size(); ++i) {
            std::optional<RefinableValue> v = CodeSlotOf(line.items[i], c);
            if (!v) continue;
            std::string_view label = line.items[i].label;
            if (i > 0 && IsCodeLabel(label, line.items[i - 1].label)) label = line.items[i - 1].label;
            // Unique counts each full name over the whole collection, so a second "ph1.Biso"
            // becomes "ph1.Biso_2".
            v->name = Unique(prefix + std::string(label));
            // The codes' line is named after its values' line.
            v->line = line.name.ends_with(" codes") ? line.name.substr(0, line.name.size() - 6) : line.name;
            v->label = label;
            out_.push_back(*v);
        }
    }

private:
    std::string Unique(const std::string& name) {
        const int n = ++seen_[name];
        return n == 1 ? name : name + "_" + std::to_string(n);
    }

    std::vector<RefinableValue>& out_;
    std::map<std::string, int> seen_;
};

// Trims spaces on both sides, so a padded atom label such as " O1  " gives "O1" in the value's
// name.
std::string Trimmed(const std::string& text) {
    std::string t(TrimRight(text));
    t.erase(0, t.find_first_not_of(' '));
    return t;
}

// Every value and code of the store that a refined parameter number names,
// with the number's place: global slots, phase slots, vectors and atoms.
template <class F>
void ForEachNumber(ModelStore& store, F&& f) {
    // Visits the global slots, each phase's slots, the three components of each vector and each
    // atom's slots. The callback gets the number and the code by reference, so it can change them.
    for (std::size_t s = 0; s < store.model.globalCode.size(); ++s) f(store.parameters.globalNumber[s], store.model.globalCode[s]);
    for (PhaseRecord& p : store.phases) {
        for (std::size_t s = 0; s < p.slots.number.size(); ++s) f(p.slots.number[s], p.slots.code[s]);
        for (PropagationVector& v : p.propagation)
            for (std::size_t i = 0; i < 3; ++i) f(v.number[i], v.code[i]);
    }
    for (AtomRecord& a : store.atoms)
        for (std::size_t s = 0; s < a.slots.number.size(); ++s) f(a.slots.number[s], a.slots.code[s]);
}

}  // namespace

// Returns a reference into the store. `index` is a phase index for phase and vector values and an
// atom index for atom values. Atom values, and any other owner, fall out of the switch to the
// return after it.
float& RefinableValue::Value(ModelStore& store) const {
    const auto s = static_cast<std::size_t>(slot);
    switch (owner) {
        case Owner::kGlobal: return store.model.globalValue[s];
        case Owner::kPhase: return store.phases[static_cast<std::size_t>(index)].slots.value[s];
        case Owner::kVector: return store.phases[static_cast<std::size_t>(index)].propagation[static_cast<std::size_t>(vector)].k[s];
        case Owner::kAtom: break;
    }
    return store.atoms[static_cast<std::size_t>(index)].slots.value[s];
}

float& RefinableValue::Multiplier(ModelStore& store) const {
    const auto s = static_cast<std::size_t>(slot);
    switch (owner) {
        case Owner::kGlobal: return store.model.globalCode[s];
        case Owner::kPhase: return store.phases[static_cast<std::size_t>(index)].slots.code[s];
        case Owner::kVector: return store.phases[static_cast<std::size_t>(index)].propagation[static_cast<std::size_t>(vector)].code[s];
        case Owner::kAtom: break;
    }
    return store.atoms[static_cast<std::size_t>(index)].slots.code[s];
}

int& RefinableValue::Number(ModelStore& store) const {
    const auto s = static_cast<std::size_t>(slot);
    switch (owner) {
        case Owner::kGlobal: return store.parameters.globalNumber[s];
        case Owner::kPhase: return store.phases[static_cast<std::size_t>(index)].slots.number[s];
        case Owner::kVector: return store.phases[static_cast<std::size_t>(index)].propagation[static_cast<std::size_t>(vector)].number[s];
        case Owner::kAtom: break;
    }
    return store.atoms[static_cast<std::size_t>(index)].slots.number[s];
}

// A phase, vector or atom beyond the sizes in `record` has an esd of 0. Global slots are read
// without that check.
float RefinableValue::Sigma(const UpdateRecord& record) const {
    const auto s = static_cast<std::size_t>(slot);
    const auto i = static_cast<std::size_t>(index);
    switch (owner) {
        case Owner::kGlobal: return record.global[s].sigma;
        case Owner::kPhase: return i < record.phases.size() ? record.phases[i][s].sigma : 0.0f;
        case Owner::kVector:
            return i < record.propagation.size() && static_cast<std::size_t>(vector) < record.propagation[i].size()
                       ? record.propagation[i][static_cast<std::size_t>(vector)][s].sigma
                       : 0.0f;
        case Owner::kAtom: break;
    }
    return i < record.atoms.size() ? record.atoms[i][s].sigma : 0.0f;
}

std::vector<RefinableValue> RefinableValues(ModelStore& store) {
    std::vector<RefinableValue> out;
    Collector collect(out);
    // One context is reused throughout; its phase and atom are moved as the loops go.
    LineContext c{store};
    auto global = [&](const LineDescription& line, LineContext& context) { collect.Line(line, context, ""); };
    // Global lines are collected only when the model has them, and they get no name prefix.
    if (HasGlobalParameterLines(store.model)) ForEachGlobalParameterLine(c, global);
    for (c.phase = 0; c.phase < static_cast<int>(store.phases.size()); ++c.phase) {
        PhaseRecord& p = c.Phase();
        const std::string phase = "ph" + std::to_string(c.phase + 1) + ".";
        if (HasAtoms(p)) {
            for (int i = 0; i < p.Nat; ++i) {
                // The atom index is absolute in the store: the phase's first atom plus i. Names
                // take the form "ph1.O1.Biso".
                c.atom = p.firstAtom + i;
                const std::string atom = phase + Trimmed(c.Atom().label) + ".";
                ForEachAtomLine(c, [&](const LineDescription& line, LineContext& context) {
                    collect.Line(line, context, atom);
                });
            }
        }
        // Before the profile lines, the atom is reset to this phase's first atom, so the probe
        // does not look at the last atom of the loop above.
        c.atom = p.firstAtom;
        ForEachProfileLine(c, [&](const LineDescription& line, LineContext& context) {
            collect.Line(line, context, phase);
        });
    }
    return out;
}

std::string SetValue(ModelStore& store, const RefinableValue& value, double to) {
    // The range table is checked first. A cell edge, a single-letter label on the phase's "cell"
    // line, must also be above zero; `!(to > 0.0)` also refuses NaN.
    std::string problem = ValueRangeProblem(value.line, value.label, to);
    const bool cell = value.owner == Owner::kPhase && value.line == "cell";
    if (problem.empty() && cell && value.label.size() == 1 && !(to > 0.0))
        problem = NumberText(to) + " is not a positive cell edge";
    if (!problem.empty()) return value.name + ": " + problem;
    // Any value other than a cell value is stored as a float with no further check.
    if (!cell) {
        value.Value(store) = static_cast<float>(to);
        return {};
    }
    // The metric follows the cell; a cell that makes none is put back.
    PhaseRecord& p = store.phases[static_cast<std::size_t>(value.index)];
    // All six cell values are kept. If RecomputeCellQuietly fails for the new cell, they are
    // restored and the metric is formed again from them; the failure text is discarded.
    std::array<float, 6> kept{};
    for (int i = 0; i < 6; ++i) kept[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    value.Value(store) = static_cast<float>(to);
    std::string failure;
    if (RecomputeCellQuietly(store, value.index, failure)) return {};
    for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = kept[static_cast<std::size_t>(i)];
    RecomputeCellQuietly(store, value.index, failure);
    return value.name + ": " + NumberText(to) + " makes no cell";
}

void FreeValue(ModelStore& store, const RefinableValue& value) {
    // A value that already has a parameter number is left as it is.
    if (value.Number(store) != 0) return;
    ParameterVector& parameters = store.parameters;
    if (parameters.MAXS >= Limits::MSZ)
        store.log.FatalBox(" => Too many refined parameters: " + value.name + " cannot be freed");
    // The value gets the next number, MAXS + 1; for example, with 12 refined parameters it becomes
    // number 13. That number's limits are cleared and its multiplier set to 1.
    parameters.MAXS += 1;
    const auto k = static_cast<std::size_t>(parameters.MAXS);
    parameters.limitFlag[k] = 0;
    parameters.lower[k] = parameters.upper[k] = 0.0f;
    value.Number(store) = parameters.MAXS;
    value.Multiplier(store) = 1.0f;
    // The reading's own check: no holes, and the count of each phase's atom parameters.
    CheckParameterNumbering(store);
}

void FixValue(ModelStore& store, const RefinableValue& value) {
    // A value with no parameter number is left alone. Otherwise its number and multiplier become
    // 0, and the numbering changes only when no other value still carries the same number.
    const int k = value.Number(store);
    if (k == 0) return;
    value.Number(store) = 0;
    value.Multiplier(store) = 0.0f;
    bool carried = false;
    ForEachNumber(store, [&](int& number, float&) { carried = carried || number == k; });
    if (!carried) {
        ParameterVector& parameters = store.parameters;
        // The parameters are renumbered with no gap. With MAXS 5 and k = 3, numbers 4 and 5 become
        // 3 and 4, the limit arrays move down by one from k, the last entry is cleared and MAXS
        // becomes 4.
        ForEachNumber(store, [&](int& number, float&) {
            if (number > k) --number;
        });
        for (int j = k; j < parameters.MAXS; ++j) {
            const auto u = static_cast<std::size_t>(j);
            parameters.limitFlag[u] = parameters.limitFlag[u + 1];
            parameters.lower[u] = parameters.lower[u + 1];
            parameters.upper[u] = parameters.upper[u + 1];
        }
        const auto last = static_cast<std::size_t>(parameters.MAXS);
        parameters.limitFlag[last] = 0;
        parameters.lower[last] = parameters.upper[last] = 0.0f;
        // Limit lines for k are dropped and the ones above are renumbered; Nre is set to the
        // number of lines left.
        std::erase_if(parameters.limitLines, [&](const LimitLine& l) { return l.k == k; });
        for (LimitLine& l : parameters.limitLines)
            if (l.k > k) --l.k;
        store.model.Nre = static_cast<int>(parameters.limitLines.size());
        parameters.MAXS -= 1;
    }
    // The reading's own check: no holes, and the count of each phase's atom parameters.
    CheckParameterNumbering(store);
}

}  // namespace pellamar
