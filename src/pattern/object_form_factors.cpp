/*
 * Computes the scattering amplitude of extended objects placed as atoms, with its derivatives in
 * the object's parameters. Shells and spheres depend only on the modulus Q; ellipsoids, cylinders
 * and boxes take a Cartesian scattering vector, found by rotating B h with three angles and
 * rescaling it to length Q. PrepareObjects runs first, once per phase: it builds B from the
 * phase's reciprocal metric and, through ObjectSetUp, fills one PreparedObject per atom with the
 * slot values and the rotated matrices. ObjectTable::operator() then evaluates an atom's prepared
 * entry in double and returns float.
 */
#include "pattern/object_form_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "crystal/scattering_tables.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr double kPi = std::numbers::pi;
// Below this argument the functions are summed as series: the closed forms
// lose digits to cancellation there (the second sphere profile's slope as
// many as three at 1).
constexpr double kSeriesLimit = 2.0;
// Limit on the phase-local atom index of an oriented object; ObjectSetUp reports a fatal box
// beyond it.
constexpr int kMaxObjectNumber = 100;

// Indices of the slots in ObjectParameters (slot n at n - 1).
constexpr int kDimension = object_slot::kDimension - 1;
// Zero-based index of Phi; Th. and Chi follow at kAngle + 1 and kAngle + 2, the order
// OrientationMatrix takes and ObjectFormFactor writes the angle slopes in.
constexpr int kAngle = object_slot::kPhi - 1;  // Phi, Th., Chi
constexpr int kDensity = object_slot::kDensity - 1;

struct Slope {
    double v = 0.0;  // f(x)
    double d = 0.0;  // f'(x)
};

// sum_m c_m x^(2m) with c_0 = 1 and c_m = c_(m-1) ratio(m), and its slope.
template <class Ratio>
Slope EvenSeries(double x, Ratio ratio) {
    // Each coefficient comes from the one before, so no factorials are formed; the slope adds 2m
    // c_m x^(2m-1). Summing stops once a term falls to 1e-18 of the total or after 39 terms; at x
    // = 0 the first term is zero and the loop ends at once with value 1 and slope 0.
    const double x2 = x * x;
    Slope s{1.0, 0.0};
    double c = 1.0, power = 1.0;  // c_(m-1), x^(2m-2)
    for (int m = 1; m < 40; ++m) {
        c *= ratio(m);
        const double term = c * power * x2;
        s.d += 2.0 * m * c * power * x;
        s.v += term;
        power *= x2;
        if (std::abs(term) <= 1e-18 * std::abs(s.v)) break;
    }
    return s;
}

// sin(x)/x.
Slope Sinc(double x) {
    // Ratio -1/(2m(2m+1)) gives c_1 = -1/6 and c_2 = 1/120, the series 1 - x^2/6 + x^4/120 of sin
    // x / x.
    if (std::abs(x) < kSeriesLimit) return EvenSeries(x, [](int m) { return -1.0 / ((2.0 * m) * (2.0 * m + 1.0)); });
    const double s = std::sin(x), c = std::cos(x);
    return {s / x, (x * c - s) / (x * x)};
}

// 3 (sin x - x cos x)/x^3, the uniform sphere.
Slope UniformSphere(double x) {
    // Ratio -1/(2m(2m+3)) gives c_1 = -1/10, so the sphere starts 1 - x^2/10 and is 1 at x = 0.
    if (std::abs(x) < kSeriesLimit) return EvenSeries(x, [](int m) { return -1.0 / ((2.0 * m) * (2.0 * m + 3.0)); });
    const double s = std::sin(x), c = std::cos(x), x2 = x * x;
    return {3.0 * (s - x * c) / (x2 * x), 3.0 * ((x2 - 3.0) * s + 3.0 * x * c) / (x2 * x2)};
}

// 60 (2x + x cos x - 3 sin x)/x^5, the sphere of density (1 - r/R)^2.
Slope ParabolicSphere(double x) {
    if (std::abs(x) < kSeriesLimit) {
        // For m = 1 the ratio is -2/(1 * 6 * 7) = -1/21, the x^2 coefficient of the closed form
        // below; the value at 0 is 1.
        return EvenSeries(x, [](int m) { return -(m + 1.0) / (m * (2.0 * m + 4.0) * (2.0 * m + 5.0)); });
    }
    const double s = std::sin(x), c = std::cos(x), x2 = x * x, x4 = x2 * x2;
    return {60.0 * (2.0 * x + x * c - 3.0 * s) / (x4 * x),
            60.0 * (15.0 * s - 8.0 * x - 7.0 * x * c - x2 * s) / (x4 * x2)};
}

