// The site symmetry of an atom position: the operations of the space group
// that leave the position in place, the multiplicity of the position, and
// the constraints that they put on the shifts of the coordinates and of the
// anisotropic temperature factors (beta11, beta22, beta33, beta12, beta13,
// beta23). A parameter is free, fixed (its shift is zero) or tied to a free
// one of the same kind (shift = ratio x the free one's shift), as in the
// tables of Peterse & Palm, Acta Cryst. 20 (1966) 147, and Levy, Acta Cryst.
// 9 (1956) 679: the first parameter of each independent set is the free one
// (beta22 = beta11, beta12 = beta11/2 on a hexagonal axis).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "crystal/rotation_translation.h"

namespace pellamar {

class MessageLog;
struct SymmetrySet;

enum class ConstraintMark : std::uint8_t { kFree = 0, kFixed = 1, kTied = 2 };

struct ParameterConstraint {
    ConstraintMark mark = ConstraintMark::kFree;
    // kTied: shift = sum over k of coefficients[k] x shift of parameter k of
    // the same kind (k free); `partner` and `ratio` hold the first such term,
    // the only one for every site of the space groups in a Tables setting.
    int partner = -1;
    float ratio = 0.0f;
    std::array<float, 6> coefficients{};
};

struct SiteSymmetryResult {
    std::array<float, 3> position{};  // as given, or permuted onto x,x,z / x,-x,z (cubic threefold axes)
    int siteOrder = 1;                // operations of the full set that leave the position in place
    int multiplicity = 1;             // distinct positions in the cell
    float multiplicityFactor = 1.0f;  // multiplicity / multiplicity of the general position
    std::vector<SymOp> siteOperations;
    std::array<ParameterConstraint, 3> coordinates{};
    std::array<ParameterConstraint, 6> betas{};
    bool unresolved = false;          // an image lies close to, but not on, the position

    // The marks as one bit set, two bits per parameter (x, y, z, beta11 ...
    // beta23 in that order, parameter k in bits 2k and 2k+1): 0 free, 1
    // fixed, 2 tied.
    std::uint32_t Marks() const;
};

// Images within this distance (in each fractional coordinate) coincide with
// the position; images closer than kSiteNearTolerance but not coinciding make
// the position unresolvable.
inline constexpr float kSiteTolerance = 0.0015f;
inline constexpr float kSiteNearTolerance = 0.01f;

// The site symmetry of (x, y, z) in the group of `set`. Positions close to a
// special position without being on it write " => There are unresolvable
// problems with the position" and the coordinates to the listing; for cubic
// groups a position on a threefold axis is moved to the equivalent one of
// the form x,x,z or x,-x,z (a cyclic permutation of its coordinates), and
// " No X,X,Z or X,-X,Z set was found for" is written when there is none.
SiteSymmetryResult SiteSymmetry(const SymmetrySet& set, float x, float y, float z, MessageLog& log);
// The same, writing nothing when `log` is null.
SiteSymmetryResult SiteSymmetry(const SymmetrySet& set, float x, float y, float z, MessageLog* log);

// The constraints that a set of rotation parts (a point group) puts on a
// position shift and on the betas; used by SiteSymmetry.
void PositionConstraints(const std::vector<RotationMatrix>& rotations, std::array<ParameterConstraint, 3>& out);
void BetaConstraints(const std::vector<RotationMatrix>& rotations, std::array<ParameterConstraint, 6>& out);

// The cyclic permutation of (x, y, z) that has the form x,x,z or x,-x,z
// (modulo whole cells); false when none has.
bool ThreefoldAxisSetting(std::array<float, 3>& position);

}  // namespace pellamar
