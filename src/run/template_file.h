// The template control file written when the control code ends in "starting".
#pragma once

#include "model/model_store.h"

namespace pellamar {

void MakeTemplate(ModelStore& store);

}  // namespace pellamar
