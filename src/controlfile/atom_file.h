// The atom file of a phase (control code + phase digit + ".atm"): the atoms
// of the unit cell generated from the refined asymmetric unit by the
// phase's operators, and for magnetic phases their moments turned by the
// magnetic matrices with the phase of each moment, for structure-drawing
// and magnetic-structure programs. Written beside a new control file.
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"

namespace pellamar {

// Positions within this distance of each other in every fractional
// coordinate (modulo whole cells) are the same atom.
inline constexpr float kAtomFileTolerance = 0.0002f;

// A fractional coordinate brought into [0, 1): x - floor(x); `shift` gets
// the whole cells added (-floor(x)).
float ReducedCoordinate(float x, int& shift);

// The records of the file of `phase` (index into the store's phases). The
// store is only read: the moment phases that the whole-cell shifts change
// are changed on copies.
std::vector<std::string> AtomFileRecords(const ModelStore& store, int phase);

// Writes the file through the safe replace; phases with Jdi 0 get none.
void WriteAtomFile(ModelStore& store, int phase);

}  // namespace pellamar
