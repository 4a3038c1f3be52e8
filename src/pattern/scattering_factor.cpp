/*
 * Explicit instantiations of the float forms the header declares extern, so they are compiled only
 * here.
 */
#include "pattern/scattering_factor.h"

namespace pellamar {

template float InterpolatedScatteringFactor<float>(float, const Species&);
template AtomScattering<float> ScatteringFactor<float>(const SpeciesTable&, int, int, float, float*);
template float MagneticFormFactor<float>(const SpeciesTable&, int, int, float);

}  // namespace pellamar
