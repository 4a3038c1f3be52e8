// The inputs of the intensity corrections and of the background taken from
// the model store: the instrument and global values, one phase's values and
// the refined-parameter numbers of the correction parameters.
#pragma once

#include "model/model_store.h"
#include "pattern/background.h"
#include "pattern/corrections.h"

namespace pellamar {

// The instrument values of the Lorentz-polarisation factor; the correction
// table refers to the model's tables (the model must outlive the settings).
LorentzPolarisationSettings LorentzSettingsFromModel(const Model& m);

// The instrument and global values of kappa (P0, Cp, Tau in global slots
// 27-29; 2sin(theta) in slot 26 and Dtt1 in slot 8 for time of flight).
CorrectionInstrument<float> CorrectionInstrumentFromModel(const Model& m);

// One phase's values of kappa: Bov (slot 2), Pref1 and Pref2 (12, 13) with
// their code slots, the direction Pr, the current reciprocal metric, and for
// time of flight Extinc (17), ABSCOR1 and ABSCOR2 (41, 42). The cell volume
// and Cen * NLAT of the phase's symmetry are given by the caller.
// The preferred-orientation direction of a phase: Pr1, Pr2, Pr3, or 0 0 1
// when their absolute values add up to less than 0.01 (no direction given,
// which would leave the angle to H undefined).
std::array<float, 3> PreferredOrientationDirection(float Pr1, float Pr2, float Pr3);

CorrectionPhase<float> CorrectionPhaseFromRecord(const PhaseRecord& phase, int Nor, float volume, float CenNLAT);

// The decoded numbers and multipliers of the correction parameters of a phase
// (the global ones P0, Cp, Tau from the global slots).
CorrectionRefinement CorrectionRefinementFrom(const PhaseRecord& phase, const Model& m,
                                              const ParameterVector& parameters);

// The background settings of the store: model, origin, wavelength, the
// Fourier window, the Nba background points and the Nex excluded regions.
BackgroundSettings BackgroundSettingsFromStore(const ModelStore& store);
// The same into existing settings, whose storage is reused (once per cycle).
void FillBackgroundSettings(const ModelStore& store, BackgroundSettings& settings);

}  // namespace pellamar
