#include "output/final_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "controlfile/phase_listing.h"
#include "io/run_files.h"
#include "io/safe_replace.h"
#include "io/units.h"
#include "model/limits.h"
#include "output/background_file.h"
#include "output/cell_contents.h"
#include "output/final_pattern.h"
#include "output/hkl_files.h"
#include "output/pattern_listing.h"
#include "output/phase_reflection_file.h"
#include "output/plot_file.h"
#include "output/plot_macro.h"
#include "output/refinement_analysis.h"
#include "output/reflection_tables.h"
#include "output/simulated_pattern.h"
#include "output/structure_cif.h"
#include "output/structure_exports.h"
#include "pattern/phase_contribution.h"
#include "pattern/rigid_bodies.h"
#include "pattern/store_records.h"
#include "refine/agreement_factors.h"
#include "refine/correlation_listing.h"
#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

constexpr int kRpaFileOption = 4;
constexpr int kFourierFileOption = 7;
constexpr int kHklFileOption = 8;
constexpr int kPlotFileOption = 11;
constexpr int kSimulatedFileOption = 14;
constexpr int kIntFileOption = 22;

void WriteRecords(TextFile& file, const std::vector<std::string>& records) {
    for (const std::string& r : records) file.WriteLine(r);
}

// The per-phase contribution files run the pattern pass one phase at a time
// through YCALC; the pattern, the background and the reflection records are
// put back afterwards, so the outputs leave them as they were.
void PhaseContributionFiles(ModelStore& store, const LastCycle& last) {
    if (last.pass == nullptr || last.order == nullptr || last.ranges == nullptr) return;
    // The pattern's own entries only: the arrays hold the program's limit.
    PatternData& d = store.pattern;
    const std::vector<float> ycalc(d.YCALC.begin(), d.YCALC.begin() + UsedEntries(d, d.YCALC));
    const std::vector<float> backg(d.BACKG.begin(), d.BACKG.begin() + UsedEntries(d, d.BACKG));
    const std::vector<ReflectionCalc> calculated = store.calculated.records;
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p)
        PhaseContribution(*last.pass, p, *last.order, *last.ranges, store.files, store.units);
    std::copy(ycalc.begin(), ycalc.end(), d.YCALC.begin());
    std::copy(backg.begin(), backg.end(), d.BACKG.begin());
    store.calculated.records = calculated;
}

// The observed intensities need the apportioning of the last pattern pass.
bool HasApportion(const ModelStore& store, const LastCycle& last) {
    return store.model.Cry == 0 && last.order != nullptr && last.peaks != nullptr && !last.apportion.empty() &&
           last.order->size() == last.apportion.size() &&
           last.pointRange.size() > static_cast<std::size_t>(store.pattern.NPTS);
}

// Each phase's reflections apportioned over the last pattern, as the
// agreement factors of the cycle did, but indexed as the store's reflection
// list: the apportioning walks the merged list, whose position j holds list
// entry order[j]. The extracted intensities of profile matching are already
// in the merged list, so nothing is extracted again.
std::vector<ApportionedIntensity> FinalIntensities(const ModelStore& store, const LastCycle& last,
                                                   const FinalPattern& pattern) {
    std::vector<ApportionedIntensity> byList(store.reflections.reflections.size());
    // A pattern calculation apportions the calculated pattern it writes as observed.
    PatternData calculated;
    const PatternData* data = &store.pattern;
    if (std::abs(store.model.Job) >= 2) {
        CopyPatternPoints(store.pattern, calculated);
        for (int p = 1; p <= calculated.NPTS && p < static_cast<int>(pattern.yobs.size()); ++p)
            calculated.YOBS[static_cast<std::size_t>(p)] = pattern.yobs[static_cast<std::size_t>(p)];
        data = &calculated;
    }
    std::vector<ApportionedIntensity> merged(last.apportion.size());
    for (int i = 0; i < static_cast<int>(store.phases.size()); ++i) {
        if (store.phases[static_cast<std::size_t>(i)].IntegratedIntensities()) continue;
        PhaseApportionSettings settings = PhaseApportionSettingsOf(store, i);
        settings.extract = false;
        ApportionPhase(*data, last.pointRange, last.apportion, *last.peaks, settings, store.pattern.YCALC, merged);
    }
    const std::vector<int>& order = *last.order;
    for (std::size_t j = 0; j < order.size(); ++j) {
        const auto i = static_cast<std::size_t>(order[j]);
        if (i < byList.size()) byList[i] = merged[j];
    }
    return byList;
}

bool FixedScaleMatching(const PhaseRecord& p) { return p.Jbt == 2 || p.Jbt == -2; }

