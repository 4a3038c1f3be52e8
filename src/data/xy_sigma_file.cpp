// The x-y-sigma layout (INSTR 10): an optional "XYDATA" heading with the
// "INTER" and "TEMP" lines, then one point a line, free-format; optionally
// put on a constant step by cubic-spline interpolation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "data/free_format_reader.h"
#include "data/cubic_spline.h"
#include "data/intensity_layouts.h"
#include "text/list_directed_input.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

using text::FieldValue;

// The "INTER" line: a word, the x and y multipliers, the interpolation mode
// and the step, through the free-format line reader.
void ReadInterpolationLine(IntensityReading& r, std::string line, float& ax, float& ay, int& mode, float& h) {
    std::string layout;
    int position = 0;
    int counter = static_cast<int>(r.in.LineNumber());
    const int ier = FindFMT(r.log, r.store.units, 0, line, "5ffif", layout, position, counter,
                            r.store.units[unit::kData].Path());
    std::vector<FieldValue> items;
    std::string error;
    if (ier != findfmt::kOk || !text::ReadRecord(line, layout, items, error) || items.size() < 5) {
        r.in.InputError("the INTER line does not read as a word, two multipliers, a mode and a step" +
                        (error.empty() ? std::string() : ": " + error));
    }
    ax = static_cast<float>(items[1].real);
    ay = static_cast<float>(items[2].real);
    mode = static_cast<int>(std::clamp<long long>(items[3].integer, -1000, 1000));
    h = static_cast<float>(items[4].real);
}

// The sample temperature, free-format from columns 5-80 of the "TEMP" line.
void ReadTemperatureLine(IntensityReading& r, const std::string& line) {
    std::vector<FieldValue> value(1);
    value[0].real = r.p.Tsample;
    bool given = false;
    const text::LineSource source = [&](std::string& out) {
        if (given) return false;
        given = true;
        out = line.size() > 4 ? line.substr(4, 76) : std::string();
        return true;
    };
    int itemsRead = 0;
    std::string error;
    switch (text::ReadList(source, "F", value, itemsRead, error)) {
        case text::ListStatus::kOk: break;
        case text::ListStatus::kEndOfFile: r.in.Fail(ReadFailure::kDataBoxes, true, "no temperature on the TEMP line");
        case text::ListStatus::kBadValue: r.in.Fail(ReadFailure::kDataBoxes, false, error);
    }
    r.p.Tsample = static_cast<float>(value[0].real);
}

// Whether a data line follows (comment and blank lines do not count).
bool MoreDataLines(IntensityReading& r) {
    std::string line;
    while (r.in.NextLine(line)) {
        if (!line.empty() && line[0] == '!') continue;
        if (line.find_first_not_of(" \t") != std::string::npos) return true;
    }
    return false;
}