// 2 J1(z)/z, the disc; d/dz = -2 J2(z)/z.
Slope Disc(double z) {
    // Ratio -1/(4m(m+1)) gives c_1 = -1/8, so the disc starts 1 - z^2/8.
    if (std::abs(z) < kSeriesLimit) return EvenSeries(z, [](int m) { return -0.25 / (m * (m + 1.0)); });
    // The Bessel functions are taken at |z|; since 2 J1(z)/z is even, its slope is odd and changes
    // sign for negative z.
    const double a = std::abs(z);
    const double slope = -2.0 * std::cyl_bessel_j(2.0, a) / a;
    return {2.0 * std::cyl_bessel_j(1.0, a) / a, z < 0.0 ? -slope : slope};
}

double Dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::array<double, 3> Apply(const Matrix3& M, const std::array<double, 3>& x) {
    return {Dot(M[0], x), Dot(M[1], x), Dot(M[2], x)};
}

Matrix3 Product(const Matrix3& A, const Matrix3& B) {
    Matrix3 C{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) C[i][j] += A[i][k] * B[k][j];
    return C;
}

// Rotations about z and y (frame rotations) and their derivatives.
Matrix3 Rz(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Matrix3{{{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}}};
}
// Entry-wise derivative of Rz in a; the slopes in phi and chi both use it.
Matrix3 dRz(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Matrix3{{{-s, c, 0.0}, {-c, -s, 0.0}, {0.0, 0.0, 0.0}}};
}
Matrix3 Ry(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Matrix3{{{c, 0.0, -s}, {0.0, 1.0, 0.0}, {s, 0.0, c}}};
}
Matrix3 dRy(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return Matrix3{{{-s, 0.0, -c}, {0.0, 0.0, 0.0}, {c, 0.0, -s}}};
}

// Only these three kinds need the direction of the scattering vector; the others use its length
// alone.
bool Oriented(ObjectKind kind) {
    return kind == ObjectKind::kEllipsoids || kind == ObjectKind::kCylinders || kind == ObjectKind::kBoxes;
}

ObjectAmplitude Ellipsoids(const ObjectParameters& p, const std::array<double, 3>& q) {
    ObjectAmplitude a;
    // The slot Exc. value nu scales the z component inside s and multiplies g as a whole.
    const double nu = p[kDimension + 3];
    const double s = std::sqrt(nu * nu * q[2] * q[2] + q[0] * q[0] + q[1] * q[1]);
    const double c = 4.0 * kPi / 3.0;
    double sum = 0.0, dgds = 0.0;
    a.g = 0.0;
    // Three shells j, each weighted by c D_j R_j^3 times UniformSphere(R_j s). dgds collects
    // dg/ds, using d f(R s)/ds = R f'(R s).
    for (int j = 0; j < 3; ++j) {
        const double R = p[kDimension + j], D = p[kDensity + j], R3 = R * R * R;
        const Slope f = UniformSphere(R * s);
        sum += c * D * R3 * f.v;
        dgds += c * nu * D * R3 * R * f.d;
        a.dp[kDimension + j] = c * nu * D * (3.0 * R * R * f.v + R3 * s * f.d);
        a.dp[kDensity + j] = c * nu * R3 * f.v;
    }
    a.g = nu * sum;
    // The Exc. slope has two parts: the outer factor nu gives sum, and s depends on nu through
    // ds/dnu = nu q_z^2 / s; at s = 0 that part is dropped and the q slopes are left as
    // constructed.
    a.dp[kDimension + 3] = sum + (s > 0.0 ? dgds * nu * q[2] * q[2] / s : 0.0);
    // ds/dq = (q_x, q_y, nu^2 q_z) / s, times dg/ds.
    if (s > 0.0) a.dq = {dgds * q[0] / s, dgds * q[1] / s, dgds * nu * nu * q[2] / s};
    return a;
}