TableColumns TableColumnsOf(const PhaseRecord& p) {
    if (p.Nvk != 0) return TableColumns::kVectors;
    return p.Magnetic() ? TableColumns::kMagnetic : TableColumns::kPlain;
}

// Step 8 for one phase: the listing's block, the ".hkl" and ".fou" lines, the
// profile-matching intensity file and the ".int" regrouping. Returns the
// phase's rows for the F^2 file.
std::vector<PhaseFileReflection> PhaseReflectionOutputs(ModelStore& store, int p, const PhaseWeight& weight,
                                                        std::span<const ApportionedIntensity> intensities) {
    const Model& m = store.model;
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    const PhaseFileHeading heading = PhaseFileHeadingOf(store, p);
    std::vector<PhaseFileReflection> rows = PhaseFileReflectionsOf(store, p);
    AddApportionedIntensities(store, p, intensities, rows);

    PhaseSummaryValues values;
    values.phase = p + 1;
    values.magnetic = phase.Jbt == 1 || phase.Jbt == -1 || phase.Jbt == 5 || phase.Jbt == -5;
    values.volume = weight.volume, values.volumeSigma = weight.volumeSigma;
    values.fraction = weight.fraction, values.fractionSigma = weight.fractionSigma;
    values.ATZ = phase.ATZ, values.Brindley = phase.Brind;
    const std::vector<FinalReflectionRow> table = FinalReflectionRowsOf(store, p, rows);
    std::vector<std::string> listing, summary;
    AppendPhaseReflectionListing(listing, summary, store.log, phase.name, phase.IntegratedIntensities(),
                                 TableWidthsOfShape(phase.Npr), TableColumnsOf(phase), values, table);

    std::vector<std::string> lines;
    if (m.Hkl != 0 && store.units.IsOpen(unit::kHkl)) {
        AppendHklFile(lines, m.Hkl, phase.Magnetic(), TimeOfFlightAbscissa(m), heading, rows);
        WriteRecords(store.units[unit::kHkl], lines);
    }
    if (m.Fou != 0 && store.units.IsOpen(unit::kFourier) && !phase.IntegratedIntensities()) {
        lines.clear();
        AppendFouFile(lines, m.Fou, heading, rows);
        WriteRecords(store.units[unit::kFourier], lines);
    }
    if (FixedScaleMatching(phase)) {
        lines.clear();
        AppendProfileMatchingFile(lines, heading, rows);
        WritePhaseReflectionFile(store, p, lines);
    }
    if (phase.ProfileMatching()) {
        lines.clear();
        std::vector<IntReflection> grouped = IntReflectionsOf(rows);
        WriteIntFile(lines, listing, heading, phase.RMub, phase.RMuc, grouped);
        OpenRunFile(store.files, store.units, store.log, kIntFileOption, 0, p + 1);
        WriteRecords(store.units[unit::kIntensities], lines);
        store.units.Close(unit::kIntensities);
    }
    WriteRecords(store.units[unit::kListing], listing);
    if (store.units.IsOpen(unit::kSummary)) WriteRecords(store.units[unit::kSummary], summary);
    return rows;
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
    out.emplace_back(kRpaRecordEnd);
    return out;
}

namespace {

// The search-solution file of Rpa = 2: control code + ".sol", beside (not
// over) the solutions ".so1" to ".so9" that a search writes.
std::string SearchSolutionFileName(const ModelStore& store) {
    return std::string(TrimRight(store.files.controlCode)) + ".sol";
}

std::string SearchSolutionHeader(const ModelStore& store) {
    // The two settings after Nph are kept as stored, as with the reflection counts.
    const PhaseFileHeading stored;
    return PaddedText(store.model.title, 70) + "\n" +
           text::Record()
               .I(store.model.Nph, 8)
               .I(stored.settingI, 8)
               .F(stored.settingF, 8, 2)
               .str() +
           "\n";
}

// Phases with More set: the structure-plot files of Jvi 1 and 2 (the atom
// files come with the new control file).
void WriteStructurePlotFiles(ModelStore& store) {
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) {
        const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
        if (phase.More != 0 && (phase.Jvi == 1 || phase.Jvi == 2)) {
            // A user model: the atoms its bodies generate.
            const GeneratedCrystalView view(PhaseAtomsOf(store, p), ScatteringEntriesOf(store), store.normal);
            WriteStructurePlotFile(store, p);
        }
    }
}

