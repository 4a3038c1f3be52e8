/*
 * Evaluates the correction-file factor applied to the Lorentz factor, the listing note for Q and S
 * abscissas, and the flat-plate PSD reflection filter. The factor is interpolated for Cor 1, a
 * polynomial for Cor 2 form 1, and 1 otherwise.
 */
#include "pattern/corrections.h"

#include <algorithm>
#include <cmath>

namespace pellamar {

bool CorrectsLorentzFactor(const IntensityCorrectionTable& table) {
    return table.Cor == 1 || (table.Cor == 2 && table.form == 1);
}

float IntensityCorrectionAt(const IntensityCorrectionTable& table, float x) {
    if (table.Cor == 1) {
        // The shorter span is used, so unequal lengths never index past either.
        const std::size_t n = std::min(table.x.size(), table.y.size());
        if (n == 0) return 1.0f;
        // Outside the table the factor stays at its end values.
        if (n == 1 || x <= table.x[0]) return table.y[0];
        if (x >= table.x[n - 1]) return table.y[n - 1];
        std::size_t lo = 0;
        std::size_t hi = n - 1;
        // The search keeps x[lo] <= x < x[hi]. For example, x = {0,10,20}, y = {1,2,4} at 15 gives
        // 2 + 2*5/10 = 3.
        while (hi - lo > 1) {
            const std::size_t k = (lo + hi) / 2;
            if (table.x[k] > x) {
                hi = k;
            } else {
                lo = k;
            }
        }
        const float h = table.x[hi] - table.x[lo];
        if (h == 0.0f) return table.y[lo];
        return table.y[lo] + (table.y[hi] - table.y[lo]) * (x - table.x[lo]) / h;
    }
    if (table.Cor == 2 && table.form == 1) {
        // c_1 + c_2 x + ... + c_n x^(n-1), by Horner's rule.
        float f = 0.0f;
        // The coefficients are held in x, and an empty span gives 0.
        for (std::size_t k = table.x.size(); k-- > 0;) f = f * x + table.x[k];
        return f;
    }
    return 1.0f;
}

std::string_view LorentzPolarisationNote(int Uni) {
    if (Uni == 2 || Uni == 3) return " => Lorentz-polarisation factor taken as 1 for Q or S abscissas";
    return {};
}

bool PsdReflectionFilter::Keep(const LorentzPolarisationSettings& s, float twoTheta, std::string_view& warning) {
    if (s.Ilo != 1 || s.Uni == 2 || s.Uni == 3) return true;
    const double deg = 0.017453292519943295;
    // A reflection is kept while 2theta - PSD lies strictly between 0 and 180 degrees.
    if (std::sin((static_cast<double>(twoTheta) - s.PSD) * deg) > 0.0) return true;
    if (!warned_) {
        warned_ = true;
        warning = " => WARNING: reflections at 2theta <= PSD angle are left out (Lorentz factor undefined)";
    }
    return false;
}

}  // namespace pellamar
