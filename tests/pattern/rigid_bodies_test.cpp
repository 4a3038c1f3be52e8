// Rigid bodies with TLS motion: F2 of the atoms they generate against cctbx
// (tests/data/rigid_body_references.txt, made by
// tests/pattern/make_rigid_body_references.py, which places the atoms itself
// with scipy's rotations), and the derivatives of F2 with respect to every
// body parameter and body-frame coordinate against central differences, for
// bodies on general and special positions and with TLS.
#include "pattern/rigid_bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "model/model_store.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/store_records.h"
#include "pattern/structure_factor_test_support.h"
#include "support/reference_file.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

// One reference atom line: for an atom with body 0 the coordinates c are used as the position
// itself, and otherwise they are body-frame coordinates placed by PlaceBodyAtom.
struct BodyReferenceAtom {
    std::string label;
    int body = 0;
    std::array<double, 3> c{};
    double Biso = 0, Occ = 0;
    // Nine scattering coefficients per atom, copied as they stand into the species values in
    // FillStore and BodyF2.
    std::array<double, 9> coefficients{};
};

// One structure of the reference file, built up line by line by ReadBodyReferences in the order
// the keywords appear.
struct BodyReference {
    std::string name;
    CentringSet centring;
    std::vector<std::string> operators;
    CellParameters cell{};
    std::vector<std::pair<std::string, double>> further;  // name (key + body), value
    std::vector<BodyReferenceAtom> atoms;
    std::vector<testing::ReferenceReflection> reflections;
};

// Reads line-oriented records whose first word picks the field to fill. A "structure" line starts
// a new entry, and every later keyword writes into the last entry. Lines with an unknown first
// word are passed over.
std::vector<BodyReference> ReadBodyReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/rigid_body_references.txt");
    std::vector<BodyReference> list;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word == "structure") {
            list.emplace_back();
            f >> list.back().name;
        } else if (testing::ReadSymmetryBlock(word, f, in, list.back().centring, list.back().operators)) {
        } else if (word == "cell") {
            // The cell elements are float, so the six values are rounded to single precision here,
            // before any double-precision test uses them.
            for (float& v : list.back().cell) f >> v;
        } else if (word == "param") {
            int body = 0;
            std::string key;
            double value = 0;
            f >> body >> key >> value;
            // The body number is appended to the key, so key "RX" of body 1 becomes "RX1", the
            // form that ReadRigidBodyLayout parses back.
            list.back().further.emplace_back(key + std::to_string(body), value);
        } else if (word == "atom") {
            BodyReferenceAtom a;
            f >> a.label >> a.body >> a.c[0] >> a.c[1] >> a.c[2] >> a.Biso >> a.Occ;
            for (double& c : a.coefficients) f >> c;
            list.back().atoms.push_back(a);
        } else if (word == "refl") {
            testing::ReferenceReflection r;
            f >> r.hkl[0] >> r.hkl[1] >> r.hkl[2] >> r.s2 >> r.F2;
            list.back().reflections.push_back(r);
        }
    }
    return list;
}

// The member order matters: the two streams are constructed before the terminal UI that writes to
// them, and the UI before the store that takes it.
struct BodyStore {
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    ModelStore store{ui};
};

