// The item lines of the control file, described once for the reader and the
// writer: the global section (flags, instrument, cycle, background points,
// excluded regions, scattering-factor entries), the refinable global
// parameters, the phase section (flags, symmetry, atoms, profile and cell
// block, vectors, further parameters, constraints) and the lines after the
// last phase. A description names each item of a line, in file order, and
// where the item lives in the model store; the condition of each line is a
// named test below, and the order of the lines is given by the visiting
// functions at the end, which the reader and the writer both walk.
//
// Items are held as the file writes them wherever the store can hold them
// that way; the few that the store holds in another form (the peak-shape
// numbers, the signs of Nph, Nba, Ratio and Nvk) convert in their own
// accessors, so that the values of a line read back are those written.
// Plain-text lines (the title, the resolution-file name) are read as text.
#pragma once

#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// Where the items of a line are: the store, the phase, atom and
// scattering-factor entry being read or written (0-based indices) and, for
// repeated lines, the repetition index.
struct LineContext {
    ModelStore& store;
    int phase = 0;
    int atom = 0;
    int index = 0;
    int entry = 0;

    Model& model() { return store.model; }
    PhaseRecord& Phase() { return store.phases[static_cast<std::size_t>(phase)]; }
    AtomRecord& Atom() { return store.atoms[static_cast<std::size_t>(atom)]; }
    Species& Entry() { return store.model.species(entry + 1); }
};

// The one conversion of a field read to an integer or a real item, for every
// line: a real from an integer field is the nearest float; an integer from a
// real field is truncated toward zero, and a real of magnitude 2E9 or more
// gives the end of int's range on its side (the top for one not a number).
int IntegerItem(const text::FieldValue& v);
float RealItem(const text::FieldValue& v);

// One item of a line: its label, its kind in the pattern of the free-format
// line reader ('i' an integer, 'f' a real, '1'..'9' a text of at most that
// many characters) and the accessors of its value.
struct LineItem {
    std::string_view label;
    char kind = 'f';
    text::Value (*get)(LineContext&) = nullptr;
    void (*set)(LineContext&, const text::FieldValue&) = nullptr;
};

struct LineDescription {
    std::string_view name;
    std::span<const LineItem> items;
    // Items read after the stored ones and dropped (a code line may carry one
    // more code than its values); the writer writes only the stored items.
    int droppedItems = 0;

    // The pattern of the line for the free-format line reader, e.g. "44fffffiii".
    std::string Pattern() const;
    // The values of the items in file order, for writing.
    std::vector<text::Value> Values(LineContext& c) const;
    // Stores the values read (as many as there are items).
    void Assign(LineContext& c, const std::vector<text::FieldValue>& values) const;
};

// ---- The global section ---------------------------------------------------------
namespace lines {
extern const LineDescription kMainFlags;        // Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor
extern const LineDescription kOutputFlags;      // Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana
extern const LineDescription kInstrument;       // lambda1 Lambda2 Ratio Bkpos Wdt Cthm muR AsyLim Rpolarz
extern const LineDescription kInstrumentTof;    // Bkpos Wdt Iabscor
extern const LineDescription kCycle;            // NCY Eps R_at R_an R_pr R_gl Thmin Step Thmax PSD Sent0
extern const LineDescription kBackgroundPoint;  // index: the point
extern const LineDescription kExcludedRegion;   // index: the region
extern const LineDescription kScatteringEntry;  // entry: name Dfp Dfpp type
extern const LineDescription kTablePair;        // entry, index: the pair (abscissa, value) of its table
extern const LineDescription kCoefficients;     // entry: a1 b1 a2 b2 a3 b3 a4 b4 c
}  // namespace lines


// Time of flight for the instrument and cycle lines: a negative Job.
inline bool IsTimeOfFlight(const Model& m) { return m.Job < 0; }
// X-ray data: Job 0 or 2. Neutron data: the absolute value of Job 1 or 3.
inline bool IsXrayJob(const Model& m) { return m.Job == 0 || m.Job == 2; }
inline bool IsNeutronJob(const Model& m) { return std::abs(m.Job) == 1 || std::abs(m.Job) == 3; }

inline bool HasResolutionFileLine(const Model& m) { return m.Res != 0; }
inline bool HasInstrumentLine(const Model& m) { return m.Cry == 0; }
// Number of background-point lines and of excluded-region lines.
inline int BackgroundPointLines(const Model& m) {
    return m.Cry == 0 && m.Nba > 1 && !m.backgroundPointsFlag ? m.Nba : 0;
}
inline int ExcludedRegionLines(const Model& m) { return m.Cry == 0 && m.Nex > 0 ? m.Nex : 0; }
inline int ScatteringEntryCount(const Model& m) { return std::abs(m.Nsc); }

