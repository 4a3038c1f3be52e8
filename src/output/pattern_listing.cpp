/*
 * Builds the listing's text lines for a final pattern: a table of x, observed, calculated and
 * variance values, four points to a line, and a character plot with one line per point. Both read
 * points 1 to NPTS, so the pattern arrays are indexed from 1.
 */
#include "output/pattern_listing.h"

#include <algorithm>

#include "text/edit_descriptors.h"

namespace pellamar {

namespace {
constexpr int kTableLines = 60;
constexpr int kPlotColumns = 120;
}  // namespace

std::vector<std::string> ObservedCalculatedTable(const ModelStore& store, const FinalPattern& pattern) {
    const PatternData& d = store.pattern;
    const bool tof = TimeOfFlightAbscissa(store.model);
    std::string heading = "1 ";
    for (int g = 0; g < 4; ++g) heading += std::string(tof ? "T.O.F." : "2THETA") + "   YOBS    YCALC VARIANCE ";
    std::vector<std::string> out;
    // Rounds up: 10 points give 3 lines, and the last line holds points 9 and 10.
    const int lines = (d.NPTS + 3) / 4;
    for (int line = 0; line < lines; ++line) {
        // The heading is repeated every 60 lines.
        if (line % kTableLines == 0) out.push_back(heading);
        text::Record r;
        for (int i = 4 * line + 1; i <= std::min(d.NPTS, 4 * line + 4); ++i) {
            const auto u = static_cast<std::size_t>(i);
            r.X(1).F(d.X[u], 7, tof ? 0 : 3).F(pattern.yobs[u], 8, 0).F(pattern.ycalc[u], 8, 0).F(d.VARY[u], 8, 0);
        }
        out.push_back(r.str());
    }
    return out;
}

std::vector<std::string> LinePrinterPlot(const ModelStore& store, const FinalPattern& pattern, int& Iscale,
                                         int& Idif) {
    // Iscale and Idif are references, so the caller sees the 50 that replaces a zero.
    if (Iscale == 0) Iscale = 50;
    if (Idif == 0) Idif = 50;
    const PatternData& d = store.pattern;
    std::vector<std::string> out;
    out.push_back("1" + text::Blanks(30) + Title70(store.model));
    out.push_back("");
    text::Record marks, differences;
    marks.X(1);
    differences.X(1);
    // Scale marks every 10 columns: intensities at 10 j Iscale and differences at Idif (10 j -
    // 60), so the difference scale reads 0 at column 60.
    for (int j = 1; j <= 12; ++j) {
        marks.I(10LL * j * Iscale, 10);
        differences.I(static_cast<long long>(Idif) * (10 * j - 60), 10);
    }
    out.push_back(marks.str());
    out.push_back(differences.str());
    // Column c of the plot is character c - 1 of the line.
    auto column = [](long long c) { return static_cast<std::size_t>(std::clamp<long long>(c, 2, kPlotColumns) - 1); };
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        std::string c(kPlotColumns, ' ');
        c[0] = c[60] = c[119] = '.';
        const std::size_t o = column(IntegerPart(pattern.yobs[u]) / Iscale + 2);
        c[o - 1] = '-';
        c[o] = '+';
        if (o + 1 <= 119) c[o + 1] = '-';
        c[column(IntegerPart(pattern.ycalc[u]) / Iscale + 2)] = '0';
        // The difference is centred on column 61: when yobs equals ycalc, the '*' lands at index
        // 60, over the middle dot.
        c[column(IntegerPart(pattern.yobs[u] - pattern.ycalc[u]) / Idif + 61)] = '*';
        // Every tenth point, starting with the first, keeps the first 113 characters, puts x in
        // six characters, and ends with the last border character, so the line stays 120
        // characters wide.
        if ((i - 1) % 10 == 0)
            out.push_back(" " + c.substr(0, 113) + text::FormatF(d.X[u], 6, 2) + c.substr(119, 1));
        else
            out.push_back(" " + c);
    }
    return out;
}

}  // namespace pellamar
