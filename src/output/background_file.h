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

// Writes `records` to `path` so that an interruption never leaves a half
// file: they go to a temporary file in the same folder, an existing file is
// kept as path + ".bak", and the temporary file is renamed into place.
// False when the file cannot be written.
bool ReplaceFileWithBackup(const std::string& path, const std::vector<std::string>& records);

// Writes the file for Ppl 2, 3 or 4 under the name of the run's file set.
// The background file read as input is replaced through
// ReplaceFileWithBackup, never written over in place.
void WriteBackgroundFile(ModelStore& store);

}  // namespace pellamar
