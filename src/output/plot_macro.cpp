/*
 * Writes the fitted pattern for outside plotting programs. PlotMacroRecords builds an Igor text
 * file in a fixed order: a header, the data waves, one tick wave per phase and one bar wave per
 * excluded region, then the "X " commands that display and style them. All of these are sized by
 * scales taken from the largest intensity inside THMIN…THMAX. PlotPairRecords and
 * PlotColumnRecords build a pair of record lists, pattern and ticks, in free or fixed columns;
 * PlotPairRecords also zeroes the excluded points of the pattern it is given. WritePlotMacroFiles
 * picks one of these by Prf, then opens, writes and closes each file.
 */
#include "output/plot_macro.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "io/run_files.h"
#include "io/units.h"
#include "refine/agreement_factors.h"
#include "text/edit_descriptors.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

// The option number passed to OpenRunFile to open the Igor file of Prf = 2 on unit::kPlot.
constexpr int kPlotFileOption = 11;
constexpr char kQuote = '"';

void WriteRecords(TextFile& file, const std::vector<std::string>& records) {
    for (const std::string& r : records) file.WriteLine(r);
}

// Strips leading blanks here and trailing ones through TrimRight; empty or all-blank text gives an
// empty string.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(TrimRight(text.substr(first)));
}

// The region number of the wave names: one digit below 10, two from 10.
std::string RegionNumber(int r) { return text::FormatI(r, r < 10 ? 1 : 2); }

// T is never negative, because the top it comes from is at least 0. D and E are 0 or below, so the
// difference curve and the bars sit under the zero line with the ticks.
struct MacroScales {
    long long T = 0;  // tick height
    long long Q = 0;  // its quarter
    long long D = 0;  // offset of the difference curve
    long long E = 0;  // level of the excluded-region bars
};

// The scales from the points inside the range THMIN ... THMAX.
MacroScales ScalesOf(const ModelStore& store, const FinalPattern& f, bool observed) {
    const PatternData& d = store.pattern;
    // dmax starts very low so that the first in-range difference replaces it. The two maxima start
    // at 0, so negative intensities never raise the top.
    float dmax = -99999.0f, yobsMax = 0.0f, ycalcMax = 0.0f;
    bool any = false;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // Point indices run from 1 to NPTS, and points outside THMIN…THMAX do not shape the
        // scales.
        if (d.X[u] < d.THMIN || d.X[u] > d.THMAX) continue;
        any = true;
        if (observed) {
            dmax = std::max(dmax, f.yobs[u] - f.ycalc[u]);
            yobsMax = std::max(yobsMax, f.yobs[u]);
        }
        ycalcMax = std::max(ycalcMax, f.ycalc[u]);
    }
    // No point in the range (or no observed data): the curve is not shifted by a
    // difference it does not have.
    if (!any || !observed) dmax = 0.0f;
    const float ytop = std::max({0.0f, yobsMax, ycalcMax});
    MacroScales s;
    const int nph = static_cast<int>(store.phases.size());
    // Example: a top of 3000 gives T = 100 and Q = 25. With two phases and dmax = 50, D = -(125·2
    // + 50) = -300 and E = -(2·100 + 25) = -225.
    s.T = IntegerPart(ytop * 0.033333335f);
    s.Q = s.T / 4;
    // The difference curve is lowered past all nph rows of ticks and their gaps, plus its own
    // largest positive excursion, so its peaks do not reach the ticks.
    s.D = -IntegerPart(static_cast<float>((s.T + s.Q) * nph) + dmax);
    // E is the bottom of the last tick row: nph ticks of height T separated by nph - 1 gaps of Q.
    // With one phase, E = -T.
    s.E = -(nph * s.T + s.Q * (nph - 1));
    return s;
}

std::string PhaseLabel(int n) { return "Phase" + text::FormatI(n, 1); }