// A user-model phase holding the reference structure: the bodies' values in
// its further parameters, one species per atom line.
void FillStore(ModelStore& store, const BodyReference& s) {
    PhaseRecord p;
    p.Jbt = 4;
    p.Nat = static_cast<int>(s.atoms.size());
    p.symmetry = testing::SymmetryFromTexts(s.operators, s.centring);
    // The cell goes into the phase slots, and the reciprocal metric below is computed from the
    // same six values.
    for (int i = 0; i < phase_slot::kCellCount; ++i) p.slots.Value(phase_slot::kCell + i) = s.cell[static_cast<std::size_t>(i)];
    std::string failure;
    ASSERT_TRUE(CellReciprocalMetric(s.cell, p.reciprocalMetric, failure)) << failure;
    p.Furth = static_cast<int>(s.further.size());
    for (std::size_t f = 0; f < s.further.size(); ++f) {
        p.furtherNames.push_back(s.further[f].first);
        // Further values are stored as float, so the derivative test afterwards restores the
        // double values from the file.
        p.slots.Value(phase_slot::kFurther + static_cast<int>(f)) = static_cast<float>(s.further[f].second);
    }
    store.phases.push_back(p);
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const BodyReferenceAtom& r = s.atoms[i];
        AtomRecord a;
        a.label = r.label;
        // Species are numbered from 1, one per atom, so species i+1 carries the coefficients of
        // atom i.
        a.species = static_cast<int>(i) + 1;
        for (int k = 0; k < 3; ++k) a.slots.Value(atom_slot::kX + k) = static_cast<float>(r.c[static_cast<std::size_t>(k)]);
        a.slots.Value(atom_slot::kBiso) = static_cast<float>(r.Biso);
        a.slots.Value(atom_slot::kOcc) = static_cast<float>(r.Occ);
        // The body number is stored in the atom's slots. Atoms with body 0 are left unplaced, like
        // the r.body == 0 branch in BodyF2.
        a.slots.Value(atom_slot::kBodyNumber) = static_cast<float>(r.body);
        store.atoms.push_back(a);
        Species& sp = store.model.species(static_cast<int>(i) + 1);
        for (int c = 0; c < 9; ++c) sp.values[static_cast<std::size_t>(c)] = static_cast<float>(r.coefficients[static_cast<std::size_t>(c)]);
    }
    // The species count is set once all the species have been filled, one per atom.
    store.model.species.NSpecies = static_cast<int>(s.atoms.size());
}

TEST(RigidBodies, F2OfTheGeneratedAtomsMatchesCctbx) {
    const auto references = ReadBodyReferences();
    // The reference file is expected to hold exactly three structures, and later tests index them
    // directly.
    ASSERT_EQ(references.size(), 3u);
    for (const BodyReference& s : references) {
        SCOPED_TRACE(s.name);
        BodyStore b;
        FillStore(b.store, s);
        const SymmetrySet& set = b.store.phases[0].symmetry;
        // PhaseStructureFactor's F2 is multiplied by the square of Cen*NLAT before it is compared
        // with the reference value.
        const float factor = static_cast<float>((set.Cen * set.NLAT) * (set.Cen * set.NLAT));
        double largest = 0;
        for (const auto& r : s.reflections) largest = std::max(largest, r.F2);
        // A single workspace serves every reflection and both cycle settings, so leftover state in
        // it would show up as a mismatch.
        StructureFactorWorkspace work;
        for (const auto& r : s.reflections) {
            SCOPED_TRACE(::testing::Message() << r.hkl[0] << " " << r.hkl[1] << " " << r.hkl[2]);
            StructureFactorReflection in;
            in.hkl = r.hkl;
            in.s2 = static_cast<float>(r.s2);
            // Once for the reflection alone, once as a cycle prepares the phase.
            for (const int cycle : {0, 1}) {
                StructureFactorOptions options;
                options.cycle = cycle;
                StructureFactorValues out;
                PhaseStructureFactor(StructureFactorModelOf(b.store, 0), in, options, work, out);
                ASSERT_TRUE(out.computed);
                // A relative tolerance plus a share of the strongest reflection. With a largest F2
                // of 1000 and r.F2 = 10, the tolerance is 3e-4 + 2e-3 = 2.3e-3, so weak
                // reflections are judged against the strong ones.
                EXPECT_NEAR(out.F2 * factor, r.F2, 3e-5 * r.F2 + 2e-6 * largest) << "cycle " << cycle;
            }
        }
    }
}

