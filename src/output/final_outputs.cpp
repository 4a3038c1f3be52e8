#include "output/final_outputs.h"

#include <cmath>
#include <cstdlib>

#include "io/run_files.h"
#include "io/units.h"
#include "output/background_file.h"
#include "output/final_pattern.h"
#include "output/pattern_listing.h"
#include "output/plot_file.h"
#include "output/simulated_pattern.h"
#include "pattern/phase_contribution.h"
#include "refine/correlation_listing.h"
#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

constexpr int kRpaFileOption = 4;
constexpr int kPlotFileOption = 11;
constexpr int kSimulatedFileOption = 14;

void WriteRecords(TextFile& file, const std::vector<std::string>& records) {
    for (const std::string& r : records) file.WriteLine(r);
}

// The per-phase contribution files run the pattern pass one phase at a time
// through YCALC; the pattern, the background and the reflection records are
// put back afterwards, so the outputs leave them as they were.
void PhaseContributionFiles(ModelStore& store, const LastCycle& last) {
    if (last.pass == nullptr || last.order == nullptr || last.ranges == nullptr) return;
    const std::vector<float> ycalc = store.pattern.YCALC;
    const std::vector<float> backg = store.pattern.BACKG;
    const std::vector<ReflectionCalc> calculated = store.calculated.records;
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) PhaseContribution(store, *last.pass, p, *last.order, *last.ranges);
    store.pattern.YCALC = ycalc;
    store.pattern.BACKG = backg;
    store.calculated.records = calculated;
}

}  // namespace

bool ReadSettingsLine(ModelStore& store, const char* kinds, double& first, double& second) {
    if (!store.units.IsOpen(unit::kControl)) return false;
    TextFile& control = store.units[unit::kControl];
    std::string line;
    do {
        if (!control.ReadLine(line)) return false;
    } while (!line.empty() && line[0] == '!');
    bool given = true;
    text::LineSource source = [&](std::string& out) {
        if (!given) return control.ReadLine(out);
        given = false;
        out = line;
        return true;
    };
    std::vector<text::FieldValue> values(2);
    for (std::size_t j = 0; j < 2; ++j) {
        values[j].kind = kinds[j];
        values[j].integer = static_cast<long long>(j == 0 ? first : second);
        values[j].real = j == 0 ? first : second;
    }
    int read = 0;
    std::string error;
    if (text::ReadList(source, kinds, values, read, error) != text::ListStatus::kOk) return false;
    first = kinds[0] == 'I' ? static_cast<double>(values[0].integer) : values[0].real;
    second = kinds[1] == 'I' ? static_cast<double>(values[1].integer) : values[1].real;
    return true;
}

std::vector<std::string> PhaseRpaRecords(const ModelStore& store, const std::vector<PhaseWeight>& weights,
                                         const std::vector<std::array<float, 2>>& analysis) {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < store.phases.size(); ++p) {
        const PhaseRecord& phase = store.phases[p];
        const std::array<float, 2> a = p < analysis.size() ? analysis[p] : std::array<float, 2>{};
        const PhaseWeight w = p < weights.size() ? weights[p] : PhaseWeight{};
        out.push_back(text::Record()
                          .A("BRAG")
                          .I(static_cast<long long>(p + 1), 1)
                          .F(a[0], 9, 3)
                          .F(a[1], 9, 3)
                          .F(w.volume, 12, 3)
                          .F(w.fraction, 12, 3)
                          .F(phase.ATZ, 12, 3)
                          .F(phase.Brind, 12, 3)
                          .str());
    }
    out.push_back(std::string(80, '-'));
    return out;
}

