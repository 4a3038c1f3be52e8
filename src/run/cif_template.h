// A control file made from a structure file (CIF): one phase with the CIF's
// cell, space group and atoms, ready for the user's data file.
#pragma once

#include <string>

#include "model/model_store.h"

namespace pellamar {

// Fills the store (after SetDefaults) with a template for the structure of
// the first data block of `cifPath` that lists atom sites and writes it as
// `code` + ".pcr". The phase holds the cell, the space group and the atoms
// with their occupancies in the program's convention (chemical occupancy
// times site multiplicity over general multiplicity) and B = 8 pi^2 Uiso;
// scale, background, zero, cell and U V W are refined, positions and B
// written fixed. A file that cannot be read, a value out of the range table
// (naming the CIF item and its site) or a template that the program does not
// read back (as a pattern calculation, in a scratch folder) stops the run
// through the stop box before anything is written.
void MakeCifTemplate(ModelStore& store, const std::string& cifPath, const std::string& code);

// The space-group symbol as the program's interpreter reads it, from the
// Hermann-Mauguin symbol: the cubic threefold axis written "3", not "-3",
// and " R" after a group on rhombohedral axes.
std::string ProgramSpaceGroupSymbol(const std::string& hermannMauguin, bool rhombohedralAxes, bool cubic);

}  // namespace pellamar
