/*
 * Reads a tabulated peak-shape file into a NumericalProfileTable and evaluates that table as a
 * profile with its derivatives. Two of the three reader overloads only adapt a line source, a
 * vector of lines or a TextFile, to the callback reader. That reader fills the abscissas and,
 * point-major, the value and slope of each profile. NumericalProfile reads the table only: it
 * finds the abscissa interval and the angle interval by bisection and interpolates linearly in
 * both.
 */
#include "pattern/numerical_profile.h"

#include <cmath>

#include "text/list_directed_input.h"

namespace pellamar {

namespace {

// Index i with v[i] <= t < v[i+1] by bisection over n ascending entries
// (0 below the first entry, n - 1 at or above the last).
int Bisect(const std::vector<float>& v, int n, double t) {
    // Out-of-range targets are settled first, so inside the loop v[lo] <= t < v[hi] holds.
    // Example: v = {0, 1, 2, 3}, t = 1.5: mid 1 moves lo to 1, mid 2 moves hi to 2, and 1 is
    // returned.
    if (t < v[0]) return 0;
    int lo = 0, hi = n - 1;
    if (t >= v[hi]) return hi;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (t >= v[mid]) lo = mid;
        else hi = mid;
    }
    return lo;
}

}  // namespace

void ReadNumericalProfile(const std::function<bool(std::string&)>& nextLine,
                          NumericalProfileTable& table, MessageLog& log) {
    const char* unreadable = " => Error reading the numerical profile file!";
    table = NumericalProfileTable{};
    std::string title;
    if (!nextLine(title)) log.StopBox(unreadable, 1);
    // Each record is one free-format read, starting on a new line.
    auto next = [&](text::ListRead& read, char kind) {
        text::FieldValue value;
        value.kind = kind;
        // Any status but kOk, end of input included, goes to the stop box; an integer comes back
        // widened to double so both kinds share one return type.
        if (read.Next(kind, value) != text::ListStatus::kOk) log.StopBox(unreadable, 1);
        return kind == 'I' ? double(value.integer) : value.real;
    };
    text::ListRead header(nextLine);
    // The two counts and then the angles come from one header record; the angles are read before
    // the point count is checked against its limit.
    const double points = next(header, 'I');
    const double shapes = next(header, 'I');
    if (shapes > NumericalProfileTable::kMaxShapes)
        log.StopBox(" => Too many different numerical profiles (at most 4)!", 1);
    if (points < 2 || shapes < 1)
        log.StopBox(" => A numerical profile needs two points and one profile at least!", 1);
    table.shapes = int(shapes);
    table.angles.assign(table.shapes, 0.0f);
    for (int j = 0; j < table.shapes; ++j) table.angles[j] = float(next(header, 'F'));
    if (points > NumericalProfileTable::kMaxPoints)
        log.PlainStop(" => Too many points in numerical profile!");
    table.points = int(points);
    table.x.assign(table.points, 0.0f);
    // Storage is point-major: profile j at point m sits at m * shapes + j, so with 3 profiles the
    // second profile of point 2 is at 7.
    table.value.assign(table.points * table.shapes, 0.0f);
    table.slope.assign(table.points * table.shapes, 0.0f);
    for (int m = 0; m < table.points; ++m) {
        // Each point is a fresh record, so its fields start on a new line.
        text::ListRead record(nextLine);
        table.x[m] = float(next(record, 'F'));
        for (int j = 0; j < table.shapes; ++j) {
            table.value[m * table.shapes + j] = float(next(record, 'F'));
            table.slope[m * table.shapes + j] = float(next(record, 'F'));
        }
    }
}

void ReadNumericalProfile(const std::vector<std::string>& lines, NumericalProfileTable& table,
                          MessageLog& log) {
    std::size_t next = 0;
    // The cursor `next` is captured by reference and lives until the call returns; past the last
    // line the reader sees end of input.
    const std::function<bool(std::string&)> source = [&](std::string& line) {
        if (next >= lines.size()) return false;
        line = lines[next++];
        return true;
    };
    ReadNumericalProfile(source, table, log);
}

void ReadNumericalProfile(TextFile& file, NumericalProfileTable& table, MessageLog& log) {
    const std::function<bool(std::string&)> source = [&](std::string& line) {
        return file.ReadLine(line);
    };
    ReadNumericalProfile(source, table, log);
}

template <typename T>
ProfileValue<T> NumericalProfile(T delta, T H, T position, const NumericalProfileTable& table) {
    ProfileValue<T> v;
    const int n = table.points, shapes = table.shapes;
    if (n < 2 || shapes < 1) return v;
    const T x = delta / H;
    // Abscissa interval m with x_m <= x < x_(m+1); outside the table nothing.
    if (x < T(table.x[0]) || x >= T(table.x[n - 1])) return v;
    // Since x < x[n-1], m is at most n - 2, so m + 1 stays inside the table.
    const int m = Bisect(table.x, n, double(x));
    // Profile interval j around the position; the last interval above the
    // last angle, the first below the first; w not clamped.
    int j = 0;
    T w = 0, dw_dT = 0;
    if (shapes > 1) {
        // Clamping to shapes - 2 keeps j + 1 valid. Example: angles {10, 20, 30} and position 35
        // give Bisect 2, clamped to 1, span 10 and w = 1.5, which extrapolates.
        j = std::min(Bisect(table.angles, shapes, double(position)), shapes - 2);
        const T span = T(table.angles[j + 1]) - T(table.angles[j]);
        w = (position - T(table.angles[j])) / span;
        dw_dT = T(1) / span;
    }
    const T dx = T(table.x[m + 1]) - T(table.x[m]);
    auto at = [&](const std::vector<float>& column, int point, int shape) {
        return T(column[point * shapes + shape]);
    };
    const T offset = x - T(table.x[m]);
    // Value and slope column of profile j, linear in x.
    const T Pj = at(table.value, m, j) + (at(table.value, m + 1, j) - at(table.value, m, j)) / dx * offset;
    const T Dj = at(table.slope, m, j) + (at(table.slope, m + 1, j) - at(table.slope, m, j)) / dx * offset;
    T P = Pj, Pslope = Dj, dP_dw = 0;
    if (shapes > 1) {
        const T Pk = at(table.value, m, j + 1) +
                     (at(table.value, m + 1, j + 1) - at(table.value, m, j + 1)) / dx * offset;
        const T Dk = at(table.slope, m, j + 1) +
                     (at(table.slope, m + 1, j + 1) - at(table.slope, m, j + 1)) / dx * offset;
        P = Pj + w * (Pk - Pj);
        Pslope = Dj + w * (Dk - Dj);
        dP_dw = Pk - Pj;
    }
    v.omega = P / H;
    // D is zero where P or x is near zero, keeping the division by 2 x P away from zero.
    v.D = (P <= T(1e-5) || std::fabs(x) <= T(1e-5)) ? T(0) : -Pslope / (T(2) * x * P);
    // The tabulated slope stands for dP/dx.
    v.dT = -Pslope / (H * H) + dP_dw * dw_dT / H;
    // With x = delta/H, d(P(x)/H)/dH = -P/H^2 - x P'(x)/H^2.
    v.dH = -(P + x * Pslope) / (H * H);
    return v;
}

// Only these two types are instantiated for other files.
template ProfileValue<float> NumericalProfile<float>(float, float, float,
                                                     const NumericalProfileTable&);
template ProfileValue<double> NumericalProfile<double>(double, double, double,
                                                       const NumericalProfileTable&);

}  // namespace pellamar