// What follows the line of a scattering entry of the given type.
enum class EntryTail {
    kNone,                // a neutron scattering length (type 0), or a table look-up by name (type 2)
    kInterpolationTable,  // Nsc < 0: pairs (R* = 1000/d, f) up to a line "-100"
    kCoefficients,        // Nsc > 0: nine coefficients, or pairs up to a line "-100" to be fitted
};
EntryTail ScatteringEntryTail(const Model& m, int type);
// A coefficient line holds the nine coefficients when its third value is not
// 0; otherwise its first two values are a pair of a table to be fitted.
inline bool IsCoefficientLine(float third) { return std::abs(third) > 1.0e-6f; }

// The end line of a scattering-factor table ("  -100.0" as written) and its
// tests: an interpolation table ends at a first value of -100 within 1.0E-4,
// a table to be fitted at a first value of -100 or below.
inline constexpr float kTableEnd = -100.0f;
inline bool IsInterpolationTableEnd(float first) { return std::abs(first - kTableEnd) < 1.0e-4f; }
inline bool IsCoefficientTableEnd(float first) { return first - kTableEnd < 1.0e-4f; }

// ---- Time of flight ------------------------------------------------------------
// The refinable lines of the global parameters and of the phases take their
// time-of-flight form when the abscissa unit is time of flight (Uni = 1), in
// the reader and in the writer alike. (The instrument and cycle lines of the
// global section go by the sign of Job.)
inline bool IsTimeOfFlightUnit(const Model& m) { return m.Uni == 1; }

// ---- The refinable global parameters -------------------------------------------
namespace lines {
extern const LineDescription kRefinedCount;         // P
extern const LineDescription kGlobalParameters;     // Zero, Sycos, Sysin, Lambda with codes, MORE
extern const LineDescription kGlobalParametersTof;  // Zero, Dtt1, Dtt2 with codes, 2sinTh (its code), MORE
extern const LineDescription kMicroabsorption;      // P0, Cp, Tau with codes
extern const LineDescription kFourierWindow;
extern const LineDescription kBackgroundValues, kBackgroundCodes;          // slots 2 to 7
extern const LineDescription kBackground12Values, kBackground12Codes;      // slots 30 to 35
extern const LineDescription kDebyeValues, kDebyeCodes;                    // slots 10 to 15
extern const LineDescription kDebyeDistances, kDebyeDistanceCodes;         // slots 16 to 21
extern const LineDescription kBackgroundTransform, kBackgroundTransformCodes;  // slots 22 to 25

// ---- Phase header ----
extern const LineDescription kPhaseFlags;
extern const LineDescription kSecondFlags;
extern const LineDescription kSymmetryCounts;   // Nsym Cen Laue MagMat (Isy not 0)
extern const LineDescription kOperatorMatrix;   // Isy > 0, per operator (index)
extern const LineDescription kMagneticMatrix;   // Isy > 0, per magnetic set (index: the row)

// Lines of the phase header that hold no items of a description: the phase
// name and the space-group line (plain text), the time-reversal flags (as many
// integers as the operators need, 24 to a line) and, for Isy < 0, each
// operator line as text (index: the line). They are visited like the others.
extern const LineDescription kPhaseName;
extern const LineDescription kSpaceGroup;
extern const LineDescription kTimeReversal;
extern const LineDescription kOperatorText;

// ---- Atoms, by form ----
extern const LineDescription kNuclearAtom, kNuclearCodes;
extern const LineDescription kBetas, kBetaCodes;
extern const LineDescription kFormFactors1, kFormFactorCodes1, kFormFactors2, kFormFactorCodes2;
extern const LineDescription kUserAtom, kUserCodes1, kUserValues2, kUserCodes2;
extern const LineDescription kMagneticAtom, kMagneticCodes1, kMagneticValues2, kMagneticCodes2;
extern const LineDescription kCombinedAtom, kCombinedCodes;
extern const LineDescription kCombinedMoments, kCombinedMomentCodes;
extern const LineDescription kCombinedBetas, kCombinedBetaCodes;

// ---- Profile and cell block ----
extern const LineDescription kScaleFactors, kScaleFactorCodes;      // Irf +-4
extern const LineDescription kExtinction, kExtinctionCodes;         // Irf +-4
extern const LineDescription kScale, kScaleCodes;
extern const LineDescription kWidths, kWidthCodes;
extern const LineDescription kRightWidths, kRightWidthCodes;
extern const LineDescription kCell, kCellCodes;
extern const LineDescription kUnusedParameters, kUnusedParameterCodes;  // Irf +-4
extern const LineDescription kOrientationAsymmetry, kOrientationAsymmetryCodes;
extern const LineDescription kSecondWavelengthWidths, kSecondWavelengthWidthCodes;
extern const LineDescription kExtraShape;  // value and code of slot 41, then of slot 42
extern const LineDescription kAsymmetryShifts, kAsymmetryShiftCodes;
extern const LineDescription kShiftAxis;
extern const LineDescription kPlateletVector;
extern const LineDescription kHarmonics1, kHarmonicCodes1, kHarmonics2, kHarmonicCodes2;
extern const LineDescription kAxialVector;
extern const LineDescription kFiveStrain, kFiveStrainCodes;
extern const LineDescription kPropagationVector, kPropagationCodes;  // index: the vector
extern const LineDescription kFurtherParameter;                      // index: the parameter
extern const LineDescription kAdditionalStrain1, kAdditionalStrainCodes1;
extern const LineDescription kAdditionalStrain2, kAdditionalStrainCodes2;
extern const LineDescription kGeneralisedSize, kGeneralisedSizeCodes;

// ---- Constraints ----
extern const LineDescription kDistanceConstraint;  // index: the constraint
extern const LineDescription kMomentConstraint;    // index: the constraint

// ---- After the last phase ----
extern const LineDescription kHardLimit;      // index: the limit line
extern const LineDescription kSearchControl;

// Every description above, in the order of this file: what the reference of
// the control file (docs/reference.md) is checked against.
std::span<const LineDescription* const> All();
}  // namespace lines

