// The listing's final reflection table in each of its nine variants and the
// phase summary, against lines printed by gfortran from the same values
// (tests/output/make_reflection_file_lines.f90).
#include "output/reflection_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "support/scripted_ui.h"

namespace pellamar {
namespace {

// Distinct values in most fields let a value printed in the wrong column show up, and the extra
// digits test rounding: Hw 0.1234 prints as 0.123, Icalc 1234.56 as 1234.6 and F2 keeps four
// decimals as 987.6543.
FinalReflectionRow SampleRow() {
    FinalReflectionRow r;
    // The comma operator chains the assignments into one statement; k = -1 checks that a negative
    // index keeps its sign inside its width.
    r.number = 3, r.code = 1, r.h = 2, r.k = -1, r.l = 4, r.ivk = 1;
    r.vector = {2.5f, -1.0f, 4.25f};
    r.multiplicity = 12;
    // No variant prints all of these: split prints HwL, HwR, etaL and etaR, single prints only
    // etaL under ETA/M (0.300), and Gauss-Lorentz prints HwG, HwL and eta.
    r.Hw = 0.1234f, r.HwL = 0.1f, r.HwR = 0.15f, r.etaL = 0.3f, r.etaR = 0.4f, r.HwG = 0.09f, r.eta = 0.55f;
    r.position = 45.678f, r.Icalc = 1234.56f, r.Imag = 78.9f, r.Iobs = 1200.4f, r.sigma = 35.123f, r.F2 = 987.6543f;
    // Fobs and Fcalc never appear in a table row; they feed the Rf-factor of the phase summary.
    r.Fobs = 20.99f, r.Fcalc = 21.37f;
    return r;
}

TEST(FinalReflectionTable, EveryVariantHeadAndRow) {
    using W = TableWidths;
    using C = TableColumns;
    // Three widths times three column sets give the nine cases, each pairing the expected head
    // with the expected row.
    const struct {
        W widths;
        C columns;
        const char* head;
        const char* row;
    } cases[] = {
        {W::kSplit, C::kPlain,
         " No.  Code     H   K   L  Mult    Hw    2theta/TOF      Icalc       Iobs      Sigma    HwL     HwR     ETAL    ETAR ",
         "    3   1      2  -1   4    12   0.123      45.678     1234.6     1200.4     35.123   0.100   0.150   0.300   0.400"},
        {W::kSplit, C::kMagnetic,
         " No.  Code     H   K   L  Mult    Hw    2theta/TOF      Icalc       Imag       Iobs      Sigma    HwL     HwR     ETAL     ETAR",
         "    3   1      2  -1   4    12   0.123      45.678     1234.6       78.9     1200.4     35.123   0.100   0.150   0.300   0.400"},
        {W::kSplit, C::kVectors,
         " No.  Code     H   K   L  IVK  Mult    Hw    2theta/TOF      Icalc       Iobs      Sigma    HwL     HwR     ETAL     ETAR     H1      H2      H3",
         "    3   1      2  -1   4    1    12   0.123      45.678     1234.6     1200.4     35.123   0.100   0.150   0.300   0.400  2.5000 -1.0000  4.2500"},
        {W::kSingle, C::kPlain,
         " No.  Code     H   K   L  Mult    Hw     ETA/M   2theta/TOF     Icalc       Iobs      Sigma   Square-StrFactor",
         "    3   1      2  -1   4    12   0.123   0.300      45.678     1234.6     1200.4     35.123      987.6543"},
        {W::kSingle, C::kMagnetic,
         " No.  Code     H   K   L  Mult    Hw     ETA/M   2theta/TOF     Icalc       Imag       Iobs      Sigma",
         "    3   1      2  -1   4    12   0.123   0.300      45.678     1234.6       78.9     1200.4     35.123"},
        {W::kSingle, C::kVectors,
         " No.  Code     H   K   L  IVK  Mult    Hw     ETA/M   2theta/TOF     Icalc       Iobs      Sigma     H1     H2    H3",
         "    3   1      2  -1   4    1    12   0.123   0.300      45.678     1234.6     1200.4     35.123  2.5000 -1.0000  4.2500"},
        {W::kGaussLorentz, C::kPlain,
         " No.  Code     H   K   L  Mult    Hw    2theta/TOF      Icalc       Iobs      Sigma    HwG     HwL     ETA",
         "    3   1      2  -1   4    12   0.123      45.678     1234.6     1200.4     35.123   0.090   0.100   0.550"},
        {W::kGaussLorentz, C::kMagnetic,
         " No.  Code     H   K   L  Mult    Hw    2theta/TOF      Icalc       Imag       Iobs      Sigma    HwG     HwL     ETA",
         "    3   1      2  -1   4    12   0.123      45.678     1234.6       78.9     1200.4     35.123   0.090   0.100   0.550"},
        {W::kGaussLorentz, C::kVectors,
         " No.  Code     H   K   L  IVK  Mult    Hw    2theta/TOF      Icalc       Iobs      Sigma    HwG     HwL     ETA     H1      H2      H3",
         "    3   1      2  -1   4    1    12   0.123      45.678     1234.6     1200.4     35.123   0.090   0.100   0.550  2.5000 -1.0000  4.2500"},
    };
    const FinalReflectionRow row = SampleRow();
    for (const auto& c : cases) {
        // The head string names the failing variant in the failure message.
        SCOPED_TRACE(c.head);
        std::vector<std::string> listing;
        // Two equal rows give five lines: blank, head, blank, row, row. The size check counts the
        // last row, but only the first row is compared.
        AppendFinalReflectionTable(listing, c.widths, c.columns, std::vector<FinalReflectionRow>{row, row});
        // ASSERT stops the case before the indexing below could read past the end.
        ASSERT_EQ(listing.size(), 5u);
        EXPECT_EQ(listing[0], "");
        EXPECT_EQ(listing[1], c.head);
        EXPECT_EQ(listing[2], "");
        EXPECT_EQ(listing[3], c.row);
    }
    // Each profile shape picks the widths of its table, so these three cover the shapes the
    // listing maps to a variant.
    EXPECT_EQ(TableWidthsOfShape(ProfileCode::kSplitPseudoVoigt), TableWidths::kSplit);
    EXPECT_EQ(TableWidthsOfShape(ProfileCode::kCombinedPseudoVoigt), TableWidths::kGaussLorentz);
    EXPECT_EQ(TableWidthsOfShape(ProfileCode::kPearsonVII), TableWidths::kSingle);
}

TEST(FinalReflectionTable, PhaseSummaryLines) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    PhaseSummaryValues v;
    v.phase = 2, v.volume = 309.123f, v.volumeSigma = 0.012f, v.fraction = 45.67f, v.fractionSigma = 0.89f;
    v.ATZ = 1213.04f, v.Brindley = 1.0f;
    const std::vector<FinalReflectionRow> rows{SampleRow()};
    std::vector<std::string> listing, summary;
    // The same lines go both to the listing and to the summary.
    WritePhaseSummary(v, rows, listing, summary, store.log);
    // Both factors come from the one row: Bragg 100*|1200.4-1234.56|/1200.4 = 2.846, printed
    // 0.285E+01, and Rf 100*|20.99-21.37|/20.99 = 1.810, printed 0.181E+01.
    const std::vector<std::string> expected{
        " => Phase:  2",
        " => Bragg R-factor: 0.285E+01   Vol:  309.123( 0.012)  Fract(%):   45.67( 0.89)",
        " => Rf-factor=0.181E+01         ATZ: 1213.040          Brindley:  1.0000"};
    EXPECT_EQ(listing, expected);
    EXPECT_EQ(summary, expected);

