// The per-phase reflection outputs written after the last cycle: the ".hkl"
// file in each of its layouts, the ".fou" file for Fourier syntheses, the
// profile-matching intensity file (read back as the phase's reflection file),
// the regrouping of overlapped reflections into the ".int" file, and the F^2
// file with its agreement factor RF2. Each routine appends the records of one
// phase to a list of lines; the caller writes them to the file's unit.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace pellamar {

// What the head of a phase's block carries.
struct PhaseFileHeading {
    int phase = 1;  // 1 ... Nph
    std::string name;
    int settingI = 0;       // the two stored settings written with the counts
    float settingF = 0.0f;
    float lambda1 = 0.0f;
    int Jtyp = 0;
    float Cthm = 0.0f, Rpolarz = 0.0f;
    std::vector<std::array<float, 3>> vectors;  // the phase's propagation vectors
};

// One reflection of a phase with everything the files write.
struct PhaseFileReflection {
    int h = 0, k = 0, l = 0, ivk = 0;
    std::array<float, 3> vector{};  // the satellite's vector components H1 H2 H3
    int code = 0;                   // the 3-bit code
    int multiplicity = 0;
    float position = 0.0f;          // 2theta (degrees) or TOF
    float d = 0.0f, Q = 0.0f, sinThetaOverLambda = 0.0f;
    float fwhm = 0.0f;
    float Icalc = 0.0f, Iobs = 0.0f, sigma = 0.0f;  // integrated intensities and the sigma of Iobs
    float F2 = 0.0f, F2sigma = 0.0f;                // calculated |F|^2 of the cell, sigma of the observed one
    float F2obs = 0.0f;                             // Iobs / (s M X)
    float Freal = 0.0f, Fimag = 0.0f;               // calculated F = A + iB
    float Fobs = 0.0f, Fcalc = 0.0f;
    // Iobs was apportioned from the pattern (false for a reflection inside an
    // excluded region or out of the pattern, whose Iobs is 0 for want of data).
    bool observed = false;
};

// The ".hkl" file (unit 10) for Hkl = 1, 2, -2, 4 or 5. `magnetic` selects
// the magnetic heads of Hkl = 1 and the vector lines of Hkl = 4; `useQ` the
// Q column of Hkl = -2 (instead of sin(theta)/lambda).
void AppendHklFile(std::vector<std::string>& lines, int Hkl, bool magnetic, bool useQ,
                   const PhaseFileHeading& heading, std::span<const PhaseFileReflection> rows);

// The ".fou" file (unit 9) for Fou = +-1 ... +-4. Values per line:
//   +-1  h k l (I5): Fobs, Fcalc, then A, B of Fcalc (+1) or its phase in
//        degrees and sin(theta)/lambda (-1)
//   +-2  h k l (I4): F^2obs and its sigma (+2), or Fobs and Fcalc (-2)
//   +-3  h k l (I4): A, B with the calculated phase on Fobs, and Fobs
//   +-4  h k l (I4): Fobs, Fcalc and the phase in degrees
// and for -3 and -4 the phase in cycles as the further value (F8.5).
void AppendFouFile(std::vector<std::string>& lines, int Fou, const PhaseFileHeading& heading,
                   std::span<const PhaseFileReflection> rows);

// The profile-matching intensity file of a phase (|Jbt| = 2): the extracted
// intensities in the layout of the phase's reflection file, so that a later
// run with Irf = 2 reads them back. Second-wavelength copies (code 2 or
// more) are left out: reading the file makes them again.
void AppendProfileMatchingFile(std::vector<std::string>& lines, const PhaseFileHeading& heading,
                               std::span<const PhaseFileReflection> rows);

// ---- Regrouping overlapped reflections (".int") ---------------------------------

struct IntReflection {
    int h = 0, k = 0, l = 0, ivk = 0, multiplicity = 0;
    float position = 0.0f, fwhm = 0.0f;
    float I = 0.0f, sigma = 0.0f;
};

// Merges each reflection into the next when they overlap: condition a is
// delta < Cw (Fwhm(i) + Fwhm(i+1)) / 2, condition b is delta < (Fwhm(i) +
// Fwhm(i+1)) / 2 with I(i+1) below Ci times the running sum. A merged
// reflection gets I = -1; the one closing a group the group's sum and the root
// of its summed variances.
void RegroupOverlappedReflections(std::span<IntReflection> rows, float Cw, float Ci);

// WriteIntFile: the ".int" file of a profile-matching phase (unit 26) and the
// regrouping conditions for the listing. Cw and Ci are the phase's RMub and
// RMuc (1.0 and 0.2 below 0.01). The rows are regrouped in place.
void WriteIntFile(std::vector<std::string>& file, std::vector<std::string>& listing, const PhaseFileHeading& heading,
                  float RMub, float RMuc, std::span<IntReflection> rows);

// ---- The F^2 file with RF2 -----------------------------------------------------

struct F2Reflection {
    int h = 0, k = 0, l = 0, ivk = 0, multiplicity = 0;
    std::array<float, 3> vector{};
    float position = 0.0f;
    float F2 = 0.0f;     // calculated
    float F2obs = 0.0f;  // observed, Iobs / (s M X)
};

// WriteF2File: the reflections with F^2 >= 0.001, equal ones at one position
// (within 0.001, F^2 within 0.1 % of their mean) summed into one entry, and
// RF2 = 100 sum|F2obs - F2cal| / sum F2obs over the entries. Returns RF2.
float WriteF2File(std::vector<std::string>& lines, const PhaseFileHeading& heading,
                  std::span<const F2Reflection> reflections);

}  // namespace pellamar
