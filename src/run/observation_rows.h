// The observations of phases refined against integrated intensities as rows
// of the per-phase reflection files (".fou"), from the last evaluation of
// their calculated values.
#pragma once

#include <vector>

#include "modes/intensity_refinement.h"
#include "output/hkl_files.h"

namespace pellamar {

class ModelStore;

// Per phase (0-based, store.phases order) the rows of its observation
// entries, in reading order; empty for the other phases. Each entry is a
// reflection: F^2 and F(H) of the whole cell (times (Cen NLAT)^2 and
// Cen NLAT), Icalc its calculated value, and the observed value of its group
// shared out in proportion to the calculated ones (a group of one: the
// observation itself), which puts F^2obs = F^2 Iobs / Ical(group) on the
// scale of F^2 whatever the scale, correction and extinction factors.
std::vector<std::vector<PhaseFileReflection>> ObservationRows(const ModelStore& store,
                                                             const IntensityContribution& contribution);

}  // namespace pellamar
