// The cell volume and the weight fraction of each phase with their standard
// deviations, for the phase summary and the ".rpa" records.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "model/model_store.h"
#include "refine/parameter_update.h"

namespace pellamar {

struct PhaseWeight {
    float volume = 0.0f;         // cubic angstrom
    float volumeSigma = 0.0f;
    float fraction = 0.0f;       // weight fraction in percent
    float fractionSigma = 0.0f;
};

float PhaseCellVolume(const PhaseRecord& phase);

// The standard deviation of the volume of a cell from those of a, b, c and
// of the angles (degrees), taken as independent: the derivatives of
// V = abc sqrt(1 - cos^2 alpha - cos^2 beta - cos^2 gamma + 2 cos alpha cos beta cos gamma)
// (International Tables Vol. B, 1.1.2).
float CellVolumeSigma(const PhaseRecord& phase, const std::array<float, 6>& cellSigma);

// Weight fractions (Hill & Howard, J. Appl. Cryst. 20, 467 (1987)):
// W = s V ZM / t, ZM = ATZ (0 for a magnetic phase, |Jbt| 1 or 5) and
// t = Brind (1 below 1.0E-4); the fraction is 100 W / sum W, the sum below
// 1.0E-11 taken as 1; its deviation 100 W sqrt((ss/s)^2 + (sV/V)^2) / sum W.
// `record` holds the standard deviations of the last cycle (none: 0).
// `formulaMass`, when given, holds a ZM per phase that replaces an ATZ of 0.
std::vector<PhaseWeight> PhaseWeights(const ModelStore& store, const UpdateRecord* record = nullptr,
                                      std::span<const float> formulaMass = {});

}  // namespace pellamar
