/*
 * Builds the argument records of the pattern routines from a ModelStore. Each record is a
 * brace-initialised aggregate of store members, with phase as a zero-based index into
 * store.phases.
 */
#include "pattern/store_records.h"

namespace pellamar {

StructureFactorModel StructureFactorModelOf(ModelStore& store, int phase) {
    return {PhaseAtomsOf(store, phase), ScatteringEntriesOf(store), store.log, store.units[unit::kListing]};
}

PhaseReflectionModel PhaseReflectionModelOf(ModelStore& store, int phase) {
    // phase must lie within store.phases.
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    return {phase, p, store.model, store.pattern, store.reflections, store.log, store.units};
}

PassRecords PassRecordsOf(ModelStore& store) {
    return {store.model,      store.phases,     store.atoms,
            store.parameters, store.reflections, store.pattern,
            store.calculated, store.normal,      store.log,
            store.units[unit::kListing], store.run.threads, store.phaseSection.fourierWindow};
}

}  // namespace pellamar
