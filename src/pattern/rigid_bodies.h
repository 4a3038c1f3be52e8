// Rigid bodies and their TLS motion: the user structural model of a phase
// (Jbt +-4). Each atom line of such a phase either belongs to a body (P16 the
// body's number, 1 to 9) and gives its Cartesian coordinates in the body's
// own frame (P1 P2 P3, angstrom), or is a free atom (P16 = 0) and gives its
// fractional x, y, z; P4 is Biso and P5 Occ for both. A body's parameters
// are the phase's further parameters, each named by a key followed by the
// body's number ("X1", "RY1", "SCL1", "T112", ...):
//   X Y Z          the fractional position of the body's origin;
//   RX RY RZ       rotations (degrees) about the crystal's Cartesian x, y, z,
//                  applied in that order: R = Rz(RZ) Ry(RY) Rx(RX);
//   SCL            the scale of the body's lengths (1 when not given);
//   T11 .. T23     the translation tensor T (angstrom^2),
//   L11 .. L23     the libration tensor L (degrees^2),
//   S11 S22 S12 S13 S21 S23 S31 S32
//                  the screw tensor S (degrees x angstrom), S33 = -S11 - S22,
// the three tensors in the body's own frame. An atom at r = SCL c (c its
// coordinates) sits at x = X + M^-1 R r, with M the orthogonalisation matrix
// of the cell (x along a, y in the a-b plane, z along c*); its displacement
// is U = R (T + A L A^T + A S + S^T A^T) R^T with A the matrix of
// u = lambda x r (Schomaker & Trueblood, Acta Cryst. B24 (1968) 63), and its
// betas 2 pi^2 M^-1 U M^-T. Biso is added on top, as for any atom.
//
// The structure factor takes the atoms so generated, one for each atom line,
// and the chain rule carries their derivatives (coordinates and betas) to
// the body parameters and to the body coordinates.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "crystal/thermal_ellipsoid.h"
#include "model/normal_equations.h"
#include "model/phase_record.h"
#include "model/scatterer_data.h"
#include "pattern/structure_factors.h"

