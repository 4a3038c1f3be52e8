// One job on the current control and data codes, from the opening of the
// control file to the end banners.
#pragma once

#include "model/model_store.h"

namespace pellamar {

void RunJob(ModelStore& store);

// The start banner of the message log and the file banner of the listings.
extern const char* const kBannerLines[5];

}  // namespace pellamar
