// The simulated pattern: with counting noise in the program's own layout
// (code + ".sim"), and with or without it as x-y-sigma columns (code + ".xys").
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"
#include "output/poisson_deviate.h"

namespace pellamar {

// Replaces every observed value of the working pattern by a Poisson count of
// that mean.
void AddCountingNoise(FinalPattern& pattern, int NPTS, UniformSource& uniform);

// The header (Thmin, Step, Thmax and the title's first 40 characters) and
// the counts, eight to a record.
std::vector<std::string> SimulatedPatternRecords(const ModelStore& store, const FinalPattern& pattern);

// The pattern (observed = calculated, or its noisy counts when `noisy`) as
// points x, y, sigma under an "XYDATA" heading: the layout INSTR 10 reads, so
// that the file is the data of a refinement. sigma is the square root of the
// count, at least 1. The file's text, one line per record.
std::string XySigmaText(const ModelStore& store, const FinalPattern& pattern, bool noisy);
// Writes it to code + ".xys".
void WriteXySigmaFile(ModelStore& store, const FinalPattern& pattern, bool noisy);

}  // namespace pellamar
