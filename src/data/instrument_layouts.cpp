// The instrument layouts of the intensity data file: INSTR 0 to 8 and 11,
// and the multi-scan synchrotron file with raw counts (-4).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/intensity_layouts.h"
#include "text/list_directed_input.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

// Shared by the INSTR 5, 6 and 8 readers as the heading of their listing.
constexpr const char* kHeadingOfInputData = " -> Heading of input data:";

using text::FieldValue;
using text::Value;

float RealField(const FieldValue& v) { return static_cast<float>(v.real); }

// Clamped to ±2147483647 so a wide integer field narrows to int without wrapping.
int Integer(const FieldValue& v) {
    return static_cast<int>(std::clamp<long long>(v.integer, -2147483647LL, 2147483647LL));
}

// A free-format read of one line held in memory (an internal read): the end
// of the line is the end of the input.
text::ListStatus ListFromLine(std::string_view line, std::string_view kinds, std::vector<FieldValue>& values,
                              std::string& error) {
    // The line is offered once and then the source reports the end, so ReadList cannot read on
    // into the file; fewer values than kinds give kEndOfFile.
    bool given = false;
    const text::LineSource source = [&](std::string& out) {
        if (given) return false;
        given = true;
        out.assign(line);
        return true;
    };
    int itemsRead = 0;
    return text::ReadList(source, kinds, values, itemsRead, error);
}

// A layout of k repeats of a group, e.g. RepeatedGroup(3, "(I2,F6.0)") is "(3(I2,F6.0))".
std::string RepeatedGroup(int k, std::string_view group) { return "(" + std::to_string(k) + std::string(group) + ")"; }

// The three reals THMIN, STEP, THMAX of a free-format range record.
void ReadRange(IntensityReading& r) {
    // Seeding with the current range lets a null item keep THMIN, STEP or THMAX as they were.
    std::vector<FieldValue> range(3);
    range[0].real = r.p.THMIN;
    range[1].real = r.p.STEP;
    range[2].real = r.p.THMAX;
    r.in.List("FFF", range, ReadFailure::kDataBoxes);
    r.p.THMIN = RealField(range[0]);
    r.p.STEP = RealField(range[1]);
    r.p.THMAX = RealField(range[2]);
}

// Title lines: read as text of `width` columns, echoed after `prefix`.
void EchoTitles(IntensityReading& r, int count, int width, std::string_view prefix) {
    for (int i = 0; i < count; ++i) {
        // Control characters become printable text and trailing blanks are dropped before the
        // echo.
        r.List(std::string(prefix) + std::string(TrimRight(text::PrintableText(r.in.TextLine(width, ReadFailure::kInputError)))));
    }
}

// The intensity is floored at 0.001: SafeRatio(4, 0) is 4000.
float SafeRatio(float v, float y) { return v / std::max(y, 0.001f); }

}  // namespace

// ---- INSTR 0: a range line, then the intensities free-format -----------------

