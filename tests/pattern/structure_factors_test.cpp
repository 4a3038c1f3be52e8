// Nuclear and X-ray structure factors in single precision against cctbx's
// direct summation (cubic F-centred, special positions, a general
// orthorhombic position, trigonal groups on hexagonal axes, anisotropic
// displacements, f' and f''), the Friedel rule, the operator range of an atom
// and the phase of F(H), with the atoms summed one at a time and as the
// vector loop.
#include "pattern/structure_factors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "pattern/scattering_factor.h"
#include "pattern/structure_factor_kernels.h"
#include "pattern/structure_factor_test_support.h"

namespace pellamar {
namespace {

using testing::ReadReferenceStructures;
using testing::ReferenceStructure;
using testing::SymmetryFromTexts;

// The species of the reference atoms, one per atom, numbered from 1.
SpeciesTable ReferenceSpecies(const ReferenceStructure& s) {
    SpeciesTable table;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        Species& sp = table(static_cast<int>(i) + 1);
        for (int c = 0; c < 9; ++c) sp.values[static_cast<std::size_t>(c)] = static_cast<float>(s.atoms[i].coefficients[c]);
        sp.Dfp = static_cast<float>(s.atoms[i].fp);
        sp.Dfpp = static_cast<float>(s.atoms[i].fpp);
    }
    table.NSpecies = static_cast<int>(s.atoms.size());
    return table;
}

template <class T>
std::vector<NuclearAtom<T>> ReferenceAtoms(const ReferenceStructure& s, const SpeciesTable& table, T s2) {
    std::vector<NuclearAtom<T>> atoms;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const auto& r = s.atoms[i];
        NuclearAtom<T> a;
        for (int k = 0; k < 3; ++k) a.x[k] = T(r.x[k]);
        a.Biso = T(r.Biso);
        a.Occ = T(r.Occ);
        for (int m = 0; m < 6; ++m) a.beta[m] = T(r.beta[m]);
        a.scattering = ScatteringFactor(table, static_cast<int>(i) + 1, 0, s2);
        atoms.push_back(a);
    }
    return atoms;
}

TEST(StructureFactors, MatchCctbxDirectSummationInSinglePrecision) {
    const auto structures = ReadReferenceStructures();
    ASSERT_EQ(structures.size(), 7u);
    std::size_t vectorAtoms = 0;
    for (const ReferenceStructure& s : structures) {
        SCOPED_TRACE(s.name);
        const SymmetrySet set = SymmetryFromTexts(s.operators, s.centring);
        const SpeciesTable table = ReferenceSpecies(s);
        const float factor = static_cast<float>((set.Cen * set.NLAT) * (set.Cen * set.NLAT));
        double largest = 0;
        for (const auto& r : s.reflections) largest = std::max({largest, r.F2, r.F2plus});
        NuclearWorkspace<float> work;
        for (const auto& r : s.reflections) {
            SCOPED_TRACE(::testing::Message() << r.hkl[0] << " " << r.hkl[1] << " " << r.hkl[2]);
            const float s2 = static_cast<float>(r.s2);
            const auto atoms = ReferenceAtoms<float>(s, table, s2);
            const std::array<float, 3> H = {float(r.hkl[0]), float(r.hkl[1]), float(r.hkl[2])};
            // The atoms summed one at a time and as the vector loop.
            PointAtomColumns points;
            PreparePointAtoms(atoms, static_cast<int>(set.operators.size()), points);
            vectorAtoms += points.atom.size();
            for (const auto& [noFriedel, vector] : {std::pair{false, false}, std::pair{true, false},
                                                   std::pair{false, true}, std::pair{true, true}}) {
                NuclearPhase<float> phase;
                phase.operators = set.operators;
                phase.Cen = set.Cen;
                phase.noFriedel = noFriedel;
                phase.points = vector ? &points : nullptr;
                const auto result = NuclearStructureFactor<float>(phase, atoms, H, s2, nullptr, work, {});
                const double expected = noFriedel ? r.F2plus : r.F2;
                EXPECT_NEAR(result.F2 * factor, expected, 2e-5 * expected + 1e-6 * largest)
                    << "noFriedel " << noFriedel << " vector " << vector;
                if (set.Cen == 2) {
                    EXPECT_EQ(result.BR, 0.0f);
                    EXPECT_EQ(result.BI, 0.0f);
                }
            }
        }
    }
    EXPECT_GT(vectorAtoms, 0u);
}

