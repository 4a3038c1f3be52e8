/*
 * Turns a user-model phase's further parameters into a per-body layout, places each body atom in
 * fractional coordinates with TLS betas, and records the derivatives of those nine values with
 * respect to the body's 27 parameters and the atom's body-frame coordinates. ReadRigidBodyLayout
 * maps parameter names to phase slots, BodyValues reads values through that layout, and
 * PlaceBodyAtom does the geometry in double precision. GenerateUserModelAtoms builds the
 * single-precision atoms, Jacobians and refinement routes the structure factor uses, and
 * RouteBodyGradients adds the accumulated body gradients into the refined derivatives.
 * GenerateAtomsWithEsds places the atoms again and propagates the covariance, and
 * GeneratedCrystalView writes the generated atoms into the phase's atom lines for its lifetime.
 */
#include "pattern/rigid_bodies.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pattern/scattering_factor.h"

namespace pellamar {

namespace {

using Matrix = CellMatrix;

// Indexed by body parameter q, so the order must match the body_parameter constants (X 0, RX 3,
// SCL 6, T11 7, L11 13, S11 19): ReadRigidBodyLayout turns a matched key's position straight into
// q.
constexpr const char* kKeys[kBodyParameters] = {"X",   "Y",   "Z",   "RX",  "RY",  "RZ",  "SCL", "T11", "T22",
                                                "T33", "T12", "T13", "T23", "L11", "L22", "L33", "L12", "L13",
                                                "L23", "S11", "S22", "S12", "S13", "S21", "S23", "S31", "S32"};

// Degrees to radians; also used squared for L and to turn rotation derivatives into per-degree
// values.
constexpr double kDegree = std::numbers::pi / 180.0;

Matrix Product(const Matrix& a, const Matrix& b) {
    // Starts at zero so the triple loop can accumulate each sum.
    Matrix c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
}

Matrix Transposed(const Matrix& a) {
    Matrix t{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
    return t;
}

// The matrix times a column vector, r = a v.
std::array<double, 3> Apply(const Matrix& a, const std::array<double, 3>& v) {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
    return r;
}

// a U b^T.
Matrix Sandwich(const Matrix& a, const Matrix& U, const Matrix& b) { return Product(Product(a, U), Transposed(b)); }

// The inverse of an upper-triangular matrix (the orthogonalisation matrix).
Matrix InverseUpper(const Matrix& m) {
    // Entries of m below the diagonal are never read and stay zero in r; the diagonal of m must be
    // nonzero.
    Matrix r{};
    for (int i = 0; i < 3; ++i) r[i][i] = 1.0 / m[i][i];
    r[0][1] = -m[0][1] * r[1][1] / m[0][0];
    r[1][2] = -m[1][2] * r[2][2] / m[1][1];
    // Uses r[1][2] and r[2][2], so it must follow the lines above; with m rows (a b c / 0 d e / 0
    // 0 f) it gives (b e/(d f) - c/f)/a.
    r[0][2] = -(m[0][1] * r[1][2] + m[0][2] * r[2][2]) / m[0][0];
    return r;
}

// Rotations about x, y, z by an angle in degrees, and their derivatives per degree.
Matrix Rotation(int axis, double degrees, bool derivative) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    // d/dangle of (c, s) is (-s, c) per radian.
    const double cc = derivative ? -s * kDegree : c, ss = derivative ? c * kDegree : s;
    // The unit entry on the rotation axis is constant, so its derivative is 0.
    const double one = derivative ? 0.0 : 1.0;
    if (axis == 0) return Matrix{{{one, 0, 0}, {0, cc, -ss}, {0, ss, cc}}};
    if (axis == 1) return Matrix{{{cc, 0, ss}, {0, one, 0}, {-ss, 0, cc}}};
    // Any axis other than 0 or 1 gives the rotation about z.
    return Matrix{{{cc, -ss, 0}, {ss, cc, 0}, {0, 0, one}}};
}

// A of u = lambda x r: u = A lambda.
Matrix LibrationArm(const std::array<double, 3>& r) {
    // Each row gives one component of lambda x r, e.g. the first is lambda_y r_z - lambda_z r_y.
    return Matrix{{{0, r[2], -r[1]}, {-r[2], 0, r[0]}, {r[1], -r[0], 0}}};
}

Matrix Symmetric(double m11, double m22, double m33, double m12, double m13, double m23) {
    // Takes the six components in the order 11 22 33 12 13 23, the order of the T and L
    // parameters.
    return Matrix{{{m11, m12, m13}, {m12, m22, m23}, {m13, m23, m33}}};
}

// The TLS tensors of the body values, in angstrom and radians.
struct Tls {
    // T in angstrom^2, L in radians^2, S in radians x angstrom.
    Matrix T{}, L{}, S{};
};

Tls TlsOf(const std::array<double, kBodyParameters>& v) {
    using namespace body_parameter;
    Tls t;
    t.T = Symmetric(v[kT], v[kT + 1], v[kT + 2], v[kT + 3], v[kT + 4], v[kT + 5]);
    // L is given in degrees^2, so each component is multiplied by (pi/180)^2.
    const double l = kDegree * kDegree;
    t.L = Symmetric(l * v[kL], l * v[kL + 1], l * v[kL + 2], l * v[kL + 3], l * v[kL + 4], l * v[kL + 5]);
    const double s = kDegree;
    const double* S = &v[kS];
    // Rows (S11 S12 S13), (S21 S22 S23), (S31 S32 S33) from the stored order S11 S22 S12 S13 S21
    // S23 S31 S32; S33 = -(S11 + S22) keeps the trace zero.
    t.S = Matrix{{{s * S[0], s * S[2], s * S[3]}, {s * S[4], s * S[1], s * S[5]}, {s * S[6], s * S[7], -s * (S[0] + S[1])}}};
    return t;
}

// U = T + A L A^T + A S + S^T A^T in the body frame at r.
Matrix BodyDisplacement(const Tls& t, const std::array<double, 3>& r) {
    const Matrix A = LibrationArm(r);
    const Matrix ALA = Sandwich(A, t.L, A);
    const Matrix AS = Product(A, t.S);
    Matrix U{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) U[i][j] = t.T[i][j] + ALA[i][j] + AS[i][j] + AS[j][i];
    return U;
}

// dU/dr_i of the same: E L A^T + A L E^T + E S + S^T E^T with E = dA/dr_i.
Matrix BodyDisplacementSlope(const Tls& t, const std::array<double, 3>& r, int i) {
    std::array<double, 3> e{};
    // A is linear in r, so dA/dr_i is the arm of the unit vector e_i.
    e[static_cast<std::size_t>(i)] = 1.0;
    const Matrix A = LibrationArm(r), E = LibrationArm(e);
    const Matrix ELA = Sandwich(E, t.L, A);
    const Matrix ES = Product(E, t.S);
    Matrix U{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) U[a][b] = ELA[a][b] + ELA[b][a] + ES[a][b] + ES[b][a];
    return U;
}

// The six betas 2 pi^2 (F U F^T) of a Cartesian U, F = M^-1.
std::array<double, 6> Betas(const Matrix& F, const Matrix& U) {
    // Off-diagonal betas are taken once, not doubled; passing F R as F rotates a body-frame U into
    // the crystal frame within the same sandwich.
    const Matrix b = Sandwich(F, U, F);
    const double k = 2.0 * std::numbers::pi * std::numbers::pi;
    return {k * b[0][0], k * b[1][1], k * b[2][2], k * b[0][1], k * b[0][2], k * b[1][2]};
}

void SetBetaColumn(BodyAtomPlacement& out, int q, const std::array<double, 6>& d) {
    // Rows 3 to 8 of dBody are the six betas; column q is the body parameter.
    for (int m = 0; m < 6; ++m) out.dBody[static_cast<std::size_t>(3 + m)][static_cast<std::size_t>(q)] = d[m];
}

}  // namespace

// q must lie in 0 to kBodyParameters - 1; it is not checked.
const char* BodyParameterKey(int q) { return kKeys[q]; }

// Only SCL defaults to 1; every other parameter not named, positions and tensor components
// included, is 0.
double BodyParameterDefault(int q) { return q == body_parameter::kScale ? 1.0 : 0.0; }

bool ReadRigidBodyLayout(const PhaseRecord& p, RigidBodyLayout& layout, std::string& failure) {
    // Reset so nothing from an earlier layout survives; a slot of 0 marks a parameter not given.
    layout = RigidBodyLayout{};
    for (std::size_t f = 0; f < p.furtherNames.size(); ++f) {
        std::string name = p.furtherNames[f];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
        // The phase slot of further parameter f, which is what layout.slot stores.
        const int slot = phase_slot::kFurther + static_cast<int>(f);
        const char last = name.empty() ? ' ' : name.back();
        int q = -1;
        // The final digit names the body and the rest must match a key exactly: "T112" gives key
        // "T11" (q 7) for body 2, "RY1" q 4 for body 1; "X10" ends in 0 and is rejected.
        if (last >= '1' && last <= '9') {
            const std::string key = name.substr(0, name.size() - 1);
            for (int k = 0; k < kBodyParameters; ++k)
                if (key == kKeys[k]) q = k;
        }
        if (q < 0) {
            failure = " => Further parameter \"" + name + "\" is not a rigid-body parameter (key and body 1 to 9)";
            return false;
        }
        // The body digit as a 0-based index, '1' giving 0.
        const int b = last - '1';
        int& held = layout.slot[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)];
        if (held != 0) {
            failure = " => Rigid-body parameter \"" + name + "\" given twice";
            return false;
        }
        held = slot;
    }
    for (int b = 0; b < kMaxBodies; ++b) {
        const auto& s = layout.slot[static_cast<std::size_t>(b)];
        const bool any = std::any_of(s.begin(), s.end(), [](int v) { return v != 0; });
        // A body is defined only when X, Y and Z are all named; a body with no parameters at all
        // is left undefined without a failure.
        const bool placed = s[body_parameter::kX] != 0 && s[body_parameter::kY] != 0 && s[body_parameter::kZ] != 0;
        if (any && !placed) {
            failure = " => Rigid body " + std::to_string(b + 1) + " has no position X, Y, Z";
            return false;
        }
        layout.defined[static_cast<std::size_t>(b)] = placed;
    }
    return true;
}

