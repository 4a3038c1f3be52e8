// The listing's final reflection table of a phase (observed and calculated
// integrated intensities, one line per reflection in list order) and the
// phase summary after it: the Bragg R-factor, the Rf-factor, the cell volume,
// the weight fraction, ATZ and the Brindley factor.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "model/profile_code.h"

namespace pellamar {

class MessageLog;

// Which widths the table shows: the split pseudo-Voigt's left and right widths
// and mixings, one width with its mixing (or Pearson exponent), or the
// Gaussian and Lorentzian widths of the combined profiles.
enum class TableWidths { kSplit, kSingle, kGaussLorentz };

// The further columns: the magnetic intensity Imag, or the propagation-vector
// index IVK with the vector components H1 H2 H3.
enum class TableColumns { kPlain, kMagnetic, kVectors };

// The widths shown for a peak shape: the split widths of the split
// pseudo-Voigt, the Gaussian and Lorentzian widths of the Thompson-Cox-Hastings
// pseudo-Voigt, one width for every other shape.
TableWidths TableWidthsOfShape(ProfileCode code);

// One line of the table. `code` is the reflection's 3-bit code; `etaL` is the
// single width's ETA/M; HwL/HwR/etaL/etaR or HwG/HwL/eta as the widths say.
struct FinalReflectionRow {
    int number = 0, code = 0;
    int h = 0, k = 0, l = 0, ivk = 0;
    std::array<float, 3> vector{};  // H1 H2 H3
    int multiplicity = 0;
    float Hw = 0.0f, HwL = 0.0f, HwR = 0.0f, etaL = 0.0f, etaR = 0.0f, HwG = 0.0f, eta = 0.0f;
    float position = 0.0f;
    float Icalc = 0.0f, Imag = 0.0f, Iobs = 0.0f, sigma = 0.0f;
    float F2 = 0.0f;
    // Structure-factor moduli for Rf: sqrt|I/(s M)| of the observed and
    // calculated intensities.
    float Fobs = 0.0f, Fcalc = 0.0f;
    // Counted in the phase's R factors: a reflection without an observed
    // intensity (excluded region) is listed but would count its whole Icalc
    // as misfit.
    bool observed = true;
};

std::string FinalReflectionTableHeader(TableWidths widths, TableColumns columns);
std::string FinalReflectionTableRow(TableWidths widths, TableColumns columns, const FinalReflectionRow& row);

// An empty line, the header, an empty line and one line per reflection.
void AppendFinalReflectionTable(std::vector<std::string>& listing, TableWidths widths, TableColumns columns,
                                std::span<const FinalReflectionRow> rows);

// The phase name as an Aw field: the name is a 70-character text, so a
// narrower field takes its leftmost characters and a short name is padded
// with blanks on the right.
std::string PhaseNameField(const std::string& name, int w);

// The phase's header in the listing: an empty line and "1=> Phase no.: ".
void AppendPhaseHeader(std::vector<std::string>& listing, int phase, const std::string& name);

struct PhaseSummaryValues {
    int phase = 1;  // 1 ... Nph
    bool magnetic = false;
    float volume = 0.0f, volumeSigma = 0.0f;
    float fraction = 0.0f, fractionSigma = 0.0f;  // weight fraction in percent
    float ATZ = 0.0f, Brindley = 1.0f;
};

struct PhaseSummaryFactors {
    float RB = 0.0f, Rf = 0.0f;
    bool noIntensity = false;  // the observed intensities sum to (nearly) zero
};

// RB = 100 sum|Iobs - Icalc| / max(sum Iobs, 1) and Rf = 100 sum|Fobs - Fcalc|
// / sum Fobs (a sum below 1 taken as 1) over the rows (Rietveld, J. Appl.
// Cryst. 2 (1969) 65). A phase whose observed intensities sum to less than
// 1.0E-6 in magnitude has no Bragg R-factor: RB is 0 and noIntensity is set.
PhaseSummaryFactors PhaseSummaryOf(std::span<const FinalReflectionRow> rows);

// The summary lines, written to the listing and to the summary. A phase
// without observed intensity gets the warning "Sum(Iobs)=0: have you really
// reflections?" in the listing and the log before its lines, and the run goes
// on with RB printed as 0.
std::vector<std::string> PhaseSummaryLines(const PhaseSummaryValues& values, const PhaseSummaryFactors& factors);
void WritePhaseSummary(const PhaseSummaryValues& values, std::span<const FinalReflectionRow> rows,
                       std::vector<std::string>& listing, std::vector<std::string>& summary, MessageLog& log);

// A phase's block of the final outputs in the listing, in its order: the
// phase header, the final reflection table (not for a phase refined against
// integrated intensities) and the phase summary, which also goes to the
// summary file.
void AppendPhaseReflectionListing(std::vector<std::string>& listing, std::vector<std::string>& summary,
                                  MessageLog& log, const std::string& name, bool integratedIntensities,
                                  TableWidths widths, TableColumns columns, const PhaseSummaryValues& values,
                                  std::span<const FinalReflectionRow> rows);

}  // namespace pellamar
