// The GSAS standard powder data file (INSTR 12): a heading, a "BANK" line
// and the data of the first bank as standard counts (STD), counts with
// standard deviations (ESD) or time-of-flight triplets (ALT).
#pragma once

#include "data/data_file_input.h"
#include "model/pattern_data.h"
#include "io/units.h"

namespace pellamar {

// Reads the file on `in` into the pattern, at most `capacity` points, and
// writes the heading and the BANK items to `listing`. `Job` is the job kind
// of the run. A file that is not a readable GSAS file ends the run.
void ReadGsasFile(int Job, DataFileInput& in, TextFile& listing, int capacity, PatternData& p);

}  // namespace pellamar