// ---- Conditions --------------------------------------------------------------------

// The global-parameter lines are present only for a powder pattern (Cry 0).
inline bool HasGlobalParameterLines(const Model& m) { return m.Cry == 0; }
inline bool HasFourierWindow(const Model& m) { return m.Nba == 2 && m.backgroundSign < 0; }
inline bool HasBackgroundCoefficients(const Model& m) {
    return m.Nba == 0 || (m.backgroundSign < 0 && (m.Nba == 1 || m.Nba == 3));
}
inline bool HasBackground12(const Model& m) { return m.Nba == 3 && m.backgroundSign < 0; }
inline bool HasDebyeTerms(const Model& m) { return m.Nba == 1 && m.backgroundSign < 0; }
inline bool HasBackgroundTransform(const Model& m) { return m.Nba == 1 && m.backgroundSign > 0; }

// Phase lines.
inline bool HasSecondFlagLine(const PhaseRecord& p) { return p.More != 0; }
inline bool HasTimeReversalLine(const PhaseRecord& p) {
    return p.Isy == 0 && p.magneticSymmetry && (p.Jbt == 10 || p.Jbt == -10);
}
inline bool HasAtoms(const PhaseRecord& p) { return !p.ProfileMatching(); }
// The split pseudo-Voigt function is the file's peak shape 11.
inline bool HasRightWidths(const Model& m, const PhaseRecord& p) {
    return !p.IntegratedIntensities() && (p.Npr == ProfileCode::kSplitPseudoVoigt || IsTimeOfFlightUnit(m));
}
inline bool HasSecondWavelengthWidths(const Model& m) { return m.secondWavelengthWidths; }
// Peak shapes 4 and 8 or above of the file: the two further shape parameters.
inline bool HasExtraShape(const PhaseRecord& p) {
    return p.Npr == ProfileCode::kTripledPseudoVoigt || FileNumber(p.Npr) >= FileNumber(ProfileCode::kNumerical);
}
inline bool HasAsymmetryShifts(const PhaseRecord& p) { return p.Sol == 1; }
inline bool HasShiftAxis(const PhaseRecord& p) { return p.ModS == 1 || p.ModS == -1; }
inline bool HasPlateletVector(const PhaseRecord& p) { return p.sizeModel == 1 || p.sizeModel == -1; }
inline bool HasHarmonics(const PhaseRecord& p) { return p.sizeModel > 14; }
inline bool HasAxialVector(const PhaseRecord& p) { return p.strainModel == 7; }
inline bool HasFiveStrain(const PhaseRecord& p) { return p.strainModel > 8; }
inline bool HasAdditionalStrain(const PhaseRecord& p) { return p.Str == 1 || p.Str > 2; }
inline bool HasGeneralisedSize(const PhaseRecord& p) { return p.Str > 1; }

// The values the reading understands (anything else ends the run).
bool IsKnownJbt(int Jbt);
inline bool IsKnownStr(int Str) { return Str >= 0 && Str <= 3; }
inline bool IsKnownSol(int Sol) { return Sol == 0 || Sol == 1; }
inline bool IsKnownStrainModel(int model) { return model >= 0 && model <= 12; }
inline bool IsKnownSizeModel(int model) { return model >= -1 && model <= 16; }