// F2 in double precision of the atoms placed from the body values `v`
// (v[b][q]), and its gradient with respect to the body values and the
// body-frame coordinates through the chain rule.
double BodyF2(const BodyReference& s, const SymmetrySet& set, const std::vector<std::array<double, kBodyParameters>>& v,
              const std::vector<std::array<double, 3>>& local, const std::array<int, 3>& hkl, double s2,
              std::vector<std::array<double, kBodyParameters>>* bodyGradient = nullptr,
              std::vector<std::array<double, 3>>* localGradient = nullptr) {
    // The orthogonalisation matrix of the cell is needed to place every body atom.
    const CellMatrix M = OrthogonalisationMatrix(s.cell);
    SpeciesTable table;
    std::vector<NuclearAtom<double>> atoms;
    std::vector<BodyAtomJacobian<double>> jacobians;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const BodyReferenceAtom& r = s.atoms[i];
        Species& sp = table(static_cast<int>(i) + 1);
        for (int c = 0; c < 9; ++c) sp.values[static_cast<std::size_t>(c)] = static_cast<float>(r.coefficients[static_cast<std::size_t>(c)]);
        NuclearAtom<double> a;
        a.Biso = r.Biso;
        a.Occ = r.Occ;
        BodyAtomJacobian<double> J;
        // Atoms outside any body take their coordinates directly and keep a default Jacobian. The
        // jacobians[i].body >= 0 test below decides whether the chain rule runs for them.
        if (r.body == 0) {
            a.x = local[i];
        } else {
            BodyAtomPlacement placed;
            // Body numbers in the file start at 1, so r.body - 1 picks the body's row of v here
            // and of the gradient later.
            PlaceBodyAtom(M, v[static_cast<std::size_t>(r.body - 1)], local[i], placed);
            a.x = placed.x;
            a.beta = placed.beta;
            J.body = r.body - 1;
            J.dBody = placed.dBody;
            J.dLocal = placed.dLocal;
        }
        atoms.push_back(a);
        jacobians.push_back(J);
    }
    table.NSpecies = static_cast<int>(s.atoms.size());
    // The scattering factors are computed only after the table is filled and NSpecies is set,
    // because ScatteringFactor reads from that table.
    for (std::size_t i = 0; i < atoms.size(); ++i) atoms[i].scattering = ScatteringFactor(table, static_cast<int>(i) + 1, 0, s2);
    NuclearPhase<double> phase;
    phase.operators = set.operators;
    phase.Cen = set.Cen;
    NuclearWorkspace<double> work;
    // Per-atom gradients are sized only when a gradient is requested, so the finite-difference
    // calls pass an empty vector.
    std::vector<AtomGradient<double>> g(bodyGradient != nullptr ? atoms.size() : 0);
    const std::array<double, 3> H = {double(hkl[0]), double(hkl[1]), double(hkl[2])};
    const double F2 = NuclearStructureFactor<double>(phase, atoms, H, s2, nullptr, work, g).F2;
    if (bodyGradient != nullptr) {
        // The body rows are zeroed first, because several atoms of one body write into the same
        // row.
        bodyGradient->assign(v.size(), {});
        // localGradient is dereferenced whenever bodyGradient is given, so callers must pass both
        // pointers or neither.
        localGradient->assign(atoms.size(), {});
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            if (jacobians[i].body >= 0)
                ChainBodyGradient<double>(jacobians[i], g[i],
                                          std::span<double, kBodyParameters>((*bodyGradient)[static_cast<std::size_t>(jacobians[i].body)]));
            // The first three components of g[i] are copied after the chain-rule call for that
            // atom has been handed g[i].
            for (int k = 0; k < 3; ++k) (*localGradient)[i][static_cast<std::size_t>(k)] = g[i][static_cast<std::size_t>(k)];
        }
    }
    return F2;
}

