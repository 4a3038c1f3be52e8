/*
 * Writes one phase's calculated intensity at every pattern point to its sub-pattern file, opened
 * through the run's files with option 19 and the 1-based phase number. A header line comes first,
 * then the pattern is recomputed with that phase alone, so YCALC holds only its contribution. Each
 * written value is that contribution, with the background added unless Ipr is 2.
 */
#include "pattern/phase_contribution.h"

#include <cmath>
#include <string>

#include "io/run_files.h"
#include "pattern/correction_model_inputs.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {
constexpr int kSubFileOption = 19;
}  // namespace

void PhaseContribution(PatternPass& pass, int phase, const std::vector<int>& order,
                       const std::vector<PointRange>& ranges, RunFiles& files, UnitTable& units) {
    const PassRecords& in = pass.Records();
    const int number = phase + 1;
    OpenRunFile(files, units, in.log, kSubFileOption, 0, number);
    TextFile& file = units[unit::kSubPattern];
    const PatternData& d = in.pattern;
    // The name is a 70-character field: its first 30 characters, blank-padded.
    std::string name = in.phases[static_cast<std::size_t>(phase)].name.substr(0, 30);
    name.resize(30, ' ');
    const float zero = in.model.GlobalValue(global_slot::kZero);
    text::Record header;
    // The range is written only for a constant step, with both ends shifted back by the zero
    // offset.
    if (d.CONSTEP == 1) header.F(d.THMIN - zero, 10, 4).F(d.STEP, 10, 4).F(d.THMAX - zero, 10, 4);
    header.A(" Phase No: ").I(number, 3).X(1).A(name, 30);
    file.WriteLine(header.str());
    in.log.LogValue(" Contribution to Yi for phase: ", number, 0.0, 1);

    // This must run before `value` reads YCALC, which only then holds this phase alone.
    pass.PhaseOnly(phase, order, ranges);
    const BackgroundSettings background = BackgroundSettingsFromModel(in.model, in.fourierWindow);
    const GlobalSlots slots(in.model.globalValue);
    const bool alone = in.model.Ipr == 2;
    auto value = [&](int i) {
        const float y = d.YCALC[static_cast<std::size_t>(i)];
        return alone ? y : BackgroundAt(background, slots, d, i) + y;
    };
    if (d.CONSTEP == 1) {
        text::Record line;
        // Points are 1-based: YCALC and X are indexed from 1 to NPTS.
        for (int i = 1; i <= d.NPTS; ++i) {
            // Halves away from zero.
            line.I(std::lround(static_cast<double>(value(i))), 8);
            // The line is flushed after every tenth value and at the last point, so NPTS = 25
            // gives lines of 10, 10 and 5 values.
            if (i % 10 == 0 || i == d.NPTS) {
                file.WriteLine(line.str());
                line = text::Record();
            }
        }
    } else {
        // The contribution alone gets 3 decimals, with the background 4, both in 14-wide fields.
        const int decimals = alone ? 3 : 4;
        for (int i = 1; i <= d.NPTS; ++i)
            file.WriteLine(text::Record().F(d.X[static_cast<std::size_t>(i)], 14, decimals).F(value(i), 14, decimals).str());
    }
    units.Close(unit::kSubPattern);
}

}  // namespace pellamar
