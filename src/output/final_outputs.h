// The final output driver: once, after a refinement cycle that ended without
// a stop, the files of the run in their fixed order, each under its own
// control-file switch. The store's pattern is left as the refinement left
// it: the outputs are formed from a working copy.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controlfile/control_file_writer.h"
#include "model/model_store.h"
#include "output/hkl_files.h"
#include "output/phase_weights.h"
#include "output/poisson_deviate.h"
#include "pattern/pattern_pass.h"
#include "refine/agreement_factors.h"

namespace pellamar {

// What the last cycle leaves besides the store: its pattern pass with the
// merged order and point ranges, for the per-phase contribution files
// (Ipr > 1; without the pass those files are not written), the standard
// deviations of its update, for those of the cell volumes and weight
// fractions (without them: 0), and for the observed intensities of the
// final reflection outputs the points' packed reflection ranges (entry 0
// unused), the merged list as the apportioning reads it and the peak shapes
// of the pass (without them the reflection outputs are not written).
struct LastCycle {
    PatternPass* pass = nullptr;
    const std::vector<int>* order = nullptr;
    const std::vector<PointRange>* ranges = nullptr;
    const UpdateRecord* record = nullptr;
    std::span<const int> pointRange{};
    std::span<ReflectionApportion> apportion{};
    const PeakShapeAtPoint* peaks = nullptr;
    // Per phase, the rows of the observations of a phase refined against
    // integrated intensities (Irf +-4), for its block of the ".fou" file.
    std::span<const std::vector<PhaseFileReflection>> observations{};
};

// Settings the driver reads from the lines after the last phase and hands to
// the control-file writer: the line-printer plot scales (Ppl = 1) and the
// saved range (Rpa = 2).
using FinalSettings = ControlFileWriting;

// Reads on in the open control file past lines starting with "!" and takes
// two items of the kinds given ("II" or "FF") from the next line; false, with
// the values unchanged, when the file ends first.
bool ReadSettingsLine(ModelStore& store, const char* kinds, double& first, double& second);

// The lines after the search-control line, read on in the open control file:
// the line-printer plot scales when Ppl = 1, the saved range when Rpa = 2.
FinalSettings ReadTrailingSettings(ModelStore& store);

// The line that ends each job's record of the refined-parameter file (".rpa").
inline constexpr std::string_view kRpaRecordEnd =
    "--------------------------------------------------------------------------------";

// The ".rpa" records of each phase ("BRAG" line) and the closing line of 80
// "-": `analysis` holds, per phase, the two values of the refinement
// analysis.
std::vector<std::string> PhaseRpaRecords(const ModelStore& store, const std::vector<PhaseWeight>& weights,
                                         const std::vector<std::array<float, 2>>& analysis);

// The driver. `uniform` draws the counting noise of a pattern calculation.
FinalSettings WriteFinalOutputs(ModelStore& store, const LastCycle& last = {}, UniformSource uniform = UniformSource());

}  // namespace pellamar
