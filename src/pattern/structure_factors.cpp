#include "pattern/structure_factors.h"

namespace pellamar {

template NuclearResult<float> NuclearStructureFactorPrepared<float>(
    const NuclearPhase<float>&, std::span<const NuclearAtom<float>>,
    std::span<const NuclearWorkspace<float>::Operator>, float, const std::array<float, 2>*, NuclearWorkspace<float>&,
    std::span<AtomGradient<float>>);

template NuclearResult<float> NuclearStructureFactor<float>(const NuclearPhase<float>&,
                                                            std::span<const NuclearAtom<float>>,
                                                            const std::array<float, 3>&, float,
                                                            const std::array<float, 2>*, NuclearWorkspace<float>&,
                                                            std::span<AtomGradient<float>>);

}  // namespace pellamar
