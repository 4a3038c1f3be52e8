// The fixed dimension limits of the model tables, their listing, and the
// checks that compare the input with them. Every table of the model store is
// sized from these constants; a routine that fills one calls the matching
// check first, so that input beyond a limit ends the run with a clear message
// instead of writing past the table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "io/message_log.h"
#include "io/units.h"

namespace pellamar {

struct Limits {
    static constexpr int IDSZ = 65536;  // points in the diffraction pattern(s)
    static constexpr int IRS = 16000;   // reflections
    static constexpr int NATS = 230;    // atoms in the asymmetric units
    static constexpr int MSZ = 250;     // refinable parameters (size of the normal matrix)
    static constexpr int NOV = 1024;    // reflections contributing to one point
    static constexpr int NMAGM = 8;     // sets of spin rotation matrices
    static constexpr int NATM = 56;     // magnetic atoms
    static constexpr int NEQV = 48;     // user-supplied symmetry operators, and propagation vectors
    static constexpr int IEXCL = 30;    // excluded regions
    static constexpr int IBACP = 100;   // background points
    static constexpr int NPHT = 8;      // phases
    static constexpr int NAT_P = 32;    // atomic parameters per atom
    static constexpr int MPAR = 150;    // non-atomic parameters of each phase
    static constexpr int NGL = 40;      // global parameters
    static constexpr int NCONST = 64;   // slack constraints per phase
    static constexpr int N_spe = 16;    // different chemical species
    static constexpr int N_form = 60;   // scattering-factor values in tables
    static constexpr int NPR = 150;     // points defining a numerical profile
    static constexpr int INPR = 4;      // different numerical peak shapes
    static constexpr int NPRC = 150;    // terms of the intensity-correcting table

    // Points from which the pattern and the reflections no longer both fit
    // in the shared space of IDSZ entries (the listing warns from here on).
    static constexpr int kPointsWarning = IDSZ - IRS;
};

// One limit as the listing names it.
struct LimitEntry {
    std::string_view name;   // e.g. "NATS"
    int value;
    std::string_view what;   // what it bounds, for messages
};
const std::array<LimitEntry, 20>& LimitTable();

// ---- The limits listing ------------------------------------------------------

// The lines of the listing, in order; the warning line appears when the
// current pattern has Limits::kPointsWarning points or more.
std::vector<std::string> LimitsListing(int NPTS);
// Writes them to the listing, unit 7.
void WriteLimitsListing(UnitTable& units, int NPTS);

// ---- Checks --------------------------------------------------------------------
// Each returns quietly when the count is within its limit; otherwise it writes
// its report and ends the run (MessageLog::StopBox with the stop flag, or a
// plain stop where the program has no box).

// Background points of the control file (Nba, at most IBACP).
void CheckBackgroundPoints(MessageLog& log, int Nba, std::string_view place = {});
// Excluded regions of the control file (Nex, at most IEXCL).
void CheckExcludedRegions(MessageLog& log, int Nex, std::string_view place = {});
// Points of the numerical profile file (at most NPR): a plain stop.
void CheckNumericalProfilePoints(MessageLog& log, int points);
// Pairs of the intensity-correction table: further lines are not read once
// NPRC pairs are held. True while another pair may be read.
bool CorrectionPairFits(int pairsRead);
// A codeword whose parameter number is above MSZ.
void CheckParameterNumber(MessageLog& log, int parameterNumber, double code);
// The number of refined parameters MAXS against the derivative storage
// (IDSZ >= MSZ * MAXS); the report goes to the listing and the log.
void CheckRefinedParameterCount(MessageLog& log, UnitTable& units, long long MAXS, std::string_view place = {});
// The points of the pattern (at most IDSZ); report to the listing and the log.
void CheckPatternPoints(MessageLog& log, UnitTable& units, long long NPTS, std::string_view place = {});
// Reflections and integrated-intensity observations of all phases share the
// IDSZ entries with the pattern points.
void CheckReflectionRoom(MessageLog& log, long long reflections, long long observations, long long NPTS, std::string_view place = {});
// Reflection generation: the list already holds `reflections` entries.
void CheckReflectionListRoom(MessageLog& log, UnitTable& units, long long reflections);
// Strain model: a reflection number beyond IRS.
void CheckStrainReflection(MessageLog& log, long long reflectionNumber);
// Integrated-intensity input: reflections and observations together.
void CheckIntegratedIntensityCount(MessageLog& log, UnitTable& units, long long count, std::string_view place = {});
// Magnetic symmetry: sets of spin rotation matrices (at most NMAGM).
inline constexpr const char* kTooManyMagneticMatrices = " Too many magnetic rotation matrices ";
void CheckMagneticMatrixSets(MessageLog& log, int MagMat);
// Scattering tables: chemical species (at most N_spe).
void CheckSpeciesCount(MessageLog& log, int species);
// Fourier-filtered background: the transform needs 2 * NPTS <= IDSZ.
void CheckFourierPoints(MessageLog& log, long long NPTS);
// Reflection ranges of the points: `reflections` reach point `point`
// (at most NOV); Wdt is the peak range in widths, named in the advice. Called
// from the pattern pass, it writes nothing: its stop carries the lines.
void CheckPeakOverlap(int point, int reflections, float Wdt);
// Magnetic and non-magnetic atoms together within NATS, magnetic within NATM.
void CheckMagneticAtoms(MessageLog& log, int magneticAtoms, int nonMagneticAtoms, std::string_view place = {});
// The limits used only as table sizes (NATS, NATM, NEQV, NPHT, NAT_P, MPAR,
// NGL, NCONST, N_form, INPR, or any other of the table by name): the count
// about to be stored must not exceed the limit.
void CheckTableCount(MessageLog& log, std::string_view limitName, long long count, std::string_view place = {});

}  // namespace pellamar
