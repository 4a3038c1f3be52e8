// The operator sums of a reflection's point atoms as a vector loop, one atom
// per lane: for atom j and each operator s in its range, phi = 2 pi (h'.x_j +
// H.t_s) reduced to one turn and T' = exp(-h' beta_j h'^T) (1 for an
// isotropic atom), A_j = sum cos(phi) T' and B_j = sum sin(phi) T', and their
// slopes in the coordinates and the betas. Each lane takes the operations of
// the sum one atom at a time in the same order; the sine, cosine and
// exponential are Highway's (within a few ulp, so F2 moves only within
// single-precision rounding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellamar {

// n point atoms: their coordinates, betas (beta11 beta22 beta33 beta12
// beta13 beta23; none: all isotropic) and, bit s - 1 for operator s, the
// operators of their ranges (none: every operator for every atom).
struct PointAtoms {
    const float* x;
    const float* y;
    const float* z;
    const float* beta[6];
    const std::uint64_t* operators;
    std::size_t n;
};
// The reflection's products with its operators: h' (three per operator) and
// H.t reduced.
struct OperatorProducts {
    const float* h;
    const float* Ht;
    int count;
};
// A_j, B_j (B_j 0 without the sine sums of a centric phase); when dA is
// given, dA_j/dx_k and dB_j/dx_k, and when dBetaA is given, dA_j/dbeta_m and
// dB_j/dbeta_m (the sine sums' slopes 0 without them).
struct PointAtomSums {
    float* A;
    float* B;
    float* dA[3];
    float* dB[3];
    float* dBetaA[6];
    float* dBetaB[6];
};
void PointAtomOperatorSums(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                           const PointAtomSums& out);

// The slopes of F2 in the point atoms' coordinates, Biso and Occ, lane by
// lane with the operations of the scalar expressions. With AR, BR, AI, BI
// the phase's sums and, per atom, fo = f T Occ, fi = f'' T Occ, foOcc = f T
// and fiOcc = f'' T (T = exp(-Biso s2)):
//   dF2/dp = 2 (AR dAR + BR dBR + AI dAI + BI dBI),
// plus 2 (dAI BR + AI dBR - dBI AR - BI dAR) without Friedel's rule, where
// for coordinate k dAR = fo dA_k, dBR = fo dB_k, dAI = fi dA_k,
// dBI = fi dB_k, for
// Biso dAR = (-s2 fo) A, dBR = (-s2 fo) B, dAI = (-s2 fi) A,
// dBI = (-s2 fi) B, and for Occ dAR = foOcc A and so on.
struct PointAtomFactors {
    const float* fo;
    const float* fi;
    const float* foOcc;
    const float* fiOcc;
};
struct StructureFactorSums {
    float AR, BR, AI, BI;
};
// n atoms: A, B and, for the coordinates, dA and dB (none: no coordinate
// slopes) as the operator sums give them. Into out[0 ... 2] the coordinates'
// slopes (when dA is given), out[3] Biso's and out[4] Occ's.
struct PointAtomSlopes {
    const float* A;
    const float* B;
    const float* dA[3];
    const float* dB[3];
    std::size_t n;
};
void PointAtomGradients(const PointAtomSlopes& atoms, const PointAtomFactors& factors, const StructureFactorSums& sums,
                        float s2, bool noFriedel, float* const out[5]);

}  // namespace pellamar
