// The numbering of the refined parameters, with their hard limits, and the
// control of the starting-configuration search. Every refinable value of the
// control file carries a codeword; decoded, it names the refined parameter k
// (1 to P) that moves the value and the multiplier of its shift.
#pragma once

#include <array>
#include <vector>

#include "model/limits.h"

namespace pellamar {

// One hard-limit line as read: parameter k, lower and upper limit.
struct LimitLine {
    bool operator==(const LimitLine&) const = default;
    int k = 0;
    float lower = 0.0f;
    float upper = 0.0f;
};

struct ParameterVector {
    bool operator==(const ParameterVector&) const = default;
    // P, the number of refined parameters (MAXS).
    int MAXS = 0;
    // Parameter numbers of the 40 global slots (the multipliers are in the
    // code slots of the model's global parameters).
    std::array<int, Limits::NGL> globalNumber{};
    // The parameter number of global slot `slot` (1 to NGL, global_slot names).
    int GlobalNumber(int slot) const { return globalNumber[static_cast<std::size_t>(slot - 1)]; }
    // Per parameter k = 1 .. MSZ (entry 0 unused): the hard-limit flag and limits.
    std::array<int, Limits::MSZ + 1> limitFlag{};
    std::array<float, Limits::MSZ + 1> lower{};
    std::array<float, Limits::MSZ + 1> upper{};
    std::vector<LimitLine> limitLines;  // as read, in order
    // Per phase: refined parameters that belong to its atoms (hole check).
    std::array<int, Limits::NPHT> atomParameters{};
};

// The starting-configuration search (Cry = 2).
struct SearchControl {
    bool operator==(const SearchControl&) const = default;
    int configurations = 0;  // random configurations to test
    int solutions = 0;       // best solutions printed (and solution files)
    int observations = 0;    // observations used
    int automaticScale = 0;  // not 0: the scale factor is calculated automatically
};

// What the phase section sets for the whole run.
struct PhaseSectionState {
    bool integratedIntensityPhases = false;  // a phase with Irf +-4
    bool constraints = false;                // a phase with distance or moment constraints
    float fourierWindow = 0.0f;              // Fourier-filtered background (Nba -2)
    int speciesObjects = 0;                  // object species of all phases
    std::array<int, Limits::NPHT> objectSpecies{};  // object species registered per phase
};

}  // namespace pellamar
