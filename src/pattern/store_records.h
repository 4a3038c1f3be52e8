// The records the computing routines of this folder take, drawn from the
// model store by the layers above, which own it (the reader, the refinement,
// the modes, the outputs). No routine of this folder includes it.
#pragma once

#include "model/model_store.h"
#include "pattern/pattern_pass.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/reflection_list.h"

namespace pellamar {

// Phase `phase` (from 0) with its atoms and the model's scattering entries;
// the job's log and listing.
StructureFactorModel StructureFactorModelOf(ModelStore& store, int phase);

// Phase `phase` with the model, the pattern and the reflection list; the
// job's log and units.
PhaseReflectionModel PhaseReflectionModelOf(ModelStore& store, int phase);

// The records a pattern pass reads and writes.
PassRecords PassRecordsOf(ModelStore& store);

}  // namespace pellamar