FinalSettings WriteFinalOutputs(ModelStore& store, const LastCycle& last, UniformSource uniform) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    const bool refinement = std::abs(m.Job) < 2;
    FinalSettings settings;

    // 1. Line-printer plot scales, or the background/difference file.
    if (m.Ppl == 1) {
        double iscale = settings.Iscale, idif = settings.Idif;
        if (ReadSettingsLine(store, "II", iscale, idif)) {
            settings.Iscale = static_cast<int>(iscale);
            settings.Idif = static_cast<int>(idif);
        }
    } else if (m.Ppl >= 2 && m.Ppl <= 4) {
        WriteBackgroundFile(store);
    }
    // 2. The saved range for the control-file writer.
    if (m.Rpa == 2) {
        double t1 = settings.twoTheta1, t2 = settings.twoTheta2;
        if (ReadSettingsLine(store, "FF", t1, t2)) {
            settings.twoTheta1 = static_cast<float>(t1);
            settings.twoTheta2 = static_cast<float>(t2);
        }
    }
    // 3. The new control file where Pcr asks for one. The reflection files
    // of profile-matching phases are not written yet, so such a phase keeps
    // its source of reflections.
    settings.reflectionFilesWritten = false;
    WriteControlFileOfRun(store, settings);
    // 4. The control file is done with.
    store.units.Close(unit::kControl);
    // 5. The correlation matrix.
    if (refinement && m.Mat != 0) ListCorrelationMatrix(store);

    // 6. The working pattern and the weight fractions.
    FinalPattern pattern = FormFinalPattern(store);
    const std::vector<PhaseWeight> weights = PhaseWeights(store, last.record);
    // 6. Phases with More set: the structure files of Jvi 1, 2 and Jdi 2 (structure exports).

    // 7. Reflection files ".fou", ".hkl", search-solution file, |Fou| 2 to 4 templates (reflection lists and exports).
    // 8. Per phase: the reflection lists, the listing's reflection table and phase summary (with
    //    `weights`: volume, fraction and their deviations), ".fou"/".hkl"/".int" (reflection lists and main listing).
    // 9. Rpa = 2: the end marker -100 (I4) of the search-solution file, then close it (with step 7's routine).

    // 10. Pattern calculation with counting noise.
    if (!refinement && m.Dum != 0) {
        AddCountingNoise(pattern, d.NPTS, uniform);
        OpenRunFile(store.files, store.units, store.log, kSimulatedFileOption);
        WriteRecords(store.units[unit::kSimulated], SimulatedPatternRecords(store, pattern));
        store.units.Close(unit::kSimulated);
    }
    // 11. The plot file.
    if (m.Cry == 0) {
        if (m.Prf == 1 || m.Prf == 3 || m.Prf == -3) {
            OpenRunFile(store.files, store.units, store.log, kPlotFileOption);
            TextFile& plot = store.units[unit::kPlot];
            WriteRecords(plot, PlotFileRecords(store, pattern, m.Prf));
            store.units.Close(unit::kPlot);
        }
        // Prf 2: WritePlotMacro(reflection count, Nph, NPTS) with `pattern`; Prf 4, 5: the plot-macro
        // number files (plot-macro output), reading the working pattern, not the store's.
    }
    // 12. Ana != 0, P != 0, refinement: AnalyseRefinement(...) (refinement analysis); it supplies the two
    //     per-phase values of the "BRAG" records below.
    std::vector<std::array<float, 2>> analysis(store.phases.size(), std::array<float, 2>{});
    // 13. The ".rpa" records of each phase.
    if (m.Rpa > 0) {
        if (!store.units.IsOpen(unit::kRpa)) OpenRunFile(store.files, store.units, store.log, kRpaFileOption);
        WriteRecords(store.units[unit::kRpa], PhaseRpaRecords(store, weights, analysis));
        store.units.Close(unit::kRpa);
    }
    // 14. Ana = 2: the dimension listing (listing of the dimensions).
    // 15. The pattern in the listing, or the per-phase contribution files.
    if (m.Ipr == 1) {
        WriteRecords(store.units[unit::kListing], ObservedCalculatedTable(store, pattern));
    } else if (m.Ipr > 1) {
        PhaseContributionFiles(store, last);
    }
    // 16. The line-printer plot.
    if (m.Ppl == 1) WriteRecords(store.units[unit::kListing], LinePrinterPlot(store, pattern, settings.Iscale, settings.Idif));
    // 17. Phases with Isy != 0 and Irf < 1 other than -4: the per-phase F^2 file with RF2 (reflection lists).
    return settings;
}

}  // namespace pellamar
