/*
 * Fills and evaluates the pattern's background array BACKG (points 1 ... NPTS) from the model
 * chosen by Nba and its sign. SetUpBackground runs once after the data are read: the analytic
 * models evaluate their polynomial (and sine sum) at each abscissa, the file models read the
 * ".bac" table, and the point-list models interpolate linearly or by a natural spline. For the
 * analytic models, RecomputeBackground refills BACKG each cycle from the current global slots and
 * BackgroundGradientAt gives the derivative per slot. For Nba = 1, BackgroundAt transforms the
 * stored table on each call.
 */
#include "pattern/background.h"

#include <algorithm>
#include <string>

#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

// 4 pi, 2 pi and radians per degree, kept in double so the scattering-vector formulas are computed
// in double before narrowing to float.
constexpr double kFourPi = 12.566370614359172;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 0.017453292519943295;


// The interpolation points in file order, at most `n` of them; they must
// increase strictly (equal or falling abscissas have no interpolation).
void TakePoints(std::span<const float> px, std::span<const float> py, std::vector<float>& x,
                std::vector<float>& y, MessageLog& log) {
    // Only as many points as both spans supply are taken; the surplus of the longer span is
    // dropped.
    const std::size_t n = std::min(px.size(), py.size());
    x.assign(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(n));
    y.assign(py.begin(), py.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t k = 1; k < n; ++k) {
        // Each neighbouring pair is checked, so the list 10, 20, 20 is reported at k = 2.
        if (!(x[k] > x[k - 1])) log.PlainStop(kInterpolationProblem);
    }
}

// Index of the first background point in the pattern, kept inside 1 ... NPTS.
int FirstPointIndex(const PatternData& p, float x1) { return std::clamp(PointIndex(p, x1), 1, p.NPTS); }

}  // namespace

// Nba 0 is the polynomial whatever the sign; otherwise the sign picks the family. For example, Nba
// 5 with sign -1 gives the spline, and with sign +1 gives linear interpolation.
BackgroundModel SelectBackgroundModel(int Nba, int sign) {
    if (Nba == 0) return BackgroundModel::kPolynomial;
    if (sign < 0) {
        if (Nba == 1) return BackgroundModel::kSineSum;
        if (Nba == 2) return BackgroundModel::kFourierFilter;
        if (Nba == 3) return BackgroundModel::kPolynomial12;
        return BackgroundModel::kSpline;
    }
    return Nba == 1 ? BackgroundModel::kFile : BackgroundModel::kLinear;
}

// Slot s sits at index s - 1, so indices 1-6 are B0...B5, 29-34 are B6...B11, 9-14 are amplitudes
// and 15-20 are distances. B6...B11 stay zero outside the 12-term model, so the 12-term evaluation
// loop reduces to six terms.
AnalyticBackground<float> AnalyticFromSlots(BackgroundModel model, float Bkpos, GlobalSlots slots) {
    AnalyticBackground<float> m;
    m.Bkpos = Bkpos;
    for (int j = 0; j < 6; ++j) m.B[j] = slots[1 + j];
    if (model == BackgroundModel::kPolynomial12) {
        for (int j = 0; j < 6; ++j) m.B[6 + j] = slots[29 + j];
    }
    if (model == BackgroundModel::kSineSum) {
        m.sineSum = true;
        for (int j = 0; j < 6; ++j) {
            m.A[j] = slots[9 + j];
            m.R[j] = slots[15 + j];
        }
    }
    return m;
}

// x is 2theta in degrees, so x * kDegree / 2 is theta in radians. For x = 90 and lambda1 = 1.5406:
// 12.566 * 0.7071 / 1.5406 ≈ 5.768.
float SetUpScatteringVector(float x, float lambda1) {
    return static_cast<float>(kFourPi * std::sin(x * kDegree / 2.0) / lambda1);
}