namespace pellamar {

struct PhaseRecord;
struct AtomRecord;

inline constexpr int kMaxBodies = 9;
inline constexpr int kBodyParameters = 27;

// The parameters of one body, in this order.
namespace body_parameter {
inline constexpr int kX = 0, kY = 1, kZ = 2;        // position (fractional)
inline constexpr int kRX = 3, kRY = 4, kRZ = 5;     // rotations (degrees)
inline constexpr int kScale = 6;                    // scale of the lengths
inline constexpr int kT = 7;                        // T11 T22 T33 T12 T13 T23
inline constexpr int kL = 13;                       // L11 L22 L33 L12 L13 L23
inline constexpr int kS = 19;                       // S11 S22 S12 S13 S21 S23 S31 S32
}  // namespace body_parameter

// The key of body parameter q in the names of the further parameters.
const char* BodyParameterKey(int q);

// The values a body parameter takes when no further parameter names it.
double BodyParameterDefault(int q);

// Where each body's parameters are held: the phase slot of parameter q of
// body b (0-based), 0 when not given; `defined` when the body's position is.
struct RigidBodyLayout {
    std::array<std::array<int, kBodyParameters>, kMaxBodies> slot{};
    std::array<bool, kMaxBodies> defined{};
};

// The bodies of a user-model phase from the names of its further
// parameters. False, with the reason in `failure`, for a name that is not a
// key followed by a body number, a parameter named twice, or a body without
// its three position parameters.
bool ReadRigidBodyLayout(const PhaseRecord& p, RigidBodyLayout& layout, std::string& failure);

// The body an atom line belongs to (P16, nearest integer; 0: a free atom).
int AtomBody(const AtomRecord& a);

// One atom of a body in the crystal: its fractional coordinates and betas
// (beta11 beta22 beta33 beta12 beta13 beta23), and the derivatives of these
// nine values with respect to the body's parameters and to the atom's own
// coordinates in the body frame.
struct BodyAtomPlacement {
    std::array<double, 3> x{};
    std::array<double, 6> beta{};
    std::array<std::array<double, kBodyParameters>, 9> dBody{};
    std::array<std::array<double, 3>, 9> dLocal{};
};

// Places the atom with body-frame coordinates `local` (angstrom) by the
// body's parameters, in the cell with orthogonalisation matrix M.
void PlaceBodyAtom(const CellMatrix& M, const std::array<double, kBodyParameters>& body,
                   const std::array<double, 3>& local, BodyAtomPlacement& out);

// The derivatives of one placed atom as the structure factor needs them:
// rows 0-2 the coordinates, 3-8 the betas (single precision in the program).
template <class T>
struct BodyAtomJacobian {
    int body = -1;  // 0-based; -1: a free atom
    std::array<std::array<T, kBodyParameters>, 9> dBody{};
    std::array<std::array<T, 3>, 9> dLocal{};
};

// Carries the gradient of F2 with respect to a generated atom's coordinates
// and betas (slots 1-3 and 13-18 of `g`) to its body: adds the body
// parameters' share to `bodyGradient` and leaves in slots 1-3 the
// derivatives with respect to the atom's body-frame coordinates (the betas'
// slots are cleared: they are no parameters of the atom line).
template <class T>
void ChainBodyGradient(const BodyAtomJacobian<T>& J, AtomGradient<T>& g, std::span<T, kBodyParameters> bodyGradient) {
    const std::array<T, 9> y = {g[0], g[1], g[2], g[12], g[13], g[14], g[15], g[16], g[17]};
    for (int k = 0; k < 9; ++k) {
        if (y[k] == T(0)) continue;
        for (int q = 0; q < kBodyParameters; ++q) bodyGradient[q] += y[k] * J.dBody[k][q];
    }
    for (int i = 0; i < 3; ++i) {
        T d{};
        for (int k = 0; k < 9; ++k) d += y[k] * J.dLocal[k][i];
        g[i] = d;
    }
    for (int m = 12; m < 18; ++m) g[m] = T(0);
}

// The atoms a user-model phase generates, in the order of its atom lines:
// free atoms as they stand, body atoms placed by their bodies; with the
// Jacobian of each, and the refined body parameters (phase slot codes).
struct BodyRoute {
    int body;       // 0-based
    int parameter;  // body parameter q
    int refined;    // 0-based refined parameter
    float multiplier;
};
struct UserModelAtoms {
    std::vector<NuclearAtom<float>> atoms;
    std::vector<BodyAtomJacobian<float>> jacobians;
    std::vector<BodyRoute> routes;
    std::array<std::array<float, kBodyParameters>, kMaxBodies> gradient{};  // per reflection
};

// Generates the atoms of a user-model phase with the scattering factors at
// s2 and the derivative flags of the nuclear atoms.
void GenerateUserModelAtoms(ConstPhaseAtoms phase, ScatteringEntries species, float s2, UserModelAtoms& out);

// The body values of body b (0-based) of phase p: the slots' values or the
// defaults.
std::array<double, kBodyParameters> BodyValues(const PhaseRecord& p, const RigidBodyLayout& layout, int b);

// Adds m dF2/dp of the refined body parameters into `derivatives`, from the
// body gradients left by ChainBodyGradient.
void RouteBodyGradients(const UserModelAtoms& model, std::span<float> derivatives);

// One atom a user-model phase generates, as a crystal structure would give
// it: fractional coordinates and betas (the TLS displacement; Biso stays
// with the atom line), with their esds propagated from the covariance of the
// refined parameters through the body parameters and body-frame
// coordinates (0 where nothing refined moves them).
struct GeneratedAtom {
    int atom = 0;   // index in the model's atom list
    int body = 0;   // 1 to 9; 0 a free atom
    std::array<double, 3> x{}, sx{};
    std::array<double, 6> beta{}, sbeta{};
};

// The generated atoms of a user-model phase. `covariance`, when given, is
// the covariance matrix of the P refined parameters (element (i, j), 0-based,
// at i * side + j).
void GenerateAtomsWithEsds(ConstPhaseAtoms phase, ScatteringEntries species, const float* covariance, int side, int P,
                           std::vector<GeneratedAtom>& out);

// While it lives, a user-model phase reads as the crystal structure its
// bodies generate: Jbt 0, and atom lines holding the generated atoms'
// coordinates and betas (N_t 2 where a body's TLS gives betas), so that
// the exports written for crystal structures serve it; the phase and its
// atom lines are restored when it ends. Other phases are left alone. The
// generated atoms with their esds (from the covariance in `normal`) are
// handed out through `atoms` when asked. The model's atom list must not
// grow while it lives.
class GeneratedCrystalView {
public:
    GeneratedCrystalView(PhaseAtoms phase, ScatteringEntries species, const NormalEquations& normal,
                         std::vector<GeneratedAtom>* atoms = nullptr);
    ~GeneratedCrystalView();
    GeneratedCrystalView(const GeneratedCrystalView&) = delete;
    GeneratedCrystalView& operator=(const GeneratedCrystalView&) = delete;

private:
    PhaseAtoms phase_;
    std::vector<AtomRecord> kept_;
    bool active_ = false;
    int Jbt_ = 0;
};

}  // namespace pellamar
