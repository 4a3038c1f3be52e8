// The reflection list of the pattern: each phase's block generated from its
// symmetry (one reflection per class of equivalent reflections, systematic
// absences left out, incommensurate satellites for propagation vectors) or
// read from the phase's reflection file, with the position, the widths and
// the intensity factor (the symmetry factor times the Lorentz-polarisation
// factor) of every reflection, sorted by position.
#pragma once

#include "io/message_log.h"
#include "io/run_files.h"
#include "model/reflection_records.h"
#include "pattern/peak_widths.h"

namespace pellamar {

struct PhaseRecord;
struct Model;
struct PatternData;

// ---- Search range -------------------------------------------------------------

// The range of s = sin(theta)/lambda = 1/(2d) that can reach the pattern.
struct SearchRange {
    double sMin = 0.0, sMax = 0.0;
};

// From the pattern's range THMIN ... THMAX: for 2theta the upper end widened by
// the peak width (10 Wdt H^2 at THMAX, at most THMAX/2, none for profile
// matching with Jbt +-2) and both ends adjusted for lambda2; for time of flight
// the d-spacings of both ends from TOF = Zero + Dtt1 d + Dtt2 d^2; for Q and
// 1/d directly.
SearchRange ReflectionSearchRange(const Model& model, const PatternData& pattern, const PhaseRecord& phase);

// ---- The phase's reflections -----------------------------------------------------

// What the reflections of one phase read and write.
struct PhaseReflectionModel {
    int index;                    // the phase's number from 0
    const PhaseRecord& phase;
    const Model& model;           // the instrument and the global values
    const PatternData& pattern;   // its range (profile matching reads the points too)
    ReflectionList& reflections;  // the phase's block is written
    MessageLog& log;              // warnings and stops
    UnitTable& units;             // the listing, and the phase's reflection file when it is read
};

// Generates the reflections of the phase into its block of the list (Irf 0
// or -1), with the listing lines of the generation.
void GenerateReflections(const PhaseReflectionModel& model);

// Reads them from the phase's reflection file (Irf 1, +-2, +-3), named by
// the run's files (which keep the name last opened).
void ReadReflections(const PhaseReflectionModel& model, RunFiles& files);

// Sorts the phase's block by increasing position; reflections of equal
// position keep their order.
void SortReflections(ReflectionList& list, int phase);

// The reflections of a phase after its reading: generated (Irf 0, -1) or read
// (Irf 1, +-2, +-3), sorted, and each intensity factor multiplied by the
// reflection's multiplicity.
void SetUpPhaseReflections(const PhaseReflectionModel& model, RunFiles& files);

// The positions, widths and intensity factors (with LP and the multiplicity)
// of the phase's reflections recomputed from the present cell, zero shift and
// profile values, as each cycle of the refinement needs them. The list keeps
// its reflections and their order.
void UpdatePhaseReflections(const PhaseReflectionModel& model);

// Whether some reflection of the phase has an impossible width at the present
// cell and profile values (constant wavelength: H_G^2 or H_R^2 not positive;
// time of flight: sigma^2 not positive or gamma negative): its position (as
// the last update placed it) and the status; no stop, nothing changed.
bool ImpossibleWidth(const PhaseReflectionModel& model, float& position, WidthStatus& status);

// The satellite multiplicity 1 instead of 2: a "Y" standing as a word of its
// own in the ten columns after the space-group symbol (columns 21 to 30 of
// the space-group line), beside the "Mag" marker.
bool SatelliteMultiplicityOne(const PhaseRecord& phase);

}  // namespace pellamar