// With f'' = 0, F(H) and F(-H) have the same modulus and the rule changes
// nothing; with f'' the averaged F2 differs from |F(H)|^2 for some reflection.
TEST(StructureFactors, FriedelRuleMattersOnlyWithAnomalousTerms) {
    const auto structures = ReadReferenceStructures();
    ASSERT_EQ(structures.size(), 7u);
    for (const ReferenceStructure& s : structures) {
        bool anomalous = false;
        for (const auto& a : s.atoms) anomalous |= a.fpp != 0.0;
        const SymmetrySet set = SymmetryFromTexts(s.operators, s.centring);
        const SpeciesTable table = ReferenceSpecies(s);
        NuclearWorkspace<double> work;
        double largestDifference = 0;
        for (const auto& r : s.reflections) {
            const auto atoms = ReferenceAtoms<double>(s, table, r.s2);
            const std::array<double, 3> H = {double(r.hkl[0]), double(r.hkl[1]), double(r.hkl[2])};
            NuclearPhase<double> phase;
            phase.operators = set.operators;
            phase.Cen = set.Cen;
            const double averaged = NuclearStructureFactor<double>(phase, atoms, H, r.s2, nullptr, work, {}).F2;
            phase.noFriedel = true;
            const double single = NuclearStructureFactor<double>(phase, atoms, H, r.s2, nullptr, work, {}).F2;
            largestDifference = std::max(largestDifference, std::abs(single - averaged) / averaged);
        }
        if (anomalous && s.name.find("quartz") != std::string::npos) {
            EXPECT_GT(largestDifference, 1e-3) << s.name;
        }
        if (!anomalous) {
            EXPECT_LT(largestDifference, 1e-12) << s.name;
        }
    }
}