// A line of two or more numbers and nothing else: a point, not a comment.
bool LooksLikeData(const std::string& line) {
    int numbers = 0;
    std::size_t i = 0;
    while (true) {
        i = line.find_first_not_of(" \t,\r", i);
        if (i == std::string::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t,\r", i), line.size());
        const std::string item = line.substr(i, end - i);
        char* stop = nullptr;
        std::strtod(item.c_str(), &stop);
        if (stop != item.c_str() + item.size()) return false;
        ++numbers;
        i = end;
    }
    return numbers >= 2;
}

// A heading line taken as a comment that holds a point: said on the screen
// too, since the pattern then starts later than the file does.
void WarnOfSkippedPoint(IntensityReading& r, int lineNumber, const std::string& line) {
    if (!LooksLikeData(line)) return;
    const std::string warning = " => Warning: line " + std::to_string(lineNumber) + " of " + text::PrintableText(r.in.FileName()) +
                                " looks like data but is read as a comment (without an \"XYDATA\" heading the"
                                " first 6 lines are comments)";
    r.log.LogLine(warning);
    r.List(warning);
}

// What the heading says of the points: the multipliers of x and of y and
// sigma, and the interpolation mode (1, 2: a constant step h).
struct XyHeading {
    int mode = 0;
    float ax = 1.0f;
    float ay = 1.0f;
    float h = 0.0f;
    bool ConstantStep() const { return mode == 1 || mode == 2; }
};

// The six lines of the heading: "XYDATA" then "INTER" and "TEMP" lines, or
// six comments.
XyHeading ReadHeading(IntensityReading& r) {
    XyHeading heading;
    const std::string first = r.in.TextLine(80, ReadFailure::kInputError);
    if (first.compare(0, 6, "XYDATA") != 0) {
        r.List("(A,/,A)", {std::string(" -> No recognizable heading in input data file X,Y,sigma"),
                           std::string("    First 6 lines are considered as COMMENTS ")});
        r.List(" -> COMMENT: " + std::string(TrimRight(text::PrintableText(first))));
        WarnOfSkippedPoint(r, 1, first);
        for (int k = 2; k <= 6; ++k) {
            const std::string line = r.in.TextLine(80, ReadFailure::kInputError);
            r.List(" -> COMMENT: " + std::string(TrimRight(text::PrintableText(line))));
            WarnOfSkippedPoint(r, k, line);
        }
    } else {
        r.List("(A,/)", {std::string(" => Heading of input data file X,Y,sigma")});
        for (int k = 2; k <= 6; ++k) {
            const std::string line = r.in.TextLine(80, ReadFailure::kInputError);
            r.List(" -> " + std::string(TrimRight(text::PrintableText(line))));
            if (line.compare(0, 5, "INTER") == 0) {
                ReadInterpolationLine(r, line, heading.ax, heading.ay, heading.mode, heading.h);
                if (heading.ax <= 0.0f) heading.ax = 1.0f;
                if (heading.ay <= 0.0f) heading.ay = 1.0f;
                r.List("(A,F12.4)",
                       {std::string(" -> Input X-values multiplied internally by "), static_cast<double>(heading.ax)});
                r.List("(A,F12.4)", {std::string(" -> Input Y & Sigma-values multiplied internally by "),
                                     static_cast<double>(heading.ay)});
            } else if (line.compare(0, 4, "TEMP") == 0) {
                ReadTemperatureLine(r, line);
            }
        }
    }
    if (heading.mode == 1) {
        r.List("(A,F9.5)", {std::string(" -> Internal interpolation for constant STEP ="), static_cast<double>(heading.h)});
    } else if (heading.mode == 2) {
        r.List("(A,F9.5)", {std::string(" -> XY-DATA are supplied with constant STEP ="), static_cast<double>(heading.h)});
    }
    return heading;
}

// One point a line, at most IDSZ of them; a line of three zeros or the end
// of the file ends the points. Sets NPTS, the range and Cnorm; without
// standard deviations in the file the variances are the counts.
void ReadPoints(IntensityReading& r, const XyHeading& heading) {
    PatternData& p = r.p;
    int n = 0;
    float sumVariance = 0.0f;
    float sum = 0.0f;
    std::vector<FieldValue> items;
    bool ended = false;
    while (n < Limits::IDSZ) {
        int counter = static_cast<int>(r.in.LineNumber());  // the reader counts the line it reads
        if (ReadFreeFormatLine(r.log, r.store.units, unit::kData, "fff", items, counter) == findfmt::kEndOfFile) {
            ended = true;
            break;
        }
        const float x = static_cast<float>(items[0].real);
        const float y = static_cast<float>(items[1].real);
        const float s = static_cast<float>(items[2].real);
        if (std::abs(x) < 1.0e-5f && std::abs(y) < 1.0e-5f && std::abs(s) < 1.0e-5f) {
            ended = true;
            break;
        }
        ++n;
        p.X[n] = heading.ax * x;
        p.YOBS[n] = heading.ay * y;
        const float sigma = heading.ay * s;
        p.VARY[n] = sigma * sigma;
        sumVariance += p.VARY[n];
        sum += p.VARY[n] / std::max(p.YOBS[n], 0.001f);
    }
    if (!ended && MoreDataLines(r)) {
        const std::string note = text::Record()
                                     .A(" => Only the first")
                                     .I(Limits::IDSZ, 6)
                                     .A(" points of the file are read (IDSZ); the rest is ignored")
                                     .str();
        r.List(note);
        r.log.LogLine(note);
    }
    if (n < 2) r.TooFewPoints(n);
    p.NPTS = n;
    p.THMIN = p.X[1];
    p.THMAX = p.X[n];
    p.Cnorm = sum / static_cast<float>(n);
    if (sumVariance < 1.0e-5f) {
        // No standard deviations in the file.
        for (int i = 1; i <= n; ++i) p.VARY[i] = p.YOBS[i];
        p.Cnorm = 1.0f;
    }
}

// A constant step h: natural cubic splines through the points as read, one
// for the intensities and one for the variances, taken on the grid.
void InterpolateOnGrid(IntensityReading& r, float h) {
    PatternData& p = r.p;
    const int n = p.NPTS;
    for (int i = 2; i <= n; ++i) {
        if (p.X[i] == p.X[i - 1]) {
            r.log.LogLine(" => Intensity file: points " + std::to_string(i - 1) + " and " + std::to_string(i) +
                          " have the same position");
            r.log.PlainStop(kInterpolationProblem);
        }
    }
    CheckPoints(r);
    CheckStep(r, h);
    p.STEP = h;
    const long long grid = PointsFromRange(p.X[1], h, p.X[n], 1.05f);
    if (grid > Limits::IDSZ) r.TooManyPoints(grid);
    if (grid < 2) r.TooFewPoints(grid);
    const std::vector<float> x(p.X.begin() + 1, p.X.begin() + 1 + n);
    const std::vector<float> y(p.YOBS.begin() + 1, p.YOBS.begin() + 1 + n);
    const std::vector<float> v(p.VARY.begin() + 1, p.VARY.begin() + 1 + n);
    const auto natural = static_cast<float>(1.0e30);
    const std::vector<float> y2 = SplineSecondDerivatives<float>(x, y, natural, natural);
    const std::vector<float> v2 = SplineSecondDerivatives<float>(x, v, natural, natural);
    p.NPTS = static_cast<int>(grid);
    for (int i = 1; i <= p.NPTS; ++i) {
        const float t = x[0] + static_cast<float>(i - 1) * h;
        p.YOBS[i] = std::max(SplineValue<float>(x, y, y2, t, r.log), 1.0f);
        p.VARY[i] = std::max(SplineValue<float>(x, v, v2, t, r.log), 1.0f);
    }
    r.GridPositions();
    r.RangeEnd();
}

}  // namespace

void ReadXySigmaFile(IntensityReading& r) {
    PatternData& p = r.p;
    p.CONSTEP = 0;
    const XyHeading heading = ReadHeading(r);
    if (heading.ConstantStep()) p.CONSTEP = 1;
    ReadPoints(r, heading);
    if (heading.ConstantStep()) {
        InterpolateOnGrid(r, heading.h);
    } else {
        p.STEP = (p.X[p.NPTS] - p.X[1]) / static_cast<float>(p.NPTS - 1);
    }
}

}  // namespace pellamar
