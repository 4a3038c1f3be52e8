// The reflections of every phase: one list, phase after phase, each phase's
// block sorted by position. A phase's block is generated from its symmetry
// (one reflection per class of equivalent reflections, systematic absences
// left out, incommensurate satellites for propagation vectors) or read from
// the phase's reflection file; every reflection carries its position, its
// multiplicity, its widths and its intensity factor (the symmetry factor times
// the Lorentz-polarisation factor).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "crystal/rotation_translation.h"
#include "model/limits.h"

namespace pellamar {

class ModelStore;
class MessageLog;
struct PhaseRecord;
struct SymmetrySet;
struct Model;
struct PatternData;

// The packed code holds each index offset by 128 in 8 bits.
inline constexpr int kMaxReflectionIndex = 127;

struct ReflectionRecord {
    int phase = 0;         // 1 ... NPHT
    int wavelength = 1;    // 1 for lambda1, 2 for lambda2
    int h = 0, k = 0, l = 0;
    int satellite = 0;     // 0 main; +-v: the reflection (h, k, l) +- k_v of propagation vector v
    int code = 0;          // phase, wavelength and indices packed (PackReflectionCode)
    int multiplicity = 0;
    float position = 0.0f;         // 2theta (degrees), TOF (microseconds), Q or 1/d, with the zero shift
    float intensityFactor = 0.0f;  // symmetry factor x LP; x multiplicity once the phase is read
    // Widths at the reflection: the FWHM H the profile uses, the Gaussian and
    // Lorentzian FWHM (time of flight: sigma^2 and gamma), the right-side FWHM
    // of the split pseudo-Voigt and the mixing of the combined widths.
    float fwhm = 0.0f;
    float HG = 0.0f, HL = 0.0f, HR = 0.0f, eta = 0.0f;
    float shiftCoefficient = 0.0f;  // c_hkl of a reflection file (phase label Sol = 1)
    // Given structure factor (Irf 2, 3) or the starting value of profile
    // matching: F^2, or its real and imaginary parts.
    float F2 = 0.0f;
    float Freal = 0.0f, Fimag = 0.0f;
    // Instrumental terms of the resolution file: added to H_G^2 and to H_L.
    float instrumentalG = 0.0f, instrumentalL = 0.0f;
    // Integrated-intensity observations only.
    float Iobs = 0.0f, sigma = 0.0f;
    int scaleIndex = 0;
    float sinThetaOverLambda = 0.0f, correction = 0.0f;
};

// phase (1-8), wavelength (1-2) and indices (-127 ... 127) in one integer.
int PackReflectionCode(int phase, int wavelength, int h, int k, int l);
void UnpackReflectionCode(int code, int& phase, int& wavelength, int& h, int& k, int& l);

struct ReflectionList {
    std::vector<ReflectionRecord> reflections;  // all phases, phase after phase
    std::array<int, Limits::NPHT> first{};      // index of each phase's first reflection
    std::array<int, Limits::NPHT> count{};      // reflections of each phase
    // Integrated-intensity observations: they share the capacity IRS with the
    // reflections and are counted with them.
    int observations = 0;

    int Total() const { return static_cast<int>(reflections.size()); }
    int Used() const { return Total() + observations; }
    void Clear() { *this = ReflectionList{}; }
};

// ---- Symmetry of reflections ------------------------------------------------

// The Laue group of a phase: the distinct rotation parts of its operators and
// their negatives (Friedel's law).
std::vector<RotationMatrix> LaueRotations(const SymmetrySet& set);

// h R, the image of a reflection under a rotation part (h as a row vector).
std::array<int, 3> RotateIndices(const std::array<int, 3>& h, const RotationMatrix& R);

// The number of distinct reflections equivalent to h under the Laue group:
// the order of the group divided by the order of the subgroup that leaves h
// unchanged.
int Multiplicity(const std::vector<RotationMatrix>& laueGroup, const std::array<int, 3>& h);

// A reflection is systematically absent when an operator (R, t) of the full
// set leaves it unchanged (h R = h) while h . t is not an integer; the
// centring translations are operators with R = 1.
bool IsAbsent(const std::vector<SymOp>& fullSet, const std::array<int, 3>& h);

// The unique axis of a monoclinic phase (1 a, 2 b, 3 c): the interpreter's
// code, or, for operators given explicitly, the axis of the twofold rotation
// or of the normal of the mirror.
int MonoclinicAxis(const SymmetrySet& set);

// The index loops of a Laue class: calls `visit` once for every class of
// equivalent reflections with |h| <= hmax, |k| <= kmax, |l| <= lmax (as the
// bounds of the Laue class reach them), with the representative and in the
// order of the class's loops, (0, 0, 0) excepted. Centring is not applied here.
void ForEachReflectionClass(int laue, int uniqueAxis, int hmax, int kmax, int lmax,
                            const std::function<void(int, int, int)>& visit);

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

// Generates the reflections of phase `phase` (0-based) into its block of
// store.reflections (Irf 0 or -1), with the listing lines of the generation.
void GenerateReflections(ModelStore& store, int phase);

// Reads them from the phase's reflection file (Irf 1, +-2, +-3).
void ReadReflections(ModelStore& store, int phase);

// Sorts the phase's block by increasing position; reflections of equal
// position keep their order.
void SortReflections(ReflectionList& list, int phase);

// The reflections of a phase after its reading: generated (Irf 0, -1) or read
// (Irf 1, +-2, +-3), sorted, and each intensity factor multiplied by the
// reflection's multiplicity.
void SetUpPhaseReflections(ModelStore& store, int phase);

// The satellite multiplicity 1 instead of 2: a "Y" standing as a word of its
// own in the ten columns after the space-group symbol (columns 21 to 30 of
// the space-group line), beside the "Mag" marker.
bool SatelliteMultiplicityOne(const PhaseRecord& phase);

}  // namespace pellamar