void ReadFreeFormat(IntensityReading& r) {
    PatternData& p = r.p;
    long long n = 0;
    bool found = false;
    // Up to seven lines are tried; a title line, or a range giving fewer than four points, moves
    // on to the next line.
    for (int k = 0; k < 7 && !found; ++k) {
        const std::string line = r.in.TextLine(132, ReadFailure::kDataBoxes);
        std::string error;
        // A BANK line gives the point count directly; any other line is tried as a range.
        if (line.compare(0, 4, "BANK") == 0) {
            // The bank number and NPTS in columns 5-41, THMIN and STEP in 47-90.
            std::vector<FieldValue> counts(2);
            counts[0].integer = p.bank;
            counts[1].integer = p.NPTS;
            if (ListFromLine(line.substr(4, 37), "II", counts, error) != text::ListStatus::kOk) {
                r.in.InputError("the BANK line does not give a bank number and a number of points" +
                                (error.empty() ? std::string() : ": " + error));
            }
            std::vector<FieldValue> range(2);
            range[0].real = p.THMIN;
            range[1].real = p.STEP;
            // Columns 47-90 are offsets 46 to 89.
            if (ListFromLine(line.substr(46, 44), "FF", range, error) != text::ListStatus::kOk) {
                r.in.InputError("the BANK line does not give the first position and the step in columns 47-90" +
                                (error.empty() ? std::string() : ": " + error));
            }
            p.bank = Integer(counts[0]);
            n = counts[1].integer;
            p.THMIN = RealField(range[0]);
            p.STEP = RealField(range[1]);
            // THMAX is derived from the count: 1000 points from 5 by 0.02 end at 5 + 999 * 0.02 =
            // 24.98.
            p.THMAX = p.THMIN + static_cast<float>(n - 1) * p.STEP;
        } else {
            std::vector<FieldValue> range(3);
            range[0].real = p.THMIN;
            range[1].real = p.STEP;
            range[2].real = p.THMAX;
            const text::ListStatus status = ListFromLine(line, "FFF", range, error);
            // A line whose items are not numbers is taken as a title; continue still advances k.
            if (status == text::ListStatus::kBadValue) continue;  // a title line
            // Only a short line is reported here; any other status falls through with the seeded
            // values.
            if (status == text::ListStatus::kEndOfFile) {
                r.in.InputError("the range line holds fewer than three values");
            }
            p.THMIN = RealField(range[0]);
            p.STEP = RealField(range[1]);
            p.THMAX = RealField(range[2]);
            n = PointsFromRange(p.THMIN, p.STEP, p.THMAX);
        }
        found = n >= 4;
    }
    if (!found) {
        r.log.LogLine(" => Intensity file " + r.in.FileName() +
                      ": no range line (THMIN, STEP, THMAX) among the first 7 lines");
        r.log.FatalBox(kErrorOnIntensityFile);
    }
    // The count is checked against IDSZ before it becomes NPTS.
    if (n > Limits::IDSZ) r.TooManyPoints(n);
    p.NPTS = static_cast<int>(n);
    r.in.ListReals(&p.YOBS[1], p.NPTS, ReadFailure::kDataBoxes);
    // With no sigmas in the file, the variance is taken as the intensity itself.
    for (int i = 1; i <= p.NPTS; ++i) p.VARY[i] = p.YOBS[i];
    r.GridPositions();
    r.WriteDatt();
}

// ---- INSTR 1: a range, then (counters, intensity) pairs, 10 a line --------------

void ReadCounterPairs(IntensityReading& r) {
    PatternData& p = r.p;
    ReadRange(r);
    const long long n = PointsFromRange(p.THMIN, p.STEP, p.THMAX);
    // The count from the range is checked before any pair is stored.
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    r.in.Groups(p.NPTS, 10, [](int k) { return RepeatedGroup(k, "(I2,F6.0)"); }, 2, ReadFailure::kDataBoxes,
                [&](int i, const FieldValue* f) {
                    p.NCOUNT[i + 1] = Integer(f[0]);
                    p.YOBS[i + 1] = RealField(f[1]);
                });
    // Run before the flooring below, which would make every count at least 1.
    CheckSomeCountPositive(p, r.in);
    for (int i = 1; i <= p.NPTS; ++i) {
        if (p.YOBS[i] < 1.0e-5f) p.YOBS[i] = 1.0f;
        if (p.NCOUNT[i] < 1) p.NCOUNT[i] = 1;
        // Near-zero intensities and counts below 1 become 1, so the division is never by zero:
        // YOBS 300 over 3 counters gives 100.
        p.VARY[i] = p.YOBS[i] / static_cast<float>(p.NCOUNT[i]);
    }
    r.GridPositions();
    r.WriteDatt();
}

// ---- INSTR 2: 5 header lines and 40 lines of 10 counts, 400 points of 0.2 degrees

