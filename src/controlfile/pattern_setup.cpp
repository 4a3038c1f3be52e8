#include "controlfile/pattern_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

#include "controlfile/control_line_reader.h"
#include "controlfile/correction_file.h"
#include "data/intensity_data.h"
#include "data/point_weight.h"
#include "pattern/background.h"
#include "pattern/correction_model_inputs.h"
#include "io/program_stop.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;


std::span<float> Points(PointValues& v, int NPTS) { return {v.data() + 1, static_cast<std::size_t>(NPTS)}; }

// A grid needs finite limits, a positive step and an end above its start;
// anything else would give no points, a negative count or a division by 0.
void CheckGridRange(const Model& m, MessageLog& log) {
    const char* fault = nullptr;
    std::string detail;
    if (!std::isfinite(m.Thmin) || !std::isfinite(m.Step) || !std::isfinite(m.Thmax))
        fault = " => Thmin, Step and Thmax must be finite numbers";
    else if (!(m.Step > 0.0f))
        fault = " => Step must be above 0 (", detail = text::FormatG(m.Step, 14, 6) + ")";
    else if (!(m.Thmax > m.Thmin))
        fault = " => Thmax must be above Thmin";
    if (fault == nullptr) return;
    log.LogLine(fault + detail);
    log.FatalBox(" Invalid range of the pattern to calculate");
}

// The grid of a pattern calculation: NPTS = int((Thmax - Thmin)/Step + 1.5)
// in single precision, each position Thmin + (i-1) Step computed on its own
// so that no rounding accumulates along the pattern.
void LayOutCalculationGrid(ModelStore& store) {
    const Model& m = store.model;
    PatternData& d = store.pattern;
    CheckGridRange(m, store.log);
    const float n = (m.Thmax - m.Thmin) * (1.0f / m.Step) + 1.5f;
    // The count is checked before it is converted or used: a huge or
    // infinite count is reported, never filled.
    const long long count = n < 1.0e12f ? static_cast<long long>(n) : 1000000000000LL;
    CheckPatternPoints(store.log, store.units, count,
                       ControlFilePlace(store, "Thmin, Step, Thmax give " + std::to_string(count) + " points"));
    d.CONSTEP = 1;
    d.NPTS = static_cast<int>(count);
    d.THMIN = m.Thmin;
    d.STEP = m.Step;
    for (int i = 1; i <= d.NPTS + 1; ++i) d.X[static_cast<std::size_t>(i)] = m.Thmin + static_cast<float>(i - 1) * m.Step;
    d.THMAX = d.X[static_cast<std::size_t>(d.NPTS)];
}

void WritePatternRange(ModelStore& store) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    if (m.Uni == 1) {
        Both(store, " ==> T.O.F. range, and number of points:");
        Both(store, Record().A("    TOFmin: ").F(d.THMIN, 10, 3).A("  TOFmax: ").F(d.THMAX, 10, 3).str());
        Both(store, Record().A("    No. of points: ").I(d.NPTS, 6).str());
    } else {
        Both(store, " ==> Angular range, step and number of points:");
        Both(store, Record()
                        .A("     2Thmin: ").F(d.THMIN, 8, 4)
                        .A("  2Thmax: ").F(d.THMAX, 8, 4)
                        .A("  Step: ").F(d.STEP, 8, 4)
                        .A("  No. of points: ").I(d.NPTS, 6)
                        .str());
    }
}

// Points whose variance gives no weight (zero, negative or not a number) are
// counted once here, by the same rule the fit weights them with.
void ListZeroWeightPoints(ModelStore& store) {
    const PatternData& d = store.pattern;
    long long count = 0;
    for (int i = 1; i <= d.NPTS; ++i) count += PointWeight(d.VARY[static_cast<std::size_t>(i)]) == 0.0f ? 1 : 0;
    if (count == 0) return;
    const std::string line = Record().A(" => Points of zero weight (variance zero, negative or undefined):").I(count, 7).str();
    Listing(store, line);
    store.log.LogLine(line);
}

void ReadObservedPattern(ModelStore& store) {
    Model& m = store.model;
    PatternData& d = store.pattern;
    store.log.LogLine(" => Reading intensity file *.DAT...");
    ReadIntensityData(store);
    if (CorrectsObservedPoints(m)) {
        CorrectObservedPoints(m, Points(d.X, d.NPTS), Points(d.YOBS, d.NPTS), Points(d.VARY, d.NPTS), store.log);
    }
    if (d.CONSTEP == 0 && m.Prf == 1) m.Prf = -3;
    if (m.Iwg == 2) std::fill_n(d.VARY.begin() + 1, d.NPTS, 1.0f);
    if (m.ISTEP > 1) {
        Listing(store,
                Record().A(" => The number of data points has been reduced").A("    by a factor of ").I(m.ISTEP, 2).str());
    }
    // For observed data the range of the run is the range of the data.
    m.Thmin = d.THMIN;
    m.Step = d.STEP;
    m.Thmax = d.THMAX;
    WritePatternRange(store);
    ListZeroWeightPoints(store);
}

}  // namespace

void PreparePattern(ModelStore& store) {
    Model& m = store.model;
    if (std::abs(m.Job) < 2) {
        ReadObservedPattern(store);
    } else {
        LayOutCalculationGrid(store);
    }
    CheckPatternPoints(store.log, store.units, store.pattern.NPTS,
                       StopPlace(store.units[std::abs(m.Job) < 2 ? unit::kData : unit::kControl].Path(), 0,
                                 std::to_string(store.pattern.NPTS) + " points"));
    // The model of Nba and its sign selects the same branch as the
    // background-points flag: analytic, interpolated points, or the ".bac"
    // file of the file and Fourier-filtering models.
    SetUpBackground(BackgroundSettingsFromModel(store.model, store.phaseSection.fourierWindow), m.globalValue,
                    m.globalCode, store.pattern, store.files, store.units, store.log);
}

}  // namespace pellamar
