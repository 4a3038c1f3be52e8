// Closing the holes in the numbering of the refined parameters: every number
// that a code (or a hard-limit line) carries gets its rank among them, so the
// codes run 1 to N in the order of their old numbers, each with its multiplier.
#pragma once

#include <map>

#include "model/model_store.h"

namespace pellamar {

// Renumbers the codes of the store (numbers and the per-number limits) and
// sets P to N; returns the old number of each new one that changed.
std::map<int, int> RenumberCodes(ModelStore& store);

}  // namespace pellamar
