// Integrated-intensity observations (phases with Irf +-4): single-crystal
// squared structure factors, or powder intensities of clusters of
// overlapping peaks, with what each phase's file set and what the last
// agreement of each phase found.
#pragma once

#include <array>
#include <vector>

#include "model/limits.h"
#include "model/reflection_records.h"

namespace pellamar {

// Observation kinds of a file: 0 or 1 single-crystal F^2 (listed as F2obs,
// F2cal), 2 powder integrated intensities of peak clusters (Iobs, Ical).
inline constexpr int kPowderClusters = 2;

// What one phase's observation file holds, and its agreement.
struct ObservationPhase {
    float wavelength = 0.0f;
    int structureFactors = 0;  // 1: F and sigma(F) were given and squared at reading
    int kind = 0;              // 0, 1 single crystal; 2 powder clusters
    float K = 0.0f;            // cos^2(2theta) of the monochromator (X-ray powder clusters)
    float P = 0.0f;            // polarisation constant (X-ray powder clusters)
    int first = 0;             // index of the phase's first entry
    int count = 0;             // entries of the phase, in reading order
    int Nobs = 0;              // significant observations (Iobs >= RMub * sigma)
    float sumF = 0.0f, sumF2 = 0.0f, sumF2w = 0.0f;
    float chi2Previous = 1.0f;  // chi2(Intens) of the previous evaluation, for RMuc > 0.9
    // The agreement of the last evaluation (percent, and the chi2).
    float RF2 = 0.0f, RF2w = 0.0f, RF = 0.0f, chi2 = 0.0f;
};

// Each entry is a reflection record with Iobs (negative: a member of the
// group closed by the next entry), sigma, the scale index (1 to 6),
// s = sin(theta)/lambda in sinThetaOverLambda, the correction factor X in
// correction, the multiplicity, and for Irf -4 the partial structure factor
// A + iB in Freal, Fimag. Single-crystal files keep their two further values
// in position and intensityFactor. F2 holds the last calculated F^2.
struct IntensityObservations {
    std::vector<ReflectionRecord> entries;  // phase after phase, each in reading order
    std::vector<float> F2mag;               // per entry: the magnetic part of the last F^2
    std::array<ObservationPhase, Limits::NPHT> phases{};

    bool Any() const { return !entries.empty(); }
    void Clear() { *this = IntensityObservations{}; }
};

}  // namespace pellamar
