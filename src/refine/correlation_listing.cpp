/*
 * Prints the correlation matrix in per cent, taken from the matrix held in the normal equations,
 * in blocks of 19 columns. Each block starts with a header of parameter numbers and then has one
 * row for every one of the P parameters. CorrelationPercent turns one off-diagonal entry and its
 * two diagonal entries into the printed integer.
 */
#include "refine/correlation_listing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "text/edit_descriptors.h"

namespace pellamar {

namespace {
constexpr int kBlockColumns = 19;
}

long long CorrelationPercent(float cij, float cii, float cjj) {
    // In double: the product of two small variances must not underflow.
    const double product = static_cast<double>(cii) * cjj;
    // A zero or non-finite product of the diagonals prints as 0 instead of dividing by zero.
    if (product == 0.0 || !std::isfinite(product)) return 0;
    const double sign = product > 0.0 ? 1.0 : -1.0;
    // Adding 0.5 and then truncating toward zero: cij 0.5 with cii = cjj = 1 gives 50.5, which
    // prints as 50.
    const double value = 100.0 * cij / (sign * std::sqrt(std::fabs(product))) + 0.5;
    if (!std::isfinite(value)) return 0;
    // Clamped before the conversion; anything this large prints as asterisks.
    return static_cast<long long>(std::clamp(value, -1.0e9, 1.0e9));
}

void ListCorrelationMatrix(ModelStore& store) {
    // Nothing is written when |Job| >= 2 or Mat == 0.
    if (std::abs(store.model.Job) >= 2 || store.model.Mat == 0) return;
    const NormalEquations& c = store.normal;
    TextFile& listing = store.units[unit::kListing];
    listing.WriteLine("");
    listing.WriteLine("");
    listing.WriteLine(" => Correlation matrix ==>");
    for (int first = 1; first <= c.P; first += kBlockColumns) {
        // With P = 40 the blocks cover columns 1-19, 20-38 and 39-40, and each block lists all 40
        // rows.
        const int last = std::min(c.P, first + kBlockColumns - 1);
        text::Record header;
        header.X(5);
        for (int j = first; j <= last; ++j) header.I(j, 6);
        listing.WriteLine(header.str());
        for (int i = 1; i <= c.P; ++i) {
            text::Record row;
            row.I(i, 5);
            for (int j = first; j <= last; ++j) row.I(CorrelationPercent(c.a(i, j), c.a(i, i), c.a(j, j)), 6);
            listing.WriteLine(row.str());
        }
    }
}

}  // namespace pellamar