ObjectAmplitude Cylinders(const ObjectParameters& p, const std::array<double, 3>& q) {
    ObjectAmplitude a;
    // Slot kDimension + 2 is the height L; the amplitude is pi L sinc(L q_z) times the sum of D
    // R^2 disc(R q_r) over the two radii.
    const double L = p[kDimension + 2];
    const double qr = std::sqrt(q[0] * q[0] + q[1] * q[1]);
    const Slope S = Sinc(L * q[2]);
    double sum = 0.0, dsum = 0.0;  // sum D R^2 disc(R qr) and its derivative in qr
    for (int k = 0; k < 2; ++k) {
        const double R = p[kDimension + k], D = p[kDensity + k];
        const Slope b = Disc(R * qr);
        sum += D * R * R * b.v;
        dsum += D * R * R * R * b.d;
        // d(R^2 disc(R q_r))/dR = 2R disc + R^2 q_r disc'.
        a.dp[kDimension + k] = kPi * L * S.v * D * (2.0 * R * b.v + R * R * qr * b.d);
        a.dp[kDensity + k] = kPi * L * S.v * R * R * b.v;
    }
    a.g = kPi * L * S.v * sum;
    // Product rule on L sinc(L q_z): sinc + L q_z sinc'.
    a.dp[kDimension + 2] = kPi * (S.v + L * q[2] * S.d) * sum;
    const double dqr = kPi * L * S.v * dsum;
    // The radial slope is split over q_x and q_y by the gradient of q_r; at q_r = 0 both are left
    // as constructed.
    if (qr > 0.0) {
        a.dq[0] = dqr * q[0] / qr;
        a.dq[1] = dqr * q[1] / qr;
    }
    // d(L sinc(L q_z))/dq_z = L^2 sinc'(L q_z).
    a.dq[2] = kPi * L * L * S.d * sum;
    return a;
}

// Two boxes, each with three extents in consecutive slots and its own density, each adding D * 8
// e_x e_y e_z * sinc(e_x q_x) sinc(e_y q_y) sinc(e_z q_z); the q slopes add up over both boxes.
ObjectAmplitude Boxes(const ObjectParameters& p, const std::array<double, 3>& q) {
    ObjectAmplitude a;
    a.g = 0.0;
    for (int k = 0; k < 2; ++k) {
        // Box k's extents start at kDimension + 3k: offsets 0 to 2 for the first box, 3 to 5 for
        // the second.
        const int first = kDimension + 3 * k;
        const std::array<double, 3> e = {p[first], p[first + 1], p[first + 2]};
        const double D = p[kDensity + k];
        std::array<Slope, 3> f{};
        for (int i = 0; i < 3; ++i) f[i] = Sinc(e[i] * q[i]);
        const double volume = 8.0 * e[0] * e[1] * e[2];
        const double P = volume * f[0].v * f[1].v * f[2].v;
        a.g += D * P;
        a.dp[kDensity + k] = P;
        for (int i = 0; i < 3; ++i) {
            // j and l are the other two axes in cyclic order: for i = 2 they are 0 and 1.
            const int j = (i + 1) % 3, l = (i + 2) % 3;
            const double others = 8.0 * e[j] * e[l] * f[j].v * f[l].v;
            // d(X sinc(X q))/dX = sinc + X q sinc'; d/dq = X^2 sinc'.
            a.dp[first + i] = D * others * (f[i].v + e[i] * q[i] * f[i].d);
            a.dq[i] += D * others * e[i] * e[i] * f[i].d;
        }
    }
    return a;
}