// Uni 0 and any unlisted value fall to the 2theta formula used at set-up.
float CycleScatteringVector(int Uni, float x, float lambda1, float Dtt1) {
    switch (Uni) {
        case 1:
            return static_cast<float>(kTwoPi / (static_cast<double>(Dtt1) * x));
        case 2:
            return x;
        case 3:
            return 0.0795775f * x;
        default:
            return SetUpScatteringVector(x, lambda1);
    }
}

// Needs X increasing. The loop stops when hi and lo are adjacent. For X = 10, 20, 30 and x = 20,
// the probes k = 2 then k = 1 leave lo = 1. Indices 0 and NPTS + 1 are never read.
int PointsBelow(const PatternData& p, float x) {
    // X(lo) < x <= X(hi) over 0 ... NPTS + 1, with X(0) taken as below and
    // X(NPTS + 1) as above everything.
    int lo = 0;
    int hi = p.NPTS + 1;
    while (hi - lo > 1) {
        const int k = (lo + hi) / 2;
        if (p.X[k] < x) {
            lo = k;
        } else {
            hi = k;
        }
    }
    return lo;
}

int PointIndex(const PatternData& p, float x) {
    // Constant step: point k lies at THMIN + (k - 1) STEP, and adding 1.5 before truncation picks
    // the nearest one. With THMIN 10, STEP 0.02 and x = 10.045, u = 3.75 gives point 3. The clamp
    // keeps a far-off x inside int range before the conversion.
    if (p.CONSTEP == 0) return PointsBelow(p, x);
    const double u = (static_cast<double>(x) - p.THMIN) / p.STEP + 1.5;
    return static_cast<int>(std::clamp(u, -1.0, static_cast<double>(p.NPTS) + 1.0));
}

// A coefficient counts when its value or its refinement code is nonzero. Slot 2 (B0) is left out
// because it does not use Bkpos. Only the analytic models with Bkpos exactly zero are checked.
void CheckPolynomialOrigin(const BackgroundSettings& s, GlobalSlots slots, GlobalSlots codes, MessageLog& log) {
    const BackgroundModel model = s.model();
    if (!RecomputedEveryCycle(model) || s.Bkpos != 0.0f) return;
    auto used = [&](int slot) { return slots[slot - 1] != 0.0f || codes[slot - 1] != 0.0f; };
    bool needsOrigin = false;
    for (int slot = 3; slot <= 7; ++slot) needsOrigin = needsOrigin || used(slot);
    if (model == BackgroundModel::kPolynomial12) {
        for (int slot = 30; slot <= 35; ++slot) needsOrigin = needsOrigin || used(slot);
    }
    if (needsOrigin) log.StopBox(" Origin of the background polynomial (Bkpos) is zero! ", 1);
}

void SetUpBackground(const BackgroundSettings& s, GlobalSlots slots, GlobalSlots codes, PatternData& pattern,
                     RunFiles& files, UnitTable& units, MessageLog& log) {
    const BackgroundModel model = s.model();
    switch (model) {
        case BackgroundModel::kPolynomial:
        case BackgroundModel::kSineSum:
        case BackgroundModel::kPolynomial12: {
            CheckPolynomialOrigin(s, slots, codes, log);
            const AnalyticBackground<float> m = AnalyticFromSlots(model, s.Bkpos, slots);
            for (int i = 1; i <= pattern.NPTS; ++i) {
                const float x = pattern.X[i];
                // The scattering vector only where the sine sum reads it.
                const float q = m.sineSum ? SetUpScatteringVector(x, s.lambda1) : 0.0f;
                pattern.BACKG[i] = AnalyticBackgroundValue(m, x, q);
            }
            return;
        }
        case BackgroundModel::kFile:
        case BackgroundModel::kFourierFilter:
            ReadBackgroundFile(pattern, files, units, log);
            return;
        case BackgroundModel::kLinear:
        case BackgroundModel::kSpline: {
            // Nba caps the number of points read from the list; the ordinate span may be shorter
            // still, and TakePoints then uses the shorter.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.Nba), s.pointX.size());
            const std::span<const float> px(s.pointX.data(), n);
            const std::span<const float> py(s.pointY.data(), std::min(n, s.pointY.size()));
            if (model == BackgroundModel::kLinear) {
                LinearBackground(px, py, pattern, log);
            } else {
                SplineBackground(px, py, pattern, log);
            }
            return;
        }
    }
}