// Writes one row for every point, not only those in range: X, Iobs, Icalc and Diff when observed,
// otherwise X and Icalc. The abscissa name must match the one Commands displays against.
void DataWaves(const ModelStore& store, const FinalPattern& f, bool observed, std::vector<std::string>& out) {
    const PatternData& d = store.pattern;
    const std::string x = TimeOfFlightAbscissa(store.model) ? "TOF" : "TwoTheta";
    out.push_back("WAVES     " + x + (observed ? ",       Iobs,   Icalc,  Diff" : ",       Icalc"));
    out.push_back("BEGIN");
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        text::Record r;
        r.F(d.X[u], 12, 3);
        if (observed) r.F(f.yobs[u], 12, 2);
        r.F(f.ycalc[u], 12, 2);
        if (observed) r.F(f.yobs[u] - f.ycalc[u], 12, 2);
        out.push_back(r.str());
    }
    out.push_back("END");
}

// Each phase gets a wave pair PhaseN/tikN holding its reflections in MergedOrder, each at its
// corrected position with value -T. Commands later shifts phases 2 and on further down.
void TickWaves(const ModelStore& store, const MacroScales& s, std::vector<std::string>& out) {
    const std::vector<int> order = MergedOrder(store);
    for (int n = 1; n <= static_cast<int>(store.phases.size()); ++n) {
        out.push_back("WAVES     " + PhaseLabel(n) + ", tik" + text::FormatI(n, 1));
        out.push_back("BEGIN");
        for (int k : order) {
            if (store.reflections.reflections[static_cast<std::size_t>(k)].phase != n) continue;
            out.push_back(text::Record().F(CorrectedPosition(store, k), 12, 3).X(1).I(-s.T, 10).str());
        }
        out.push_back("END");
    }
}

// Each excluded region becomes two points at level E, clipped to THMIN…THMAX. Commands draws them
// in a filled mode, so together they form a bar over the region.
void RegionWaves(const ModelStore& store, const MacroScales& s, std::vector<std::string>& out) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    for (int r = 1; r <= m.Nex; ++r) {
        const auto u = static_cast<std::size_t>(r - 1);
        const float a = std::max(m.excludedFrom[u], d.THMIN), b = std::min(m.excludedTo[u], d.THMAX);
        out.push_back("WAVES Excrg" + RegionNumber(r) + ", excl" + RegionNumber(r));
        out.push_back("BEGIN");
        out.push_back(text::Record().F(a, 12, 2).X(1).I(s.E, 10).str());
        out.push_back(text::Record().F(b, 12, 2).X(1).I(s.E, 10).str());
        out.push_back("END");
    }
}

// The phase names for the text box, each trimmed and cut to 30 characters,
// separated by the plot program's line break.
std::string Legend(const ModelStore& store) {
    // "\\r" in this source is a backslash followed by r, the plot program's line break inside a
    // quoted string.
    std::string legend;
    for (std::size_t p = 0; p < store.phases.size(); ++p) {
        if (p > 0) legend += "\\r";
        // The name is trimmed before it is cut, so blanks do not use up the 30 characters; substr
        // keeps a shorter name whole.
        legend += PlotCommandString(Trimmed(store.phases[p].name).substr(0, 30));
    }
    return legend;
}

// The text between the quotes is built from escaped control-file text and fixed font commands. An
// observed fit shows the Chi2 of the whole pattern; a calculated one states whether Poisson noise
// was added (Dum nonzero).
std::string TextBox(const ModelStore& store, bool observed, const std::string& date, const std::string& time) {
    const Model& m = store.model;
    const std::string code = PlotCommandString(Trimmed(store.files.controlCode));
    std::string box = "X TextBox /F=2/S=3/A=RT ";
    box += kQuote;
    if (observed) {
        box += "Files: " + code + "\\rDate of fit: \\Z09 " + date + "/ " + time + "\\Z12\\r" + Legend(store) +
               "\\rChi2 = " + text::FormatF(store.agreement.all.chi2, 7, 2);
    } else {
        box += "File:" + code + (m.Dum != 0 ? "" : "   ") + "\\rPattern calculation: \\Z09 " + date + "/ " + time +
               (m.Dum != 0 ? "\\Z12\\rRandomized with Poisson noise\\r" : "\\Z12\\r") + Legend(store);
    }
    return box + kQuote;
}

