#include "model/model_store.h"

#include <algorithm>

namespace pellamar {

void SetDefaults(ModelStore& store) {
    store.model = Model{};
    store.phases.clear();
    store.atoms.clear();
    store.parameters = ParameterVector{};
    store.search = SearchControl{};
    store.phaseSection = PhaseSectionState{};
    store.reflections.Clear();
    store.intensities.Clear();
    store.normal = NormalEquations{};
    store.agreementSums = AgreementSums{};
    store.agreement = AgreementFactors{};
    store.pattern.Cnorm = 1.0f;  // a pattern calculation reads no data to set it
}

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

PhaseAtoms PhaseAtomsOf(ModelStore& store, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    return {phase, p, PhaseAtomSpan(store.atoms, p)};
}

ConstPhaseAtoms PhaseAtomsOf(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    return {phase, p, PhaseAtomSpan(store.atoms, p)};
}

}  // namespace pellamar
