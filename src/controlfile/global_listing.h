// What the reading of the global section writes: the conditions of the run,
// the input/output options, the instrument, the cycle, the background points,
// the excluded regions and the scattering-factor entries, to the listing
// (unit 7), the summary (unit 8), the refined-parameter file (unit 2) and the
// symmetry file (unit 3).
#pragma once

#include "model/model_store.h"

namespace pellamar {

// After the main flags and the resolution-file name. Stops the run for a
// search without searched parameters and for an invalid Job.
void WriteRunConditions(ModelStore& store);
// After the output flags, with the header of the ".rpa" file (Rpa = 1) and
// the head of the ".sym" file (Sym = 1).
void WriteOutputOptions(ModelStore& store);
void WriteInstrument(ModelStore& store);
void WriteCycle(ModelStore& store);
void WriteBackgroundPoints(ModelStore& store);
void WriteExcludedRegions(ModelStore& store);
void WriteScatteringEntries(ModelStore& store);

}  // namespace pellamar