void ReadFixedStepScan(IntensityReading& r) {
    PatternData& p = r.p;
    r.List("  -> Parameters from *.dat file:");
    const std::string date = text::PrintableText(r.in.TextLine(80, ReadFailure::kInputError));
    r.List("(/,1X,'=> Date of experiment: ',A80)", {date});
    const std::string title1 = text::PrintableText(r.in.TextLine(80, ReadFailure::kInputError));
    std::vector<FieldValue> numbers(2);
    // Only Numor is seeded, so a null Numor keeps its earlier value while the monitor has no seed.
    numbers[1].integer = p.Numor;
    r.in.List("II", numbers, ReadFailure::kDataBoxes);
    const int monitor = Integer(numbers[0]);
    p.Numor = Integer(numbers[1]);
    p.Tsample = static_cast<float>(p.Numor);
    p.bank = 1;
    // WriteDatt runs once Numor, Tsample and bank are set, before the titles are echoed.
    r.WriteDatt();
    r.Summary("(A,I6,F8.2)", {std::string(" -> Numor & Tsample: "), static_cast<long long>(p.Numor),
                             static_cast<double>(p.Tsample)});
    const std::string title2 = text::PrintableText(r.in.TextLine(80, ReadFailure::kInputError));
    const std::string title3 = text::PrintableText(r.in.TextLine(80, ReadFailure::kInputError));
    r.List("(1X,'=> Numor: ',I7,1X,'Title of experiment: ',A80,/,11X,A80,/,9X,A80,'IO: ',I5)",
           {static_cast<long long>(p.Numor), title1, title2, title3, static_cast<long long>(monitor)});

    // Line 1 holds the angle and counts 1-10; every later line 10 counts,
    // the first of them in the 7-column field.
    float theta0 = 0.0f;
    int i = 1;
    for (int line = 1; line <= 40; ++line) {
        const std::vector<FieldValue> f =
            r.in.Record(line == 1 ? "(F7.3,10F6.0)" : "(F7.3,9F6.0)", ReadFailure::kDataBoxes);
        std::size_t k = 0;
        if (line == 1) theta0 = RealField(f[k++]);
        // The counts of each line are stored in turn, i running on across lines from 1 to 400.
        for (; k < f.size(); ++k) p.YOBS[i++] = RealField(f[k]);
    }
    p.NPTS = 400;
    // The angle read is doubled to give THMIN; THMAX is 399 steps of 0.2 beyond it, hence 79.8.
    p.THMIN = 2.0f * theta0;
    p.STEP = 0.2f;
    p.THMAX = p.THMIN + 79.8f;
    // The first and last counts are replaced by their neighbours.
    p.YOBS[1] = p.YOBS[2];
    p.YOBS[400] = p.YOBS[399];
    for (int j = 1; j <= p.NPTS; ++j) p.VARY[j] = p.YOBS[j];
    r.GridPositions();
}

// ---- INSTR 3: 5 header lines, then (counters, intensity) pairs, 10 a line -------

void ReadMultidetectorFormat(IntensityReading& r) {
    PatternData& p = r.p;
    const ReadFailure header = ReadFailure::kInputError;
    r.List("  -> Parameters from *.dat file:");
    // Header lines report failures as input errors; the data lines below use kDataBoxes.
    const std::vector<FieldValue> nset = r.in.Record("(I5)", header);
    r.List("(A,I5)", {std::string("     Nset:"), nset[0].integer});
    const std::vector<FieldValue> texts = r.in.Record("(1X,A18,2X,A10,2X,A72)", header);
    r.List("(A18,1X,A10,1X,A72)", {text::PrintableText(texts[0].text), text::PrintableText(texts[1].text),
                                   text::PrintableText(texts[2].text)});
    const std::vector<FieldValue> ints = r.in.Record("(I3,1X,I6,1X,I4)", header);
    r.List("(3I8)", {ints[0].integer, ints[1].integer, ints[2].integer});
    // Numor is the second integer of the third header line.
    p.Numor = Integer(ints[1]);

    constexpr std::string_view kLine5 = "(F13.0,F9.0,1X,10(F8.3,1X))";
    const std::vector<FieldValue> reals = r.in.Record(kLine5, header);
    std::vector<Value> echo;
    for (const FieldValue& v : reals) echo.emplace_back(v.real);
    r.List(kLine5, echo);
    p.THMIN = RealField(reals[2]);
    p.STEP = RealField(reals[8]);
    p.Tsample = RealField(reals[11]);

    constexpr std::string_view kLine6 = "(I4,1X,5(F9.3,1X),29X,I6,3X,I6)";
    const std::vector<FieldValue> line6 = r.in.Record(kLine6, header);
    r.List(kLine6, {line6[0].integer, line6[1].real, line6[2].real, line6[3].real, line6[4].real, line6[5].real,
                    line6[6].integer, line6[7].integer});
    const long long n = line6[0].integer;
    r.List("(A,I6,F8.4)", {std::string(" -> Numor & Tsample: "), static_cast<long long>(p.Numor),
                           static_cast<double>(p.Tsample)});
    if (r.store.model.Rpa > 0) {
        std::vector<Value> datt{std::string("DATT "), static_cast<long long>(p.Numor), ints[2].integer,
                                static_cast<double>(p.Tsample), reals[9].real, reals[10].real};
        for (int k = 3; k <= 7; ++k) datt.emplace_back(reals[static_cast<std::size_t>(k)].real);
        for (int k = 1; k <= 5; ++k) datt.emplace_back(line6[static_cast<std::size_t>(k)].real);
        for (const std::string& record : text::FormatRecords("(A,I8,I4,F12.2,7F8.3,5F8.4)", datt)) {
            r.store.units[unit::kRpa].WriteLine(record);
        }
    }
    r.Summary("(A,I6,F8.2)", {std::string(" => Numor & Tsample: "), static_cast<long long>(p.Numor),
                             static_cast<double>(p.Tsample)});

    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    // Every point is read: the last line holds the NPTS mod 10 points left.
    const int lines = (p.NPTS + 9) / 10;
    r.List("(' => Number of data lines: ',I5,/)", {static_cast<long long>(lines)});
    r.in.Groups(p.NPTS, 10, [](int k) { return RepeatedGroup(k, "(I2,F8.0)"); }, 2, ReadFailure::kDataBoxes,
                [&](int i, const FieldValue* f) {
                    p.NCOUNT[i + 1] = Integer(f[0]);
                    p.YOBS[i + 1] = RealField(f[1]);
                });
    // The end mark must be present, since its read fails like any data line.
    r.in.Record("(I10)", ReadFailure::kDataBoxes);  // the end mark, not used
    r.RangeEnd();
    // Run before counts are floored at 1 below.
    CheckSomeCountPositive(p, r.in);
    for (int i = 1; i <= p.NPTS; ++i) {
        if (p.YOBS[i] < 1.0e-5f) p.YOBS[i] = 1.0f;
        if (p.NCOUNT[i] < 1) p.NCOUNT[i] = 1;
        p.VARY[i] = p.YOBS[i] / static_cast<float>(p.NCOUNT[i]);
    }
    r.GridPositions();
}

