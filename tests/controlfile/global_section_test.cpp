/*
 * Checks the typed structs of the control file's global section. It covers their item patterns and
 * labels, and it reads the values the reader stores for the xray fixture back through the
 * MainFlagsOf, InstrumentOf, OutputFlagsOf and CycleOf views of a Model. The last test shows which
 * optional lines a Model's flags call for and which tail follows a scattering entry. It also shows
 * which sentinel values end the two kinds of table.
 */
#include "controlfile/global_section.h"

#include <gtest/gtest.h>

#include "controlfile/control_file_run.h"

namespace pellamar {
namespace {

// One letter per item of each struct, 'i' for integers and 'f' for reals, in file order; these
// strings match those of the lines:: descriptions in the control-lines test.
TEST(GlobalSection, ItemPatternsOfTheLines) {
    EXPECT_EQ(Descriptor<MainFlagLine>(), std::string(17, 'i'));
    EXPECT_EQ(Descriptor<OutputFlagLine>(), std::string(17, 'i'));
    EXPECT_EQ(Descriptor<InstrumentLine>(), "fffffffff");
    EXPECT_EQ(Descriptor<TofInstrumentLine>(), "ffi");
    EXPECT_EQ(Descriptor<CycleLine>(), "iffffffffff");
    EXPECT_EQ(Descriptor<PairLine>(), "ff");
    EXPECT_EQ(Descriptor<ScatteringEntryLine>(), "4ffi");
    EXPECT_EQ(Descriptor<CoefficientLine>(), "fffffffff");
}

// ItemLabels gives one string per item; they are joined with single blanks to compare them in one
// go.
TEST(GlobalSection, LabelsAreThoseTheWriterPutsInItsCommentLines) {
    auto joined = [](const std::vector<std::string>& labels) {
        std::string text;
        for (const auto& l : labels) text += (text.empty() ? "" : " ") + l;
        return text;
    };
    EXPECT_EQ(joined(ItemLabels<MainFlagLine>()), "Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor");
    EXPECT_EQ(joined(ItemLabels<OutputFlagLine>()), "Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana");
    EXPECT_EQ(joined(ItemLabels<InstrumentLine>()), "lambda1 Lambda2 Ratio Bkpos Wdt Cthm muR AsyLim Rpolarz");
    EXPECT_EQ(joined(ItemLabels<CycleLine>()), "NCY Eps R_at R_an R_pr R_gl Thmin Step Thmax PSD Sent0");
}

// What the reader stores gives back the lines as they were written.
TEST(GlobalSection, ReadLinesGiveBackTheFileValues) {
    testing::ControlFileRun run;
    run.Write("xray.pcr", testing::ControlFixture("xray.pcr"));
    ASSERT_TRUE(run.Read("xray"));
    const Model& m = run.store.model;
    // ItemValues turns the struct into variants with integers as long long, so each is compared
    // with the fixture's main-flag line, including Nph = -2 and Nba = -4.
    const auto main = ItemValues(MainFlagsOf(m));
    const std::vector<long long> file = {0, 5, -2, -4, 2, 3, 1, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(main.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(std::get<long long>(main[i]), file[i]) << i;
    const InstrumentLine instrument = InstrumentOf(m);
    // The structs hold floats, so exact comparison with float literals holds for values read from
    // the file.
    EXPECT_EQ(instrument.Ratio, -0.5f);
    EXPECT_EQ(instrument.lambda1, 1.54056f);
    const OutputFlagLine output = OutputFlagsOf(m);
    EXPECT_EQ(output.Ins, 4);
    EXPECT_EQ(output.Ls3, 1);
    const CycleLine cycle = CycleOf(m);
    EXPECT_EQ(cycle.NCY, 5);
    EXPECT_EQ(cycle.Thmax, 120.0f);
}

// A default Model has the instrument line and no resolution-file line; Nba = 5 asks for five
// background lines unless backgroundPointsFlag is set, and Cry = 1 drops both the instrument line
// and the excluded regions even with Nex = 3.
TEST(GlobalSection, LinesPresentByCondition) {
    Model m;
    EXPECT_TRUE(HasInstrumentLine(m));
    EXPECT_FALSE(HasResolutionFileLine(m));
    m.Nba = 5;
    EXPECT_EQ(BackgroundPointLines(m), 5);
    m.backgroundPointsFlag = true;
    EXPECT_EQ(BackgroundPointLines(m), 0);
    m.Cry = 1;
    m.Nex = 3;
    EXPECT_FALSE(HasInstrumentLine(m));
    EXPECT_EQ(ExcludedRegionLines(m), 0);

    struct Case {
        int Job, Nsc, type;
        EntryTail tail;
    };
    // In these cases type 2 gives no tail, Nsc = -1 with types 0 or 1 and Job 0 or 1 gives an
    // interpolation table, and Nsc = 2 gives a coefficient line.
    const Case cases[] = {
        {1, 1, 0, EntryTail::kNone},          {-3, -1, 0, EntryTail::kNone},
        {0, 1, 2, EntryTail::kNone},          {1, -1, 2, EntryTail::kNone},
        {0, -1, 0, EntryTail::kInterpolationTable}, {1, -1, 1, EntryTail::kInterpolationTable},
        {0, 2, 0, EntryTail::kCoefficients},  {3, 2, 1, EntryTail::kCoefficients},
    };
    for (const auto& c : cases) {
        Model e;
        e.Job = c.Job;
        e.Nsc = c.Nsc;
        EXPECT_EQ(ScatteringEntryTail(e, c.type), c.tail) << c.Job << " " << c.Nsc << " " << c.type;
    }
    // The interpolation end accepts values within a small margin of -100 (-100.00005 but not
    // -100.5); the coefficient end accepts -100.5 and not -99.9.
    EXPECT_TRUE(IsInterpolationTableEnd(-100.0f));
    EXPECT_TRUE(IsInterpolationTableEnd(-100.00005f));
    EXPECT_FALSE(IsInterpolationTableEnd(-100.5f));
    EXPECT_TRUE(IsCoefficientTableEnd(-100.5f));
    EXPECT_FALSE(IsCoefficientTableEnd(-99.9f));
}

}  // namespace
}  // namespace pellamar
