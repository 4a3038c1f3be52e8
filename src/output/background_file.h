// The background/difference file (data code + ".bac") chosen by Ppl: the
// background (2), the difference yobs - yBragg - background (3) or the
// difference with the background left in (4).
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"

namespace pellamar {

// The records of the file from the store's pattern, before the calculated
// intensity is replaced by its total (empty for another Ppl).
std::vector<std::string> BackgroundFileRecords(const ModelStore& store, int Ppl);

// Writes the file for Ppl 2, 3 or 4 under the name of the run's file set.
// The background file read as input is replaced through
// ReplaceFileSafely (a temporary file renamed into place, the old one kept
// as ".bak"), never written over in place.
void WriteBackgroundFile(ModelStore& store);

}  // namespace pellamar
