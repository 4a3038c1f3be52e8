#include "pattern/store_records.h"

namespace pellamar {

StructureFactorModel StructureFactorModelOf(ModelStore& store, int phase) {
    return {PhaseAtomsOf(store, phase), ScatteringEntriesOf(store), store.log, store.units[unit::kListing]};
}

}  // namespace pellamar
