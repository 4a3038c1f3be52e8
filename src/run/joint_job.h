// A job whose control file names several patterns: each pattern is read into
// a store of its own, the patterns are refined together, and each writes its
// outputs under the control code followed by "_" and its number (the first
// under the control code); the control file is written back whole.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Runs the job on the store's control code as a joint refinement when its
// control file has PATTERN lines; false, with nothing done, otherwise.
bool RunJointJob(ModelStore& store);

// The code under which pattern `number` (1, 2, ...) of a joint job on
// `controlCode` writes its files.
std::string JointPatternCode(const std::string& controlCode, int number);

}  // namespace pellamar
