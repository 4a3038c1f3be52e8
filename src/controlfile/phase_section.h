// The control file after the global flags: the refinable global parameters,
// the pattern, the phase sections, the hard limits and the search-control
// line, with the decoding of every codeword and the checks that close the
// reading.
#pragma once

#include <array>
#include <string>

#include "controlfile/control_line_reader.h"
#include "model/model_store.h"

namespace pellamar {

// Goes on from the line after the global section with the same reader: the
// number of refined parameters and the refinable global lines, the pattern,
// then for each phase its header, symmetry, atoms, profile and cell block,
// codes and constraints, then the lines after the last phase and the closing
// checks. Writes its echo to the listing, the summary and the log; fatal
// input ends the run through the stop box.
void ReadPhases(ModelStore& store, ControlLineReader& reader);

}  // namespace pellamar
