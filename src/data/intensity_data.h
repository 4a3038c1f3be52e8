// The intensity data file: ReadIntensityData fills the pattern of the store
// from the data file of the run in the layout chosen by INSTR.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Opens data code + ".dat" (then ".uxd", ".acq") on unit 4, reads it in the
// layout INSTR of the model (0 to 12, or -4), thins the points by ISTEP and
// closes the file. Reads INSTR, Job, ISTEP and Rpa from store.model and fills
// store.pattern; writes its lines to the listing (unit 7), the summary
// (unit 8) and, when Rpa > 0, the "DATT" record to unit 2. Every failure ends
// the run (ProgramStop) after its report.
void ReadIntensityData(ModelStore& store);

}  // namespace pellamar
