// The readers of the intensity data layouts and what they share: the open
// data file, the listing and summary, the point-count and range rules and the
// checks every pattern passes. Used by ReadIntensityData only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/data_file_input.h"
#include "model/pattern_data.h"
#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

struct IntensityReading {
    ModelStore& store;
    PatternData& p;
    DataFileInput& in;
    MessageLog& log;
    TextFile& listing;
    TextFile& summary;

    // One line, or the records of a run-time format, to the listing or the summary.
    void List(const std::string& line) { listing.WriteLine(line); }
    void List(std::string_view format, const std::vector<text::Value>& values);
    void Summary(const std::string& line) { summary.WriteLine(line); }
    void Summary(std::string_view format, const std::vector<text::Value>& values);

    // The "DATT" record of the refined-parameter file (unit 2), when Rpa > 0.
    void WriteDatt();

    // The count of points a layout is about to read, against IDSZ (the "Too
    // many points" report) and against the two points every pattern needs.
    void CheckPointCount(long long count);
    [[noreturn]] void TooManyPoints(long long count);
    [[noreturn]] void TooFewPoints(long long count);

    // X(i) = THMIN + (i-1) STEP for the NPTS points.
    void GridPositions();
    // THMAX = THMIN + (NPTS-1) STEP.
    void RangeEnd();
};

// The number of points of a range, trunc((THMAX - THMIN)/STEP + add), in
// single precision as the layouts define it; -1 when it is not a finite
// number (a zero step), and capped far above IDSZ.
long long PointsFromRange(float thmin, float step, float thmax, float add = 1.5f);

// A step that cannot give increasing positions stops the run at once.
void CheckStep(IntensityReading& r, float step);

// Every pattern read: at least two points, finite positions, intensities and
// variances of a measurement's size, at least one positive count, and
// positions that increase; otherwise the run stops with the point named in
// the log and the file in the box.
void CheckPoints(IntensityReading& r);

// The layouts by INSTR.
void ReadFreeFormat(IntensityReading& r);            // 0
void ReadCounterPairs(IntensityReading& r);          // 1
void ReadFixedStepScan(IntensityReading& r);         // 2
void ReadMultidetectorFormat(IntensityReading& r);   // 3
void ReadSynchrotronFormat(IntensityReading& r);     // 4
void ReadRawSynchrotronScans(IntensityReading& r);   // -4
void ReadTwoAxisFormat(IntensityReading& r);         // 5
void ReadSummedTwoAxisFormat(IntensityReading& r);   // 6
void ReadTripletFormat(IntensityReading& r);         // 7
void ReadDmcFormat(IntensityReading& r);             // 8
void ReadXySigmaFile(IntensityReading& r);           // 10
void ReadVariableTimeFormat(IntensityReading& r);    // 11

}  // namespace pellamar