// The instruction file (|Fou| = 2) or the density-map template (|Fou| 3, 4).
void WriteStructureSolutionFiles(ModelStore& store, const UpdateRecord* record) {
    const int Fou = std::abs(store.model.Fou);
    if (Fou < 2 || Fou > 4) return;
    // User models give the atoms their bodies generate.
    std::vector<std::unique_ptr<GeneratedCrystalView>> views;
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p)
        views.push_back(
            std::make_unique<GeneratedCrystalView>(PhaseAtomsOf(store, p), ScatteringEntriesOf(store), store.normal));
    if (Fou == 2) WriteInstructionFile(store, record);
    else WriteDensityTemplate(store);
}

// The observations of phases refined against integrated intensities, one
// line per entry, in the ".fou" file.
void WriteObservationsToFouFile(ModelStore& store, const LastCycle& last) {
    const std::size_t observed = std::min(last.observations.size(), store.phases.size());
    for (std::size_t p = 0; p < observed && store.units.IsOpen(unit::kFourier); ++p) {
        if (!store.phases[p].IntegratedIntensities()) continue;
        std::vector<std::string> lines;
        AppendFouFile(lines, store.model.Fou, PhaseFileHeadingOf(store, static_cast<int>(p)), last.observations[p]);
        WriteRecords(store.units[unit::kFourier], lines);
    }
}

// A pattern calculation with counting noise (Dum not 0) writes the noisy
// pattern; then the pattern, with or without the noise, as x-y-sigma columns.
void WriteCalculatedPattern(ModelStore& store, FinalPattern& pattern, UniformSource& uniform) {
    const Model& m = store.model;
    const int npts = store.pattern.NPTS;
    if (m.Dum != 0) {
        AddCountingNoise(pattern, npts, uniform);
        OpenRunFile(store.files, store.units, store.log, kSimulatedFileOption);
        WriteRecords(store.units[unit::kSimulated], SimulatedPatternRecords(store, pattern));
        store.units.Close(unit::kSimulated);
    }
    if (m.Cry == 0 && npts > 0) WriteXySigmaFile(store, pattern, m.Dum != 0);
}

// The plot file of Prf 1 and +-3, or the plot macros of the other values.
void WritePlotFiles(ModelStore& store, FinalPattern& pattern) {
    const int Prf = store.model.Prf;
    if (Prf == 1 || Prf == 3 || Prf == -3) {
        OpenRunFile(store.files, store.units, store.log, kPlotFileOption);
        WriteRecords(store.units[unit::kPlot], PlotFileRecords(store, pattern, Prf));
        store.units.Close(unit::kPlot);
    } else {
        WritePlotMacroFiles(store, pattern, Prf);
    }
}

// The per-phase F^2 file with RF2. It goes to the name of the phase's
// reflection file, so it leaves alone the intensity file that a
// profile-matching phase reads back in the next run.
void WriteF2Files(ModelStore& store, const std::vector<std::vector<PhaseFileReflection>>& phaseRows) {
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) {
        const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
        if (phase.Isy == 0 || phase.Irf >= 1 || phase.Irf == -4 || FixedScaleMatching(phase)) continue;
        std::vector<std::string> lines;
        WriteF2File(lines, PhaseFileHeadingOf(store, p), F2ReflectionsOf(phaseRows[static_cast<std::size_t>(p)]));
        WritePhaseReflectionFile(store, p, lines);
    }
}

}  // namespace

FinalSettings ReadTrailingSettings(ModelStore& store) {
    const Model& m = store.model;
    FinalSettings settings;
    if (m.Ppl == 1) {
        double iscale = settings.Iscale, idif = settings.Idif;
        if (ReadSettingsLine(store, "II", iscale, idif)) {
            settings.Iscale = static_cast<int>(iscale);
            settings.Idif = static_cast<int>(idif);
        }
    }
    if (m.Rpa == 2) {
        double t1 = settings.twoTheta1, t2 = settings.twoTheta2;
        if (ReadSettingsLine(store, "FF", t1, t2)) {
            settings.twoTheta1 = static_cast<float>(t1);
            settings.twoTheta2 = static_cast<float>(t2);
        }
    }
    return settings;
}

