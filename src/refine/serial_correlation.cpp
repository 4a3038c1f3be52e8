/*
 * Gathers, one point at a time in increasing index, the plain weighted sum SB_ and a sum that
 * handles runs of same-sign residuals on adjacent indices differently; Result gives the square
 * root of their ratio. Add carries the previous residual, variance and index, and a pending term
 * a_, from call to call, so the order of the calls matters.
 */
#include "refine/serial_correlation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "data/point_weight.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// Runs of residuals of one sign on consecutive points are summed with the
// weights of the published method; the sum is compared with the plain
// weighted residual sum. A point's own run term is settled when the next
// point is read.
void SerialCorrelationSums::Add(long index, float residual, float variance) {
    const float w = PointWeight(variance);
    // A zero-weight point returns before pp_ moves, so the next point's index gap ends any run.
    if (w == 0.0f) return;
    const double d = residual;
    const double v = variance;
    SB_ += static_cast<double>(w) * d * d;
    if (index - pp_ == 1 && d * dp_ > 0.0) {
        if (!run_) {
            sum_ += a_ * a_;
            run_ = true;
            a_ = 0.0;
        }
        // e and the q*sqrt(e) term belong to the previous point. Example: t = 2/pi gives u = 2 and
        // q = 0.5, so 0.75e goes to sum_.
        const double e = dp_ * dp_ / vp_;
        const double t = d * d / v + e;
        const double u = std::sqrt(2.0 * std::numbers::pi * t);
        const double q = u / (2.0 + u);
        a_ += q * std::sqrt(e);
        sum_ += (1.0 - q * q) * e;
    } else {
        sum_ += a_ * a_;
        // The previous point's own term waits in a_ until the next Add or Result squares it into
        // sum_.
        a_ = std::fabs(dp_) / std::sqrt(vp_);
        run_ = false;
    }
    dp_ = d;
    vp_ = v;
    pp_ = index;
}

float SerialCorrelationSums::Result() const {
    // The negated test also catches a NaN SB_.
    if (!(SB_ > 0.0)) return 1.0f;
    return static_cast<float>(std::sqrt((sum_ + a_ * a_) / SB_));
}

float SerialCorrelationCorrection(std::span<const float> residual, std::span<const float> variance,
                                  std::span<const std::uint8_t> braggPoint) {
    SerialCorrelationSums sums;
    // Spans of unequal length are cut to the shortest. An unflagged point leaves an index gap, and
    // that gap breaks a run.
    const std::size_t n = std::min({residual.size(), variance.size(), braggPoint.size()});
    for (std::size_t point = 0; point < n; ++point)
        if (braggPoint[point] != 0) sums.Add(static_cast<long>(point), residual[point], variance[point]);
    return sums.Result();
}

void ReportSerialCorrelation(ModelStore& store, float Scor) {
    store.normal.Scor = Scor;
    store.units[unit::kSummary].WriteLine(text::Record().A(" => Scor:").F(Scor, 7, 4).str());
    TextFile& listing = store.units[unit::kListing];
    listing.WriteLine("");
    listing.WriteLine(text::Record().A("   Standard deviations have to be multiplied by:").F(Scor, 7, 4).str());
    listing.WriteLine("   (correlated residuals) See references:");
    listing.WriteLine("   -J.F. Berar and P. Lelann, J. Appl. Cryst. 24, 1-5 (1991)");
    listing.WriteLine("   -J.F. Berar, Accuracy in Powder Diffraction II, NIST Special Publication 846, 63-67 (1992)");
    listing.WriteLine("");
}

}  // namespace pellamar
