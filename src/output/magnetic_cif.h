// The magnetic structure of a phase in the magnetic CIF dictionary's names
// (magCIF; Campbell et al., J. Appl. Cryst. 55 (2022) 1147): the operators
// of its Shubnikov group with their time reversal and the moment of each
// atom along the crystal axes.
#pragma once

#include <gemmi/cifdoc.hpp>

#include <optional>

#include "model/model_store.h"
#include "refine/parameter_update.h"

namespace pellamar {

// The time reversal (+1 or -1) of an operation whose rotation R turns an
// axial vector by M: M = theta det(R) R. None when M is neither sign of
// det(R) R, a magnetic matrix that no Shubnikov operation has.
std::optional<int> TimeReversal(const RotationMatrix& R, const RotationMatrix& M);

// Adds the magnetic operators and the moments of phase `phase` when its
// model is a commensurate structure with k = 0 that a Shubnikov group
// describes: Cartesian moments (Jbt 1) with no imaginary part, one set of
// magnetic matrices, each one of the two signs of det(R) R with phase 0,
// no lattice centring. Returns false, adding nothing, otherwise.
bool AddMagneticStructure(gemmi::cif::Block& block, const ModelStore& store, int phase, const UpdateRecord* record);

}  // namespace pellamar
