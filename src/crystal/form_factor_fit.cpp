/*
 * Fits a species' tabulated form factor with FitFormFactorCoefficients and writes the nine
 * coefficients over its value slots.
 */
#include "crystal/form_factor_fit.h"

#include <algorithm>
#include <string>

#include "io/units.h"

namespace pellamar {

void FitFormFactor(SpeciesTable& table, int number, int n, MessageLog& log) {
    Species& s = table(number);
    // Clamping keeps the fit inside the table. An n of zero or below gives m = 0, so all
    // coefficients stay zero.
    const int pairs = std::clamp(n, 0, Species::N_form);
    const std::array<float, Species::N_form> x = s.abscissas;
    const std::array<float, Species::N_form> f = s.values;
    FormFactorFitResult<float> fit = FitFormFactorCoefficients(x.data(), f.data(), pairs);
    bool finite = fit.finite;
    // Only the nine stored coefficients are checked.
    for (int j = 0; j < 9; ++j) finite = finite && std::isfinite(fit.P[static_cast<std::size_t>(j)]);
    if (!finite) {
        const std::string line = " => Scattering coefficients NOT FOUND for *" + s.name + "*";
        log.units()[unit::kListing].WriteLine(line);
        log.LogLine(line);
        log.FatalBox(" Some scattering coefficients NOT FOUND");
    }
    if (fit.P[2] == 0.0f) fit.P[2] = -1.0E-6f;
    std::copy(fit.P.begin(), fit.P.begin() + 9, s.values.begin());
}

}  // namespace pellamar
