/*
 * Resets a ModelStore for a new control file, and gives the store's phases and atoms as one
 * phase's view. SetDefaults replaces only the model, phase, atom, parameter, reflection,
 * observation and cycle records. It leaves the units, log, files, run state and calculated
 * reflections alone, and keeps the pattern except its Cnorm.
 */
#include "model/model_store.h"

#include <utility>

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
    // Assigned after the resets, so a pattern calculation that reads no data still scales by 1.
    store.pattern.Cnorm = 1.0f;  // a pattern calculation reads no data to set it
}

PhaseAtoms PhaseAtomsOf(ModelStore& store, int phase) { return PhaseAtomsOf(store.phases, store.atoms, phase); }

ConstPhaseAtoms PhaseAtomsOf(const ModelStore& store, int phase) {
    // as_const selects the const overload of the two-vector PhaseAtomsOf.
    return PhaseAtomsOf(std::as_const(store.phases), std::as_const(store.atoms), phase);
}

}  // namespace pellamar
