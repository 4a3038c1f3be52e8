// The row operations of the elimination as vector loops: Highway chooses
// the widest vectors the processor has when the program starts.
#pragma once

#include <cstddef>

namespace pellamar {

// One step of the Gauss-Jordan elimination: with r = order[k] the pivot row
// (already divided by its pivot), every other row q = order[i] (i != k) of
// the P x P matrix B (rows `side` apart) and its right-hand side b take, with
// f = B(q, k): b[q] -= b[r] f, B(q, j) -= B(r, j) f for j != k, and
// B(q, k) = -B(r, k) f, each entry as the scalar expression gives it.
void EliminateColumn(double* B, std::size_t side, double* b, const int* order, int P, int k);

}  // namespace pellamar
