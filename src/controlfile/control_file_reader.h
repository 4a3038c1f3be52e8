// Reading the control file: the global section, with the auxiliary files it
// calls for, and what the reading writes to the listings.
#pragma once

#include "controlfile/control_line_reader.h"
#include "model/model_store.h"

namespace pellamar {

// Reads the control file on unit 1 (opened by the job driver) into the model
// of `store`, which SetDefaults has just reset: the title, the main flags, the
// resolution-file name, the output flags, the instrument, the cycle line, the
// background points, the excluded regions and the scattering-factor entries,
// with the shape and intensity-correction files; opens the ".sym" and ".rpa"
// files when asked; writes the echo to the listing, the summary, the ".rpa"
// and ".sym" files and the log. The file is left at the line after the
// global section. Fatal input ends the run through the stop box.
void ReadControlFile(ModelStore& store);

// The global section alone, with the reader that the phase section goes on with.
void ReadGlobalSection(ModelStore& store, ControlLineReader& reader);

}  // namespace pellamar
