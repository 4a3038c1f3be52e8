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
#include "run/job_driver.h"
#include "support/text_lines.h"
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
    GenerateAtomsWithEsds(PhaseAtomsOf(run.store, 0), ScatteringEntriesOf(run.store), nullptr, 0, 0, atoms);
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

// The same body refined against the intensities (Cry = 1) from a turn 5
// degrees off: RZ1 and SCL1 come to the regular tetrahedron fitted to the
// known PO4 (RZ1 177.1 degrees, P-O 1.552 A, scipy), within what its
// misfit allows.
TEST(RigidBodySearch, IntensityRefinementTurnsTheBodyHome) {
    std::string pcr = testing::ObservationFixture("fap_rigid_search.pcr");
    pcr = testing::Replaced(pcr, "   0   0   1   2   0   0\n", "   0   0   0   1   0   0\n");
    pcr = testing::Replaced(pcr, "       1    !Number", "       2    !Number");
    pcr = testing::Replaced(pcr, "RZ1      30.000000     11.000000", "RZ1     172.000000     11.000000");
    pcr = testing::Replaced(pcr, "SCL1      1.551700      0.000000", "SCL1      1.500000     21.000000");
    pcr = pcr.substr(0, pcr.find("! Hard limits"));
    testing::PhaseRun run;
    run.Write("fap.pcr", pcr);
    run.Write("fap1.hkl", testing::ObservationFixture("fap_search.int"));
    run.store.run.controlCode = run.store.run.dataCode = "fap";
    ASSERT_NO_THROW(RunJob(run.store)) << run.LastBox();
    const PhaseRecord& p = run.store.phases[0];
    RigidBodyLayout layout;
    std::string failure;
    ASSERT_TRUE(ReadRigidBodyLayout(p, layout, failure)) << failure;
    const auto v = BodyValues(p, layout, 0);
    EXPECT_NEAR(v[body_parameter::kRZ], 177.1, 1.0);
    EXPECT_NEAR(v[body_parameter::kScale], 1.552, 0.02);
}

}  // namespace
}  // namespace pellamar
