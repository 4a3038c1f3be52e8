// The normal equations of the least-squares refinement: the matrix A and the
// vector V of the P refined parameters. The pattern pass fills the upper
// triangle of A (row i <= column j) and V; the solution leaves the inverse
// (after scaling, the covariance matrix) in A and the shifts in V.
#pragma once

#include <cstddef>
#include <vector>

#include "model/allocators.h"
#include "model/limits.h"

namespace pellamar {

struct NormalEquations {
    static constexpr int kSide = Limits::MSZ;  // the fixed side of A

    // Zeros from the system: the square is written only where a refinement
    // of P parameters uses it.
    NormalEquations() : A(static_cast<std::size_t>(kSide) * kSide), V(kSide) {}

    int P = 0;  // refined parameters, 0 ... MSZ

    // Element (i, j), 1-based, of A, kept row after row in the fixed square
    // of side kSide: entry (i - 1) * kSide + (j - 1).
    std::vector<float, ZeroedAllocator<float>> A;
    std::vector<float, ZeroedAllocator<float>> V;  // entry i - 1 for parameter i

    float condition = 0.0f;  // the condition number of the last solution
    float Scor = 0.0f;       // the serial-correlation correction; 0 until first computed

    float& a(int i, int j) { return A[static_cast<std::size_t>(i - 1) * kSide + static_cast<std::size_t>(j - 1)]; }
    float a(int i, int j) const { return A[static_cast<std::size_t>(i - 1) * kSide + static_cast<std::size_t>(j - 1)]; }
    float& v(int i) { return V[static_cast<std::size_t>(i - 1)]; }
    float v(int i) const { return V[static_cast<std::size_t>(i - 1)]; }
};

}  // namespace pellamar