void Commands(const ModelStore& store, const MacroScales& s, bool observed, const std::string& date,
              const std::string& time, std::vector<std::string>& out) {
    // Every wave name used here must match one written by DataWaves, TickWaves or RegionWaves.
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    const bool tof = TimeOfFlightAbscissa(m);
    const std::string x = tof ? "TOF" : "TwoTheta";
    out.push_back("X Silent 1");
    out.push_back("X DefaultFont Times");
    if (observed) {
        out.push_back("X Display Iobs, Icalc, Diff vs " + x);
        out.push_back("X Modify mode(Iobs)=2, rgb(Iobs)=(0,0,0), rgb(Diff)=(3800,44400,4000)");
        // Times of flight reach 1e5 microseconds and more: F8.2 would print
        // asterisks that the plotting program cannot read as a bound.
        const int width = tof ? 12 : 8;
        out.push_back(
            text::Record().A("X SetAxis bottom ").F(d.THMIN, width, 2).A(", ").F(d.THMAX, width, 2).str());
        out.push_back("X Modify lsize(Iobs)=2");
        // D is negative, so the Diff curve is drawn below zero; it is printed as I7.
        out.push_back(text::Record().A("X Modify offset(Diff)={0,").I(s.D, 7).A("}").str());
    } else {
        // The abscissa wave of a calculated time-of-flight pattern is TOF.
        out.push_back("X Display Icalc vs " + x);
    }
    out.push_back("X Modify wbRGB=(48483,64909,65535), gbRGB=(64612,65535,49415)");
    out.push_back("X Modify mirror(left)=2, mirror(bottom)=2");
    out.push_back("X Modify gfSize=12");
    // Region numbers follow RegionNumber, so the names here are the same as those RegionWaves
    // wrote.
    for (int r = 1; r <= m.Nex; ++r) {
        const std::string n = RegionNumber(r);
        out.push_back("X Append excl" + n + " vs Excrg" + n);
        out.push_back("X Modify mode(excl" + n + ")=7, hbFill(excl" + n + ")=4");
        out.push_back("X Modify rgb(excl" + n + ")=(6421,62320,64794)");
    }
    const int nph = static_cast<int>(store.phases.size());
    for (int n = 1; n <= nph; ++n) {
        out.push_back("X Append tik" + text::FormatI(n, 1) + " vs " + PhaseLabel(n));
        out.push_back("X Modify mode(tik" + text::FormatI(n, 1) + ")=1");
    }
    // Phase n is lowered by (n - 1)(T + Q), while phase 1 stays at -T. Example: T = 100, Q = 25
    // puts phase 3 at -250, so its tick bottoms reach -350. That equals E for three phases, -(300
    // + 50), so the bars line up with the lowest row.
    for (int n = 2; n <= nph; ++n)
        out.push_back(text::Record().A("X Modify offset(tik").I(n, 1).A(")={0,").I((-s.T - s.Q) * (n - 1), 6).A("}").str());
    out.push_back(TextBox(store, observed, date, time));
    out.push_back(std::string("X Label left ") + kQuote + "\\Z14Intensity" + kQuote);
    out.push_back(std::string("X Label bottom ") + kQuote + (tof ? "\\Z14 TOF(in micro-seconds)" : "\\Z142-Theta (in degrees)") +
                  kQuote);
    out.push_back("X TileWindows/O=1/C");
    out.push_back("X ShowInfo");
    // A comment of the plot program: only a line break or a command
    // separator could end it early.
    out.push_back("X | Title of data set: " + PlotCommandString(Trimmed(m.title)));
    out.push_back("X | Date of run: " + date + " / " + time);
    out.push_back("X Beep");
    out.push_back("X Beep");
}

// A free-format record: a leading blank and each value in the general form
// with seven significant digits.
std::string FreeRecord(std::initializer_list<double> values) {
    // Each value is formatted in width 15 and then trimmed, so in the record the values are
    // separated by a single blank.
    std::string r;
    for (double v : values) r += " " + Trimmed(text::FormatG(v, 15, 7));
    return r;
}

}  // namespace