// The first line read is a title and is discarded. The unit is closed after NPTS values, so any
// further lines are ignored.
void ReadBackgroundFile(PatternData& pattern, RunFiles& files, UnitTable& units, MessageLog& log) {
    // A missing file would be created empty by the "unknown" opening; it is
    // reported as an open error instead.
    const std::string name = std::string(TrimRight(files.dataCode)) + ".bac";
    if (!FileExists(name)) FileError(log, name, unit::kBackground);
    OpenRunFile(files, units, log, 12);
    TextFile& file = units[unit::kBackground];
    const char* const kEnd = " End of file *.BAC ";
    std::string line;
    if (!file.ReadLine(line)) log.StopBox(kEnd, 1);
    if (pattern.CONSTEP != 0) {
        // List-directed input may spread the values over any number of lines; each Next pulls
        // lines as needed.
        text::ListRead read([&file](std::string& next) { return file.ReadLine(next); });
        for (int i = 1; i <= pattern.NPTS; ++i) {
            text::FieldValue value;
            value.kind = 'F';
            value.real = pattern.BACKG[i];  // a null item leaves the value as it was
            const text::ListStatus status = read.Next('F', value);
            if (status == text::ListStatus::kEndOfFile) log.StopBox(kEnd, 1);
            if (status == text::ListStatus::kBadValue) {
                log.LogLine(read.error());
                log.StopBox(" Error reading file *.BAC ", 1);
            }
            pattern.BACKG[i] = static_cast<float>(value.real);
        }
    } else {
        std::vector<text::FieldValue> values;
        std::string error;
        for (int i = 1; i <= pattern.NPTS; ++i) {
            if (!file.ReadLine(line)) log.StopBox(kEnd, 1);
            // Each record skips 14 columns and reads a 14-wide real, one line per point.
            if (!text::ReadRecord(line, "(14X,F14.0)", values, error)) {
                log.LogLine(error);
                log.StopBox(" Error reading file *.BAC ", 1);
            }
            pattern.BACKG[i] = static_cast<float>(values[0].real);
        }
    }
    units.Close(unit::kBackground);
}

void LinearBackground(std::span<const float> px, std::span<const float> py, PatternData& p, MessageLog& log) {
    std::vector<float> x, y;
    TakePoints(px, py, x, y, log);
    if (x.empty() || p.NPTS < 1) return;
    int start = 1;
    // A first point at or above THMIN gives a flat start: points 1 ... start all take its
    // ordinate.
    if (!(x.front() < p.THMIN)) {
        start = FirstPointIndex(p, x.front());
        for (int i = 1; i <= start; ++i) p.BACKG[i] = y.front();
    }
    // A last point at or below THMAX gets a copy at THMAX with the same ordinate, so the tail is
    // flat.
    if (x.back() <= p.THMAX) {
        x.push_back(p.THMAX);
        y.push_back(y.back());
    }
    // x[j] is the point j + 1 of the list: search upward for the first point
    // above X(i), then start the next search one point lower.
    const int n = static_cast<int>(x.size());
    int j = 1;
    for (int i = start; i <= p.NPTS; ++i) {
        const float xi = p.X[i];
        while (j < n && !(x[j] > xi)) ++j;
        // Points beyond the last list abscissa keep the BACKG value they had.
        if (j >= n) continue;
        // With points (10, 100) and (50, 200), X = 30 gives 100 + 20 * 100 / 40 = 150.
        p.BACKG[i] = y[j - 1] + (xi - x[j - 1]) * (y[j] - y[j - 1]) / (x[j] - x[j - 1]);
        // The next search starts at the interval just used. Keeping j at least 1 keeps x[j - 1]
        // valid.
        j = std::max(1, j - 1);
    }
    if (p.NPTS >= 2) p.BACKG[p.NPTS] = p.BACKG[p.NPTS - 1];
}