    // A magnetic phase reports only its magnetic R-factor, from the same intensities, and leaves
    // out the volume, fraction and Rf line.
    v.magnetic = true;
    listing.clear(), summary.clear();
    WritePhaseSummary(v, rows, listing, summary, store.log);
    EXPECT_EQ(summary, (std::vector<std::string>{" => Phase:  2", " => Magnetic R-factor: 0.285E+01"}));
    EXPECT_TRUE(ui.log.empty());
}

// The phase's block in order: header, table, summary; a phase refined
// against integrated intensities has its header only.
TEST(FinalReflectionTable, PhaseBlockInOrder) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    PhaseSummaryValues v;
    // Only phase and magnetic are set, so the summary holds just the two magnetic lines.
    v.phase = 2, v.magnetic = true;
    const std::vector<FinalReflectionRow> rows{SampleRow()};
    std::vector<std::string> listing, summary;
    AppendPhaseReflectionListing(listing, summary, store.log, "PbSO4", false, TableWidths::kSingle,
                                 TableColumns::kMagnetic, v, rows);
    // The header is padded with 65 trailing spaces, so any change to its fixed width fails here.
    const std::string header = "1=> Phase no.:   2     Phase name PbSO4" + std::string(65, ' ');
    // The table lines are built with the table's own functions, so this checks the order of the
    // block rather than its format.
    EXPECT_EQ(listing, (std::vector<std::string>{"", header, "", FinalReflectionTableHeader(TableWidths::kSingle, TableColumns::kMagnetic), "",
                                                 FinalReflectionTableRow(TableWidths::kSingle, TableColumns::kMagnetic, rows[0]),
                                                 " => Phase:  2", " => Magnetic R-factor: 0.285E+01"}));
    // summary is not cleared, so the second call appends to it; only listing is compared.
    listing.clear();
    AppendPhaseReflectionListing(listing, summary, store.log, "PbSO4", true, TableWidths::kSingle,
                                 TableColumns::kMagnetic, v, rows);
    // With the flag true, the header and the blank line before it are all the block holds.
    EXPECT_EQ(listing, (std::vector<std::string>{"", header}));
}

// A phase whose observed intensities sum to zero is reported and the outputs
// go on: RB printed as 0, no stop.
TEST(FinalReflectionTable, NoObservedIntensityWarnsAndGoesOn) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    FinalReflectionRow r = SampleRow();
    // Zeroing Iobs makes Sum(Iobs) zero, the divisor of the Bragg R-factor.
    r.Iobs = 0.0f, r.Fobs = 0.0f;
    const std::vector<FinalReflectionRow> rows{r, r};
    PhaseSummaryValues v;
    v.magnetic = true;
    std::vector<std::string> listing, summary;
    // The zero divisor must not throw: the summary goes on with the factor printed as 0.
    ASSERT_NO_THROW(WritePhaseSummary(v, rows, listing, summary, store.log));
    const std::string warning = "Sum(Iobs)=0: have you really reflections?";
    // The log entry carries the " => " prefix, but the listing line below does not, and no message
    // box is raised.
    EXPECT_NE(std::find(ui.log.begin(), ui.log.end(), " => " + warning), ui.log.end());
    EXPECT_TRUE(ui.boxes.empty());
    // The phase field was never set, so its default prints as 1.
    EXPECT_EQ(listing, (std::vector<std::string>{warning, " => Phase:  1", " => Magnetic R-factor: 0.000E+00"}));
    EXPECT_EQ(summary.back(), " => Magnetic R-factor: 0.000E+00");
}

}  // namespace
}  // namespace pellamar
