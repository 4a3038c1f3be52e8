// What the pattern plot shows after a refinement cycle: the points of the
// pattern outside the excluded regions, the calculated curve, the Bragg
// positions of every phase and the titles. Filled by the refinement from the
// store and drawn by whichever form of the user interface is running.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellamar {

// Texts of the plot.
inline constexpr const char* kPlotWindowTitle = "Pellamar Refinement";
inline constexpr const char* kPlotYTitle = "Intensity (a.u.)";
inline constexpr const char* kTwoThetaTitle = "2 Theta (deg.)";
inline constexpr const char* kTimeOfFlightTitle = "Time of flight (microsec.)";
inline constexpr const char* kLegendTexts[4] = {"Yobs", "Ycalc", "Yobs-Ycalc", "Bragg positions"};

// One Bragg position with the reflection it marks.
struct PlotTick {
    float position = 0.0f;  // same abscissa as the pattern
    int phase = 1;          // 1 ... Nph: the row of marks
    int h = 0, k = 0, l = 0;
};

struct PlotData {
    std::string title;   // the job title, without trailing blanks
    std::string xTitle;  // "2 Theta (deg.)" or "Time of flight (microsec.)"
    int cycle = 0;       // the refinement cycle just finished (0 before the first)
    int phases = 1;      // Nph: each phase takes one row of marks below the pattern

    // The points drawn, in pattern order; ycalc is the background plus the
    // calculated Bragg intensity.
    std::vector<float> x;
    std::vector<float> yobs;
    std::vector<float> ycalc;
    std::vector<PlotTick> ticks;

    std::size_t size() const { return x.size(); }
    double difference(std::size_t i) const { return static_cast<double>(yobs[i]) - ycalc[i]; }
};

}  // namespace pellamar
