// Form factors of scattering objects: an atom whose type is an object key
// stands for a sphere, a spherical shell, concentric ellipsoids of
// revolution, a cylinder pair or a pair of rectangular boxes, with its
// dimensions, orientation and densities in the atom's slots 19-31. The
// nuclear structure factor multiplies the atom's term for each operator by
// the object's amplitude g at the scattering vector rotated by that operator.
//
// With q the scattering vector (|q| = Q = 4 pi sin(theta)/lambda) in the
// object's own frame, qr = sqrt(qx^2 + qy^2), and the amplitudes of
// homogeneous bodies (Guinier & Fournet, Small-Angle Scattering of X-rays,
// 1955, ch. 2; Pedersen, Adv. Colloid Interface Sci. 70 (1997) 171):
//   "SPHS" shell:   g = scale sin(x)/x,                         x = Q R
//   "SPHE" type 1:  g = scale 3 (sin x - x cos x)/x^3           (uniform sphere)
//          type 2:  g = scale 60 (2x + x cos x - 3 sin x)/x^5   (density (1 - r/R)^2)
//   "ELLI":         g = (4 pi/3) nu sum_j D_j R_j^3 F1(R_j sqrt(nu^2 qz^2 + qr^2)),
//                   ellipsoids of semi-axes R_j, R_j, nu R_j along z;
//   "CYLI":         g = pi L sinc(L qz) sum_k D_k R_k^2 2 J1(R_k qr)/(R_k qr),
//                   cylinders of radius R_k (Rint., Rext.) and half-height L,
//                   half their volume at q = 0;
//   "PARA":         g = sum_k D_k 8 X Y Z sinc(X qx) sinc(Y qy) sinc(Z qz),
//                   boxes of half-edges X, Y, Z.
// The other object keys are evaluated as "ELLI". Every function is evaluated
// in double precision, by its Taylor series near 0 where the closed form
// cancels (in single precision the sphere's closed form is NaN at 0 and 18.4
// instead of 1 at x = 0.03), so g and its derivatives stay continuous also at
// q = 0 and along the object's axes.
//
// The orientation (slots 26-28, Phi, Th., Chi in radians) turns the crystal's
// Cartesian reciprocal frame into the object's: R = Rz(Chi) Ry(Th.) Rz(Phi),
// and q = Q R B h' / |B h'| with B the Busing-Levy matrix of the phase
// (x along a*, y in the a* b* plane; Acta Cryst. 22 (1967) 457).
//
// Wiring: the structure-factor set-up of a phase calls PrepareObjects once per
// cycle (and on every call outside a cycle); the nuclear structure factor
// reaches ObjectFormFactor through the workspace's object factor.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "io/message_log.h"
#include "model/atom_slots.h"
#include "model/phase_record.h"
#include "model/scatterer_data.h"
#include "pattern/structure_factors.h"

namespace pellamar {

enum class ObjectKind { kNone, kShell, kSphere, kEllipsoids, kCylinders, kBoxes };

// The object's atom slots, by the labels of the object listing.
namespace object_slot {
// Dimensions, 19 to 24: R, scale, profile type (spheres); R1 R2 R3 Exc.
// (ellipsoids); Rint. Rext. Height (cylinders); XL1 YL1 ZL1 XL2 YL2 ZL2 (boxes).
inline constexpr int kDimension = atom_slot::kFormFactor;
inline constexpr int kPhi = atom_slot::kFormFactor + atom_slot::kFormFactorGroup;  // 26, then Th. 27, Chi 28
inline constexpr int kDensity = kPhi + 3;                                          // D.sh1 ... 29 to 31
}  // namespace object_slot

// The kind of an object key ("SPHS", "SPHE", "ELLI", "CYLI", "PARA"; any other
// key is evaluated as "ELLI"); kNone for a key that names no object.
ObjectKind ObjectKindOf(std::string_view key);

// One refinable parameter of an object kind: its atom slot and the label
// of the object listing.
struct ObjectParameterLabel {
    int slot;
    const char* label;
};

// The parameters of a kind in slot order, as the results list them (none
// for kNone).
std::span<const ObjectParameterLabel> ObjectParameterLabels(ObjectKind kind);

using Matrix3 = std::array<std::array<double, 3>, 3>;

// The object's values in slot order: entry n - 1 holds slot n.
using ObjectParameters = std::array<double, kAtomParameters>;

// g and its derivatives: with respect to the object-frame scattering vector
// q, and with respect to the atom's slots (entry n - 1 for slot n).
struct ObjectAmplitude {
    double g = 1.0;
    std::array<double, 3> dq{};
    AtomGradient<double> dp{};
};

// Sphere kinds (kShell, kSphere): g at Q with the dimension and scale slots'
// derivatives.
ObjectAmplitude SphereAmplitude(ObjectKind kind, const ObjectParameters& p, double Q);

// Oriented kinds (kEllipsoids, kCylinders, kBoxes): g at the object-frame
// vector q with the derivatives with respect to q and to the dimension and
// density slots (not the angles).
ObjectAmplitude OrientedAmplitude(ObjectKind kind, const ObjectParameters& p, const std::array<double, 3>& q);

// R = Rz(Chi) Ry(Th.) Rz(Phi) and its derivatives with respect to Phi, Th., Chi.
struct Orientation {
    Matrix3 R{};
    std::array<Matrix3, 3> dR{};
};
Orientation OrientationMatrix(double phi, double theta, double chi);

// The upper-triangular B with |B h|^2 = h G* h^T (the Cholesky factor of the
// reciprocal metric, which is Busing and Levy's B) from the coefficients
// A, B, C, F, E, D of 1/d^2.
Matrix3 CartesianReciprocalMatrix(const std::array<float, 6>& metric);

// One object atom as the cycle prepared it.
struct PreparedObject {
    ObjectKind kind = ObjectKind::kNone;
    ObjectParameters p{};
    Matrix3 RB{};                // R B
    std::array<Matrix3, 3> dRB{};  // d(R B)/d(Phi, Th., Chi)
};

// g at s2 = sin^2(theta)/lambda^2 for the rotated indices h', with the
// derivatives with respect to the atom's slots 19-31 when asked.
ObjectFactor<double> ObjectFormFactor(const PreparedObject& object, double s2, const std::array<double, 3>& h,
                                          bool derivatives);

// The prepared objects of the job, by atom index in the model.
struct ObjectTable {
    std::vector<PreparedObject> atoms;
    ObjectFactor<float> operator()(int atom, float s2, const std::array<float, 3>& h, bool derivatives) const;
};

// Prepares atom `atom` (0-based within the phase) when its species is an
// object: the angles of an oriented object are brought into [-pi, pi] in
// the atom record itself, its matrix R B is built (B of the phase,
// CartesianReciprocalMatrix) and, when `listing` is given, its block is
// written there after the "Form factor option" header. An oriented object
// numbered above 100 in its phase stops the run through `log`. Any other
// atom gets kind kNone.
void ObjectSetUp(PhaseAtoms phase, int atom, const SpeciesTable& species, const Matrix3& B, MessageLog& log,
                 TextFile* listing, PreparedObject& object);

// ObjectSetUp for every atom of a phase, into the job's table (by the
// atoms' index in the model). True when the phase has object atoms.
bool PrepareObjects(PhaseAtoms phase, const SpeciesTable& species, MessageLog& log, TextFile* listing,
                    ObjectTable& table);

}  // namespace pellamar