// P16 is read as a number and rounded, so 2.9999 gives body 3.
int AtomBody(const AtomRecord& a) { return static_cast<int>(std::lround(a.slots.Value(atom_slot::kBodyNumber))); }

std::array<double, kBodyParameters> BodyValues(const PhaseRecord& p, const RigidBodyLayout& layout, int b) {
    std::array<double, kBodyParameters> v{};
    for (int q = 0; q < kBodyParameters; ++q) {
        const int slot = layout.slot[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)];
        // Parameters the layout does not name take their defaults, SCL 1 and the rest 0.
        v[static_cast<std::size_t>(q)] = slot != 0 ? p.slots.Value(slot) : BodyParameterDefault(q);
    }
    return v;
}

void PlaceBodyAtom(const CellMatrix& M, const std::array<double, kBodyParameters>& body,
                   const std::array<double, 3>& local, BodyAtomPlacement& out) {
    using namespace body_parameter;
    // Reset because only the nonzero derivatives are written below.
    out = BodyAtomPlacement{};
    const Matrix F = InverseUpper(M);
    const std::array<double, 3> angle = {body[kRX], body[kRY], body[kRZ]};
    const Matrix Rx = Rotation(0, angle[0], false), Ry = Rotation(1, angle[1], false), Rz = Rotation(2, angle[2], false);
    // Rx is applied first, then Ry, then Rz.
    const Matrix R = Product(Rz, Product(Ry, Rx));
    // Each dR[k] replaces one factor by its per-degree derivative and keeps the other two, by the
    // product rule.
    const std::array<Matrix, 3> dR = {Product(Rz, Product(Ry, Rotation(0, angle[0], true))),
                                      Product(Rz, Product(Rotation(1, angle[1], true), Rx)),
                                      Product(Rotation(2, angle[2], true), Product(Ry, Rx))};
    const double scale = body[kScale];
    // The scaled body-frame position in angstrom; the TLS displacement is evaluated at r, not at
    // local.
    const std::array<double, 3> r = {scale * local[0], scale * local[1], scale * local[2]};
    const Matrix FR = Product(F, R);

    // Coordinates.
    const std::array<double, 3> shift = Apply(FR, r);
    const std::array<double, 3> unscaled = Apply(FR, local);
    for (int i = 0; i < 3; ++i) {
        out.x[i] = body[kX + i] + shift[i];
        out.dBody[static_cast<std::size_t>(i)][static_cast<std::size_t>(kX + i)] = 1.0;
        // x = X + F R (SCL local), so dx/dSCL = F R local.
        out.dBody[static_cast<std::size_t>(i)][kScale] = unscaled[i];
        // dx/dlocal = SCL F R.
        for (int j = 0; j < 3; ++j) out.dLocal[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = scale * FR[i][j];
    }
    for (int k = 0; k < 3; ++k) {
        // dx/dRk = F dR[k] r.
        const std::array<double, 3> d = Apply(Product(F, dR[k]), r);
        for (int i = 0; i < 3; ++i) out.dBody[static_cast<std::size_t>(i)][static_cast<std::size_t>(kRX + k)] = d[i];
    }

    // Betas: U = R U_body R^T, beta = 2 pi^2 F U F^T.
    const Tls tls = TlsOf(body);
    const Matrix Ubody = BodyDisplacement(tls, r);
    out.beta = Betas(FR, Ubody);
    for (int k = 0; k < 3; ++k) {
        // d(R U R^T) = dR U R^T + (dR U R^T)^T; Ubody itself does not depend on the angles.
        const Matrix U1 = Sandwich(dR[k], Ubody, R);
        Matrix dU{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) dU[i][j] = U1[i][j] + U1[j][i];
        // The rotation is already inside dU, so only F is applied.
        SetBetaColumn(out, kRX + k, Betas(F, dU));
    }
    std::array<Matrix, 3> slope{};
    for (int i = 0; i < 3; ++i) slope[static_cast<std::size_t>(i)] = BodyDisplacementSlope(tls, r, i);
    Matrix dUscale{};
    for (int i = 0; i < 3; ++i) {
        const std::array<double, 6> d = Betas(FR, slope[static_cast<std::size_t>(i)]);
        for (int m = 0; m < 6; ++m) {
            // U depends on local only through r = SCL local, so each dU/dlocal_i is SCL times the
            // slope at r.
            out.dLocal[static_cast<std::size_t>(3 + m)][static_cast<std::size_t>(i)] = scale * d[m];
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) dUscale[a][b] += local[i] * slope[static_cast<std::size_t>(i)][a][b];
    }
    SetBetaColumn(out, kScale, Betas(FR, dUscale));
    // U is linear in T, L and S: each component's column is U of that unit tensor alone.
    for (int q = kT; q < kBodyParameters; ++q) {
        std::array<double, kBodyParameters> unit{};
        unit[static_cast<std::size_t>(q)] = 1.0;
        // TlsOf applies the degree conversions to the unit tensor, so L columns are per degree^2
        // and S columns per degree x angstrom; a unit S11 also sets S33 to -1.
        SetBetaColumn(out, q, Betas(FR, BodyDisplacement(TlsOf(unit), r)));
    }
}

void GenerateUserModelAtoms(ConstPhaseAtoms phase, ScatteringEntries species, float s2, UserModelAtoms& out) {
    const PhaseRecord& p = phase.record;
    RigidBodyLayout layout;
    std::string failure;
    ReadRigidBodyLayout(p, layout, failure);  // checked when the phase was read
    CellParameters cell{};
    for (int i = 0; i < phase_slot::kCellCount; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    const CellMatrix M = OrthogonalisationMatrix(cell);
    // Only defined bodies get values; atoms naming any other body are treated as free, so the
    // zeros are never used.
    std::array<std::array<double, kBodyParameters>, kMaxBodies> values{};
    for (int b = 0; b < kMaxBodies; ++b)
        if (layout.defined[static_cast<std::size_t>(b)]) values[static_cast<std::size_t>(b)] = BodyValues(p, layout, b);

    // One generated atom per atom line, in line order.
    out.atoms.resize(static_cast<std::size_t>(p.Nat));
    out.jacobians.resize(static_cast<std::size_t>(p.Nat));
    // Reused for each atom; PlaceBodyAtom resets it.
    BodyAtomPlacement placed;
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = phase.atoms[static_cast<std::size_t>(i)];
        NuclearAtom<float>& n = out.atoms[static_cast<std::size_t>(i)];
        BodyAtomJacobian<float>& J = out.jacobians[static_cast<std::size_t>(i)];
        // Reset because out may hold an earlier call's entries; free atoms keep J.body at -1 and
        // zero betas.
        n = NuclearAtom<float>{};
        J = BodyAtomJacobian<float>{};
        const std::array<float, 3> given = {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY),
                                            a.slots.Value(atom_slot::kZ)};
        n.Biso = a.slots.Value(atom_slot::kBiso);
        n.Occ = a.slots.Value(atom_slot::kOcc);
        n.atom = p.firstAtom + i;
        n.scattering = ScatteringFactor(species.table, a.species, species.Nsc, s2);
        const int body = AtomBody(a);
        // A body number outside 1 to 9, or one naming a body without a position, makes the line a
        // free atom: given is then fractional x, y, z, and only position derivatives are flagged.
        if (body < 1 || body > kMaxBodies || !layout.defined[static_cast<std::size_t>(body - 1)]) {
            n.x = given;
            n.positionSlopes = true;
            n.betaSlopes = false;
            continue;
        }
        J.body = body - 1;
        // For a body atom, given holds its body-frame Cartesian coordinates in angstrom.
        PlaceBodyAtom(M, values[static_cast<std::size_t>(body - 1)], {given[0], given[1], given[2]}, placed);
        for (int k = 0; k < 3; ++k) n.x[static_cast<std::size_t>(k)] = static_cast<float>(placed.x[static_cast<std::size_t>(k)]);
        for (int m = 0; m < 6; ++m) n.beta[static_cast<std::size_t>(m)] = static_cast<float>(placed.beta[static_cast<std::size_t>(m)]);
        // Nine rows: three coordinates, then six betas.
        for (int k = 0; k < 9; ++k) {
            for (int q = 0; q < kBodyParameters; ++q) J.dBody[k][q] = static_cast<float>(placed.dBody[k][q]);
            for (int c = 0; c < 3; ++c) J.dLocal[k][c] = static_cast<float>(placed.dLocal[k][c]);
        }
        n.positionSlopes = true;
        n.betaSlopes = true;
    }

    // Rebuilt on each call: each named body parameter with refinement number k of at least 1
    // routes to 0-based refined parameter k - 1, weighted by the slot's code.
    out.routes.clear();
    for (int b = 0; b < kMaxBodies; ++b)
        for (int q = 0; q < kBodyParameters; ++q)
            if (const int slot = layout.slot[static_cast<std::size_t>(b)][static_cast<std::size_t>(q)]; slot != 0)
                if (const int k = p.slots.Number(slot); k >= 1) out.routes.push_back({b, q, k - 1, p.slots.Code(slot)});
}

