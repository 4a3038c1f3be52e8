/*
 * Finds the site symmetry of a fractional position: the operations of the full set whose image of
 * the point lies within kSiteTolerance of it, modulo whole cells. For a cubic group with a
 * threefold site axis, the position is first permuted cyclically onto x,x,z or x,-x,z, and the
 * site group is then found again for the moved point. The rotation parts of the site group feed
 * one exact row-echelon routine twice: directly for the three coordinates, and as 6x6 maps on the
 * betas. That routine marks each parameter free, fixed or tied.
 */
#include "crystal/site_symmetry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "crystal/symmetry_operators.h"
#include "io/message_log.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// An exact rational number for the echelon form below (the entries are small).
struct Rational {
    long long n = 0, d = 1;

    Rational() = default;
    Rational(long long num, long long den = 1) : n(num), d(den) { Normalise(); }
    void Normalise() {
        if (d < 0) {
            n = -n;
            d = -d;
        }
        // For n = 0 the gcd is d, so 0/5 reduces to 0/1; d is already positive here, so every
        // value has a single form.
        const long long g = std::gcd(n < 0 ? -n : n, d);
        if (g > 1) {
            n /= g;
            d /= g;
        }
    }
    bool Zero() const { return n == 0; }
    friend Rational operator-(const Rational& a, const Rational& b) { return {a.n * b.d - b.n * a.d, a.d * b.d}; }
    friend Rational operator*(const Rational& a, const Rational& b) { return {a.n * b.n, a.d * b.d}; }
    friend Rational operator/(const Rational& a, const Rational& b) { return {a.n * b.d, a.d * b.n}; }
    float Value() const { return static_cast<float>(static_cast<double>(n) / static_cast<double>(d)); }
};

// The parameters of the invariant subspace of a group of linear maps given
// by their matrices (n x n): the image of the sum of the maps is the
// subspace (the sum is |G| times the projector onto it). Its basis in
// reduced row-echelon form, columns in parameter order, makes the first
// parameter of each independent set the free one.
template <std::size_t N>
void InvariantConstraints(const std::vector<std::array<std::array<int, N>, N>>& maps,
                          std::array<ParameterConstraint, N>& out) {
    std::array<std::array<long long, N>, N> sum{};
    for (const auto& m : maps)
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j) sum[i][j] += m[i][j];
    // Rows: the columns of the sum.
    std::vector<std::array<Rational, N>> rows(N);
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = 0; i < N; ++i) rows[j][i] = Rational(sum[i][j]);
    std::vector<std::size_t> pivots;
    std::size_t rank = 0;
    // Gauss-Jordan elimination: each pivot is scaled to 1 and cleared from every other row, so
    // rows[0..rank) end as the reduced basis and pivots[k] is the pivot column of rows[k].
    for (std::size_t col = 0; col < N && rank < N; ++col) {
        std::size_t pivot = rank;
        while (pivot < N && rows[pivot][col].Zero()) ++pivot;
        if (pivot == N) continue;
        std::swap(rows[rank], rows[pivot]);
        const Rational p = rows[rank][col];
        for (Rational& v : rows[rank]) v = v / p;
        for (std::size_t r = 0; r < N; ++r) {
            if (r == rank || rows[r][col].Zero()) continue;
            const Rational f = rows[r][col];
            for (std::size_t c = 0; c < N; ++c) rows[r][c] = rows[r][c] - f * rows[rank][c];
        }
        pivots.push_back(col);
        ++rank;
    }
    // Example: the identity with diag(-1,-1,1) sums to diag(0,0,2), whose only pivot is column 2;
    // then z is free, and x and y have no non-zero entry, so both are fixed.
    for (std::size_t i = 0; i < N; ++i) {
        ParameterConstraint& c = out[i];
        c = ParameterConstraint{};
        bool isPivot = false;
        for (std::size_t k = 0; k < pivots.size(); ++k) isPivot = isPivot || pivots[k] == i;
        // A pivot column keeps the kFree mark from the reset just above.
        if (isPivot) continue;  // free
        bool any = false;
        for (std::size_t k = 0; k < pivots.size(); ++k) {
            // An invariant vector is a sum of a_k times rows[k], and its pivot component pivots[k]
            // is a_k. So parameter i shifts by the sum of rows[k][i] times the shift of pivot
            // parameter pivots[k]; with no non-zero term it is always zero.
            const Rational& v = rows[k][i];
            if (v.Zero()) continue;
            c.coefficients[pivots[k]] = v.Value();
            if (!any) {
                c.partner = static_cast<int>(pivots[k]);
                c.ratio = v.Value();
            }
            any = true;
        }
        c.mark = any ? ConstraintMark::kTied : ConstraintMark::kFixed;
    }
}

// Distance of a real to the nearest whole number.
float OffWhole(float v) { return std::fabs(v - std::round(v)); }

bool IsCubic(int laue) { return laue == laue::kCubicLow || laue == laue::kCubicHigh; }

// Writes only while the listing unit is open: the head, then three F10.5 fields.
void WriteCoordinates(MessageLog& log, const std::string& head, const std::array<float, 3>& p) {
    TextFile& out = log.units()[unit::kListing];
    if (!out.IsOpen()) return;
    out.WriteLine(text::Record().A(head).F(p[0], 10, 5).F(p[1], 10, 5).F(p[2], 10, 5).str());
}

}  // namespace