// The header and the block of one oriented object in the listing.
void ListObject(TextFile& listing, ObjectKind kind, const AtomRecord& a) {
    using text::Record;
    auto v = [&](int slot) { return static_cast<double>(a.slots.Value(slot)); };
    const int d = object_slot::kDimension, phi = object_slot::kPhi, D = object_slot::kDensity;
    listing.WriteLine("");
    listing.WriteLine(Record().X(33).A("Form factor option").str());
    listing.WriteLine("");
    listing.WriteLine(Record().X(15).A("Form factors of objects, version 1.0").str());
    listing.WriteLine(Record().X(15).A(std::string(52, '=')).str());
    listing.WriteLine("");
    listing.WriteLine(Record().X(1).A("==> ").A(a.label, 4).X(4).F(v(atom_slot::kX), 8, 5).F(v(atom_slot::kY), 8, 5)
                       .F(v(atom_slot::kZ), 8, 5).str());
    // The angles print as Th., Phi, Chi, taken from slots kPhi + 1, kPhi and kPhi + 2.
    const Record angles = Record().X(7).A("Th.=").F(v(phi + 1), 6, 3).X(3).A("Phi=").F(v(phi), 6, 3).X(3).A("Chi=").F(v(phi + 2), 6, 3);
    switch (kind) {
        case ObjectKind::kEllipsoids:
            listing.WriteLine(Record().X(7).A("R1=").F(v(d), 6, 3).X(3).A("R2=").F(v(d + 1), 6, 3).X(3).A("R3=").F(v(d + 2), 6, 3)
                               .X(3).A("Exc.=").F(v(d + 3), 7, 3).str());
            listing.WriteLine(angles.str());
            listing.WriteLine(Record().X(7).A("D.sh1.=").F(v(D), 8, 3).X(3).A("D.sh2=").F(v(D + 1), 8, 3).X(3).A("D.sh3=")
                               .F(v(D + 2), 8, 3).str());
            break;
        case ObjectKind::kCylinders:
            listing.WriteLine(Record().X(7).A("Rint.=").F(v(d), 7, 3).X(3).A("Rext.=").F(v(d + 1), 7, 3).X(3).A("Height=")
                               .F(v(d + 2), 7, 3).str());
            listing.WriteLine(angles.str());
            listing.WriteLine(Record().X(7).A("D.Sh1=").F(v(D), 8, 3).X(3).A("D.sh2=").F(v(D + 1), 8, 3).str());
            break;
        case ObjectKind::kBoxes:
            listing.WriteLine(Record().X(7).A("XL1=").F(v(d), 6, 3).X(3).A("YL1=").F(v(d + 1), 6, 3).X(3).A("ZL1=")
                               .F(v(d + 2), 6, 3).str());
            listing.WriteLine(Record().X(7).A("XL2=").F(v(d + 3), 6, 3).X(3).A("YL2=").F(v(d + 4), 6, 3).X(3).A("ZL2=")
                               .F(v(d + 5), 6, 3).str());
            listing.WriteLine(angles.str());
            listing.WriteLine(Record().X(7).A("D.Sh1=").F(v(D), 8, 3).X(3).A("D.sh2=").F(v(D + 1), 8, 3).str());
            break;
        default:
            break;
    }
}

}  // namespace

// Any object key not matched by the four codes below is taken as ellipsoids.
ObjectKind ObjectKindOf(std::string_view key) {
    if (!IsObjectKey(key)) return ObjectKind::kNone;
    const std::string k = Key4(key);
    if (k == "SPHS") return ObjectKind::kShell;
    if (k == "SPHE") return ObjectKind::kSphere;
    if (k == "CYLI") return ObjectKind::kCylinders;
    if (k == "PARA") return ObjectKind::kBoxes;
    return ObjectKind::kEllipsoids;
}

// Pairs each kind's 1-based slots with their listing names; a kind without labels gets an empty
// span, and the sphere's type slot kDimension + 2 has none.
std::span<const ObjectParameterLabel> ObjectParameterLabels(ObjectKind kind) {
    using object_slot::kDensity, object_slot::kDimension, object_slot::kPhi;
    static constexpr ObjectParameterLabel kShellLabels[] = {{kDimension, "R"}, {kDimension + 1, "scale"}};
    static constexpr ObjectParameterLabel kSphereLabels[] = {{kDimension, "R"}, {kDimension + 1, "scale"}};
    static constexpr ObjectParameterLabel kEllipsoidLabels[] = {
        {kDimension, "R1"},   {kDimension + 1, "R2"}, {kDimension + 2, "R3"},      {kDimension + 3, "Exc."},
        {kPhi, "Phi"},        {kPhi + 1, "Th."},      {kPhi + 2, "Chi"},           {kDensity, "D.sh1"},
        {kDensity + 1, "D.sh2"}, {kDensity + 2, "D.sh3"}};
    static constexpr ObjectParameterLabel kCylinderLabels[] = {
        {kDimension, "Rint."}, {kDimension + 1, "Rext."}, {kDimension + 2, "Height"}, {kPhi, "Phi"},
        {kPhi + 1, "Th."},     {kPhi + 2, "Chi"},         {kDensity, "D.Sh1"},        {kDensity + 1, "D.sh2"}};
    static constexpr ObjectParameterLabel kBoxLabels[] = {
        {kDimension, "XL1"},     {kDimension + 1, "YL1"}, {kDimension + 2, "ZL1"}, {kDimension + 3, "XL2"},
        {kDimension + 4, "YL2"}, {kDimension + 5, "ZL2"}, {kPhi, "Phi"},           {kPhi + 1, "Th."},
        {kPhi + 2, "Chi"},       {kDensity, "D.Sh1"},     {kDensity + 1, "D.sh2"}};
    switch (kind) {
        case ObjectKind::kShell: return kShellLabels;
        case ObjectKind::kSphere: return kSphereLabels;
        case ObjectKind::kEllipsoids: return kEllipsoidLabels;
        case ObjectKind::kCylinders: return kCylinderLabels;
        case ObjectKind::kBoxes: return kBoxLabels;
        default: return {};
    }
}