// A phase of four operators (P 2 2 2 read as a list): an atom with In = 3 and
// Fin = 5 of a five-operator list is summed over operators 1, 3, 4 and 5;
// Fin < In gives nothing; In = 1 takes 1..Fin.
TEST(StructureFactors, OperatorRangeOfAnAtom) {
    const SymmetrySet set =
        SymmetryFromTexts({"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z", "x+1/2,y+1/2,z+1/2"}, {});
    ASSERT_EQ(set.Nsym, 5);
    const std::array<double, 3> H = {1, 2, 3};
    const double s2 = 0.1;
    const auto sum = [&](int In, int Fin) {
        NuclearAtom<double> a;
        a.x = {0.11, 0.23, 0.37};
        a.Occ = 1;
        a.scattering = {1.0, 0.0};
        a.In = In;
        a.Fin = Fin;
        NuclearPhase<double> phase;
        phase.operators = set.operators;
        NuclearWorkspace<double> work;
        const std::vector<NuclearAtom<double>> atoms = {a};
        return NuclearStructureFactor<double>(phase, atoms, H, s2, nullptr, work, {});
    };
    // Each operator on its own, written out: cos and sin of 2 pi H.(R x + t).
    const double x = 0.11, y = 0.23, z = 0.37;
    const std::array<std::array<double, 3>, 5> images = {{{x, y, z}, {-x, -y, z}, {-x, y, -z}, {x, -y, -z},
                                                          {x + 0.5, y + 0.5, z + 0.5}}};
    const auto term = [&](int s) {
        const auto& p = images[static_cast<std::size_t>(s - 1)];
        return 2 * std::numbers::pi * (H[0] * p[0] + H[1] * p[1] + H[2] * p[2]);
    };
    double A = 0, B = 0;
    for (int s : {1, 3, 4, 5}) {
        A += std::cos(term(s));
        B += std::sin(term(s));
    }
    const auto r = sum(3, 5);
    EXPECT_NEAR(r.AR, A, 1e-12);
    EXPECT_NEAR(r.BR, B, 1e-12);
    EXPECT_EQ(sum(5, 3).F2, 0.0);
    A = std::cos(term(1)) + std::cos(term(2));
    EXPECT_NEAR(sum(1, 2).AR, A, 1e-12);
    A = 0;
    for (int s = 1; s <= 5; ++s) A += std::cos(term(s));
    EXPECT_NEAR(sum(0, 0).AR, A, 1e-12);

    // The same ranges side by side in the vector loop (single precision):
    // each atom's own sums.
    struct Range {
        int In, Fin;
        std::vector<int> operators;
    };
    const std::vector<Range> ranges = {{3, 5, {1, 3, 4, 5}}, {5, 3, {}}, {1, 2, {1, 2}}, {0, 0, {1, 2, 3, 4, 5}}};
    std::vector<NuclearAtom<float>> atoms;
    for (const Range& range : ranges) {
        NuclearAtom<float> a;
        a.x = {0.11f, 0.23f, 0.37f};
        a.Occ = 1;
        a.scattering = {1.0f, 0.0f};
        a.In = range.In;
        a.Fin = range.Fin;
        atoms.push_back(a);
    }
    PointAtomColumns points;
    PreparePointAtoms(atoms, set.Nsym, points);
    ASSERT_EQ(points.atom.size(), ranges.size());
    NuclearPhase<float> phase;
    phase.operators = set.operators;
    phase.points = &points;
    NuclearWorkspace<float> work;
    NuclearStructureFactor<float>(phase, atoms, {1.0f, 2.0f, 3.0f}, 0.1f, nullptr, work, {});
    for (std::size_t j = 0; j < ranges.size(); ++j) {
        A = 0, B = 0;
        for (int s : ranges[j].operators) {
            A += std::cos(term(s));
            B += std::sin(term(s));
        }
        EXPECT_NEAR(work.A[j], A, 1e-5) << "In " << ranges[j].In << " Fin " << ranges[j].Fin;
        EXPECT_NEAR(work.B[j], B, 1e-5) << "In " << ranges[j].In << " Fin " << ranges[j].Fin;
    }
}

// The point atoms' slopes of F2 from the vector loop equal the scalar
// expressions bit for bit, for counts that leave partial vectors, with and
// without Friedel's rule, and with coordinates whose operator sums do not
// move.
TEST(StructureFactors, PointAtomSlopesAreTheScalarExpressions) {
    const StructureFactorSums sums{3.7f, -1.3f, 0.42f, -0.061f};
    const float s2 = 0.137f;
    for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{37}}) {
        std::vector<float> A(n), B(n), fo(n), fi(n), foOcc(n), fiOcc(n);
        std::array<std::vector<float>, 3> dA, dB;
        for (std::size_t k = 0; k < 3; ++k) {
            dA[k].resize(n);
            dB[k].resize(n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) + 1.0f;
            A[i] = std::cos(0.7f * t) * 2.1f;
            B[i] = std::sin(1.3f * t) * 1.7f;
            foOcc[i] = 5.0f + 0.3f * t;
            fiOcc[i] = 0.1f * std::sin(t);
            fo[i] = foOcc[i] * (0.25f + 0.05f * t);
            fi[i] = fiOcc[i] * 0.75f;
            for (std::size_t k = 0; k < 3; ++k) {
                dA[k][i] = (i + k) % 4 == 1 ? 0.0f : 6.28f * std::sin(t * (1.0f + k)) * (k + 1.0f);
                dB[k][i] = (i + k) % 4 == 1 ? 0.0f : -6.28f * std::cos(t * (0.5f + k));
            }
        }
        const auto slope = [&](float dAR, float dBR, float dAI, float dBI, bool noFriedel) {
            float d = 2.0f * (sums.AR * dAR + sums.BR * dBR + sums.AI * dAI + sums.BI * dBI);
            if (noFriedel) d += 2.0f * (dAI * sums.BR + sums.AI * dBR - dBI * sums.AR - sums.BI * dAR);
            return d;
        };
        for (const bool noFriedel : {false, true}) {
            std::array<std::vector<float>, 5> out;
            for (auto& column : out) column.assign(n, -99.0f);
            float* const slopes[5] = {out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data()};
            const PointAtomSlopes atoms{A.data(), B.data(), {dA[0].data(), dA[1].data(), dA[2].data()},
                                        {dB[0].data(), dB[1].data(), dB[2].data()}, n};
            PointAtomGradients(atoms, {fo.data(), fi.data(), foOcc.data(), fiOcc.data()}, sums, s2, noFriedel, slopes);
            for (std::size_t i = 0; i < n; ++i) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " atom " << i << " noFriedel " << noFriedel);
                for (std::size_t k = 0; k < 3; ++k) {
                    const float a = dA[k][i], b = dB[k][i];
                    EXPECT_EQ(out[k][i], slope(fo[i] * a, fo[i] * b, fi[i] * a, fi[i] * b, noFriedel))
                        << "coordinate " << k;
                }
                EXPECT_EQ(out[3][i], slope(-s2 * fo[i] * A[i], -s2 * fo[i] * B[i], -s2 * fi[i] * A[i],
                                           -s2 * fi[i] * B[i], noFriedel));
                EXPECT_EQ(out[4][i], slope(foOcc[i] * A[i], foOcc[i] * B[i], fiOcc[i] * A[i], fiOcc[i] * B[i],
                                           noFriedel));
            }
        }
    }
}

