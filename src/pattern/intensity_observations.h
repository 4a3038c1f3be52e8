// The observation file of a phase refined against integrated intensities
// (Irf +-4): single-crystal F^2 (or F, squared here) or powder intensities of
// peak clusters, read into the phase's observation block with the
// correction factor X of each entry (Ical = scale * X * F^2) and the sums
// the agreement of the refinement uses.
#pragma once

#include "model/intensity_observations.h"
#include "pattern/reflection_list.h"

namespace pellamar {

// Reads the file of the phase on its reflection-file unit (named by the
// run's files), fills its entries and sums in `intensities`, counts them in
// the reflection list's observations and writes the echo to the listing. A
// fault of the file (format line, numbers out of range, too many entries)
// stops the run naming the file and its line.
void ReadIntegratedIntensities(const PhaseReflectionModel& model, IntensityObservations& intensities,
                               RunFiles& files);

// The variance of an observation by the weighting scheme Iwg: sigma^2 for
// least squares (Iwg 0), the calculated value for maximum likelihood of
// counts (Iwg 1), unity for unit weights (Iwg 2).
double ObservationVariance(int Iwg, double sigma, double value);

// The Lorentz-polarisation factor of a powder cluster at sin(theta) / lambda
// = s: L = 1/(2 sin^2(theta) cos(theta)); for X-rays times 1 + K c (P <= 0)
// or P c + 1 - P (P > 0) with c = (1 - 2 sin^2(theta))^2 = cos^2(2 theta).
double ClusterLorentzPolarisation(double s, double wavelength, bool xray, double K, double P);

}  // namespace pellamar
