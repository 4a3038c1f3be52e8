/*
 * Reads the intensity-correction file into the model's correction tables, then applies the
 * correction that the file's second form asks for to the observed points. ReadCorrectionFile must
 * run first, because it fills correctionX, correctionY, correctionCount, correctionForm and
 * correctionSubForm, and IntensityCorrection reads all of them. CorrectsObservedPoints tells
 * whether CorrectObservedPoints is due. That function then calls IntensityCorrection once for each
 * point and rescales the point's intensity and variance in place.
 */
#include "controlfile/correction_file.h"

#include <cmath>

#include "controlfile/auxiliary_input.h"
#include "model/limits.h"
#include "text/edit_descriptors.h"

namespace pellamar {

void ReadCorrectionFile(ModelStore& store) {
    Model& m = store.model;
    OpenRunFile(store.files, store.units, store.log, 21);
    AuxiliaryInput input(store.units[unit::kCorrection], store.log);
    // The first line of the file is skipped unread in both forms.
    input.SkipLine();
    if (m.Cor == 1) {
        int pairs = 0;
        while (CorrectionPairFits(pairs)) {
            const auto k = static_cast<std::size_t>(pairs);
            input.BeginRead();
            // If either value of a pair fails to read, the loop ends before pairs is counted. A
            // half pair at the end of the file is therefore dropped, and correctionCount holds
            // only the complete pairs.
            if (!input.NextReal(m.correctionX[k], true)) break;
            if (!input.NextReal(m.correctionY[k], true)) break;
            ++pairs;
        }
        m.correctionCount = pairs;
    } else if (m.Cor == 2) {
        input.BeginRead();
        input.NextInteger(m.correctionForm);
        input.NextInteger(m.correctionSubForm);
        input.NextInteger(m.correctionCount);
        const int n = m.correctionCount;
        // The count is checked only for forms 1 and 2, the only forms that read coefficients. With
        // NPRC = 20 and n = 21, both numbers are logged before the run stops.
        if ((m.correctionForm == 1 || m.correctionForm == 2) && (n < 0 || n > Limits::NPRC)) {
            store.log.LogValue(" Number of terms in the intensity-correction file:", n, 0.0, 1);
            store.log.LogValue(" Maximum number of terms NPRC:", Limits::NPRC, 0.0, 1);
            store.log.StopBox(" Too many terms in the intensity-correction file ", 1);
        }
        if (m.correctionForm == 1) {
            input.BeginRead();
            // Form 1 reads only the c_k values, so correctionY keeps whatever it held before.
            for (int k = 0; k < n; ++k) input.NextReal(m.correctionX[static_cast<std::size_t>(k)]);
        } else if (m.correctionForm == 2) {
            input.BeginRead();
            for (int k = 0; k < n; ++k) {
                input.NextReal(m.correctionX[static_cast<std::size_t>(k)]);
                input.NextReal(m.correctionY[static_cast<std::size_t>(k)]);
            }
        }
    }
    store.units.Close(unit::kCorrection);
}

bool CorrectsObservedPoints(const Model& m) { return m.Cor == 2 && m.correctionForm == 2; }

ObservedCorrection IntensityCorrection(const Model& m, float x) {
    ObservedCorrection result;
    const int n = m.correctionCount;
    // These lambdas shift the 1-based k of the formulas to the 0-based table index, so c(1) is
    // correctionX[0].
    auto c = [&](int k) { return m.correctionX[static_cast<std::size_t>(k - 1)]; };
    auto s = [&](int k) { return m.correctionY[static_cast<std::size_t>(k - 1)]; };
    // Worked example with n = 2, c = (1, 0.5) and x = 2: P = 1 + 0.5·2 = 2 and V = s1² + 4·s2².
    if (m.correctionSubForm == 1) {
        // P = sum c_k x^(k-1), V = sum x^(2(k-1)) s_k^2.
        float P = 0.0f, V = 0.0f, power = 1.0f;
        for (int k = 1; k <= n; ++k) {
            P += c(k) * power;
            V += power * power * s(k) * s(k);
            power *= x;
        }
        result.P = P;
        result.V = V;
    } else if (m.correctionSubForm == 2 && n >= 3) {
        const float x2 = x * x;
        // E is exp(-c3/x²)/x⁵, computed with x2 = x².
        const float E = std::exp(-c(3) / x2) / (x2 * x2 * x);
        float P = c(1) + c(2) * E;
        float V = s(1) * s(1) + (s(2) * s(2) - s(3) * s(3) * c(2) * c(2) / x2) * E * E;
        // Further terms c_k exp(-c_(k+1) x^2), k = 4, 6, ..., each with both
        // of its coefficients in the file.
        for (int k = 4; k + 1 <= n; k += 2) {
            // Terms are taken two at a time, and only while both coefficients exist. With n = 6,
            // only k = 4 is used and c(6) is ignored; with n = 7, k = 4 and k = 6 are used.
            const float F = std::exp(-c(k + 1) * x2);
            P += c(k) * F;
            V += (s(k) * s(k) - (x * c(k)) * (x * c(k))) * F * F;
        }
        result.P = P;
        result.V = V;
    }
    return result;
}

void CorrectObservedPoints(const Model& m, std::span<const float> x, std::span<float> y, std::span<float> v,
                           MessageLog& log) {
    // For any other sub-form, the function returns without touching y or v.
    if (m.correctionSubForm != 1 && m.correctionSubForm != 2) return;
    int zeroIntensities = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const ObservedCorrection f = IntensityCorrection(m, x[i]);
        // The negated test also catches a NaN factor, which a plain P <= 0 test would let through.
        if (!(f.P > 0.0f)) {
            log.LogLine(text::Record()
                            .A(" => Intensity correction factor not positive at point")
                            .I(static_cast<long long>(i) + 1, 6)
                            .A(", x=")
                            .G(x[i], 12, 5)
                            .A(", P=")
                            .G(f.P, 12, 5)
                            .str());
            log.StopBox(" Intensity correction factor not positive ", 1);
        }
        const float P = f.P;
        const float V = f.V;
        // Here V/y would divide by zero, so only the observed variance is rescaled.
        if (y[i] == 0.0f) {
            ++zeroIntensities;
            v[i] = v[i] / (P * P);
        } else {
            // v is updated before y because V/y needs the uncorrected intensity. Example: y = 100,
            // v = 100, P = 2, V = 0.04 gives v = 0.0004 + 25 = 25.0004, then y = 50.
            v[i] = V / y[i] + v[i] / (P * P);
            y[i] = y[i] / P;
        }
    }
    // One count line covers every zero-intensity point instead of one warning per point.
    if (zeroIntensities > 0) {
        log.LogLine(text::Record()
                        .A(" => Intensity correction:")
                        .I(zeroIntensities, 6)
                        .A(" points of zero intensity keep their variance divided by P**2")
                        .str());
    }
}

}  // namespace pellamar
