// Codes on coordinates and anisotropic temperature factors that the site
// symmetry of their atom does not allow as written: a coordinate fixed by the
// site (y = 1/4 on a mirror) cannot move, and one tied to another (x, x, z on
// a diagonal, beta22 = beta11 on a fourfold axis) moves with it. The codes are
// made to follow the site, each change with a listing line, so that a user's
// code on a special position neither leaves the normal matrix singular nor
// moves an atom off its site.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Applies the site constraints to every atom of the nuclear phases; when a
// parameter number is then carried by no code, the codes are numbered again
// 1 to P without it.
void ApplySiteConstraints(ModelStore& store);

}  // namespace pellamar