void RouteBodyGradients(const UserModelAtoms& model, std::span<float> derivatives) {
    for (const BodyRoute& r : model.routes) {
        // Routes to refined indices beyond the span are skipped.
        if (r.refined >= static_cast<int>(derivatives.size())) continue;
        derivatives[static_cast<std::size_t>(r.refined)] +=
            r.multiplier * model.gradient[static_cast<std::size_t>(r.body)][static_cast<std::size_t>(r.parameter)];
    }
}

void GenerateAtomsWithEsds(ConstPhaseAtoms phase, ScatteringEntries species, const float* covariance, int side, int P,
                           std::vector<GeneratedAtom>& out) {
    const PhaseRecord& p = phase.record;
    UserModelAtoms model;
    // s2 is 0 because only the Jacobians' body indices and the routes are used here.
    GenerateUserModelAtoms(phase, species, 0.0f, model);
    RigidBodyLayout layout;
    std::string failure;
    ReadRigidBodyLayout(p, layout, failure);
    CellParameters cell{};
    for (int i = 0; i < phase_slot::kCellCount; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    const CellMatrix M = OrthogonalisationMatrix(cell);
    out.clear();
    std::vector<double> D(static_cast<std::size_t>(std::max(P, 0)));
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = phase.atoms[static_cast<std::size_t>(i)];
        GeneratedAtom g;
        g.atom = p.firstAtom + i;
        // A free atom's Jacobian body of -1 gives 0 here.
        g.body = model.jacobians[static_cast<std::size_t>(i)].body + 1;
        BodyAtomPlacement placed;
        if (g.body > 0) {
            // Placed again in double precision for the listing.
            PlaceBodyAtom(M, BodyValues(p, layout, g.body - 1),
                          {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)}, placed);
            g.x = placed.x;
            g.beta = placed.beta;
        } else {
            // A free atom's coordinates are its own slots: derivative 1 with respect to each and
            // none with respect to any body parameter.
            for (int k = 0; k < 3; ++k) {
                g.x[static_cast<std::size_t>(k)] = a.slots.Value(atom_slot::kX + k);
                placed.dBody[static_cast<std::size_t>(k)].fill(0.0);
                placed.dLocal[static_cast<std::size_t>(k)] = {};
                placed.dLocal[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = 1.0;
            }
        }
        if (covariance != nullptr && P > 0) {
            // Body atoms propagate nine rows, free atoms three, which leaves their sbeta at zero.
            for (int row = 0; row < (g.body > 0 ? 9 : 3); ++row) {
                // The row's derivatives with respect to the refined parameters.
                std::fill(D.begin(), D.end(), 0.0);
                if (g.body > 0)
                    for (const BodyRoute& r : model.routes)
                        if (r.body == g.body - 1 && r.refined < P)
                            D[static_cast<std::size_t>(r.refined)] += r.multiplier * placed.dBody[static_cast<std::size_t>(row)][static_cast<std::size_t>(r.parameter)];
                for (int k = 0; k < 3; ++k) {
                    const int n = a.slots.Number(atom_slot::kX + k);
                    // Atom refinement numbers outside 1 to P are ignored; the slot's code weights
                    // the derivative.
                    if (n >= 1 && n <= P)
                        D[static_cast<std::size_t>(n - 1)] += a.slots.Code(atom_slot::kX + k) * placed.dLocal[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)];
                }
                double variance = 0.0;
                // variance = D^T C D, reading only element (min, max) of the covariance, so its
                // upper triangle suffices; terms with D[k] zero are skipped.
                for (int k = 0; k < P; ++k) {
                    if (D[static_cast<std::size_t>(k)] == 0.0) continue;
                    for (int l = 0; l < P; ++l)
                        variance += D[static_cast<std::size_t>(k)] * D[static_cast<std::size_t>(l)] *
                                    covariance[static_cast<std::size_t>(std::min(k, l)) * static_cast<std::size_t>(side) + static_cast<std::size_t>(std::max(k, l))];
                }
                // The absolute value keeps sqrt from ever seeing a negative sum.
                const double sigma = std::sqrt(std::fabs(variance));
                if (row < 3) g.sx[static_cast<std::size_t>(row)] = sigma;
                else g.sbeta[static_cast<std::size_t>(row - 3)] = sigma;
            }
        }
        out.push_back(g);
    }
}

