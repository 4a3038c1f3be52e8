#include "model/model_store.h"

namespace pellamar {

void SetDefaults(ModelStore& store) { store.model = Model{}; }

}  // namespace pellamar
