// The numerical peak-shape file of Npr 8: control code + ".shp", else
// "global.shp" (unit 24).
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Reads the file into model.numericalProfile (pattern/numerical_profile.h:
// a title line, the number of points, the number of shapes and their angles,
// then per point the abscissa and a value and a slope for each shape).
void ReadShapeFile(ModelStore& store);

}  // namespace pellamar