// ---- INSTR 4: a range, then blocks of 10 intensities and their 10 sigmas --------

void ReadSynchrotronFormat(IntensityReading& r) {
    PatternData& p = r.p;
    ReadRange(r);
    const long long n = PointsFromRange(p.THMIN, p.STEP, p.THMAX);
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    // Each block is a line of up to ten intensities followed by a line of their sigmas; with NPTS
    // 25 the blocks hold 10, 10 and 5.
    for (int first = 0; first < p.NPTS; first += 10) {
        const int k = std::min(10, p.NPTS - first);
        const std::vector<FieldValue> y = r.in.Record(RepeatedGroup(k, "(F8.0)"), ReadFailure::kDataBoxes);
        const std::vector<FieldValue> s = r.in.Record(RepeatedGroup(k, "(F8.1)"), ReadFailure::kDataBoxes);
        for (int j = 0; j < k; ++j) {
            p.YOBS[first + j + 1] = RealField(y[static_cast<std::size_t>(j)]);
            p.VARY[first + j + 1] = RealField(s[static_cast<std::size_t>(j)]);  // sigma for now
        }
    }
    // A missing intensity takes the one before it; a missing sigma becomes 1.
    float sum = 0.0f;
    for (int i = 1; i <= p.NPTS; ++i) {
        // The replacement uses the already corrected neighbour, so a run of missing intensities
        // all take the last one present; the first point is never replaced.
        if (i > 1 && p.YOBS[i] < 1.0e-5f) p.YOBS[i] = p.YOBS[i - 1];
        float sigma = p.VARY[i];
        if (sigma < 1.0e-5f) sigma = 1.0f;
        p.VARY[i] = sigma * sigma;
        // The first intensity may be zero: it counts as at least 0.001.
        sum += (i > 1 && p.YOBS[i] >= 1.0e-5f) ? p.VARY[i] / p.YOBS[i] : SafeRatio(p.VARY[i], p.YOBS[i]);
    }
    // Cnorm is the mean VARY/YOBS of the corrected points.
    p.Cnorm = sum / static_cast<float>(p.NPTS);
    r.GridPositions();
    r.WriteDatt();
}

// ---- INSTR -4: scans of raw counts and monitor, corrected on reading -------------

