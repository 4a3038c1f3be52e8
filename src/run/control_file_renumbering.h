// pellamar --renumber CODE [DATACODE]: the control file rewritten with its
// refinement codes numbered 1 to N without holes.
#pragma once

#include <string>

#include "model/model_store.h"

namespace pellamar {

// Reads CODE.pcr as a job does (with its data file, DATACODE or CODE), without
// the hole check and without writing the listings, numbers the codes 1 to N
// in the order of their old numbers (multipliers kept, P set to N) and writes
// the control file back through the safe replace (the old one kept as
// CODE.pcr.bak). Returns the exit status: 0 when written, 1 after a stop.
int RenumberControlFile(ModelStore& store, const std::string& controlCode, const std::string& dataCode);

}  // namespace pellamar
