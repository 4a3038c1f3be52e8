// One job on the current control and data codes, from the opening of the
// control file to the end banners.
#pragma once

#include "model/model_store.h"

namespace pellamar {

class RefinementCycle;

void RunJob(ModelStore& store);

// The stages of RunJob, for a caller that drives one job step by step:
// StartJob opens the control file and the listings, writes the banners and
// reads the control file with the data; WriteJobOutputs writes the final
// outputs of the refinement `cycle` ran; EndJob writes the end banners and
// closes the listings and the control file.
void StartJob(ModelStore& store);
void WriteJobOutputs(ModelStore& store, RefinementCycle& cycle);
void EndJob(ModelStore& store);

// The start banner of the message log and the file banner of the listings.
extern const char* const kBannerLines[5];

}  // namespace pellamar