TEST(RigidBodies, DerivativesOfF2MatchCentralDifferences) {
    const auto references = ReadBodyReferences();
    ASSERT_EQ(references.size(), 3u);
    for (const BodyReference& s : references) {
        SCOPED_TRACE(s.name);
        BodyStore b;
        FillStore(b.store, s);
        const PhaseRecord& p = b.store.phases[0];
        RigidBodyLayout layout;
        std::string failure;
        ASSERT_TRUE(ReadRigidBodyLayout(p, layout, failure)) << failure;
        std::vector<std::array<double, kBodyParameters>> v;
        // The loop stops at the first undefined body, so only bodies defined contiguously from
        // body 1 get a row in v.
        for (int body = 0; body < kMaxBodies && layout.defined[static_cast<std::size_t>(body)]; ++body) {
            v.push_back(BodyValues(p, layout, body));
            // Double-precision values exactly as the reference file gives them.
            for (int q = 0; q < kBodyParameters; ++q)
                for (const auto& [name, value] : s.further)
                    if (name == std::string(BodyParameterKey(q)) + std::to_string(body + 1)) v.back()[static_cast<std::size_t>(q)] = value;
        }
        std::vector<std::array<double, 3>> local;
        for (const auto& a : s.atoms) local.push_back(a.c);
        // Only every seventh reflection is checked (0, 7, 14, ...), which keeps the number of
        // BodyF2 calls down, since each checked reflection costs two per parameter.
        for (std::size_t n = 0; n < s.reflections.size(); n += 7) {
            const auto& r = s.reflections[n];
            SCOPED_TRACE(::testing::Message() << r.hkl[0] << " " << r.hkl[1] << " " << r.hkl[2]);
            std::vector<std::array<double, kBodyParameters>> gb;
            std::vector<std::array<double, 3>> gl;
            // The analytic gradient is computed once per reflection and then compared with each
            // central difference.
            const double F2 = BodyF2(s, p.symmetry, v, local, r.hkl, r.s2, &gb, &gl);
            for (std::size_t body = 0; body < v.size(); ++body) {
                for (int q = 0; q < kBodyParameters; ++q) {
                    // Steps in the parameter's own unit: fractions, degrees, 1, A^2, deg^2, deg A.
                    const double h = q < 3 ? 1e-6 : q < 6 ? 1e-4 : q == 6 ? 1e-6 : q < 13 ? 1e-6 : q < 19 ? 1e-3 : 1e-4;
                    // Whole copies are made, so only one entry of one body moves while every other
                    // body stays fixed.
                    auto up = v, down = v;
                    up[body][static_cast<std::size_t>(q)] += h;
                    down[body][static_cast<std::size_t>(q)] -= h;
                    const double fd = (BodyF2(s, p.symmetry, up, local, r.hkl, r.s2) -
                                       BodyF2(s, p.symmetry, down, local, r.hkl, r.s2)) / (2 * h);
                    // The first term covers rounding in the difference of two F2 values divided by
                    // 2h. For example, F2 = 1e4 with h = 1e-6 allows 1e-2 on top of the relative
                    // part.
                    EXPECT_NEAR(gb[body][static_cast<std::size_t>(q)], fd, 1e-12 * F2 / h + 2e-6 * std::abs(fd) + 1e-9)
                        << "body " << body + 1 << " " << BodyParameterKey(q);
                }
            }
            for (std::size_t i = 0; i < local.size(); ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Body-frame coordinates all use one fixed step, whatever body they belong to.
                    const double h = 1e-6;
                    auto up = local, down = local;
                    up[i][static_cast<std::size_t>(k)] += h;
                    down[i][static_cast<std::size_t>(k)] -= h;
                    const double fd = (BodyF2(s, p.symmetry, v, up, r.hkl, r.s2) -
                                       BodyF2(s, p.symmetry, v, down, r.hkl, r.s2)) / (2 * h);
                    EXPECT_NEAR(gl[i][static_cast<std::size_t>(k)], fd, 1e-12 * F2 / h + 2e-6 * std::abs(fd) + 1e-9)
                        << s.atoms[i].label << " coordinate " << k + 1;
                }
            }
        }
    }
}

