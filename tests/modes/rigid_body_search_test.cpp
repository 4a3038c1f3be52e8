// The search for a starting configuration over the orientation of a rigid
// body: the PO4 tetrahedron of fluorapatite (tests/data/modes/
// fap_rigid_search.pcr), turned about c in the mirror z = 1/4 from random
// starts, scored against the single-crystal F^2 that cctbx computed for the
// known structure (fap_search.int, tests/modes/make_search_observations.py).
// The best solution puts the O atoms where the known structure has them,
// within what a regular tetrahedron can (the known PO4 is slightly
// irregular: 0.03 A at best, found by fitting the tetrahedron to it).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "controlfile/phase_run.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "modes/configuration_search.h"
#include "modes/observation_fixture.h"
#include "pattern/rigid_bodies.h"

namespace pellamar {
namespace {

TEST(RigidBodySearch, RandomOrientationsFindTheKnownPhosphate) {
    testing::PhaseRun run;
    run.Write("fap.pcr", testing::ObservationFixture("fap_rigid_search.pcr"));
    for (const char* file : {"fap1.hkl", "fap2.hkl"}) run.Write(file, testing::ObservationFixture("fap_search.int"));
    ASSERT_TRUE(run.Read("fap")) << run.LastBox();
    std::vector<PhaseSearchResult> results;
    ASSERT_NO_THROW(results = ConfigurationSearch(run.store, 20261214u)) << run.LastBox();
    ASSERT_EQ(results.size(), 1u);
    const PhaseSearchResult& r = results[0];
    ASSERT_EQ(r.parameters, (std::vector<int>{1}));
    ASSERT_FALSE(r.RF2.empty());
    // The regular tetrahedron fitted to the known PO4 by least squares
    // (scipy) is turned by RZ1 = 177.1 degrees; its misfit leaves RF2 at a
    // few per cent.
    EXPECT_NEAR(r.values[0][0], 177.1f, 1.0f);
    EXPECT_LT(r.RF2[0], 8.0f);

    // The model keeps the best configuration: its generated atoms against
    // the known structure (make_intensity_observations.py).
    std::vector<GeneratedAtom> atoms;
    GenerateAtomsWithEsds(run.store, 0, nullptr, 0, 0, atoms);
    ASSERT_EQ(atoms.size(), 7u);
    const double a = 9.372, c = 6.886, cosGamma = -0.5, sinGamma = std::sqrt(0.75);
    const auto distance = [&](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        const double dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
        const double x = a * dx + a * cosGamma * dy, y = a * sinGamma * dy, z = c * dz;
        return std::sqrt(x * x + y * y + z * z);
    };
    const struct {
        std::size_t atom;
        std::array<double, 3> x;
    } known[] = {{2, {0.397, 0.367, 0.25}}, {4, {0.325, 0.485, 0.25}}, {5, {0.591, 0.469, 0.25}}, {6, {0.340, 0.258, 0.070}}};
    for (const auto& k : known) {
        const GeneratedAtom& g = atoms[k.atom];
        EXPECT_EQ(g.body, 1);
        EXPECT_LT(distance(g.x, k.x), 0.06) << run.store.atoms[k.atom].label;
    }
}

}  // namespace
}  // namespace pellamar
