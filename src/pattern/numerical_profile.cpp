#include "pattern/numerical_profile.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace pellamar {

namespace {

// Free-format (list-directed) records: values separated by blanks or commas,
// read across as many lines as needed; "/" ends the record and leaves the
// remaining items unchanged; r*value repeats a value, r* skips r items. Each
// record starts on a new line.
class ListReader {
public:
    explicit ListReader(const std::function<bool(std::string&)>& nextLine) : next_(nextLine) {}

    // Skips the rest of the current line (a title line, or the end of a record).
    bool SkipLine() {
        std::string line;
        pending_.clear();
        ended_ = false;
        repeat_ = 0;
        return next_(line);
    }
    void StartRecord() {
        pending_.clear();
        position_ = 0;
        ended_ = false;
        repeat_ = 0;
        started_ = false;
    }
    // The next value of the record: true with `value` set, true with `value`
    // unchanged for a null item or after "/", false at a read error or the end
    // of the file.
    bool Next(double& value, bool integer) {
        if (ended_) return true;
        if (repeat_ > 0) {
            --repeat_;
            if (!repeatNull_) value = repeatValue_;
            return true;
        }
        std::string token;
        for (;;) {
            if (!started_ || position_ >= pending_.size()) {
                if (!next_(pending_)) return false;
                position_ = 0;
                started_ = true;
                continue;
            }
            while (position_ < pending_.size() &&
                   (pending_[position_] == ' ' || pending_[position_] == '\t' ||
                    pending_[position_] == '\r'))
                ++position_;
            if (position_ >= pending_.size()) continue;
            if (pending_[position_] == ',') {  // an empty item: left unchanged
                ++position_;
                return true;
            }
            if (pending_[position_] == '/') {
                ended_ = true;
                return true;
            }
            const std::size_t start = position_;
            while (position_ < pending_.size() && pending_[position_] != ' ' &&
                   pending_[position_] != '\t' && pending_[position_] != ',' &&
                   pending_[position_] != '/' && pending_[position_] != '\r')
                ++position_;
            token = pending_.substr(start, position_ - start);
            // a separating comma belongs to this item
            std::size_t after = position_;
            while (after < pending_.size() && (pending_[after] == ' ' || pending_[after] == '\t'))
                ++after;
            if (after < pending_.size() && pending_[after] == ',') position_ = after + 1;
            break;
        }
        const std::size_t star = token.find('*');
        if (star != std::string::npos) {
            const std::string count = token.substr(0, star);
            char* end = nullptr;
            const long r = std::strtol(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || r < 1) return false;
            const std::string rest = token.substr(star + 1);
            repeatNull_ = rest.empty();
            if (!repeatNull_ && !Parse(rest, integer, repeatValue_)) return false;
            repeat_ = r;
            return Next(value, integer);
        }
        return Parse(token, integer, value);
    }

private:
    static bool Parse(std::string text, bool integer, double& value) {
        for (char& ch : text)
            if (ch == 'd' || ch == 'D') ch = 'E';
        char* end = nullptr;
        if (integer) {
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0') return false;
            value = double(n);
            return true;
        }
        const double x = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(x)) return false;
        value = x;
        return true;
    }

    const std::function<bool(std::string&)>& next_;
    std::string pending_;
    std::size_t position_ = 0;
    bool started_ = false;
    bool ended_ = false;
    long repeat_ = 0;
    bool repeatNull_ = false;
    double repeatValue_ = 0.0;
};

// Index i with v[i] <= t < v[i+1] by bisection over n ascending entries
// (0 below the first entry, n - 1 at or above the last).
int Bisect(const std::vector<float>& v, int n, double t) {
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
    ListReader reader(nextLine);
    if (!reader.SkipLine()) log.StopBox(unreadable, 1);
    reader.StartRecord();
    double points = 0, shapes = 0;
    if (!reader.Next(points, true) || !reader.Next(shapes, true)) log.StopBox(unreadable, 1);
    if (shapes > NumericalProfileTable::kMaxShapes)
        log.StopBox(" => Too many different numerical profiles (at most 4)!", 1);
    if (points < 2 || shapes < 1)
        log.StopBox(" => A numerical profile needs two points and one profile at least!", 1);
    table.shapes = int(shapes);
    table.angles.assign(table.shapes, 0.0f);
    for (int j = 0; j < table.shapes; ++j) {
        double angle = 0;
        if (!reader.Next(angle, false)) log.StopBox(unreadable, 1);
        table.angles[j] = float(angle);
    }
    if (points > NumericalProfileTable::kMaxPoints)
        log.PlainStop(" => Too many points in numerical profile!");
    table.points = int(points);
    table.x.assign(table.points, 0.0f);
    table.value.assign(table.points * table.shapes, 0.0f);
    table.slope.assign(table.points * table.shapes, 0.0f);
    for (int m = 0; m < table.points; ++m) {
        reader.StartRecord();
        double x = 0;
        if (!reader.Next(x, false)) log.StopBox(unreadable, 1);
        table.x[m] = float(x);
        for (int j = 0; j < table.shapes; ++j) {
            double p = 0, d = 0;
            if (!reader.Next(p, false) || !reader.Next(d, false)) log.StopBox(unreadable, 1);
            table.value[m * table.shapes + j] = float(p);
            table.slope[m * table.shapes + j] = float(d);
        }
    }
}

void ReadNumericalProfile(const std::vector<std::string>& lines, NumericalProfileTable& table,
                          MessageLog& log) {
    std::size_t next = 0;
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
    const int m = Bisect(table.x, n, double(x));
    // Profile interval j around the position; the last interval above the
    // last angle, the first below the first; w not clamped.
    int j = 0;
    T w = 0, dw_dT = 0;
    if (shapes > 1) {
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
    v.D = (P <= T(1e-5) || std::fabs(x) <= T(1e-5)) ? T(0) : -Pslope / (T(2) * x * P);
    // The tabulated slope stands for dP/dx.
    v.dT = -Pslope / (H * H) + dP_dw * dw_dT / H;
    v.dH = -(P + x * Pslope) / (H * H);
    return v;
}

template ProfileValue<float> NumericalProfile<float>(float, float, float,
                                                     const NumericalProfileTable&);
template ProfileValue<double> NumericalProfile<double>(double, double, double,
                                                       const NumericalProfileTable&);

}  // namespace pellamar
