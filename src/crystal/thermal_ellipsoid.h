// The thermal ellipsoid of an atom with anisotropic temperature factors:
// the displacement tensor U in an orthonormal frame of the cell, its
// principal axes, the equivalent isotropic B and the angles of the axes with
// the cell edges (Fischer & Tillmanns, Acta Cryst. C44 (1988) 775;
// Trueblood et al., Acta Cryst. A52 (1996) 770).
#pragma once

#include <array>

#include "crystal/cell.h"

namespace pellamar {

// The betas in the order beta11, beta22, beta33, beta12, beta13, beta23 of
// exp(-(beta11 h^2 + ... + 2 beta12 hk + 2 beta13 hl + 2 beta23 kl)).
using AnisotropicBetas = std::array<double, 6>;

// A 3 x 3 matrix, row by row.
using CellMatrix = std::array<std::array<double, 3>, 3>;

// The orthogonalisation matrix M of a cell: its columns are a, b, c in the
// orthonormal frame with x along a, y in the a-b plane and z along c*
// (International Tables Vol. B, 3.3.1.1.1), so that r = M x for fractional x.
CellMatrix OrthogonalisationMatrix(const CellParameters& cell);

struct ThermalEllipsoidAxes {
    bool positiveDefinite = false;
    std::array<double, 3> eigenvalue{};                // principal U (angstrom^2), ascending
    std::array<std::array<double, 3>, 3> vector{};     // unit axis j in the orthonormal frame
    double Beq = 0.0;                                  // 8 pi^2 / 3 trace U
    std::array<double, 3> rms{};                       // sqrt of each principal U (when positive)
    std::array<std::array<double, 3>, 3> angles{};     // of axis j with a, b, c (degrees)
};

// The orthonormal frame has x along a, y in the a-b plane and z along c*
// (International Tables Vol. B, 3.3.1.1.1). Each axis is signed so that its
// largest component is positive.
ThermalEllipsoidAxes ThermalEllipsoid(const AnisotropicBetas& beta, const CellParameters& cell);

}  // namespace pellamar