void ReadRawSynchrotronScans(IntensityReading& r) {
    PatternData& p = r.p;
    constexpr float kDeadTime = 2.4621e-6f;  // seconds
    std::string line;
    if (!r.in.NextLine(line)) r.in.InputError("the file ends where the version label and title are expected");
    // The first line holds a 5-character version label and a 56-character title.
    const std::vector<FieldValue> head = r.in.Parse(line, "(A5,A56)", ReadFailure::kInputError);
    const std::string version = head[0].text;
    r.List("(A56)", {text::PrintableText(head[1].text)});
    if (!r.in.NextLine(line)) r.in.InputError("the file ends where the number of scans is expected");
    const std::vector<FieldValue> scans =
        r.in.Parse(BlanksAsZeros(line, {{1, 8}, {9, 8}, {17, 10}}), "(I8,F8.0,E10.0)", ReadFailure::kInputError);
    const long long scanCount = scans[0].integer;
    const float monitor0 = RealField(scans[1]);

    // The label sets where counts and monitor sit: OCT85 and FEB86 have counts in columns 25-31
    // and monitor in 33-39, AUG86 has monitor in 52-61 and counts in 63-72.
    const bool countsFirst = version == "OCT85" || version == "FEB86";
    const bool monitorFirst = version == "AUG86";
    auto readCounts = [&](float& c, float& m) {
        if (!r.in.NextLine(line)) r.in.Fail(ReadFailure::kDataBoxes, true, "the file ends inside a scan");
        if (monitorFirst) {
            const auto f = r.in.Parse(BlanksAsZeros(line, {{52, 10}, {63, 10}}), "(51X,F10.0,1X,F10.0)",
                                      ReadFailure::kDataBoxes);
            m = RealField(f[0]);
            c = RealField(f[1]);
        } else {
            const auto f = r.in.Parse(BlanksAsZeros(line, {{25, 7}, {33, 7}}), "(24X,F7.0,1X,F7.0)",
                                      ReadFailure::kDataBoxes);
            c = RealField(f[0]);
            m = RealField(f[1]);
        }
    };

    int total = 0;
    float sum = 0.0f;
    for (long long s = 1; s <= scanCount; ++s) {
        if (!r.in.NextLine(line)) r.in.Fail(ReadFailure::kDataBoxes, true, "the file ends before scan " + std::to_string(s));
        // Each scan starts with six reals: start, step, end, counting time, monitor background and
        // rate background.
        const auto scan = r.in.Parse(BlanksAsZeros(line, {{1, 8}, {9, 8}, {17, 8}, {25, 8}, {33, 8}, {41, 8}}),
                                     "(6F8.0)", ReadFailure::kDataBoxes);
        const float a = RealField(scan[0]);
        const float h = RealField(scan[1]);
        const float b = RealField(scan[2]);
        const float t = RealField(scan[3]);
        const float monitorBackground = RealField(scan[4]);
        const float rateBackground = RealField(scan[5]);
        // The step is checked before PointsFromRange divides by it.
        CheckStep(r, h);
        long long n = PointsFromRange(a, h, b);
        if (s == 1) {
            p.THMIN = a;
            p.STEP = h;
        } else {
            // The scans join on one grid: the first point of a later scan
            // repeats the last of the one before and is dropped.
            const float expected = p.THMIN + static_cast<float>(total) * p.STEP;
            // A later scan needs the same step to 1e-4 relative, and its second point must fall
            // within 0.01 step of the next grid point: after 101 points from 10 by 0.01, expected
            // is 11.01, so a scan from 11.00 passes.
            if (std::abs(h - p.STEP) > 1.0e-4f * p.STEP || std::abs(a + h - expected) > 0.01f * p.STEP) {
                r.log.LogLine(" => Intensity file: scan " + std::to_string(s) + " (start " + text::FormatG(a, 14, 7) +
                              ", step " + text::FormatG(h, 14, 7) + ") does not continue the scans before it on their step");
                r.log.FatalBox(kScansNotContiguous);
            }
            float c = 0.0f, m = 0.0f;
            // The scan's first point repeats the last stored one; it is read and discarded,
            // leaving one fewer point to store.
            readCounts(c, m);
            --n;
        }
        // Checked before any point of this scan is stored.
        if (static_cast<long long>(total) + n > Limits::IDSZ) r.TooManyPoints(total + n);
        // The label is checked only here, inside the scan loop and before the first scan's point
        // lines are read.
        if (!countsFirst && !monitorFirst) {
            r.List("(5X,'WHEN WAS THIS DATA TAKEN. OCT85,FEB86 OR AUG86')", {});
            r.log.LogLine(" => Intensity file: unknown version label \"" + text::PrintableText(version) + "\"");
            r.log.FatalBox(kErrorOnIntensityFile);
        }
        for (long long j = 0; j < n; ++j) {
            float c = 0.0f, m = 0.0f;
            readCounts(c, m);
            // For counts c over time t, f corrects for dead time. With c 1000, t 10, no
            // backgrounds and m equal to monitor0, rate is 100, f 0.99975 and y about 100.025.
            const float rate = c / t;
            const float f = 1.0f - kDeadTime * rate;
            const float net = m - monitorBackground;
            float y = (rate / f - rateBackground) * monitor0 / net;
            // The variance carries the raw count through the square of the same scaling: in that
            // example scale is about 0.100025 and v about 10.005.
            const float scale = monitor0 / (net * t * f);
            const float v = c * scale * scale;
            // A near-zero result becomes 1, which also keeps v/y finite.
            if (std::abs(y) < 0.01f) y = 1.0f;
            ++total;
            p.YOBS[total] = y;
            p.VARY[total] = v;
            sum += v / y;
        }
    }
    // The total is checked once all scans are joined.
    r.CheckPointCount(total);
    p.NPTS = total;
    p.Cnorm = sum / static_cast<float>(total);
    r.GridPositions();
    r.RangeEnd();
    r.WriteDatt();
}

