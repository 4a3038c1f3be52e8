#include "run/sequential_mode.h"

namespace pellamar {

// Each job of a series refines the control file that the previous job wrote
// back; without the control-file reader and writer this version cannot run a
// series, and says so.
void RunSequential(ModelStore& store) {
    store.log.FatalBox(" => The sequential mode cannot run in this version");
}

}  // namespace pellamar
