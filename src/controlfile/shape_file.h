// The numerical peak-shape file of Npr 8: control code + ".shp", else
// "global.shp" (unit 24).
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Reads the file into model.numericalProfile: a title line, then the number
// of points, the number of shapes and the angle of each shape, then one
// record per point holding the abscissa and a value and a derivative for
// each shape. More points or more shapes than the table holds end the run.
void ReadShapeFile(ModelStore& store);

}  // namespace pellamar