// Backslash and double quote are escaped, a semicolon becomes a comma and a newline a blank; every
// other character passes through as PrintableText returns it.
std::string PlotCommandString(std::string_view text) {
    std::string out;
    for (const char c : text::PrintableText(text)) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case ';': out += ','; break;
            case '\n': out += ' '; break;
            default: out += c; break;
        }
    }
    return out;
}

std::vector<std::string> PlotMacroRecords(const ModelStore& store, const FinalPattern& pattern,
                                          const std::string& date, const std::string& time) {
    // Only a Job of -1, 0 or 1 has observed data; any other Job is a calculated pattern, and only
    // Icalc is written for it.
    const bool observed = std::abs(store.model.Job) < 2;
    const MacroScales s = ScalesOf(store, pattern, observed);
    // The first record marks the file as Igor text.
    std::vector<std::string> out{"IGOR"};
    DataWaves(store, pattern, observed, out);
    TickWaves(store, s, out);
    RegionWaves(store, s, out);
    Commands(store, s, observed, date, time, out);
    return out;
}

std::optional<PlotFilePair> PlotPairRecords(const ModelStore& store, FinalPattern& pattern) {
    // Written as a negation so that a NaN in ymax or bmin also gives no value.
    if (!(pattern.ymax - pattern.bmin > 0.0f)) return std::nullopt;
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    // The regions as the agreement factors leave them out.
    const ExcludedPoints excluded = ExcludedPointRanges(d, m.excludedFrom, m.excludedTo, m.Nex);
    // The zeroing changes the caller's pattern in place, and the outputs written afterwards see
    // it.
    for (int e = 0; e < excluded.count; ++e) {
        for (int i = excluded.ranges[static_cast<std::size_t>(e)].first; i <= excluded.ranges[static_cast<std::size_t>(e)].second; ++i) {
            pattern.yobs[static_cast<std::size_t>(i)] = 0.0f;
            pattern.ycalc[static_cast<std::size_t>(i)] = 0.0f;
        }
    }
    // A drop to zero one step outside each region, written once and in the
    // order of the abscissa, so that the curve runs forward.
    std::vector<float> edges;
    // Each region adds up to two edges, one STEP before its start and one STEP after its end. An
    // edge is kept only if it lies within X[1]…X[NPTS], and an empty pattern adds none.
    for (int r = 0; r < m.Nex; ++r) {
        const auto u = static_cast<std::size_t>(r);
        for (const float e : {m.excludedFrom[u] - d.STEP, m.excludedTo[u] + d.STEP})
            if (d.NPTS > 0 && e >= d.X[1] && e <= d.X[static_cast<std::size_t>(d.NPTS)]) edges.push_back(e);
    }
    // The merge below needs the edges in ascending order.
    std::sort(edges.begin(), edges.end());
    PlotFilePair files;
    std::size_t next = 0;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // An edge is written before the first point it is below, so one equal to a point comes
        // right after that point. Example: with edge 10.00 and points 9.98, 10.00, 10.02, the
        // order is 9.98, 10.00, edge, 10.02.
        for (; next < edges.size() && edges[next] < d.X[u]; ++next) files.pattern.push_back(FreeRecord({edges[next], 0.0, 0.0, 0.0}));
        files.pattern.push_back(FreeRecord({d.X[u], pattern.yobs[u], pattern.ycalc[u], pattern.yobs[u] - pattern.ycalc[u]}));
    }
    // Edges not below any point, such as one equal to X[NPTS], are written after the last point.
    for (; next < edges.size(); ++next) files.pattern.push_back(FreeRecord({edges[next], 0.0, 0.0, 0.0}));
    for (int k : MergedOrder(store)) {
        // A tick is left out where it would be drawn inside a region.
        const float position = CorrectedPosition(store, k);
        // Positions and bounds are compared as integer parts of ten times their value, and
        // strictly, so a tick whose scaled value equals a bound's is still written.
        const long long c = IntegerPart(10.0f * position);
        bool inside = false;
        for (int r = 0; r < m.Nex; ++r) {
            const auto u = static_cast<std::size_t>(r);
            inside = inside || (IntegerPart(10.0f * m.excludedFrom[u]) < c && c < IntegerPart(10.0f * m.excludedTo[u]));
        }
        if (inside) continue;
        const int n = store.reflections.reflections[static_cast<std::size_t>(k)].phase;
        // The second column is 10 - phase, so phase 1 ticks sit at 9 and phase 2 at 8; 0.8 is a
        // fixed third value.
        files.ticks.push_back(FreeRecord({position, static_cast<double>(10 - n), 0.8}));
    }
    return files;
}

