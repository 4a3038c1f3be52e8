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
}

}  // namespace pellamar
