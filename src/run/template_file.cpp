#include "run/template_file.h"

namespace pellamar {

// The template needs the control-file writer, which this version does not
// have yet: say so plainly instead of leaving an empty file behind.
void MakeTemplate(ModelStore& store) {
    store.log.FatalBox(" => Template control files cannot be written by this version");
}

}  // namespace pellamar
