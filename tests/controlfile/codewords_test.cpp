/*
 * Checks three things about refinement codes. First, how a float code decodes into a parameter
 * number and a multiplier, and encodes back to the same bits. Second, the closing checks on a
 * store's parameter numbering: holes, shared numbers and codes beyond the refined count. Third,
 * the repair of near-zero variances and the shared room for reflections and points. Most tests
 * build a small ModelStore in a PhaseRun and then read back its stop box, its log and its listing.
 * A listing unit must be opened before the call and flushed before it is read.
 */
#include "controlfile/codewords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"

namespace pellamar {
namespace {

using testing::HoldsInOrder;
using testing::PhaseRun;

// Compares bit patterns rather than values, so -0.0f and 0.0f count as different; EXPECT_EQ would
// treat them as equal.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The codes of the table of the refinement codewords, with the parameter
// number and the multiplier each one stands for.
struct CodeCase {
    float code;
    int k;
    float m;
};

// Each row shows that k is the integer part of |code|/10 and the multiplier is the rest, carrying
// the code's sign. For example, 21.5 gives k = 2 and m = 21.5 - 20 = 1.5, while -10.0 gives k = 1
// and m = -0.0.
TEST(Codeword, DecodesTheTable) {
    const CodeCase cases[] = {
        {0.0f, 0, 0.0f},   {11.0f, 1, 1.0f},    {-21.0f, 2, -1.0f}, {30.5f, 3, 0.5f},
        {10.0f, 1, 0.0f},  {9.99f, 0, 9.99f},   {2501.0f, 250, 1.0f}, {2511.0f, 251, 1.0f},
        {-0.0f, 0, -0.0f}, {21.5f, 2, 1.5f},    {-10.0f, 1, -0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // SCOPED_TRACE names the failing code, because all eleven rows run in one loop.
        const Codeword w = Codeword::Decode(c.code);
        EXPECT_EQ(w.number, c.k);
        EXPECT_TRUE(SameBits(w.multiplier, c.m)) << w.multiplier;
        // Encoding what was decoded gives the code read, to the bit.
        EXPECT_TRUE(SameBits(w.Encode(), c.code)) << w.Encode();
    }
}

// k is the integer part of |c| times the single-precision 0.1, the product
// taken exactly (a long double holds the product of two floats exactly), and
// every code of two decimals between -2510.99 and 2510.99 encodes back to itself.
TEST(Codeword, ExactNumberAndRoundTripOverEveryTwoDecimalCode) {
    int mismatches = 0;
    // Steps through all 502199 codes from -2510.99 to 2510.99 in hundredths and counts the
    // failures, so a single expectation reports them all.
    for (int hundredths = -251099; hundredths <= 251099; ++hundredths) {
        const float c = static_cast<float>(hundredths) / 100.0f;
        const Codeword w = Codeword::Decode(c);
        // The product of two floats is formed in long double, so the reference k is not rounded
        // before truncation.
        const long double exact = static_cast<long double>(std::abs(c)) * static_cast<long double>(0.1f);
        if (w.number != static_cast<int>(exact) || !SameBits(w.Encode(), c)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Codeword, CodeAboveTheLargestParameterStops) {
    PhaseRun run;
    float code = 2511.0f;
    int number = 0;
    // 2511 decodes to k = 251, one more than the 250 parameters allowed, so the decode stops. The
    // log then shows the code in E format and the limit.
    EXPECT_THROW(DecodeCode(code, number, run.store.log), ProgramStop);
    EXPECT_EQ(run.LastBox(), " Error in a code");
    EXPECT_TRUE(run.LogHas(" =>                        Error in a code:  0.2511E+04"));
    EXPECT_TRUE(run.LogHas(" =>    The maximum number of parameters is:     250"));
    // An infinite code stops as well, rather than giving a number.
    float inf = INFINITY;
    EXPECT_THROW(DecodeCode(inf, number, run.store.log), ProgramStop);
}

// ---- The closing checks --------------------------------------------------------

// A store with one phase of one atom and P refined parameters.
void OnePhase(ModelStore& store, int P) {
    // MAXS is the count of refined parameters, so every number from 1 to P must be carried by some
    // code.
    store.parameters.MAXS = P;
    store.phases.assign(1, PhaseRecord{});
    store.phases[0].Nat = 1;
    store.atoms.assign(1, AtomRecord{});
}

// With P = 4 and only numbers 1 and 3 carried, both holes (2 and 4) are listed one line each
// before the single stop. The stop box also names the control code, "job", in the renumber
// command.
TEST(ParameterNumbering, ReportsEveryHoleThenStops) {
    PhaseRun run;
    run.store.units.Open(unit::kListing, (run.dir.path() / "job.out").string(), OpenStatus::kNew);
    OnePhase(run.store, 4);
    run.store.parameters.globalNumber[0] = 1;
    // Slot indices passed to Number are 1-based, as the other tests use slots 1 to 3.
    run.store.atoms[0].slots.Number(1) = 3;
    run.store.run.controlCode = "job";
    EXPECT_THROW(CheckParameterNumbering(run.store), ProgramStop);
    // The stop names the numbers no code carries and the command that closes the holes.
    EXPECT_EQ(run.LastBox(),
              " Hole(s) in the Normal Matrix : parameter(s) 2 4 carried by no code; 'pellamar --renumber job' "
              "numbers the codes 1 to N without holes");
    // The listing is flushed so that its lines are on disk before Listing() reads the file.
    run.store.units[unit::kListing].Flush();
    const auto listing = run.Listing();
    EXPECT_TRUE(HoldsInOrder(listing, {" => Hole in the matrix!, element   2in the Normal matrix is missing",
                                       " => Hole in the matrix!, element   4in the Normal matrix is missing"}));
}

// Numbers 1, 2 and 3 are carried by a phase slot, two atom slots and a propagation vector, so no
// stop is expected. The atom's two slots share parameter 2, giving one atom parameter rather than
// two.
TEST(ParameterNumbering, CountsTheAtomParametersOfEachPhase) {
    PhaseRun run;
    OnePhase(run.store, 3);
    run.store.phases[0].slots.Number(1) = 1;
    run.store.atoms[0].slots.Number(2) = 2;
    run.store.atoms[0].slots.Number(3) = 2;  // the same parameter twice counts once
    run.store.phases[0].propagation.assign(1, PropagationVector{});
    run.store.phases[0].propagation[0].number[2] = 3;
    CheckParameterNumbering(run.store);
    EXPECT_EQ(run.store.parameters.atomParameters[0], 1);
}

// With P = 1, the atom's number 7 lies beyond the count. It is cleared to 0, and its code -1.5 is
// rewritten as -71.5, which encodes the number back into the code while keeping it fixed. The
// global code numbered 1 is left alone.
TEST(ParameterNumbering, CodesAboveTheCountAreKeptFixedAndNamed) {
    PhaseRun run;
    run.store.units.Open(unit::kListing, (run.dir.path() / "job.out").string(), OpenStatus::kNew);
    OnePhase(run.store, 1);
    run.store.parameters.globalNumber[0] = 1;
    run.store.model.globalCode[0] = 1.0f;
    run.store.atoms[0].slots.Number(1) = 7;  // decoded from -71.5
    run.store.atoms[0].slots.Code(1) = -1.5f;
    FixCodesBeyondRefinedCount(run.store);
    EXPECT_EQ(run.store.atoms[0].slots.Number(1), 0);
    EXPECT_EQ(run.store.atoms[0].slots.Code(1), -71.5f);
    EXPECT_EQ(run.store.parameters.globalNumber[0], 1);
    EXPECT_TRUE(run.LogHas(" => Codes beyond the number of refined parameters are kept fixed: parameters   7"));
    // After the fix, parameter 1 is still carried by the global code, so the check passes without
    // a stop.
    CheckParameterNumbering(run.store);  // no hole
}

// Every variance at or below 1e-6, including zero and negatives, becomes 1e6 with the intensity
// set to 1. The value 1.1e-6 is just above the limit and is kept. The step numbers and 2theta
// values come from X = 10 + 0.25 i.
TEST(ZeroVariance, RepairsPointsAtOrBelowOneMillionth) {
    PhaseRun run;
    run.store.units.Open(unit::kListing, (run.dir.path() / "job.out").string(), OpenStatus::kNew);
    PatternData& d = run.store.pattern;
    d.NPTS = 4;
    const float variance[] = {1.0e-6f, 1.1e-6f, 0.0f, -2.0f};
    // The pattern arrays are indexed from 1 to NPTS, so index 0 is not used here.
    for (int i = 1; i <= 4; ++i) {
        d.X[static_cast<std::size_t>(i)] = 10.0f + 0.25f * static_cast<float>(i);
        d.YOBS[static_cast<std::size_t>(i)] = 5.0f;
        d.VARY[static_cast<std::size_t>(i)] = variance[i - 1];
    }
    RepairZeroVariance(run.store);
    EXPECT_EQ(d.VARY[1], 1.0e6f);
    EXPECT_EQ(d.YOBS[1], 1.0f);
    EXPECT_EQ(d.VARY[2], 1.1e-6f);
    EXPECT_EQ(d.YOBS[2], 5.0f);
    EXPECT_EQ(d.VARY[3], 1.0e6f);
    EXPECT_EQ(d.VARY[4], 1.0e6f);
    run.store.units[unit::kListing].Flush();
    EXPECT_TRUE(HoldsInOrder(run.Listing(), {" => Zero counts at step no.      1 at 2theta  10.2500",
                                             " => Zero counts at step no.      3 at 2theta  10.7500"}));
    EXPECT_TRUE(run.LogHas(" => Program fix intensity at 1.0 and Variance at 1E6"));
}

// The room is 65536 less the reflections and the second count: 65536 - 15000 - 1000 = 49536. The
// point count must stay below this, so 49535 passes and 49536 stops.
TEST(RoomCheck, ReflectionsAndPointsShareTheSpace) {
    PhaseRun run;
    run.store.pattern.NPTS = 49535;
    CheckRoomForReflections(run.store, 15000, 1000);  // 65536 - 16000 = 49536 > 49535
    run.store.pattern.NPTS = 49536;
    EXPECT_THROW(CheckRoomForReflections(run.store, 15000, 1000), ProgramStop);
    EXPECT_EQ(run.LastBox(), " Too many reflections or too many points!");
}

}  // namespace
}  // namespace pellamar