ObjectAmplitude SphereAmplitude(ObjectKind kind, const ObjectParameters& p, double Q) {
    ObjectAmplitude a;
    const double R = p[kDimension], scale = p[kDimension + 1];
    Slope f;
    if (kind == ObjectKind::kShell) {
        f = Sinc(Q * R);
    } else if (kind == ObjectKind::kSphere) {
        // The type slot is rounded: 1.4 selects the uniform sphere, 2 the parabolic one, and any
        // other value returns a default amplitude.
        const long type = std::lround(p[kDimension + 2]);
        if (type == 1) f = UniformSphere(Q * R);
        else if (type == 2) f = ParabolicSphere(Q * R);
        else return a;
    } else {
        return a;
    }
    a.g = scale * f.v;
    // d(scale f(Q R))/dR = scale Q f'(Q R).
    a.dp[kDimension] = scale * Q * f.d;
    a.dp[kDimension + 1] = f.v;
    return a;
}

ObjectAmplitude OrientedAmplitude(ObjectKind kind, const ObjectParameters& p, const std::array<double, 3>& q) {
    switch (kind) {
        case ObjectKind::kEllipsoids: return Ellipsoids(p, q);
        case ObjectKind::kCylinders: return Cylinders(p, q);
        case ObjectKind::kBoxes: return Boxes(p, q);
        default: return {};
    }
}

Orientation OrientationMatrix(double phi, double theta, double chi) {
    Orientation o;
    // R = Rz(chi) Ry(theta) Rz(phi); each dR[k] differentiates one factor only, so dR[0], dR[1],
    // dR[2] are the slopes in phi, theta and chi, matching the slot order from kAngle.
    o.R = Product(Rz(chi), Product(Ry(theta), Rz(phi)));
    o.dR[0] = Product(Rz(chi), Product(Ry(theta), dRz(phi)));
    o.dR[1] = Product(Rz(chi), Product(dRy(theta), Rz(phi)));
    o.dR[2] = Product(dRz(chi), Product(Ry(theta), Rz(phi)));
    return o;
}

// Cholesky factor of the reciprocal metric: U is upper triangular with U^T U = G*, so |U h|^2 =
// h^T G* h. Example: A = B = C = 0.01 with zero cross terms gives U = diag(0.1). A non-positive
// pivot ends the factoring and leaves the rest of U zero.
Matrix3 CartesianReciprocalMatrix(const std::array<float, 6>& metric) {
    // G* = [[A, D/2, E/2], [D/2, B, F/2], [E/2, F/2, C]] = B^T B.
    const double A = metric[0], Bm = metric[1], C = metric[2], F = metric[3], E = metric[4], D = metric[5];
    Matrix3 U{};
    U[0][0] = std::sqrt(std::max(A, 0.0));
    if (U[0][0] <= 0.0) return U;
    U[0][1] = 0.5 * D / U[0][0];
    U[0][2] = 0.5 * E / U[0][0];
    U[1][1] = std::sqrt(std::max(Bm - U[0][1] * U[0][1], 0.0));
    if (U[1][1] <= 0.0) return U;
    U[1][2] = (0.5 * F - U[0][1] * U[0][2]) / U[1][1];
    U[2][2] = std::sqrt(std::max(C - U[0][2] * U[0][2] - U[1][2] * U[1][2], 0.0));
    return U;
}

ObjectFactor<double> ObjectFormFactor(const PreparedObject& o, double s2, const std::array<double, 3>& h,
                                          bool derivatives) {
    ObjectFactor<double> out;
    // Negative s2 is clamped to 0; s2 = 0.01 gives Q = 0.4 pi, about 1.257.
    const double Q = 4.0 * kPi * std::sqrt(std::max(s2, 0.0));
    if (!Oriented(o.kind)) {
        const ObjectAmplitude a = SphereAmplitude(o.kind, o.p, Q);
        out.g = a.g;
        if (derivatives) out.dg = a.dp;
        return out;
    }
    // Only the direction of RB h is used: it is rescaled to length Q, and h = 0 gives a zero
    // vector. Since R is a rotation, |RB h| does not change with the angles, so scale is held
    // fixed when the angle slopes are taken.
    const std::array<double, 3> u = Apply(o.RB, h);
    const double n = std::sqrt(Dot(u, u));
    const double scale = n > 0.0 ? Q / n : 0.0;
    const ObjectAmplitude a = OrientedAmplitude(o.kind, o.p, {scale * u[0], scale * u[1], scale * u[2]});
    out.g = a.g;
    if (!derivatives) return out;
    out.dg = a.dp;
    for (int k = 0; k < 3; ++k) {
        const std::array<double, 3> du = Apply(o.dRB[static_cast<std::size_t>(k)], h);
        // Chain rule: dq/dangle = scale * dR B h, dotted with the amplitude's q slopes; this
        // replaces the angle entries copied from dp.
        out.dg[kAngle + k] = scale * Dot(a.dq, du);
    }
    return out;
}