// ---- Order of the lines ----------------------------------------------------------
// Each visits the lines present, in file order, as visit(description, context);
// a condition is taken up only when its line is reached, so that it sees the
// items of the lines before it (the reader has read them, the writer holds them).

// The item lines of the global section after the title. The visitor of a
// line reads or writes two kinds of line that follow it: after the main
// flags, the resolution-file name (plain text, when HasResolutionFileLine);
// after a scattering-factor entry, its table by ScatteringEntryTail (lines
// of kTablePair up to the end line, or of kCoefficients), whose length only
// the values read tell.
template <class Visit>
void ForEachGlobalSectionLine(LineContext& c, Visit&& visit) {
    Model& m = c.model();
    visit(lines::kMainFlags, c);
    visit(lines::kOutputFlags, c);
    if (HasInstrumentLine(m)) visit(IsTimeOfFlight(m) ? lines::kInstrumentTof : lines::kInstrument, c);
    visit(lines::kCycle, c);
    for (c.index = 0; c.index < BackgroundPointLines(m); ++c.index) visit(lines::kBackgroundPoint, c);
    for (c.index = 0; c.index < ExcludedRegionLines(m); ++c.index) visit(lines::kExcludedRegion, c);
    c.index = 0;
    for (c.entry = 0; c.entry < ScatteringEntryCount(m); ++c.entry) visit(lines::kScatteringEntry, c);
    c.entry = 0;
}

// The refinable global parameters after P (Cry = 0 only).
template <class Visit>
void ForEachGlobalParameterLine(LineContext& c, Visit&& visit) {
    Model& m = c.model();
    visit(IsTimeOfFlightUnit(m) ? lines::kGlobalParametersTof : lines::kGlobalParameters, c);
    if (m.MORE != 0) visit(lines::kMicroabsorption, c);
    if (HasFourierWindow(m)) visit(lines::kFourierWindow, c);
    if (HasBackgroundCoefficients(m)) {
        visit(lines::kBackgroundValues, c);
        visit(lines::kBackgroundCodes, c);
        if (HasBackground12(m)) {
            visit(lines::kBackground12Values, c);
            visit(lines::kBackground12Codes, c);
        }
        if (HasDebyeTerms(m)) {
            visit(lines::kDebyeValues, c);
            visit(lines::kDebyeCodes, c);
            visit(lines::kDebyeDistances, c);
            visit(lines::kDebyeDistanceCodes, c);
        }
    }
    if (HasBackgroundTransform(m)) {
        visit(lines::kBackgroundTransform, c);
        visit(lines::kBackgroundTransformCodes, c);
    }
}

// The header and symmetry lines of the phase c.phase: the name, the flag
// lines, the space group, then the time-reversal flags (Isy 0) or the
// symmetry counts and the operators (Isy not 0: per operator its line, then
// MagMat magnetic lines).
template <class Visit>
void ForEachPhaseHeaderLine(LineContext& c, Visit&& visit) {
    PhaseRecord& p = c.Phase();
    visit(lines::kPhaseName, c);
    visit(lines::kPhaseFlags, c);
    if (HasSecondFlagLine(p)) visit(lines::kSecondFlags, c);
    visit(lines::kSpaceGroup, c);
    if (p.Isy == 0) {
        if (HasTimeReversalLine(p)) visit(lines::kTimeReversal, c);
        return;
    }
    visit(lines::kSymmetryCounts, c);
    const SymmetryLines& s = p.symmetryLines;
    const int perOperator = 1 + s.MagMat;
    for (c.index = 0; c.index < s.Nsym * perOperator; ++c.index) {
        if (p.Isy < 0) visit(lines::kOperatorText, c);
        else visit(c.index % perOperator == 0 ? lines::kOperatorMatrix : lines::kMagneticMatrix, c);
    }
    c.index = 0;
}

// The soft distance and moment constraints of the phase c.phase.
template <class Visit>
void ForEachConstraintLine(LineContext& c, Visit&& visit) {
    const PhaseRecord& p = c.Phase();
    for (c.index = 0; c.index < p.Dis; ++c.index) visit(lines::kDistanceConstraint, c);
    for (c.index = 0; c.index < p.Mom; ++c.index) visit(lines::kMomentConstraint, c);
    c.index = 0;
}

