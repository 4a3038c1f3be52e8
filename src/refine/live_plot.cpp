/*
 * Builds a PlotData snapshot of the store after a cycle and hands it to the user-interface port,
 * either to draw with a continue-or-stop dialog or to save as an image file. Both paths build the
 * snapshot through MakePlotData, so they show the same points and ticks, and both end the run
 * through the log's fatal box on a refusal or a failed save.
 */
#include "refine/live_plot.h"

#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// Both bounds are inclusive: an x equal to excludedFrom or excludedTo counts as excluded.
bool Excluded(const Model& model, float x) {
    for (int r = 0; r < model.Nex; ++r) {
        if (model.excludedFrom[r] <= x && x <= model.excludedTo[r]) return true;
    }
    return false;
}

}  // namespace

PlotData MakePlotData(const ModelStore& store, int cycle) {
    const Model& model = store.model;
    const PatternData& pattern = store.pattern;
    PlotData plot;
    plot.title = std::string(TrimRight(model.title));
    plot.xTitle = model.Job < 0 ? kTimeOfFlightTitle : kTwoThetaTitle;
    plot.cycle = cycle;
    plot.phases = model.Nph;
    // Pattern points are 1-based, running from 1 to NPTS.
    for (int i = 1; i <= pattern.NPTS; ++i) {
        if (Excluded(model, pattern.X[i])) continue;
        plot.x.push_back(pattern.X[i]);
        plot.yobs.push_back(pattern.YOBS[i]);
        plot.ycalc.push_back(pattern.BACKG[i] + pattern.YCALC[i]);
    }
    for (const ReflectionRecord& reflection : store.reflections.reflections) {
        if (Excluded(model, reflection.position)) continue;
        plot.ticks.push_back({reflection.position, reflection.phase, reflection.h, reflection.k, reflection.l});
    }
    return plot;
}

void PlotPattern(ModelStore& store, int cycle) {
    UserInterface& ui = store.log.ui();
    ui.PlotPattern(MakePlotData(store, cycle));
    // At the last cycle no question is asked, only the notice.
    if (cycle == store.model.NCY) {
        ui.ShowRefinementFinished(kPlotWindowTitle, "Refinement finished!");
        return;
    }
    const std::string title = text::Record().A("Cycle: ").I(cycle, 2).str();
    if (!ui.AskContinueRefinement(title, "Continue refinement ?")) store.log.FatalBox("Pellamar stopped!");
}

void SavePlotImage(ModelStore& store, int cycle) {
    const std::string& path = store.run.plotImageFile;
    if (!store.log.ui().SavePlotImage(MakePlotData(store, cycle), path)) {
        store.log.FatalBox(" => The plot could not be written to the image file: " + path);
    }
}

}  // namespace pellamar