// ---- INSTR 5: general two-axis format -------------------------------------------

void ReadTwoAxisFormat(IntensityReading& r) {
    PatternData& p = r.p;
    r.List("(A,/)", {std::string(kHeadingOfInputData)});
    EchoTitles(r, 3, 80, "   -> ");
    // This line gives the point count, the sample and regulation temperatures, a sigma flag and
    // two monitors.
    const std::vector<FieldValue> h = r.in.Record("(I6,1X,2F10.3,I5,2F10.1)", ReadFailure::kInputError);
    const long long n = h[0].integer;
    p.Tsample = RealField(h[1]);
    const float regulation = RealField(h[2]);
    const long long sigmaFlag = h[3].integer;
    const float monitor1 = RealField(h[4]);
    const float monitor2 = RealField(h[5]);
    r.List("(A,I5,A,2F8.2)", {std::string("   -> NPTS: "), n, std::string(" Temperature (Sample & Regul): "),
                              static_cast<double>(p.Tsample), static_cast<double>(regulation)});
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    // Unlike ReadRange, this range is a fixed-column record.
    const std::vector<FieldValue> range = r.in.Record("(3F10.0)", ReadFailure::kDataBoxes);
    p.THMIN = RealField(range[0]);
    p.STEP = RealField(range[1]);
    p.THMAX = RealField(range[2]);
    r.List("(A,3F10.4,2F10.1)", {std::string("   -> THMIN,STEP,THMAX,MONITs: "), static_cast<double>(p.THMIN),
                                 static_cast<double>(p.STEP), static_cast<double>(p.THMAX),
                                 static_cast<double>(monitor1), static_cast<double>(monitor2)});
    r.in.ListReals(&p.YOBS[1], p.NPTS, ReadFailure::kDataBoxes);
    if (sigmaFlag == 0) {
        // Monitors above 1 scale the variance by their ratio: 2,000,000 and 1,000,000 give Cnorm
        // 2, so a count of 500 has variance 1000.
        if (monitor1 <= 1.0f || monitor2 <= 1.0f) {
            p.Cnorm = 1.0f;
            r.List("   -> Standard deviations of Yi assumed SQRT(Yi) ");
        } else {
            p.Cnorm = monitor1 / monitor2;
            r.List("   -> Standard deviations of Yi assumed SQRT(Yi*Cnorm/Monitor) ");
        }
        for (int i = 1; i <= p.NPTS; ++i) p.VARY[i] = p.YOBS[i] * p.Cnorm;
    } else {
        r.List("   -> Standard deviations of Yi read from file ");
        // A nonzero flag means the sigmas follow the intensities, read free-format the same way.
        r.in.ListReals(&p.VARY[1], p.NPTS, ReadFailure::kDataBoxes);  // sigmas for now
        float sum = 0.0f;
        for (int i = 1; i <= p.NPTS; ++i) {
            // Intensities are floored at 1e-4 and tiny variances set to 1 so the ratio sum stays
            // finite.
            if (p.YOBS[i] < 1.0e-4f) p.YOBS[i] = 1.0e-4f;
            p.VARY[i] = p.VARY[i] * p.VARY[i];
            if (p.VARY[i] < 1.0e-6f) p.VARY[i] = 1.0f;
            sum += p.VARY[i] / p.YOBS[i];
        }
        p.Cnorm = sum / static_cast<float>(p.NPTS);
    }
    r.GridPositions();
    r.WriteDatt();
}

// ---- INSTR 6: summed two-axis data ended by -1000 ------------------------------