PlotFilePair PlotColumnRecords(const ModelStore& store, const FinalPattern& pattern) {
    const PatternData& d = store.pattern;
    // The difference is lowered by a quarter of ymax and the background by a quarter of bmin; tick
    // rows are ymax/16 apart.
    const long long ob = IntegerPart(0.25f * pattern.bmin), od = IntegerPart(0.25f * pattern.ymax),
                    oh = IntegerPart(0.0625f * pattern.ymax);
    PlotFilePair files;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // Inside an excluded region the difference is 0 before the offset, so there it prints as
        // -od.
        const long long dI = InsideExcludedRegion(store.model, d.X[u]) ? 0 : IntegerPart(pattern.yobs[u] - pattern.ycalc[u]);
        files.pattern.push_back(text::Record()
                                    .F(d.X[u], 14, 4)
                                    .X(1).I(IntegerPart(pattern.yobs[u]), 8)
                                    .X(1).I(IntegerPart(pattern.ycalc[u]), 8)
                                    .X(1).I(dI - od, 8)
                                    .X(1).I(IntegerPart(d.BACKG[u]) - ob, 8)
                                    .str());
    }
    for (int k : MergedOrder(store)) {
        const ReflectionRecord& r = store.reflections.reflections[static_cast<std::size_t>(k)];
        files.ticks.push_back(text::Record()
                                  .F(CorrectedPosition(store, k), 14, 4)
                                  .I(-static_cast<long long>(r.phase - 1) * oh, 8)
                                  .A(" (").I(r.h, 3).I(r.k, 3).I(r.l, 3).A(") ")
                                  .I(r.satellite, 3)
                                  .str());
    }
    return files;
}

void WritePlotMacroFiles(ModelStore& store, FinalPattern& pattern, int Prf) {
    // Writes the pattern records to code + first on unit::kControl and the tick records to code +
    // second on unit::kPlotMacro2. Each unit is closed before the next file is opened.
    auto writePair = [&](const PlotFilePair& files, const char* first, const char* second) {
        const std::string code(TrimRight(store.files.controlCode));
        // The control file is closed by now; the second file takes the unit
        // of the plot program's second file, since the refined-parameter
        // file may still be open on its own unit.
        const std::pair<int, std::string> targets[] = {{unit::kControl, code + first}, {unit::kPlotMacro2, code + second}};
        const std::vector<std::string>* records[] = {&files.pattern, &files.ticks};
        for (int j = 0; j < 2; ++j) {
            const auto& [number, name] = targets[j];
            // An open failure is reported through FileError with the file name and unit.
            if (!store.units.Open(number, name, OpenStatus::kNew)) FileError(store.log, name, number);
            WriteRecords(store.units[number], *records[j]);
            store.units.Close(number);
        }
    };
    switch (Prf) {
        case 2: {
            std::string date, time;
            store.log.DateTimeText(date, time);
            // Rearranges the characters that DateTimeText returns: positions 6–7, 4–5 and 0–3
            // become DD/MM/YYYY, and positions 0–1, 2–3 and 4–5 of the time become hh:mm:ss, as
            // PlotMacroRecords expects.
            const std::string day = date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4);
            const std::string clock = time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
            OpenRunFile(store.files, store.units, store.log, kPlotFileOption);
            WriteRecords(store.units[unit::kPlot], PlotMacroRecords(store, pattern, day, clock));
            store.units.Close(unit::kPlot);
            break;
        }
        case 4:
            // When PlotPairRecords gives no value, neither file is created.
            if (const std::optional<PlotFilePair> files = PlotPairRecords(store, pattern)) writePair(*files, ".PL1", ".PL2");
            break;
        case 5: writePair(PlotColumnRecords(store, pattern), ".plt1", ".plt2"); break;
        default: break;
    }
}

}  // namespace pellamar
