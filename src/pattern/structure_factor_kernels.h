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

}  // namespace pellamar