void ReadSummedTwoAxisFormat(IntensityReading& r) {
    PatternData& p = r.p;
    r.List("(A,/)", {std::string(kHeadingOfInputData)});
    const std::string title = text::PrintableText(r.in.TextLine(72, ReadFailure::kInputError));
    r.List("   ->   Title: " + std::string(TrimRight(title)));
    // The step is in columns 17-24 of its line.
    p.STEP = RealField(r.in.Record("(16X,F8.3)", ReadFailure::kDataBoxes)[0]);
    r.List("(A,F6.3)", {std::string("   ->    Step: "), static_cast<double>(p.STEP)});
    p.THMIN = RealField(r.in.Record("(F8.3)", ReadFailure::kDataBoxes)[0]);
    r.List("(A,F8.3)", {std::string("   ->   Thmin: "), static_cast<double>(p.THMIN)});
    const std::vector<FieldValue> monitors = r.in.Record("(2F8.0)", ReadFailure::kDataBoxes);
    const float monitor1 = RealField(monitors[0]);
    float monitor2 = RealField(monitors[1]);
    // A second monitor below 1 counts as absent: Cnorm is 1 and the listing shows the first
    // monitor twice.
    if (monitor2 < 1.0f) {
        p.Cnorm = 1.0f;
        monitor2 = monitor1;
    } else {
        p.Cnorm = monitor1 / monitor2;
    }
    r.List("(A,2F8.0)", {std::string("   -> Monitors: "), static_cast<double>(monitor1),
                         static_cast<double>(monitor2)});
    CheckStep(r, p.STEP);
    // The line budget is 18/STEP rounded, so a step of 0.05 allows 360 lines; the cap keeps a tiny
    // step's quotient from overflowing the conversion.
    const float lineCount = std::round(18.0f / p.STEP);
    const long long maxLines = lineCount >= 1.0e9f ? 1000000000LL : static_cast<long long>(lineCount);

    // The ten points of the last line before the end mark (or of the last
    // line read) are not part of the pattern: a line's points are stored only
    // once the next line of points has come.
    int k = 0;
    std::vector<FieldValue> pending;
    std::string line;
    for (long long l = 0; l < maxLines; ++l) {
        if (!r.in.NextLine(line)) r.in.InputError("the file ends before the -1000 line that ends the data");
        std::vector<FieldValue> f = r.in.Parse(line, "(10(I2,F6.0))", ReadFailure::kDataBoxes);
        // The end mark is a line whose first intensity is -1000.
        if (std::abs(1000.0f + RealField(f[1])) < 0.001f) break;
        if (!pending.empty()) {
            // The ten pending points are checked against IDSZ before they are stored.
            if (k + 10 > Limits::IDSZ) r.TooManyPoints(k + 10);
            for (int j = 0; j < 10; ++j) {
                p.NCOUNT[k + 1] = Integer(pending[static_cast<std::size_t>(2 * j)]);
                p.YOBS[k + 1] = RealField(pending[static_cast<std::size_t>(2 * j + 1)]);
                ++k;
            }
        }
        // If the budget runs out without an end mark, the loop ends and the pending line is
        // dropped too.
        pending = std::move(f);
    }
    r.CheckPointCount(k);
    p.NPTS = k;
    CheckSomeCountPositive(p, r.in);
    for (int i = 1; i <= p.NPTS; ++i) {
        if (p.YOBS[i] < 1.0e-5f) p.YOBS[i] = 1.0f;
        if (p.NCOUNT[i] < 1) p.NCOUNT[i] = 1;
        // The variance scales the intensity by Cnorm and divides it by the counter count.
        p.VARY[i] = p.YOBS[i] * p.Cnorm / static_cast<float>(p.NCOUNT[i]);
    }
    r.GridPositions();
    r.RangeEnd();
    r.WriteDatt();
}

// ---- INSTR 7: (2theta, intensity, sigma) triplets, 5 a line -----------------------