// The lines of one atom (c.atom) in the form that the phase's Jbt selects.
template <class Visit>
void ForEachAtomLine(LineContext& c, Visit&& visit) {
    const int Jbt = c.Phase().Jbt;
    AtomRecord& a = c.Atom();
    if (c.Phase().UserModel()) {
        visit(lines::kUserAtom, c);
        visit(lines::kUserCodes1, c);
        visit(lines::kUserValues2, c);
        visit(lines::kUserCodes2, c);
    } else if (Jbt == 10 || Jbt == -10) {
        visit(lines::kCombinedAtom, c);
        visit(lines::kCombinedCodes, c);
        if (a.N_t == 1 || a.N_t == 3) {
            visit(lines::kCombinedMoments, c);
            visit(lines::kCombinedMomentCodes, c);
        }
        if (a.N_t == 2 || a.N_t == 3) {
            visit(lines::kCombinedBetas, c);
            visit(lines::kCombinedBetaCodes, c);
        }
    } else if (c.Phase().Magnetic()) {
        visit(lines::kMagneticAtom, c);
        visit(lines::kMagneticCodes1, c);
        visit(lines::kMagneticValues2, c);
        visit(lines::kMagneticCodes2, c);
    } else {
        visit(lines::kNuclearAtom, c);
        visit(lines::kNuclearCodes, c);
        if (a.N_t == 2 || a.N_t == -2) {
            visit(lines::kBetas, c);
            visit(lines::kBetaCodes, c);
        } else if (a.N_t == 4 || a.N_t == -4) {
            visit(lines::kFormFactors1, c);
            visit(lines::kFormFactorCodes1, c);
            visit(lines::kFormFactors2, c);
            visit(lines::kFormFactorCodes2, c);
        }
    }
}

// The profile and cell block of the phase c.phase, with its propagation
// vectors, further parameters and generalised strain and size lines.
template <class Visit>
void ForEachProfileLine(LineContext& c, Visit&& visit) {
    Model& m = c.model();
    PhaseRecord& p = c.Phase();
    if (p.IntegratedIntensities()) {
        visit(lines::kScaleFactors, c);
        visit(lines::kScaleFactorCodes, c);
        visit(lines::kExtinction, c);
        visit(lines::kExtinctionCodes, c);
    } else {
        visit(lines::kScale, c);
        visit(lines::kScaleCodes, c);
        visit(lines::kWidths, c);
        visit(lines::kWidthCodes, c);
    }
    if (HasRightWidths(m, p)) {
        visit(lines::kRightWidths, c);
        visit(lines::kRightWidthCodes, c);
    }
    visit(lines::kCell, c);
    visit(lines::kCellCodes, c);
    if (p.IntegratedIntensities()) {
        visit(lines::kUnusedParameters, c);
        visit(lines::kUnusedParameterCodes, c);
    } else {
        visit(lines::kOrientationAsymmetry, c);
        visit(lines::kOrientationAsymmetryCodes, c);
    }
    if (HasSecondWavelengthWidths(m)) {
        visit(lines::kSecondWavelengthWidths, c);
        visit(lines::kSecondWavelengthWidthCodes, c);
    }
    if (HasExtraShape(p)) visit(lines::kExtraShape, c);
    if (HasAsymmetryShifts(p)) {
        visit(lines::kAsymmetryShifts, c);
        visit(lines::kAsymmetryShiftCodes, c);
        if (HasShiftAxis(p)) visit(lines::kShiftAxis, c);
    }
    if (HasPlateletVector(p)) visit(lines::kPlateletVector, c);
    if (HasHarmonics(p)) {
        visit(lines::kHarmonics1, c);
        visit(lines::kHarmonicCodes1, c);
        visit(lines::kHarmonics2, c);
        visit(lines::kHarmonicCodes2, c);
    }
    if (HasAxialVector(p)) visit(lines::kAxialVector, c);
    if (HasFiveStrain(p)) {
        visit(lines::kFiveStrain, c);
        visit(lines::kFiveStrainCodes, c);
    }
    for (c.index = 0; c.index < p.Nvk; ++c.index) {
        visit(lines::kPropagationVector, c);
        visit(lines::kPropagationCodes, c);
    }
    for (c.index = 0; c.index < p.Furth; ++c.index) visit(lines::kFurtherParameter, c);
    c.index = 0;
    if (HasAdditionalStrain(p)) {
        visit(lines::kAdditionalStrain1, c);
        visit(lines::kAdditionalStrainCodes1, c);
        visit(lines::kAdditionalStrain2, c);
        visit(lines::kAdditionalStrainCodes2, c);
    }
    if (HasGeneralisedSize(p)) {
        visit(lines::kGeneralisedSize, c);
        visit(lines::kGeneralisedSizeCodes, c);
    }
}

}  // namespace pellamar