std::uint32_t SiteSymmetryResult::Marks() const {
    std::uint32_t bits = 0;
    // Example: x free, y tied, z fixed gives 0 | 2<<2 | 1<<4 = 24.
    for (std::size_t k = 0; k < 3; ++k) bits |= static_cast<std::uint32_t>(coordinates[k].mark) << (2 * k);
    for (std::size_t k = 0; k < 6; ++k) bits |= static_cast<std::uint32_t>(betas[k].mark) << (2 * (k + 3));
    return bits;
}

void PositionConstraints(const std::vector<RotationMatrix>& rotations, std::array<ParameterConstraint, 3>& out) {
    InvariantConstraints<3>(rotations, out);
}

void BetaConstraints(const std::vector<RotationMatrix>& rotations, std::array<ParameterConstraint, 6>& out) {
    // beta' = R beta R^T on (b11, b22, b33, b12, b13, b23).
    static const int kPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    std::vector<std::array<std::array<int, 6>, 6>> maps;
    for (const RotationMatrix& R : rotations) {
        std::array<std::array<int, 6>, 6> m{};
        for (int a = 0; a < 6; ++a) {
            const int i = kPair[a][0], j = kPair[a][1];
            for (int b = 0; b < 6; ++b) {
                const int k = kPair[b][0], l = kPair[b][1];
                // Entry (a, b) is the coefficient of beta_kl in beta'_ij. An off-diagonal kl
                // appears as both beta_kl and beta_lk, hence the two terms; for diag(-1,-1,1),
                // m[3][3] = (-1)(-1) + 0 = 1.
                m[a][b] = k == l ? R[i][k] * R[j][k] : R[i][k] * R[j][l] + R[i][l] * R[j][k];
            }
        }
        maps.push_back(m);
    }
    InvariantConstraints<6>(maps, out);
}

// Position is written only on success and is left as given when false is returned. Example: (0.2,
// 0.5, 0.2) fails at once, then (0.2, 0.2, 0.5) has x - y = 0 and is kept.
bool ThreefoldAxisSetting(std::array<float, 3>& position) {
    std::array<float, 3> p = position;
    for (int turn = 0; turn < 3; ++turn) {
        if (OffWhole(p[0] - p[1]) <= kSiteTolerance || OffWhole(p[0] + p[1]) <= kSiteTolerance) {
            position = p;
            return true;
        }
        p = {p[2], p[0], p[1]};  // the image under z, x, y
    }
    return false;
}

SiteSymmetryResult SiteSymmetry(const SymmetrySet& set, float x, float y, float z, MessageLog& log) {
    return SiteSymmetry(set, x, y, z, &log);
}

SiteSymmetryResult SiteSymmetry(const SymmetrySet& set, float x, float y, float z, MessageLog* log) {
    SiteSymmetryResult r;
    r.position = {x, y, z};
    const std::vector<SymOp> full = FullSet(set);

    // Image = R p + t / kTranslationDenominator; worst is the largest distance of an image
    // component from its own coordinate modulo whole cells. Each call overwrites r.unresolved, so
    // the last call's value stands.
    auto findSite = [&](const std::array<float, 3>& p, bool report) {
        std::vector<SymOp> site;
        bool near = false;
        for (const SymOp& op : full) {
            float worst = 0.0f;
            for (std::size_t i = 0; i < 3; ++i) {
                float image = static_cast<float>(op.t[i]) / kTranslationDenominator;
                for (std::size_t j = 0; j < 3; ++j) image += static_cast<float>(op.R[i][j]) * p[j];
                worst = std::max(worst, OffWhole(image - p[i]));
            }
            if (worst <= kSiteTolerance) site.push_back(op);
            else if (worst <= kSiteNearTolerance) near = true;
        }
        if (near && report && log != nullptr) {
            TextFile& out = log->units()[unit::kListing];
            if (out.IsOpen()) out.WriteLine(" => There are unresolvable problems with the position");
            WriteCoordinates(*log, "    ", p);
        }
        r.unresolved = near;
        return site;
    };

    // The first pass reports nothing, because the position may still be permuted; the second pass
    // finds the site operations of the final position and does the reporting.
    std::vector<SymOp> site = findSite(r.position, false);
    bool threefold = false;
    for (const SymOp& op : site) threefold = threefold || RotationOrder(op.R) == 3;
    if (IsCubic(set.Laue) && threefold) {
        // Every cubic group of the Tables holds z, x, y through the origin,
        // so a cyclic permutation gives an equivalent position.
        if (!ThreefoldAxisSetting(r.position) && log != nullptr)
            WriteCoordinates(*log, " No X,X,Z or X,-X,Z set was found for", r.position);
    }
    site = findSite(r.position, true);

    r.siteOperations = site;
    r.siteOrder = static_cast<int>(site.size());
    // Clamped so that the division below stays defined when no operation matched.
    if (r.siteOrder < 1) r.siteOrder = 1;
    const int general = static_cast<int>(full.size());
    // Example: 48 operations with site order 4 give multiplicity 12 and factor 0.25.
    r.multiplicity = general / r.siteOrder;
    r.multiplicityFactor = static_cast<float>(r.multiplicity) / static_cast<float>(general);
    std::vector<RotationMatrix> rotations;
    for (const SymOp& op : site) rotations.push_back(op.R);
    // With no site operations the identity alone leaves every parameter free.
    if (rotations.empty()) rotations.push_back(IdentityRotation());
    PositionConstraints(rotations, r.coordinates);
    BetaConstraints(rotations, r.betas);
    return r;
}

}  // namespace pellamar
