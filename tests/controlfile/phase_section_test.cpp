#include "controlfile/phase_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"

namespace pellamar {
namespace {

using testing::HoldsInOrder;
using testing::PhaseFixture;
using testing::PhaseRun;

TEST(PhaseSection, ThreePhaseFixtureReads) {
    PhaseRun run;
    run.Write("xphases.pcr", PhaseFixture("xphases.pcr"));
    run.Write("xphases.dat", PhaseFixture("xphases.dat"));
    ASSERT_TRUE(run.Read("xphases")) << run.LastBox();
    EXPECT_EQ(run.NextControlLine(), "NEXT LINE OF THE FILE");
}

}  // namespace
}  // namespace pellamar
