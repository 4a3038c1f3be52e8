// The per-phase reflection outputs taken from the model store after the last
// cycle, and the writing of a phase's reflection file, which may be the file
// the phase's reflections were read from.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/hkl_files.h"
#include "output/reflection_tables.h"
#include "refine/agreement_factors.h"

namespace pellamar {

class MessageLog;
class ModelStore;

// The head of phase `phase` (0-based index into store.phases).
PhaseFileHeading PhaseFileHeadingOf(const ModelStore& store, int phase);

// The reflections of phase `phase` in list order, from the reflection list
// and the last reflection pass: indices, satellite vector, multiplicity,
// position and width, d, Q and sin(theta)/lambda from the cell's reciprocal
// metric, F^2 of the whole cell (the pass's F^2 times (Cen NLAT)^2) and
// Icalc = s x intensity factor x correction x F^2. The observed values (Iobs,
// sigma, F2obs, Fobs) are left at 0 for the caller.
std::vector<PhaseFileReflection> PhaseFileReflectionsOf(const ModelStore& store, int phase);

// The observed side of the rows from the apportioning of the last cycle
// (`intensities` indexed as the store's reflection list): Iobs, its sigma,
// Icalc, F^2obs = F^2 Iobs / Icalc with its sigma, and Fobs, Fcalc as
// sqrt|I / (s M)| with M the multiplicity and geometry factor.
void AddApportionedIntensities(const ModelStore& store, int phase, std::span<const ApportionedIntensity> intensities,
                               std::vector<PhaseFileReflection>& rows);

// The rows of the listing's final reflection table of phase `phase` from
// its file rows (with their intensities) and the widths of the last pass:
// Hw the FWHM; split widths: HwL the left and HwR the right FWHM, ETAL and
// ETAR the mixing; combined widths: HwG, HwL and ETA; one width: ETA/M the
// mixing. Imag is Icalc times the magnetic share of F^2.
std::vector<FinalReflectionRow> FinalReflectionRowsOf(const ModelStore& store, int phase,
                                                      std::span<const PhaseFileReflection> rows);

// The rows as the ".int" regrouping and the F^2 file take them. The F^2
// file, written as the phase's reflection file, leaves out the
// second-wavelength copies (code 2 or more), which reading it makes again.
std::vector<IntReflection> IntReflectionsOf(std::span<const PhaseFileReflection> rows);
std::vector<F2Reflection> F2ReflectionsOf(std::span<const PhaseFileReflection> rows);

// The phase's reflection file written back (the name of file option 10:
// code + n + ".hkl", or "hkl" + n + ".hkl" when the reflections were read
// under an alternative name), replaced safely.
void WritePhaseReflectionFile(ModelStore& store, int phase, const std::vector<std::string>& lines);

}  // namespace pellamar