ObjectFactor<float> ObjectTable::operator()(int atom, float s2, const std::array<float, 3>& h,
                                            bool derivatives) const {
    ObjectFactor<float> out;
    // An index outside the table returns a default factor.
    if (atom < 0 || atom >= static_cast<int>(atoms.size())) return out;
    // Evaluated in double and narrowed to float; slopes are converted only when asked for.
    const ObjectFactor<double> r =
        ObjectFormFactor(atoms[static_cast<std::size_t>(atom)], s2, {h[0], h[1], h[2]}, derivatives);
    out.g = static_cast<float>(r.g);
    if (derivatives)
        for (std::size_t k = 0; k < r.dg.size(); ++k) out.dg[k] = static_cast<float>(r.dg[k]);
    return out;
}

void ObjectSetUp(PhaseAtoms phase, int atom, const SpeciesTable& species, const Matrix3& B, MessageLog& log,
                 TextFile* listing, PreparedObject& o) {
    AtomRecord& a = phase.atoms[static_cast<std::size_t>(atom)];
    // The entry is reset first, so an atom that is not an object keeps the default kind.
    o = PreparedObject{};
    if (!species.IsObject(a.species)) return;
    o.kind = ObjectKindOf(species(std::abs(a.species)).name);
    if (Oriented(o.kind)) {
        // atom is the phase-local index passed by PrepareObjects, so the limit counts atoms of
        // this phase.
        if (atom + 1 > kMaxObjectNumber) {
            log.LogLine(text::Record().A(" => Number of objects greater than the maximum:").I(kMaxObjectNumber, 3).str());
            log.FatalBox(" Too many form factors ");
        }
        for (int slot = object_slot::kPhi; slot < object_slot::kPhi + 3; ++slot) {
            float& angle = a.slots.Value(slot);
            // std::remainder wraps each angle into [-pi, pi] and writes it back to the atom's
            // slot: 7.0 becomes about 0.717.
            angle = static_cast<float>(std::remainder(static_cast<double>(angle), 2.0 * kPi));
        }
    }
    // Every slot is copied, slot n to p[n - 1], for each object kind.
    for (int slot = 1; slot <= kAtomParameters; ++slot) o.p[static_cast<std::size_t>(slot - 1)] = a.slots.Value(slot);
    if (!Oriented(o.kind)) return;
    const Orientation r = OrientationMatrix(o.p[kAngle], o.p[kAngle + 1], o.p[kAngle + 2]);
    // The rotation and its three slopes are multiplied into B once here, so each evaluation needs
    // only matrix-vector products.
    o.RB = Product(r.R, B);
    for (std::size_t k = 0; k < 3; ++k) o.dRB[k] = Product(r.dR[k], B);
    if (listing != nullptr) ListObject(*listing, o.kind, a);
}

bool PrepareObjects(PhaseAtoms phase, const SpeciesTable& species, MessageLog& log, TextFile* listing,
                    ObjectTable& table) {
    const PhaseRecord& p = phase.record;
    // The table is indexed by the global atom number firstAtom + i; it grows to cover this phase
    // and never shrinks, so other phases' entries stay.
    const std::size_t end = static_cast<std::size_t>(p.firstAtom) + phase.atoms.size();
    if (table.atoms.size() < end) table.atoms.resize(end);
    const Matrix3 B = CartesianReciprocalMatrix(p.reciprocalMetric);
    bool any = false;
    for (int i = 0; i < static_cast<int>(phase.atoms.size()); ++i) {
        PreparedObject& o = table.atoms[static_cast<std::size_t>(p.firstAtom + i)];
        ObjectSetUp(phase, i, species, B, log, listing, o);
        // True once any atom of this phase is an object.
        any = any || o.kind != ObjectKind::kNone;
    }
    return any;
}

}  // namespace pellamar
