// The live plot of the refinement: the pattern, the calculated curve, the
// difference and the Bragg positions drawn through the user-interface port
// after a cycle, and the dialog that lets the user stop the run there.
#pragma once

#include <string>

#include "io/plot_data.h"
#include "model/model_store.h"

namespace pellamar {

// What the plot shows for the store as it stands: the points outside the
// excluded regions with YOBS and BACKG + YCALC, the Bragg positions of every
// phase outside them, the job title and the abscissa title.
PlotData MakePlotData(const ModelStore& store, int cycle);

// Draws the plot after cycle `cycle`, then the cycle dialog: at the last cycle
// (NCY) the notice "Refinement finished!"; before it the question "Continue
// refinement ?", whose No stops the program with "Pellamar stopped!".
void PlotPattern(ModelStore& store, int cycle);

// Writes the plot of the store to the image file the command line asked for
// (RunState::plotImageFile); the program stops when it cannot be written.
void SavePlotImage(ModelStore& store, int cycle);

}  // namespace pellamar
