// What the reading of the refinable global parameters and of the phase
// sections writes to the listing (unit 7) and the summary (unit 8).
#pragma once

#include <string>
#include <string_view>

#include "model/model_store.h"

namespace pellamar {

// A text as a CHARACTER variable of `width` holds it: cut or padded on the right.
std::string PaddedText(std::string_view text, std::size_t width);

// The background and shift parameters after the refinable global lines.
void WriteGlobalParameters(ModelStore& store);

// Phase header (phase: 0-based index).
void WritePhaseBanner(ModelStore& store, int phase);
void WritePhaseJobEcho(ModelStore& store, int phase);   // structure-drawing files, a job of its own
void WriteIntegratedIntensityEcho(ModelStore& store, int phase);
void WritePhaseKind(ModelStore& store, int phase);
void WritePhaseCounts(ModelStore& store, int phase);

// Atoms: the heading of the form, then one echo per atom.
void WriteAtomHeading(ModelStore& store, int phase);
void WriteAtom(ModelStore& store, int phase, int atom);

// The headings of the strain, size and shift models the phase selects.
void WriteProfileModels(ModelStore& store, int phase);

// Constraints.
void WriteDistanceTitle(ModelStore& store, int phase);
void WriteDistanceConstraint(ModelStore& store, int phase, int index);
void WriteMomentTitle(ModelStore& store, int phase);
void WriteMomentConstraint(ModelStore& store, int phase, int index);

}  // namespace pellamar
