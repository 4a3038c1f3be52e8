#include "model/model_store.h"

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

}  // namespace pellamar
