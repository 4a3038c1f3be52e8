// The intensity-correction file (Cor not 0): control code + ".cor", else
// "cor.cor" (unit 25), and the correction of the observed points that its
// second form asks for.
#pragma once

#include <span>

#include "model/model_store.h"

namespace pellamar {

// Reads the file into the correction tables of the model. Cor = 1: pairs
// (abscissa, factor), one per read, up to the end of the file or NPRC pairs.
// Cor = 2: a record of three integers (form, sub-form, count n), then for
// form 1 the n coefficients c_k, for form 2 the n pairs (c_k, s_k), each in
// one read over as many lines as needed; n above NPRC ends the run.
void ReadCorrectionFile(ModelStore& store);

// True when the observed points are to be corrected right after the data
// file is read (Cor = 2 with form 2).
bool CorrectsObservedPoints(const Model& m);

// The correction factor P and its variance V at abscissa x (sub-forms 1 and
// 2; any other sub-form gives P = 1, V = 0).
struct ObservedCorrection {
    float P = 1.0f;
    float V = 0.0f;
};
ObservedCorrection IntensityCorrection(const Model& m, float x);

// Corrects every point: with y the intensity and v the variance before the
// correction, v becomes V/y + v/P^2 and y becomes y/P. A point of zero
// intensity keeps v/P^2 (one warning line for the whole pattern); a factor
// P that is not above 0 ends the run.
void CorrectObservedPoints(const Model& m, std::span<const float> x, std::span<float> y, std::span<float> v,
                           MessageLog& log);

}  // namespace pellamar