// The single-precision structure factor routes the chain-rule derivatives
// through the codewords of the further parameters and of the atom lines.
TEST(RigidBodies, DerivativesFollowTheCodewordsOfBodiesAndAtoms) {
    const auto references = ReadBodyReferences();
    ASSERT_EQ(references.size(), 3u);
    const BodyReference& s = references[1];  // two bodies with TLS
    BodyStore b;
    FillStore(b.store, s);
    PhaseRecord& p = b.store.phases[0];
    RigidBodyLayout layout;
    std::string failure;
    ASSERT_TRUE(ReadRigidBodyLayout(p, layout, failure)) << failure;
    // RY of body 1 is parameter 1; L33 of body 2 parameter 2 with multiplier
    // -2, shared with SCL of body 1 (multiplier 1); P2 of atom 3 parameter 3.
    const auto code = [&](int body, int q, int k, float m) {
        const int slot = layout.slot[static_cast<std::size_t>(body)][static_cast<std::size_t>(q)];
        ASSERT_NE(slot, 0);
        p.slots.Number(slot) = k;
        p.slots.Code(slot) = m;
    };
    code(0, body_parameter::kRY, 1, 1.0f);
    code(1, body_parameter::kL + 2, 2, -2.0f);
    code(0, body_parameter::kScale, 2, 1.0f);
    // Atom index 2 is the third atom; its Y coordinate is tied to refined parameter 3 with
    // multiplier 1.
    b.store.atoms[2].slots.Number(atom_slot::kY) = 3;
    b.store.atoms[2].slots.Code(atom_slot::kY) = 1.0f;

    std::vector<std::array<double, kBodyParameters>> v;
    // The body values and the coordinates below come from the float slots rather than the file, so
    // the double reference and the single-precision routine see identical inputs.
    for (int body = 0; body < 2; ++body) v.push_back(BodyValues(p, layout, body));
    std::vector<std::array<double, 3>> local;
    for (const auto& a : b.store.atoms)
        local.push_back({a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)});
    StructureFactorWorkspace work;
    for (const auto& r : s.reflections) {
        SCOPED_TRACE(::testing::Message() << r.hkl[0] << " " << r.hkl[1] << " " << r.hkl[2]);
        std::vector<std::array<double, kBodyParameters>> gb;
        std::vector<std::array<double, 3>> gl;
        const double F2 = BodyF2(s, p.symmetry, v, local, r.hkl, r.s2, &gb, &gl);
        // A shared refined parameter collects the multiplier-weighted sum of its uses. Parameter 2
        // is -2 times dF2/dL33 of body 2 plus 1 times dF2/dSCL of body 1. Parameter 3 is the
        // derivative with respect to Y of atom 3.
        const double expected[3] = {gb[0][body_parameter::kRY],
                                    -2.0 * gb[1][body_parameter::kL + 2] + gb[0][body_parameter::kScale], gl[2][1]};
        for (const int cycle : {0, 1}) {
            StructureFactorReflection in;
            in.hkl = r.hkl;
            in.s2 = static_cast<float>(r.s2);
            StructureFactorOptions options;
            options.derivatives = true;
            options.cycle = cycle;
            StructureFactorValues out;
            // One zeroed entry per refined parameter receives the derivatives.
            std::vector<float> R(3, 0.0f);
            PhaseStructureFactor(StructureFactorModelOf(b.store, 0), in, options, work, out, R);
            EXPECT_NEAR(out.F2, F2, 2e-5 * F2 + 1e-4);
            // Single against double precision, relative to F2 per unit step.
            const double scale[3] = {F2 * 0.05, F2 * 5.0, F2 * 5.0};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(R[static_cast<std::size_t>(k)], expected[k], 1e-4 * std::abs(expected[k]) + 1e-4 * scale[k] + 1e-3)
                    << "parameter " << k + 1 << " cycle " << cycle;
        }
    }
}

