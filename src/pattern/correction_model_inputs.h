// The inputs of the intensity corrections and of the background taken from
// the model: the instrument and global values, one phase's values and
// the refined-parameter numbers of the correction parameters.
#pragma once

#include "model/model.h"
#include "model/parameter_vector.h"
#include "model/phase_record.h"
#include "pattern/background.h"
#include "pattern/corrections.h"

namespace pellamar {

// The instrument values of the Lorentz-polarisation factor; the correction
// table refers to the model's tables (the model must outlive the settings).
LorentzPolarisationSettings LorentzSettingsFromModel(const Model& m);

// The instrument and global values of kappa (P0, Cp, Tau; 2sin(theta) and
// Dtt1 for time of flight), in the program's single precision or in double
// (the pass's differences).
template <class T = float>
CorrectionInstrument<T> CorrectionInstrumentFromModel(const Model& m);

// The preferred-orientation direction of a phase: Pr1, Pr2, Pr3, or 0 0 1
// when their absolute values add up to less than 0.01 (no direction given,
// which would leave the angle to H undefined).
std::array<float, 3> PreferredOrientationDirection(float Pr1, float Pr2, float Pr3);

// One phase's values of kappa: Bov, Pref1 and Pref2 with their codes, the
// direction Pr, the current reciprocal metric, and for time of flight Extinc,
// ABSCOR1 and ABSCOR2. The cell volume and Cen * NLAT of the phase's
// symmetry are given by the caller.
template <class T = float>
CorrectionPhase<T> CorrectionPhaseFromRecord(const PhaseRecord& phase, int Nor, T volume, T CenNLAT);

// The decoded numbers and multipliers of the correction parameters of a phase
// (the global ones P0, Cp, Tau from the global slots).
CorrectionRefinement CorrectionRefinementFrom(const PhaseRecord& phase, const Model& m,
                                              const ParameterVector& parameters);

// The background settings of the model: its background model, origin,
// wavelength, the Nba background points and the Nex excluded regions, with
// the Fourier window the phase section set.
BackgroundSettings BackgroundSettingsFromModel(const Model& m, float fourierWindow);
// The same into existing settings, whose storage is reused (once per cycle).
void FillBackgroundSettings(const Model& m, float fourierWindow, BackgroundSettings& settings);

}  // namespace pellamar
