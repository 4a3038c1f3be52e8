// The sequential refinement of a numbered series of data files.
#pragma once

#include "model/model_store.h"

namespace pellamar {

void RunSequential(ModelStore& store);

}  // namespace pellamar
