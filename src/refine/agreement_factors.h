// Agreement factors of the powder pattern: one pass over the points gives
// the sums of all non-excluded points and of the points without Bragg
// intensity (the Bragg set is their difference); the factors follow from the
// sums (Young, The Rietveld Method, IUCr/OUP 1993, ch. 1; Durbin & Watson,
// Biometrika 38 (1951) 159; Hill & Flack, J. Appl. Cryst. 20 (1987) 356), and
// the per-phase Bragg R and RF values from observed intensities apportioned
// by the calculated profiles (Rietveld, J. Appl. Cryst. 2 (1969) 65).
#pragma once

#include <array>
#include <span>
#include <utility>

#include "model/agreement_sums.h"
#include "model/limits.h"
#include "model/pattern_data.h"

namespace pellamar {

class ModelStore;
class SerialCorrelationSums;

// The point value of the cycle's reflection ranges that marks a point inside
// an excluded region (first 0, last 1); 0 marks a point no reflection reaches.
inline constexpr int kExcludedPointRange = Limits::IRS;

inline bool HasBraggContribution(int range) { return range != 0 && range != kExcludedPointRange; }

// The excluded regions as inclusive point-index ranges.
struct ExcludedPoints {
    int count = 0;
    std::array<std::pair<int, int>, Limits::IEXCL> ranges{};
    bool Contains(int point) const {
        for (int e = 0; e < count; ++e)
            if (ranges[e].first <= point && point <= ranges[e].second) return true;
        return false;
    }
};

// Converts regions (from, to) to point indices as the reflection ranges do:
// a region wholly at or below the first point is ignored, the low index is at
// least 1, both at most NPTS, and a region that reaches the last point ends
// the list.
ExcludedPoints ExcludedPointRanges(const PatternData& pattern, std::span<const float> from,
                                   std::span<const float> to, int regions);

// The pattern as the sums read it. Every array is indexed by point 1 ... NPTS
// (entry 0 unused, as in PatternData); `bragg` is the calculated Bragg
// intensity left by the pattern pass and `range` the cycle's reflection range
// of each point (0: no reflection; kExcludedPointRange: excluded).
struct AgreementPoints {
    int NPTS = 0;
    std::span<const float> yobs, variance, background, bragg;
    std::span<const int> range;
    ExcludedPoints excluded;
};

// Fills the sums of both point sets and the factors that need no parameter
// count: Rp, Rwp, DW, D, sum 1/ycalc / 6 and the conventional Rp and Rwp.
// With `serial`, the points with Bragg contribution are also added to the
// serial-correlation sums, in the same pass.
void ComputeAgreementSums(const AgreementPoints& points, AgreementSums& sums, AgreementFactors& factors,
                          SerialCorrelationSums* serial = nullptr);

// The same for the store's pattern: YOBS, VARY, BACKG and the Bragg part
// that the pattern pass leaves in YCALC, with the control file's excluded
// regions and the cycle's reflection range of each point (1 ... NPTS).
void ComputeAgreementSums(ModelStore& store, std::span<const int> range);

// The sums of a cycle: as above, and when the cycle is the last one
// (cycle = NCY) or the run has converged, also the serial-correlation
// correction Scor, kept in the normal equations and reported to the summary
// and the listing.
void ComputeAgreementSums(ModelStore& store, std::span<const int> range, int cycle, bool converged);

// The factors that need P: N - P, Rexp, E(D), chi2, Dev*, DW expected, GoF,
// the N-sigma of the GoF and the conventional Rexp and chi2, for both sets.
// A set with N - P <= 0 gets 0 for every factor that divides by N - P; the
// return value is false when that happened for either set.
bool CompleteAgreementFactors(const AgreementSums& sums, int P, AgreementFactors& factors);

// The cycle's start of the results on the screen (" CYCLE No.:") and the
// completion of the factors, with a warning line when N - P <= 0.
void DerivedFactors(ModelStore& store, int cycle);

// The agreement blocks of the listing (when `listing`), the summary and the
// ".rpa" file (when `final`) and the screen.
void ReportAgreementFactors(ModelStore& store, bool listing, bool final, int cycle);

// ---- Bragg R and RF of a phase -------------------------------------------------

// What the apportioning needs of one reflection of the merged list, filled by
// the pattern pass of the cycle. Positions and widths are in the units of X.
struct ReflectionApportion {
    int phase = 0;
    float centre = 0.0f;                       // position with shift and zero point
    float left = 0.0f, right = 0.0f;           // extents L and R of its peak range
    float widthLeft = 0.0f, widthRight = 0.0f; // H for delta <= 0 and for delta > 0
    float multiplicity = 0.0f;                 // M_k: multiplicity with geometry factor
    float correction = 0.0f;                   // X_k, the intensity correction
    float F2 = 0.0f;                           // squared structure factor (replaced when extracted)
    int repeat = 0;                            // 3-bit code; 2 or more: copy of an earlier reflection
    int h = 0, k = 0, l = 0, vector = 0;
};

// The normalised peak shape Omega of reflection `reflection` (index in the
// merged list) at point `point`, with its asymmetry, as the pattern pass
// computes it. The apportioning may read it from several threads at once.
class PeakShapeAtPoint {
public:
    virtual ~PeakShapeAtPoint() = default;
    virtual float Omega(int reflection, int point) const = 0;
    // Omega at the points first ... last into out[0 ... last - first].
    virtual void Omegas(int reflection, int first, int last, float* out) const {
        for (int p = first; p <= last; ++p) out[p - first] = Omega(reflection, p);
    }
};

struct PhaseApportionSettings {
    int phase = 1;
    float scale = 0.0f;           // the phase scale s
    float Wdt = 0.0f;             // peak range in widths
    float widening = 0.0f;        // f: 1 for Dum = 3, else 0
    bool extract = false;         // profile matching: write Iobs/(s M X) into F2
    int threads = 1;              // the reflections' sums on this many threads (0: every core)
    std::span<const float> excludedFrom, excludedTo;
};

// The apportioning settings of phase `phase` (0-based) as the store gives
// them: its scale, the peak range, the widening of the excluded regions and,
// for a fixed-scale profile-matching phase (|Jbt| = 2), the extraction.
PhaseApportionSettings PhaseApportionSettingsOf(const ModelStore& store, int phase);

struct PhaseBraggValues {
    float RB = 0.0f, RF = 0.0f;
    float sumAbsI = 0.0f, sumIobs = 0.0f, sumAbsF = 0.0f, sumFobs = 0.0f;
};

// The apportioned intensities of one reflection: Iobs, Icalc and the
// standard deviation of Iobs propagated from the variances of the points.
// `used` is false for a reflection left out (no scale or multiplicity, or
// inside a widened excluded region).
struct ApportionedIntensity {
    float Iobs = 0.0f, Icalc = 0.0f, sigma = 0.0f;
    bool used = false;
};

// RB and RF of one phase (and, when asked, the extracted F^2). A phase scale
// of 0 gives no intensity to apportion: its reflections are skipped. When
// `intensities` is given (one entry per reflection of `reflections`), the
// phase's entries receive their apportioned intensities.
PhaseBraggValues ApportionPhase(const PatternData& pattern, std::span<const int> range,
                                std::span<ReflectionApportion> reflections, const PeakShapeAtPoint& shape,
                                const PhaseApportionSettings& settings, std::span<const float> bragg,
                                std::span<ApportionedIntensity> intensities = {});

// RB and RF of every phase (those refined against integrated intensities
// excepted), stored in the factors and written to the listing and screen.
void PhaseBraggFactors(ModelStore& store, bool listing, std::span<const int> range, std::span<const float> bragg,
                       std::span<ReflectionApportion> reflections, const PeakShapeAtPoint& shape);

}  // namespace pellamar
