// The resolution file as a job reads it: the tabulated and the parametric
// kinds, their echo in the listing, the terms every generated reflection
// gets, and the files and kinds that are refused.
#include "controlfile/resolution_file_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "controlfile/control_file_run.h"
#include "data/resolution_file.h"
#include "text/edit_descriptors.h"
#include "support/minimal_control_file.h"

namespace pellamar {
namespace {

using testing::ControlFileRun;

// The minimal control file with the combined pseudo-Voigt (Npr 7), the
// resolution kind `res` and the file "inst.irf".
std::string WithResolution(int res) {
    // The minimal control file's flags line must be present exactly as written here. The
    // replacement keeps all 17 items, with 7 as the second item and `res` as the twelfth in I4. It
    // then adds a line naming the resolution file.
    std::string pcr = testing::kMinimalControlFile;
    const std::string flags = "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n";
    const std::size_t at = pcr.find(flags);
    EXPECT_NE(at, std::string::npos);
    pcr.replace(at, flags.size(),
                "   2   7   1   0   0   0   0   0   0   0   0" + text::FormatI(res, 4) +
                    "   1   0   0   0   0\ninst.irf\n");
    return pcr;
}

// The file holds a title line, the point count, then one row per point: position, Gaussian width
// and Lorentzian width. The positions 10, 40, 70 and 100 increase, as the reader requires.
constexpr const char* kTable =
    "Tabulated widths of the instrument\n"
    "   4\n"
    "  10.0  0.20  0.010\n"
    "  40.0  0.15  0.020\n"
    "  70.0  0.25  0.040\n"
    " 100.0  0.40  0.060\n";

TEST(ResolutionFileReader, TableJoinsTheWidthsOfEveryReflection) {
    ControlFileRun run;
    run.Write("demo.pcr", WithResolution(4));
    run.Write("inst.irf", kTable);
    ASSERT_TRUE(run.Read("demo", true)) << run.LastBox();
    const ResolutionData& d = run.store.model.resolution;
    // Each array indexes the table rows from 0, so T[3] is the fourth row's position (100), G[1]
    // is the second row's Gaussian width (0.15), and L[2] is the third row's Lorentzian width
    // (0.04).
    EXPECT_EQ(d.title, "Tabulated widths of the instrument");
    ASSERT_EQ(d.T.size(), 4u);
    EXPECT_FLOAT_EQ(d.T[3], 100.0f);
    EXPECT_FLOAT_EQ(d.G[1], 0.15f);
    EXPECT_FLOAT_EQ(d.L[2], 0.04f);
    const std::string listing = run.Output("demo.out");
    // The echo pads the title with blanks and prints each row in fixed-width columns.
    EXPECT_NE(listing.find(" => Instrumental Resolution read from file: inst.irf\n"
                           " => Title of data: Tabulated widths of the instrument      \n"
                           "\n"
                           " => The resolution function is IRESOL:   4\n"
                           "    Input resolution parameters:\n"
                           "\n"
                           "    2-Theta    Gaussian-HW   Lorentzian-HW\n"
                           "\n"
                           "     10.0000      0.200000       0.010000\n"),
              std::string::npos)
        << listing;
    // The last row of the table echo is followed by a line holding a single blank.
    EXPECT_NE(listing.find("    100.0000      0.400000       0.060000\n \n"), std::string::npos);

    const Model& m = run.store.model;
    const auto& list = run.store.reflections.reflections;
    ASSERT_FALSE(list.empty());
    const PhaseRecord& p = run.store.phases[0];
    for (const ReflectionRecord& r : list) {
        // Each generated reflection must carry exactly the terms that kind 4 yields for its own
        // wavelength and position, and the Gaussian term must be positive.
        const InstrumentalTerms t = InstrumentalWidths(d, 4, r.wavelength, r.position, 0.0f, 0.0f);
        EXPECT_FLOAT_EQ(r.instrumentalG, t.g);
        EXPECT_FLOAT_EQ(r.instrumentalL, t.l);
        EXPECT_GT(r.instrumentalG, 0.0f);
        // H_G^2 = U tan^2 + V tan + W + g.
        const double tanTheta = std::tan(r.position / 2.0 * std::numbers::pi / 180.0);
        const double HG2 = p.slots.Value(phase_slot::kU) * tanTheta * tanTheta +
                           p.slots.Value(phase_slot::kV) * tanTheta + p.slots.Value(phase_slot::kW) + t.g;
        // The tolerance is relative, 1e-5 of the expected square.
        EXPECT_NEAR(r.HG * r.HG, HG2, 1e-5 * HG2) << r.position;
    }
    EXPECT_EQ(m.Res, 4);
}

TEST(ResolutionFileReader, TriplesOnOneLineReadAsOnSeveral) {
    ControlFileRun several, one;
    several.Write("demo.pcr", WithResolution(4));
    several.Write("inst.irf", kTable);
    one.Write("demo.pcr", WithResolution(4));
    // This is the same four points written as twelve numbers on a single line; the reader takes
    // the triples regardless of line breaks.
    one.Write("inst.irf", "Tabulated widths of the instrument\n 4\n 10 0.2 0.01 40 0.15 0.02 70 0.25 0.04 100 0.4 0.06\n");
    ASSERT_TRUE(several.Read("demo"));
    ASSERT_TRUE(one.Read("demo"));
    // The file is read by the phase section; read it here for both.
    ReadResolution(several.store);
    ReadResolution(one.store);
    // Comparing the whole resolution data checks the title, positions and widths together.
    EXPECT_EQ(several.store.model.resolution, one.store.model.resolution);
}

TEST(ResolutionFileReader, ParametersOfBothWavelengths) {
    ControlFileRun run;
    run.Write("demo.pcr", WithResolution(2));
    // Kind 2 has six parameters per wavelength, one row each. The second row is split over two
    // lines and separated by commas, and it must still read as six values for the second
    // wavelength.
    run.Write("inst.irf",
              "Caglioti and Lorentzian laws\n"
              " 0.0065 -0.012 0.011 0.021 0.0004 0.003\n"
              " 0.0071, -0.013, 0.012,\n 0.019 0.0005 0.002\n");
    ASSERT_TRUE(run.Read("demo", true)) << run.LastBox();
    const auto& p = run.store.model.resolution.parameters;
    EXPECT_FLOAT_EQ(p[0][0], 0.0065f);
    EXPECT_FLOAT_EQ(p[0][5], 0.003f);
    EXPECT_FLOAT_EQ(p[1][0], 0.0071f);
    EXPECT_FLOAT_EQ(p[1][5], 0.002f);
    EXPECT_NE(run.Output("demo.out")
                  .find("   U-inst    V-inst     W-inst     X-inst     Y-inst     Z-inst\n"
                        "   0.00650   -0.01200    0.01100    0.02100    0.00040    0.00300 \n"
                        "   0.00710   -0.01300    0.01200    0.01900    0.00050    0.00200 \n\n"),
              std::string::npos)
        << run.Output("demo.out");
}

TEST(ResolutionFileReader, RefusesWhatItCannotServe) {
    struct Case {
        int res;
        bool tof;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {4, false, "t\n 0\n", "inst.irf at line 2: the resolution table must have 1 to 30 points, not 0"},
        {4, false, "t\n 31\n", "inst.irf at line 2: the resolution table must have 1 to 30 points, not 31"},
        {4, false, "t\n 3\n 10 0.1 0.1\n 30 0.1 0.1\n 30 0.2 0.2\n",
         "inst.irf at line 5: the positions of the resolution table must increase: point 3"},
        {4, false, "t\n 3\n 10 0.1 0.1\n 30 0.1 0.1\n", "inst.irf at line 4: end of file"},
        {1, true, "t\n", "inst.irf: the resolution function IRESOL=1 needs tan(theta)"},
        {2, true, "t\n", "inst.irf: the resolution function IRESOL=2 needs tan(theta)"},
        {5, false, "t\n", "inst.irf: the resolution function IRESOL=5 is not one of 1 to 4"},
    };
    for (const Case& c : cases) {
        ControlFileRun run;
        run.Write("inst.irf", c.file);
        // No job is read here, so the listing unit and the fields the reader uses are set by hand.
        run.store.units.Open(unit::kListing, (run.dir.path() / "job.out").string(), OpenStatus::kNew);
        run.store.files.resolutionFile = "inst.irf";
        run.store.model.Res = c.res;
        run.store.model.Uni = c.tof ? 1 : 0;
        bool stopped = false;
        // A refusal stops through ProgramStop, and its message must be the last one logged.
        try {
            ReadResolution(run.store);
        } catch (const ProgramStop&) {
            stopped = true;
        }
        EXPECT_TRUE(stopped) << c.message;
        ASSERT_FALSE(run.ui.log.empty());
        EXPECT_NE(run.ui.log.back().find(c.message), std::string::npos) << run.ui.log.back();
    }
    // Kinds 3 and 4 serve time-of-flight data.
    ControlFileRun tof;
    tof.Write("inst.irf", "t\n 1\n 5000 12 3\n");
    tof.store.units.Open(unit::kListing, (tof.dir.path() / "job.out").string(), OpenStatus::kNew);
    tof.store.files.resolutionFile = "inst.irf";
    tof.store.model.Res = 4;
    tof.store.model.Uni = 1;
    ReadResolution(tof.store);
    // 144 is 12², the only point's Gaussian width squared, returned for position 9000, which lies
    // beyond that point.
    EXPECT_FLOAT_EQ(InstrumentalWidths(tof.store.model.resolution, 4, 1, 9000.0f, 0, 0).g, 144.0f);
}

}  // namespace
}  // namespace pellamar