// The esds of the generated atoms: D C D^T with C the covariance of the
// refined parameters and D the derivatives of each coordinate and beta with
// respect to them, here by central differences of the placement, through
// codes shared between bodies and with a body-frame coordinate.
TEST(RigidBodies, EsdsOfTheGeneratedAtomsPropagateTheCovariance) {
    const auto references = ReadBodyReferences();
    ASSERT_EQ(references.size(), 3u);
    BodyStore b;
    FillStore(b.store, references[1]);  // two bodies with TLS
    PhaseRecord& p = b.store.phases[0];
    RigidBodyLayout layout;
    std::string failure;
    ASSERT_TRUE(ReadRigidBodyLayout(p, layout, failure)) << failure;
    // (body, parameter q or -1 - coordinate of atom `atom`, refined k, multiplier)
    struct Use {
        int body, q, atom, k;
        float m;
    };
    // Parameter 2 is shared by the two bodies, and parameter 3 is shared by T+1 of body 1 and,
    // with multiplier 0.5, by Y of atom 3.
    const Use uses[] = {{0, body_parameter::kRY, -1, 1, 1.0f},      {1, body_parameter::kL + 2, -1, 2, -2.0f},
                        {0, body_parameter::kScale, -1, 2, 1.0f},   {0, body_parameter::kT + 1, -1, 3, 1.0f},
                        {0, -1, 2, 3, 0.5f}};
    for (const Use& u : uses) {
        if (u.q >= 0) {
            const int slot = layout.slot[static_cast<std::size_t>(u.body)][static_cast<std::size_t>(u.q)];
            ASSERT_NE(slot, 0);
            p.slots.Number(slot) = u.k;
            p.slots.Code(slot) = u.m;
        } else {
            b.store.atoms[static_cast<std::size_t>(u.atom)].slots.Number(atom_slot::kY) = u.k;
            b.store.atoms[static_cast<std::size_t>(u.atom)].slots.Code(atom_slot::kY) = u.m;
        }
    }
    constexpr int P = 3;
    // A symmetric covariance of the three refined parameters, stored row-major as float for
    // GenerateAtomsWithEsds.
    const double C[P][P] = {{4e-2, 1e-3, -2e-4}, {1e-3, 2.5e-5, 1e-6}, {-2e-4, 1e-6, 1e-5}};
    std::vector<float> covariance(P * P);
    for (int i = 0; i < P; ++i)
        for (int j = 0; j < P; ++j) covariance[static_cast<std::size_t>(i * P + j)] = static_cast<float>(C[i][j]);
    std::vector<GeneratedAtom> atoms;
    GenerateAtomsWithEsds(PhaseAtomsOf(b.store, 0), ScatteringEntriesOf(b.store), covariance.data(), P, P, atoms);

    const CellMatrix M = OrthogonalisationMatrix(references[1].cell);
    for (const GeneratedAtom& g : atoms) {
        // Atoms outside any body are not generated from body values, so they have no placement
        // derivatives to check.
        if (g.body == 0) continue;
        const AtomRecord& a = b.store.atoms[static_cast<std::size_t>(g.atom)];
        SCOPED_TRACE(a.label);
        const std::array<double, 3> local = {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)};
        const auto values = BodyValues(p, layout, g.body - 1);
        // D[row][k] by central differences of the placement.
        std::array<std::array<double, P>, 9> D{};
        for (const Use& u : uses) {
            // Uses of another body are skipped, and so are coordinate uses that name another atom.
            // The coordinate use has body 0, so it applies only to atom index 2 when that atom
            // sits in body 1.
            if (u.body != g.body - 1 || (u.q < 0 && u.atom != g.atom)) continue;
            // RY steps by 1e-3, L+2 by 1e-2, and every other use by 1e-5.
            const double h = u.q == body_parameter::kRY ? 1e-3 : u.q == body_parameter::kL + 2 ? 1e-2 : 1e-5;
            BodyAtomPlacement up, down;
            auto vu = values, vd = values;
            auto lu = local, ld = local;
            if (u.q >= 0) {
                vu[static_cast<std::size_t>(u.q)] += h;
                vd[static_cast<std::size_t>(u.q)] -= h;
            } else {
                lu[1] += h;
                ld[1] -= h;
            }
            PlaceBodyAtom(M, vu, lu, up);
            PlaceBodyAtom(M, vd, ld, down);
            // Rows 0-2 are the fractional coordinates and rows 3-8 the six beta components.
            for (int r = 0; r < 9; ++r) {
                const double yu = r < 3 ? up.x[static_cast<std::size_t>(r)] : up.beta[static_cast<std::size_t>(r - 3)];
                const double yd = r < 3 ? down.x[static_cast<std::size_t>(r)] : down.beta[static_cast<std::size_t>(r - 3)];
                // Contributions are added, so two uses of the same refined parameter within one
                // body, such as T+1 and Y for parameter 3, sum into one column.
                D[static_cast<std::size_t>(r)][static_cast<std::size_t>(u.k - 1)] += u.m * (yu - yd) / (2 * h);
            }
        }
        // Each row's variance is D_r C D_r^T, and its square root should equal the esd that was
        // generated.
        for (int r = 0; r < 9; ++r) {
            double variance = 0;
            for (int k = 0; k < P; ++k)
                for (int l = 0; l < P; ++l)
                    variance += D[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] * C[k][l] *
                                D[static_cast<std::size_t>(r)][static_cast<std::size_t>(l)];
            const double sigma = r < 3 ? g.sx[static_cast<std::size_t>(r)] : g.sbeta[static_cast<std::size_t>(r - 3)];
            EXPECT_NEAR(sigma, std::sqrt(variance), 1e-4 * std::sqrt(variance) + 1e-9) << "row " << r;
        }
    }
}

