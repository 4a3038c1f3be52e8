/*
 * Opens the numerical peak-shape file, reads it into the model's numerical profile, then closes
 * the file again.
 */
#include "controlfile/shape_file.h"

#include "pattern/numerical_profile.h"

namespace pellamar {

void ReadShapeFile(ModelStore& store) {
    OpenRunFile(store.files, store.units, store.log, 20);
    ReadNumericalProfile(store.units[unit::kShape], store.model.numericalProfile, store.log);
    store.units.Close(unit::kShape);
}

}  // namespace pellamar
