// The per-phase reflection outputs taken from the model store after the last
// cycle, and the writing of a phase's reflection file, which may be the file
// the phase's reflections were read from.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "output/hkl_files.h"

namespace pellamar {

class MessageLog;
class ModelStore;

// The head of phase `phase` (0-based index into store.phases).
PhaseFileHeading PhaseFileHeadingOf(const ModelStore& store, int phase);

// The reflections of phase `phase` in list order, from the reflection list
// and the last reflection pass: indices, satellite vector, multiplicity,
// position and width, d, Q and sin(theta)/lambda from the cell's reciprocal
// metric, F^2 of the whole cell (the pass's F^2 times (Cen NLAT)^2) and
// Icalc = s x intensity factor x correction x F^2. The observed values (Iobs,
// sigma, F2obs, Fobs) are left at 0 for the caller.
std::vector<PhaseFileReflection> PhaseFileReflectionsOf(const ModelStore& store, int phase);

// Writes `contents` as the file `target` without ever leaving it truncated:
// a temporary file in the same folder, then a rename over the old file, the
// old contents kept as name + ".bak". A failure leaves the old file as it was
// and stops the run with " => Error writing file: " and the name.
void ReplaceReflectionFileSafely(const std::filesystem::path& target, std::string_view contents, MessageLog& log);

// The phase's reflection file written back (the name of file option 10:
// code + n + ".hkl", or "hkl" + n + ".hkl" when the reflections were read
// under an alternative name), replaced safely.
void WritePhaseReflectionFile(ModelStore& store, int phase, const std::vector<std::string>& lines);

}  // namespace pellamar