GeneratedCrystalView::GeneratedCrystalView(PhaseAtoms phase, ScatteringEntries species, const NormalEquations& normal,
                                           std::vector<GeneratedAtom>* atoms)
    : phase_(phase) {
    PhaseRecord& p = phase.record;
    // Only phases with Jbt 4 or -4 are changed; for others active_ stays false and the destructor
    // does nothing.
    if (p.Jbt != 4 && p.Jbt != -4) return;
    active_ = true;
    std::vector<GeneratedAtom> generated;
    GenerateAtomsWithEsds(phase, species, normal.A.data(), NormalEquations::kSide, normal.P, generated);
    // All atom lines are copied before any is overwritten; the destructor copies them back in the
    // same order.
    kept_.assign(phase.atoms.begin(), phase.atoms.end());
    for (const GeneratedAtom& g : generated) {
        // g.atom - firstAtom recovers the atom line's index.
        AtomRecord& a = phase.atoms[static_cast<std::size_t>(g.atom - p.firstAtom)];
        // N_t is 2 when any beta is nonzero; free atoms and bodies with zero TLS get 0.
        a.N_t = g.beta != std::array<double, 6>{} ? 2 : 0;
        a.In = a.Fin = 0;
        for (int k = 0; k < 3; ++k) a.slots.Value(atom_slot::kX + k) = static_cast<float>(g.x[static_cast<std::size_t>(k)]);
        for (int m = 0; m < atom_slot::kBetaCount; ++m)
            a.slots.Value(atom_slot::kBeta + m) = static_cast<float>(g.beta[static_cast<std::size_t>(m)]);
    }
    Jbt_ = p.Jbt;
    // Saved for the destructor; while 0 the phase reads as a crystal structure.
    p.Jbt = 0;
    if (atoms != nullptr) *atoms = std::move(generated);
}

GeneratedCrystalView::~GeneratedCrystalView() {
    if (!active_) return;
    phase_.record.Jbt = Jbt_;
    // Copies back by position, so the atom list must hold at least as many lines as were kept.
    std::copy(kept_.begin(), kept_.end(), phase_.atoms.begin());
}

}  // namespace pellamar
