// The row operation of the elimination as a vector loop: Highway chooses the
// widest vectors the processor has when the program starts.
#pragma once

#include <cstddef>

namespace pellamar {

// y[i] -= x[i] f for i < n, each entry as the scalar expression gives it.
void SubtractMultiple(double* y, const double* x, double f, std::size_t n);

}  // namespace pellamar
