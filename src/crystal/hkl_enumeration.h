// The reflections that a space group allows: one representative of every
// class of equivalent reflections in the loops of its Laue class, its
// multiplicity, the systematic absences, and the packed code of a reflection.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "crystal/rotation_translation.h"
#include "model/symmetry_set.h"

namespace pellamar {

// phase (1-8), wavelength (1-2) and indices (-127 ... 127) in one integer.
int PackReflectionCode(int phase, int wavelength, int h, int k, int l);
void UnpackReflectionCode(int code, int& phase, int& wavelength, int& h, int& k, int& l);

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

}  // namespace pellamar
