#include "model/phase_record.h"

#include <algorithm>

namespace pellamar {

namespace {

// The phase's atoms within the model's list (the whole Nat of them once the
// phase is read).
template <class Atoms>
auto PhaseAtomSpan(Atoms& atoms, const PhaseRecord& p) {
    const std::size_t first = std::min(static_cast<std::size_t>(std::max(p.firstAtom, 0)), atoms.size());
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(p.Nat, 0)), atoms.size() - first);
    return std::span(atoms).subspan(first, count);
}

}  // namespace

PhaseAtoms PhaseAtomsOf(std::vector<PhaseRecord>& phases, std::vector<AtomRecord>& atoms, int phase) {
    PhaseRecord& p = phases[static_cast<std::size_t>(phase)];
    return {phase, p, PhaseAtomSpan(atoms, p)};
}

ConstPhaseAtoms PhaseAtomsOf(const std::vector<PhaseRecord>& phases, const std::vector<AtomRecord>& atoms, int phase) {
    const PhaseRecord& p = phases[static_cast<std::size_t>(phase)];
    return {phase, p, PhaseAtomSpan(atoms, p)};
}

}  // namespace pellamar