FinalSettings WriteFinalOutputs(ModelStore& store, const LastCycle& last, UniformSource uniform) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    const bool refinement = std::abs(m.Job) < 2;
    // 1, 2. Line-printer plot scales and the saved range for the control-file
    // writer; or the background/difference file.
    FinalSettings settings = ReadTrailingSettings(store);
    if (m.Ppl >= 2 && m.Ppl <= 4) WriteBackgroundFile(store);
    // 3. The new control file where Pcr asks for one. A fixed-scale
    // profile-matching phase reads its intensities back from the file step 8
    // writes, when it writes one. A pattern calculation refines nothing, and
    // its reading takes NCY as 1 and no refined parameter: written back, the
    // file would hold those instead of the user's, and a refinement from it
    // would refine nothing. Its control file is left as it is.
    const bool reflectionOutputs = HasApportion(store, last);
    settings.reflectionFilesWritten = reflectionOutputs;
    if (refinement) WriteControlFileOfRun(store, settings);
    // 4. The control file is done with.
    store.units.Close(unit::kControl);
    // 5. The correlation matrix.
    if (refinement && m.Mat != 0) ListCorrelationMatrix(store);

    // 6. The working pattern and the weight fractions; the structure-plot files.
    FinalPattern pattern = FormFinalPattern(store);
    const std::vector<PhaseWeight> weights = PhaseWeights(store, last.record);
    WriteStructurePlotFiles(store);

    // 7. Reflection files ".fou" and ".hkl"; the instruction file or the
    // density-map template; the search-solution file (Rpa = 2).
    if (m.Fou != 0) OpenRunFile(store.files, store.units, store.log, kFourierFileOption);
    if (m.Hkl != 0) OpenRunFile(store.files, store.units, store.log, kHklFileOption);
    WriteStructureSolutionFiles(store, last.record);
    std::string solutionFile;
    if (m.Rpa == 2) solutionFile = SearchSolutionHeader(store);
    // 8. Per phase: the listing's reflection table and phase summary, ".hkl", ".fou", the
    //    profile-matching intensity file and the ".int" regrouping; the
    //    observations of integrated-intensity phases in the ".fou" file.
    std::vector<std::vector<PhaseFileReflection>> phaseRows(store.phases.size());
    std::vector<ApportionedIntensity> intensities;
    if (reflectionOutputs) {
        intensities = FinalIntensities(store, last, pattern);
        for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) {
            const PhaseWeight w = p < static_cast<int>(weights.size()) ? weights[static_cast<std::size_t>(p)] : PhaseWeight{};
            phaseRows[static_cast<std::size_t>(p)] = PhaseReflectionOutputs(store, p, w, intensities);
        }
    }
    WriteObservationsToFouFile(store, last);
    // The CIF of the refined structures, their reflections and the fit. Its
    // weight fractions take ZM from the formula where ATZ is 0.
    if (refinement) {
        const std::vector<PhaseWeight> cifWeights = PhaseWeights(store, last.record, FormulaMasses(store));
        WriteStructureCif(store, pattern, CifInputs{last.record, cifWeights, phaseRows, last.observations});
    }
    if (store.units.IsOpen(unit::kFourier)) store.units.Close(unit::kFourier);
    if (store.units.IsOpen(unit::kHkl)) store.units.Close(unit::kHkl);
    // 9. Rpa = 2: the end marker -100 (I4) of the search-solution file, then close it.
    if (m.Rpa == 2) {
        solutionFile += text::FormatI(-100, 4) + "\n";
        ReplaceFileSafely(SearchSolutionFileName(store), solutionFile, store.log, {.keepBackup = false});
    }

    // 10. A pattern calculation's pattern, with counting noise when asked.
    if (!refinement) WriteCalculatedPattern(store, pattern, uniform);
    // 11. The plot file.
    if (m.Cry == 0) WritePlotFiles(store, pattern);
    // 12. The refinement analysis; it reads the apportioned intensities and
    // supplies the two per-phase values of the "BRAG" records below.
    std::vector<std::array<float, 2>> analysis(store.phases.size(), std::array<float, 2>{});
    if (m.Ana != 0 && store.parameters.MAXS != 0 && refinement && reflectionOutputs)
        analysis = WriteRefinementAnalysis(store, intensities);
    // 13. The ".rpa" records of each phase.
    if (m.Rpa > 0) {
        if (!store.units.IsOpen(unit::kRpa)) OpenRunFile(store.files, store.units, store.log, kRpaFileOption);
        WriteRecords(store.units[unit::kRpa], PhaseRpaRecords(store, weights, analysis));
        store.units.Close(unit::kRpa);
    }
    // 14. Ana = 2: the dimension listing.
    if (m.Ana == 2) WriteLimitsListing(store.units, d.NPTS);
    // 15. The pattern in the listing, or the per-phase contribution files.
    if (m.Ipr == 1) {
        WriteRecords(store.units[unit::kListing], ObservedCalculatedTable(store, pattern));
    } else if (m.Ipr > 1) {
        PhaseContributionFiles(store, last);
    }
    // 16. The line-printer plot.
    if (m.Ppl == 1) WriteRecords(store.units[unit::kListing], LinePrinterPlot(store, pattern, settings.Iscale, settings.Idif));
    // 17. The per-phase F^2 files with RF2.
    if (reflectionOutputs) WriteF2Files(store, phaseRows);
    return settings;
}

}  // namespace pellamar
