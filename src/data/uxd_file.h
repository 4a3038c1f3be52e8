// The UXD text export of a laboratory X-ray diffractometer (INSTR 9): a
// keyword header ("_2THETA=", "_STEPSIZE=", ...) and the counts after
// "_COUNTS", of the first range only.
#pragma once

#include "data/data_file_input.h"
#include "model/pattern_data.h"
#include "io/units.h"

namespace pellamar {

// Reads THMIN, STEP, NPTS, the counts (YOBS, VARY = YOBS, NCOUNT = 1), THMAX
// and Tsample from the file on `in`, and writes the block of experimental
// conditions to the listing and the summary. The caller sets X.
void ReadUxdFile(DataFileInput& in, TextFile& listing, TextFile& summary, PatternData& p);

}  // namespace pellamar