// The phase of F(H): centric phases take 0 or pi by the sign of Re F; an
// acentric one the angle of F in [0, 2 pi).
TEST(StructureFactors, PhaseOfTheStructureFactor) {
    struct Case {
        double AR, BR, AI, BI;
        int Cen;
        double expected;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {-2.0, 0.0, 0.0, 0.0, 2, pi},       {2.0, 0.0, 0.0, 0.0, 2, 0.0},
        {1.0, 1.0, 0.0, 0.0, 1, pi / 4},    {-1.0, 1.0, 0.0, 0.0, 1, 3 * pi / 4},
        {-1.0, -1.0, 0.0, 0.0, 1, 5 * pi / 4}, {1.0, -1.0, 0.0, 0.0, 1, 7 * pi / 4},
        // Re F = AR - BI = 1 - 2, Im F = BR + AI = 0.5 + 0.5.
        {1.0, 0.5, 0.5, 2.0, 1, 3 * pi / 4},
    };
    for (const Case& c : cases) {
        NuclearResult<double> r;
        r.AR = c.AR;
        r.BR = c.BR;
        r.AI = c.AI;
        r.BI = c.BI;
        EXPECT_NEAR(StructureFactorPhase(r, c.Cen), c.expected, 1e-12);
    }
}

// A partial structure factor read with the reflection adds to AR and BR.
TEST(StructureFactors, PartialStructureFactorAddsToTheSums) {
    NuclearAtom<double> a;
    a.x = {0.1, 0.2, 0.3};
    a.Occ = 0.5;
    a.scattering = {2.0, 0.3};
    const std::vector<NuclearAtom<double>> atoms = {a};
    const SymmetrySet set = SymmetryFromTexts({"x,y,z"}, {});
    NuclearPhase<double> phase;
    phase.operators = set.operators;
    NuclearWorkspace<double> work;
    const std::array<double, 3> H = {1, 1, 2};
    const auto plain = NuclearStructureFactor<double>(phase, atoms, H, 0.05, nullptr, work, {});
    const std::array<double, 2> partial = {3.0, -1.5};
    const auto with = NuclearStructureFactor<double>(phase, atoms, H, 0.05, &partial, work, {});
    EXPECT_NEAR(with.AR, plain.AR + 3.0, 1e-12);
    EXPECT_NEAR(with.BR, plain.BR - 1.5, 1e-12);
    EXPECT_NEAR(with.F2, with.AR * with.AR + with.BR * with.BR + with.AI * with.AI + with.BI * with.BI, 1e-12);
}

}  // namespace
}  // namespace pellamar
