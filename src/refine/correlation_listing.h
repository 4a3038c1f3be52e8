// The correlation matrix of the refined parameters, written to the listing
// from the covariance matrix left in the normal equations.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// The printed correlation in per cent of C(i, j): the integer part (toward
// zero) of 100 C(i,j) / (sgn sqrt|C(i,i) C(j,j)|) + 0.5, sgn the sign of
// C(i,i) C(j,j); 0 when that product is 0. Formed in double precision, so
// that the product of two small variances does not underflow.
long long CorrelationPercent(float cij, float cii, float cjj);

// Writes the whole P x P matrix in blocks of 19 columns, when |Job| < 2 and
// Mat != 0.
void ListCorrelationMatrix(ModelStore& store);

}  // namespace pellamar
