/*
 * Collects every positive parameter number that a code or an in-range limit line carries, then
 * maps these numbers in ascending order to 1..N. It rewrites the codes, moves each number's limit
 * flag and bounds to its new index, and logs the numbers that moved.
 */
#include "controlfile/code_renumbering.h"

#include <cstddef>
#include <cstdlib>
#include <set>
#include <string>

#include "controlfile/codewords.h"

namespace pellamar {

std::map<int, int> RenumberCodes(ModelStore& store) {
    ParameterVector& pv = store.parameters;
    std::set<int> used;
    ForEachCode(store, [&](float&, int& number) {
        if (number > 0) used.insert(number);
    });
    for (const LimitLine& l : pv.limitLines)
        if (l.k > 0 && l.k <= Limits::MSZ) used.insert(l.k);

    std::map<int, int> newOf;
    int next = 0;
    // std::set iterates in ascending order, so the used numbers {2, 5, 9} map to 2→1, 5→2 and 9→3.
    for (const int k : used) newOf[k] = ++next;
    ForEachCode(store, [&](float&, int& number) {
        if (number > 0) number = newOf[number];
    });

    // The arrays are cleared first, so an index that no number reaches loses its limits. The copy
    // keeps the old values for the move.
    const ParameterVector old = pv;
    pv.limitFlag.fill(0);
    pv.lower.fill(0.0f);
    pv.upper.fill(0.0f);
    for (const auto& [from, to] : newOf) {
        const auto f = static_cast<std::size_t>(from);
        const auto t = static_cast<std::size_t>(to);
        pv.limitFlag[t] = old.limitFlag[f];
        pv.lower[t] = old.lower[f];
        pv.upper[t] = old.upper[f];
    }
    // A limit line whose number is out of range was never collected, so it keeps its number.
    for (LimitLine& l : pv.limitLines)
        if (newOf.contains(l.k)) l.k = newOf[l.k];
    if (std::abs(store.model.Job) < 2) pv.MAXS = next;  // a calculation refines nothing

    // Keyed by the new number. Numbers that keep their value are left out, so a numbering that
    // already has no holes returns an empty map and logs nothing.
    std::map<int, int> changed;
    for (const auto& [from, to] : newOf)
        if (from != to) changed[to] = from;
    for (const auto& [to, from] : changed)
        store.log.LogLine(" => Parameter " + std::to_string(from) + " becomes " + std::to_string(to));
    return changed;
}

}  // namespace pellamar
