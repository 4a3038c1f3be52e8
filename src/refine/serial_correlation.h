// The serial-correlation correction Scor of the standard deviations (Berar's
// correction): by how much the standard deviations should be enlarged when
// neighbouring residuals of the pattern share their sign.
// J.-F. Berar and P. Lelann, J. Appl. Cryst. 24 (1991) 1-5.
#pragma once

#include <cstdint>
#include <span>

#include "model/model_store.h"

namespace pellamar {

// The sums of the correction gathered point by point, for a caller that
// forms the residuals in its own pass over the pattern: Add every point that
// counts, in increasing index order, then Result.
class SerialCorrelationSums {
public:
    // A point whose variance gives no weight (not positive) is skipped.
    void Add(long index, float residual, float variance);
    // sqrt(Sigma / SB); 1 when SB, the weighted residual sum, is 0.
    float Result() const;

private:
    double dp_ = 0.0;  // previous residual
    double vp_ = 1.0;  // previous variance
    long pp_ = -1;     // previous index
    double a_ = 0.0;   // the running term of the current run
    bool run_ = false;
    double sum_ = 0.0;
    double SB_ = 0.0;
};

// Scor from the per-point residuals d = yobs - background - yBragg, the
// variances, and the flags of the points that count (non-zero: at least one
// contributing reflection and outside every excluded region), all of one
// length, in pattern order. A point whose variance gives no weight (not
// positive) counts as not flagged. Returns 1 when the weighted residual sum
// of the flagged points is 0.
float SerialCorrelationCorrection(std::span<const float> residual, std::span<const float> variance,
                                  std::span<const std::uint8_t> braggPoint);

// Keeps Scor in the normal equations and writes it to the summary file and,
// with the references of the method, to the listing.
void ReportSerialCorrelation(ModelStore& store, float Scor);

}  // namespace pellamar
