#include "controlfile/shape_file.h"

#include "controlfile/auxiliary_input.h"
#include "model/limits.h"

namespace pellamar {

void ReadShapeFile(ModelStore& store) {
    OpenRunFile(store.files, store.units, store.log, 20);
    AuxiliaryInput input(store.units[unit::kShape], store.log);
    NumericalProfileTable& table = store.model.numericalProfile;
    table = NumericalProfileTable{};

    input.SkipLine();
    input.BeginRead();
    int points = 0, shapes = 0;
    input.NextInteger(points);
    input.NextInteger(shapes);
    // The angles follow in the same record: their count must fit the table
    // before they are read.
    if (shapes < 0) store.log.PlainStop(" => Negative number of shapes in numerical profile!");
    CheckTableCount(store.log, "INPR", shapes);
    for (int j = 0; j < shapes; ++j) input.NextReal(table.angle[static_cast<std::size_t>(j)]);
    CheckNumericalProfilePoints(store.log, points);
    if (points < 0) store.log.PlainStop(" => Negative number of points in numerical profile!");
    table.NPT = points;
    table.shapes = shapes;

    for (int i = 0; i < points; ++i) {
        const auto row = static_cast<std::size_t>(i);
        input.BeginRead();
        input.NextReal(table.x[row]);
        for (int j = 0; j < shapes; ++j) {
            input.NextReal(table.value[row][static_cast<std::size_t>(j)]);
            input.NextReal(table.derivative[row][static_cast<std::size_t>(j)]);
        }
    }
    store.units.Close(unit::kShape);
}

}  // namespace pellamar