void SplineBackground(std::span<const float> px, std::span<const float> py, PatternData& p, MessageLog& log) {
    std::vector<float> x, y;
    TakePoints(px, py, x, y, log);
    if (x.empty() || p.NPTS < 1) return;
    int start = 1;
    if (p.THMIN < x.front()) {
        start = FirstPointIndex(p, x.front());
        for (int i = 1; i <= start; ++i) p.BACKG[i] = y.front();
    }
    if (x.back() < p.THMAX) {
        x.push_back(p.THMAX);
        y.push_back(y.back());
    }
    // Natural ends: both end slopes given as 9.9E32.
    const std::vector<float> y2 = SplineSecondDerivatives<float>(x, y, 9.9e32f, 9.9e32f);
    // Unlike the linear case, a first point exactly at THMIN or a last point exactly at THMAX
    // needs no flat extension here.
    for (int i = start; i <= p.NPTS; ++i) {
        p.BACKG[i] = SplineValue<float>(x, y, y2, p.X[i], log);
    }
}

void RecomputeBackground(const BackgroundSettings& s, GlobalSlots slots, PatternData& pattern) {
    const AnalyticBackground<float> m = AnalyticFromSlots(s.model(), s.Bkpos, slots);
    // Slot 8 (index 7) is Dtt1, which only the time-of-flight scattering vector uses.
    const float Dtt1 = slots[7];
    for (int i = 1; i <= pattern.NPTS; ++i) {
        const float x = pattern.X[i];
        // The scattering vector only where the sine sum reads it.
        const float q = m.sineSum ? CycleScatteringVector(s.Uni, x, s.lambda1, Dtt1) : 0.0f;
        pattern.BACKG[i] = AnalyticBackgroundValue(m, x, q);
    }
}

float BackgroundAt(const BackgroundSettings& s, GlobalSlots slots, const PatternData& pattern, int i) {
    if (s.model() == BackgroundModel::kFile) {
        // Slots 22-25 (indices 21-24) are a, b, c, d. BACKG keeps the raw file table, and the
        // transformation is redone on each call. The Fourier-filter model also read the file but
        // returns BACKG as it stands.
        return TransformedFileBackground<float>(pattern, i, slots[21], slots[22], slots[23], slots[24]);
    }
    return pattern.BACKG[i];
}

void BackgroundGradientAt(const BackgroundSettings& s, GlobalSlots slots, const PatternData& pattern, int i,
                          std::span<float> gradient) {
    const BackgroundModel model = s.model();
    // AnalyticBackgroundGradient clears the whole span itself before writing.
    if (RecomputedEveryCycle(model)) {
        const AnalyticBackground<float> m = AnalyticFromSlots(model, s.Bkpos, slots);
        const float x = pattern.X[i];
        // The scattering vector only where the sine sum reads it.
        const float q = m.sineSum ? CycleScatteringVector(s.Uni, x, s.lambda1, slots[7]) : 0.0f;
        AnalyticBackgroundGradient<float>(m, x, q, gradient);
        return;
    }
    // Linear, spline and Fourier-filter backgrounds have nothing refined, so their gradient stays
    // zero. The file model fills indices 21-24 with d/da ... d/dd.
    for (float& g : gradient) g = 0.0f;
    if (model != BackgroundModel::kFile) return;
    const FileBackgroundValue<float> f =
        TransformFileBackground<float>(pattern, i, slots[21], slots[22], slots[23], slots[24]);
    for (int k = 0; k < 4; ++k) gradient[21 + k] = f.gradient[k];
}

}  // namespace pellamar
