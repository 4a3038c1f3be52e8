// The analysis of a refinement appended to the summary file: indicators of
// the whole pattern and of each phase, the effective number of reflections
// (overlapped reflections counted as fractions), the standard deviations
// with their correction factors, the strongly correlated parameters, and a
// verdict in plain words.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "refine/agreement_factors.h"

namespace pellamar {

// One reflection as the analysis reads it (those of the first wavelength of
// the phases fitted to the pattern).
struct AnalysisReflection {
    int phase = 1;            // 1 ... Nph
    float position = 0.0f;    // as drawn: with the zero point and the sample terms
    float d = 0.0f;           // d-spacing in angstroms
    float fwhm = 0.0f;        // in the units of the abscissa
    float dQ = 0.0f;          // that width in Q (inverse angstroms)
    float Icalc = 0.0f, Iobs = 0.0f, sigma = 0.0f;  // apportioned integrated intensities
};

// The classes of the refined parameters.
enum class ParameterKind { kNone, kGlobal, kProfile, kIntensity };

struct ParameterClasses {
    std::vector<ParameterKind> kind;  // entry k for parameter k (entry 0 unused)
    int global = 0, profile = 0, intensity = 0;
    std::array<int, Limits::NPHT> phaseIntensity{}, phaseProfile{};
    bool preferredOrientation = false;  // a preferred-orientation parameter is refined
};

// Global: the global slots (zero, background, wavelength, shifts, ...);
// intensity-dependent: atoms and magnetic moments, scale, overall B,
// preferred orientation, extinction, further phase parameters; profile:
// every other phase slot and the propagation vectors. A parameter shared by
// values of several classes takes the class of the first value met.
ParameterClasses ClassifyParameters(const ModelStore& store);

// The effective number of reflections of phase `phase` (0: all phases) at
// the level p: each reflection contributes x / (x + nearest), x its share of
// its phase's calculated intensity and nearest the sum of the shares of the
// other reflections within p FWHM of its position (an isolated reflection
// contributes 1 whatever its intensity).
float EffectiveReflections(std::span<const AnalysisReflection> reflections, int phase, float p);

// What the verdict reads, and what it finds.
struct VerdictInputs {
    float chi2B = 0.0f;    // reduced chi-square of the points with Bragg contribution
    float RBavg = 0.0f;    // intensity-weighted average Bragg R
    float eclectic = 0.0f; // effective reflections (p = 1/2) per intensity parameter
    bool preferredOrientation = false;
    int Job = 0;
    int w = 0;             // warnings already counted (correlations of distinct kind)
};
struct Verdict {
    std::vector<std::string> lines;
    int w = 0, q1 = 0, q2 = 0;
};
Verdict RefinementVerdict(const VerdictInputs& in);

struct RefinementAnalysis {
    std::vector<std::string> summary;  // the lines of the summary file
    std::vector<std::string> rpa;      // "EXRP ", "REFL ", "REFP ", "SOLV ", "SCOR "
    // Per phase, the two values of its "BRAG" record: its share of the
    // intensity in per cent and its effective number of reflections (p = 1/2).
    std::vector<std::array<float, 2>> phaseValues;
};

// |correlation| above this (in per cent) counts as high.
inline constexpr long long kHighCorrelationPercent = 80;

// The reflections of the analysis from the store and the final apportioned
// intensities (indexed as the store's reflection list).
std::vector<AnalysisReflection> AnalysisReflectionsOf(const ModelStore& store,
                                                      std::span<const ApportionedIntensity> intensities);

RefinementAnalysis AnalyseRefinement(const ModelStore& store, std::span<const AnalysisReflection> reflections);

// Appends the analysis to the summary file and, when Rpa > 0, its records
// to the refined-parameter file; returns the values of the "BRAG" records.
std::vector<std::array<float, 2>> WriteRefinementAnalysis(ModelStore& store,
                                                          std::span<const ApportionedIntensity> intensities);

}  // namespace pellamar