// The exports see a user model as the crystal structure it generates, and
// find the model as it was afterwards.
TEST(RigidBodies, CrystalViewShowsTheGeneratedAtomsAndRestoresTheModel) {
    const auto references = ReadBodyReferences();
    ASSERT_EQ(references.size(), 3u);
    BodyStore b;
    FillStore(b.store, references[1]);  // two bodies with TLS
    // A copy of the atom lines is taken before the view, so the lines restored afterwards can be
    // compared slot by slot.
    const std::vector<AtomRecord> before = b.store.atoms;
    std::vector<GeneratedAtom> generated;
    // A null covariance of size zero generates the atoms without esds, to serve as reference
    // positions and betas.
    GenerateAtomsWithEsds(PhaseAtomsOf(b.store, 0), ScatteringEntriesOf(b.store), nullptr, 0, 0, generated);
    {
        std::vector<GeneratedAtom> handed;
        const GeneratedCrystalView view(PhaseAtomsOf(b.store, 0), ScatteringEntriesOf(b.store), b.store.normal, &handed);
        // While the view exists the phase reports Jbt 0, and the atom lines hold the generated
        // positions and betas.
        EXPECT_EQ(b.store.phases[0].Jbt, 0);
        ASSERT_EQ(handed.size(), generated.size());
        for (const GeneratedAtom& g : generated) {
            const AtomRecord& a = b.store.atoms[static_cast<std::size_t>(g.atom)];
            // Body atoms show N_t 2 and free atoms N_t 0 while the view is alive.
            EXPECT_EQ(a.N_t, g.body == 0 ? 0 : 2) << a.label;
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a.slots.Value(atom_slot::kX + k), static_cast<float>(g.x[static_cast<std::size_t>(k)]));
            for (int m = 0; m < 6; ++m)
                EXPECT_FLOAT_EQ(a.slots.Value(atom_slot::kBeta + m), static_cast<float>(g.beta[static_cast<std::size_t>(m)]));
        }
    }
    // After the view is gone, Jbt is back to the 4 that FillStore set.
    EXPECT_EQ(b.store.phases[0].Jbt, 4);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(b.store.atoms[i].N_t, before[i].N_t);
        EXPECT_EQ(b.store.atoms[i].slots.value, before[i].slots.value) << before[i].label;
    }
}

// Each case gives a list of further-parameter names, whether ReadRigidBodyLayout must accept it,
// and a fragment the failure text must contain.
TEST(RigidBodies, LayoutRefusesWhatNamesNoBodyParameter) {
    const struct {
        std::vector<std::string> names;
        bool good;
        const char* why;
    } cases[] = {
        {{"X1", "Y1", "Z1", "RX1", "T111", "S322", "X2", "Y2", "Z2"}, true, ""},
        {{"X1", "Y1"}, false, "has no position"},
        {{"X1", "Y1", "Z1", "RX1", "RX1"}, false, "given twice"},
        {{"X1", "Y1", "Z1", "Q1"}, false, "not a rigid-body parameter"},
        {{"X0", "Y0", "Z0"}, false, "not a rigid-body parameter"},
        {{"X", "Y", "Z"}, false, "not a rigid-body parameter"},
    };
    for (const auto& c : cases) {
        PhaseRecord p;
        p.furtherNames = c.names;
        RigidBodyLayout layout;
        std::string failure;
        // The last name of a case identifies it in the failure trace.
        EXPECT_EQ(ReadRigidBodyLayout(p, layout, failure), c.good) << c.names.back();
        if (!c.good) {
            EXPECT_NE(failure.find(c.why), std::string::npos) << failure;
        }
    }
    PhaseRecord p;
    p.furtherNames = cases[0].names;
    RigidBodyLayout layout;
    std::string failure;
    ASSERT_TRUE(ReadRigidBodyLayout(p, layout, failure));
    // The names end in 1 and 2, so bodies 1 and 2 are defined and body 3 is not.
    EXPECT_TRUE(layout.defined[0]);
    EXPECT_TRUE(layout.defined[1]);
    EXPECT_FALSE(layout.defined[2]);
    // Names are indexed from 0: X1, Y1, Z1, RX1 and T111 put T11 of body 1 at further index 4.
    EXPECT_EQ(layout.slot[0][body_parameter::kT], phase_slot::kFurther + 4);
    // S322 at further index 5 is S32 of body 2. Row 3 and column 2 give (3-1)*3 + (2-1) = 7, hence
    // kS + 7.
    EXPECT_EQ(layout.slot[1][body_parameter::kS + 7], phase_slot::kFurther + 5);
}

}  // namespace
}  // namespace pellamar
