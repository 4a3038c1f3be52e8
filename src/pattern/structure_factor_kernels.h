// The operator sums of a reflection's point atoms as a vector loop, one atom
// per lane: for atom j and each operator s in its range, phi = 2 pi (h'.x_j +
// H.t_s) reduced to one turn, A_j = sum cos(phi) and B_j = sum sin(phi), and
// their slopes in the coordinates. Each lane takes the operations of the
// sum one atom at a time in the same order; the sine and cosine are
// Highway's (within 3 ulp on the reduced phase, so F2 moves
// only within single-precision rounding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellamar {

// n point atoms: their coordinates and, bit s - 1 for operator s, the
// operators of their ranges.
struct PointAtoms {
    const float* x;
    const float* y;
    const float* z;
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
// A_j, B_j (B_j 0 without the sine sums of a centric phase) and, when dA is
// given, dA_j/dx_k and dB_j/dx_k (the sine sums' slopes 0 without them).
struct PointAtomSums {
    float* A;
    float* B;
    float* dA[3];
    float* dB[3];
};
void PointAtomOperatorSums(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                           const PointAtomSums& out);

}  // namespace pellamar