void ReadTripletFormat(IntensityReading& r) {
    PatternData& p = r.p;
    // The header gives the point count, the temperature and a 72-column title that is not used.
    const std::vector<FieldValue> h = r.in.Record("(I5,1X,F5.0,1X,A72)", ReadFailure::kInputError);
    const long long n = h[0].integer;
    p.Tsample = RealField(h[1]);
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    r.in.Groups(p.NPTS, 5, [](int k) { return RepeatedGroup(k, "(F7.2,1X,F8.1,1X,F5.1)"); }, 3, ReadFailure::kDataBoxes,
                [&](int i, const FieldValue* f) {
                    const float sigma = RealField(f[2]);
                    p.X[i + 1] = RealField(f[0]);
                    p.YOBS[i + 1] = RealField(f[1]);
                    // Half the square of the sigma is stored as the variance.
                    p.VARY[i + 1] = 0.5f * sigma * sigma;
                });
    // Positions are read per point, so no grid is built; STEP is only the first spacing.
    p.CONSTEP = 0;
    p.THMIN = p.X[1];
    p.STEP = p.X[2] - p.X[1];
    p.THMAX = p.X[p.NPTS];
    float sum = 0.0f;
    for (int i = 1; i <= p.NPTS; ++i) sum += SafeRatio(p.VARY[i], p.YOBS[i]);
    p.Cnorm = sum / static_cast<float>(p.NPTS);
    r.WriteDatt();
}

// ---- INSTR 8: 2 title lines, a range, intensities then sigmas, 10 a line ---------

void ReadDmcFormat(IntensityReading& r) {
    PatternData& p = r.p;
    r.List("(A,/)", {std::string(kHeadingOfInputData)});
    EchoTitles(r, 2, 80, "   -> ");
    ReadRange(r);
    const long long n = PointsFromRange(p.THMIN, p.STEP, p.THMAX, 1.005f);
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    auto tenReals = [](int k) { return RepeatedGroup(k, "(F8.0)"); };
    // All intensities come first, ten a line, then all sigmas in the same layout.
    r.in.Groups(p.NPTS, 10, tenReals, 1, ReadFailure::kDataBoxes,
                [&](int i, const FieldValue* f) { p.YOBS[i + 1] = RealField(f[0]); });
    r.in.Groups(p.NPTS, 10, tenReals, 1, ReadFailure::kDataBoxes, [&](int i, const FieldValue* f) {
        const float sigma = RealField(f[0]);
        p.VARY[i + 1] = sigma * sigma;
    });
    float sum = 0.0f;
    for (int i = 1; i <= p.NPTS; ++i) {
        // Every point counts as a single counter.
        p.NCOUNT[i] = 1;
        sum += SafeRatio(p.VARY[i], p.YOBS[i]);
    }
    p.Cnorm = sum / static_cast<float>(p.NPTS);
    r.GridPositions();
    r.WriteDatt();
}

// ---- INSTR 11: variable counting time -----------------------------------------

void ReadVariableTimeFormat(IntensityReading& r) {
    PatternData& p = r.p;
    r.List("(A,/)", {std::string(kHeadingOfInputData)});
    EchoTitles(r, 4, 80, "   -> ");
    ReadRange(r);
    const long long n = PointsFromRange(p.THMIN, p.STEP, p.THMAX);
    r.List("(A,3F10.4,I8)", {std::string("   -> THMIN,STEP,THMAX, NPTS: "), static_cast<double>(p.THMIN),
                             static_cast<double>(p.STEP), static_cast<double>(p.THMAX), n});
    r.CheckPointCount(n);
    p.NPTS = static_cast<int>(n);
    // The counting times wait in VARY until the mean time is known.
    r.in.Groups(p.NPTS, 5, [](int k) { return RepeatedGroup(k, "(F6.0,F10.0)"); }, 2, ReadFailure::kDataBoxes,
                [&](int i, const FieldValue* f) {
                    p.VARY[i + 1] = RealField(f[0]);
                    p.YOBS[i + 1] = RealField(f[1]);
                });
    float total = 0.0f;
    for (int i = 1; i <= p.NPTS; ++i) {
        // A counting time below 1e-6 ends the run, since each intensity is divided by its time.
        if (p.VARY[i] < 1.0e-6f) {
            r.log.LogLine(" => Intensity file: counting time " + text::FormatG(p.VARY[i], 14, 7) + " at point " +
                          std::to_string(i));
            r.log.FatalBox(" Zero time in *.DAT ");
        }
        total += p.VARY[i];
    }
    const float meanTime = total / static_cast<float>(p.NPTS);
    for (int i = 1; i <= p.NPTS; ++i) {
        // Each count is rescaled to the mean time: with times 10 and 20 (mean 15), counts of 100
        // become 150 and 75. The variance is the rescaled count.
        p.YOBS[i] = p.YOBS[i] * meanTime / p.VARY[i];
        p.VARY[i] = p.YOBS[i];
    }
    r.List("(A,A,F10.4)", {std::string(" => Variable time data collection,"), std::string(" Normalizing Time: "),
                           static_cast<double>(meanTime)});
    r.GridPositions();
}

}  // namespace pellamar
