/*
 * Fills the store's pattern from the run's data file. It resets the grid flag, the normalisation
 * and the counters, then lets the layout reader chosen by INSTR fill PatternData through the
 * shared IntensityReading bundle. After the file is closed, CheckPoints checks every point,
 * ThinPoints keeps every ISTEP-th point, and one extra position past the last point is
 * extrapolated. The IntensityReading members send lines to the listing and summary, apply the
 * point-count limits and build grid positions. The free functions give the layouts a
 * range-to-count rule and the stops for steps or positions that do not increase.
 */
#include "data/intensity_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "data/free_format_reader.h"
#include "data/gsas_file.h"
#include "data/intensity_layouts.h"
#include "data/uxd_file.h"
#include "data/value_ranges.h"
#include "io/program_stop.h"
#include "io/run_files.h"

namespace pellamar {

namespace {

// Keeps every ISTEP-th point, starting from the first: point j takes point
// 1 + (j-1) ISTEP as read. The points are picked, not summed.
void ThinPoints(PatternData& p, int ISTEP) {
    // An ISTEP of 1, 0 or less leaves the pattern untouched, which also keeps the division below
    // away from zero.
    if (ISTEP <= 1) return;
    // Integer division drops the tail: 10 points with ISTEP 3 keep 3 points, taken from 1, 4 and
    // 7, and point 10 is lost.
    p.NPTS /= ISTEP;
    // Point 1 stays where it is, and from is never below j, so copying forward never overwrites a
    // point still to be read.
    for (int j = 2; j <= p.NPTS; ++j) {
        const int from = 1 + (j - 1) * ISTEP;
        p.X[j] = p.X[from];
        p.YOBS[j] = p.YOBS[from];
        p.VARY[j] = p.VARY[from];
        p.NCOUNT[j] = p.NCOUNT[from];
    }
    // The spacing grows with the thinning: a step of 0.02 with ISTEP 3 becomes 0.06.
    p.STEP *= static_cast<float>(ISTEP);
    // On a grid the last position follows from the step; otherwise it is
    // the position of the last point kept.
    if (p.CONSTEP == 1 || p.NPTS < 1) {
        // NPTS below 1 also takes this branch, so THMAX is never taken from X[0].
        p.THMAX = p.THMIN + static_cast<float>(p.NPTS - 1) * p.STEP;
    } else {
        p.THMAX = p.X[p.NPTS];
    }
}

}  // namespace

void IntensityReading::List(std::string_view format, const std::vector<text::Value>& values) {
    // Each record the format produces is written as its own line.
    for (const std::string& record : text::FormatRecords(format, values)) listing.WriteLine(record);
}

void IntensityReading::Summary(std::string_view format, const std::vector<text::Value>& values) {
    for (const std::string& record : text::FormatRecords(format, values)) summary.WriteLine(record);
}

void IntensityReading::WriteDatt() {
    // With Rpa 0 or less no DATT record is written.
    if (store.model.Rpa <= 0) return;
    // The record holds "DATT ", then Numor in 8 columns, bank in 4, and the sample temperature in
    // 12 with 2 decimals.
    store.units[unit::kRpa].WriteLine(
        text::Record().A("DATT ").I(p.Numor, 8).I(p.bank, 4).F(p.Tsample, 12, 2).str());
}

void IntensityReading::CheckPointCount(long long count) {
    // TooManyPoints does not return, so a count over IDSZ never reaches the lower check. IDSZ
    // itself is allowed.
    if (count > Limits::IDSZ) TooManyPoints(count);
    if (count < 2) TooFewPoints(count);
}

void IntensityReading::TooManyPoints(long long count) { ReportTooManyPoints(log, listing, Limits::IDSZ, count); }

void IntensityReading::TooFewPoints(long long count) { ReportTooFewPoints(log, count, in.FileName()); }

void IntensityReading::GridPositions() {
    // Positions are 1-based with X[1] = THMIN: THMIN 10 and STEP 0.05 give X[3] = 10.1.
    for (int i = 1; i <= p.NPTS; ++i) p.X[i] = p.THMIN + static_cast<float>(i - 1) * p.STEP;
}

// For example, 201 points from 10 with step 0.05 end at 20.
void IntensityReading::RangeEnd() { p.THMAX = p.THMIN + static_cast<float>(p.NPTS - 1) * p.STEP; }

long long PointsFromRange(float thmin, float step, float thmax, float add) {
    // With the default add: (20 - 10) / 0.05 = 200, plus 1.5 gives 201.5, truncated to 201. The
    // extra half absorbs a quotient rounded just below an integer.
    const float q = (thmax - thmin) / step + add;
    // A zero step gives an infinity or 0/0, so -1 comes back and then fails the two-point minimum.
    if (!std::isfinite(q)) return -1;
    // Far beyond any table: only its being too large matters.
    constexpr float kCap = 1.0e12f;
    // The cap keeps the float-to-integer conversion inside the range of long long.
    if (q >= kCap) return static_cast<long long>(kCap);
    if (q <= -kCap) return -static_cast<long long>(kCap);
    return static_cast<long long>(q);
}

// The stop of positions that do not increase, with what is wrong and where.
[[noreturn]] void StopPositions(IntensityReading& r, const std::string& file, int line, const std::string& what) {
    // The detail goes to the log line, and the fatal box gets the fixed message with the place.
    r.log.LogLine(" => Intensity file: " + what);
    r.log.FatalBox(std::string(TrimRight(kPositionsNotIncreasing)) + StopPlace(file, line, what));
}

void CheckStep(IntensityReading& r, float step) {
    // Only a positive finite step passes. Zero, negative, NaN or infinite steps stop the run at
    // the file's current line.
    if (step > 0.0f && std::isfinite(step)) return;
    StopPositions(r, r.in.FileName(), r.in.LineNumber(),
                  "the step " + NumberText(step) + " does not make the positions increase");
}

// Counts beyond this are no measurement: their squares, summed over a pattern
// in single precision, would overflow the agreement factors.
constexpr float kLargestCount = 1.0e15f;

void CheckPoints(IntensityReading& r) {
    const PatternData& p = r.p;
    const std::string& fileName = r.in.FileName();
    // TooFewPoints does not return, so the loops below always see at least two points.
    if (p.NPTS < 2) r.TooFewPoints(p.NPTS);
    for (int i = 1; i <= p.NPTS; ++i) {
        // This runs before the ordering test, so the comparisons there never meet a NaN.
        if (!std::isfinite(p.X[i]) || !std::isfinite(p.YOBS[i]) || !std::isfinite(p.VARY[i])) {
            r.log.LogLine(" => Intensity file: point " + std::to_string(i) +
                          " has a position, intensity or variance that is not a finite number");
            r.log.FatalBox(std::string(TrimRight(kValueNotFinite)) + FileLine(fileName));
        }
        // The variance limit is the square of the count limit, 1e30, which is still below the
        // float maximum. Positions beyond 1e7 in magnitude also stop the run.
        if (std::abs(p.YOBS[i]) > kLargestCount || std::abs(p.VARY[i]) > kLargestCount * kLargestCount ||
            std::abs(p.X[i]) > 1.0e7f) {
            r.log.LogLine(" => Intensity file: point " + std::to_string(i) +
                          " has a position, intensity or variance too large for a measurement");
            r.log.FatalBox(std::string(TrimRight(kValueTooLarge)) + FileLine(fileName));
        }
    }
    CheckSomeCountPositive(p, r.in);
    for (int i = 2; i <= p.NPTS; ++i) {
        // Written as a negated greater-than, so equal positions stop the run as well.
        if (!(p.X[i] > p.X[i - 1])) {
            const std::string what = "the position of point " + std::to_string(i) + " (" +
                                     NumberText(p.X[i]) +
                                     ") does not exceed that of point " + std::to_string(i - 1) + " (" +
                                     NumberText(p.X[i - 1]) + ")";
            StopPositions(r, fileName, 0, what);
        }
    }
}

void ReadIntensityData(ModelStore& store) {
    PatternData& p = store.pattern;
    const Model& model = store.model;
    // CheckPoints reads a grid by default; ThinPoints uses CONSTEP to decide how THMAX is
    // recomputed.
    p.CONSTEP = 1;
    p.Cnorm = 1.0f;
    // Every counter back to 1.
    std::fill(p.NCOUNT.begin(), p.NCOUNT.end(), 1);

    OpenRunFile(store.files, store.units, store.log, 5);
    TextFile& listing = store.units[unit::kListing];
    listing.WriteLine("");
    listing.WriteLine(" => Reading Intensity data  =>>");
    listing.WriteLine("");

    DataFileInput in(store.units[unit::kData], store.log, unit::kData);
    IntensityReading r{store, p, in, store.log, listing, store.units[unit::kSummary]};
    switch (model.INSTR) {
        case 0: ReadFreeFormat(r); break;
        case 1: ReadCounterPairs(r); break;
        case 2: ReadFixedStepScan(r); break;
        case 3: ReadMultidetectorFormat(r); break;
        case 4: ReadSynchrotronFormat(r); break;
        case -4: ReadRawSynchrotronScans(r); break;
        case 5: ReadTwoAxisFormat(r); break;
        case 6: ReadSummedTwoAxisFormat(r); break;
        case 7: ReadTripletFormat(r); break;
        case 8: ReadDmcFormat(r); break;
        case 9:
            // The UXD reader gives only THMIN and STEP, so the positions are built as a grid
            // afterwards.
            ReadUxdFile(in, listing, r.summary, p);
            r.GridPositions();
            break;
        case 10: ReadXySigmaFile(r); break;
        case 11: ReadVariableTimeFormat(r); break;
        case 12: ReadGsasFile(model.Job, in, listing, Limits::IDSZ, p); break;
        default:
            // Any other INSTR stops the run, naming the control file and the value.
            store.log.FatalBox(" Invalid INSTR parameter" +
                               StopPlace(store.units[unit::kControl].Path(), 0, "INSTR = " + std::to_string(model.INSTR)));
    }
    store.units.Close(unit::kData);

    CheckPoints(r);
    // Thinning comes after the checks, so every point read has been checked.
    ThinPoints(p, model.ISTEP);
    // Thinning can leave too few points: 3 points with ISTEP 2 leave 1.
    if (p.NPTS < 2) r.TooFewPoints(p.NPTS);
    // One more position, a step past the last, is taken from the last spacing: 10.00 and 10.05
    // give 10.10 at NPTS+1. It needs NPTS of at least 2, which the line before ensures.
    p.X[p.NPTS + 1] = 2.0f * p.X[p.NPTS] - p.X[p.NPTS - 1];
}

}  // namespace pellamar
