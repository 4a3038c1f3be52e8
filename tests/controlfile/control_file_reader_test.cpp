/*
 * Tests the reader of a control file's global section: the title, main and output flags,
 * instrument and cycle lines, background and excluded regions, and scattering-factor tables. Each
 * test writes files into a ControlFileRun, calls Read with the code, and then inspects the filled
 * Model, the listing (.out), summary (.sum), .rpa and .sym outputs, the log or the last stop box.
 * Most jobs end with the kNext line so that NextControlLine shows the reader stopped exactly where
 * its section ends. Fixture outputs are compared line by line with golden texts. Built jobs come
 * from Job and File, and a test replaces single fixed-width fields to probe one flag at a time.
 */
#include "controlfile/control_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "controlfile/control_file_run.h"
#include "controlfile/phase_run.h"
#include "support/minimal_control_file.h"

namespace pellamar {
namespace {

using testing::ControlFileRun;
using testing::ControlFixture;
using testing::HoldsInOrder;
using testing::Lines;

// A sentinel line placed after the section under test. If the reader consumes too many or too few
// lines, NextControlLine returns something else.
constexpr const char* kNext = "NEXT LINE OF THE FILE";

// A control file from its lines.
std::string File(const std::vector<std::string>& lines) {
    // Every line, the last included, ends with a newline. An empty vector gives an empty file,
    // which the empty-file stop case relies on.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The lines of a small X-ray job up to the cycle line, with the main flags
// and output flags given.
std::vector<std::string> Job(const std::string& mainFlags, const std::string& outputFlags = "",
                             const std::string& instrument = " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0") {
    // The five lines are the title, main flags, output flags, instrument and cycle line, in that
    // order. Tests that need no instrument line erase index 3. Flag lines are 17 fields of four
    // columns each, so item n occupies columns 4(n-1) to 4n-1.
    return {"COMM small job", mainFlags,
            outputFlags.empty() ? "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0" : outputFlags,
            instrument, "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0"};
}

// Whether `lines` holds `wanted` in this order, not necessarily together.
bool HoldsSubsequence(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Each wanted line is searched for only after the previous match, so order matters but gaps
    // are allowed. An empty wanted list always holds; the format table relies on this for rows
    // with no listing lines.
    auto it = lines.begin();
    for (const auto& w : wanted) {
        it = std::find(it, lines.end(), w);
        if (it == lines.end()) return false;
        ++it;
    }
    return true;
}

void ExpectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& golden,
                     const std::string& what) {
    // The shorter side is padded with "(no line)", so a missing or extra line is reported with its
    // 1-based number instead of ending the comparison early.
    for (std::size_t i = 0; i < std::max(actual.size(), golden.size()); ++i) {
        const std::string a = i < actual.size() ? actual[i] : "(no line)";
        const std::string g = i < golden.size() ? golden[i] : "(no line)";
        EXPECT_EQ(a, g) << what << ", line " << i + 1;
    }
}

// ---- The fixtures: the listing, the summary, ".rpa" and ".sym" against
// golden texts written by tests/controlfile/make_listing_goldens.f90 (gfortran)
// from the documented echo and the values of each fixture, to the last line.

struct GoldenCase {
    // The code names the fixture files code.pcr, code.out.golden and code.sum.golden.
    const char* code;
    std::vector<const char*> extraFiles;  // copied beside the control file
    // (sin(theta)/lambda, f) pairs of a tabulated X-ray entry whose fitted
    // coefficients make the listing's last line, or none.
    std::vector<std::pair<double, double>> fittedTable;
};

// The listing line "    Coefficients: " with nine F10.6 fields a1 b1 .. a4 b4 c
// fitted to `table`: the curve c + sum a_i exp(-b_i s^2) of International
// Tables Vol. C, 6.1.1.4 must pass within 7 per cent of the table's largest
// value at each tabulated point, the accuracy that the three variable-metric
// iterations of the fit reach.
void ExpectFittedCoefficientLine(const std::string& line, const std::vector<std::pair<double, double>>& table) {
    // The label is 18 characters, followed by nine 10-column fields, so the line must be 108
    // characters long.
    const std::string label = "    Coefficients: ";
    ASSERT_EQ(line.size(), label.size() + 90) << line;
    ASSERT_EQ(line.substr(0, label.size()), label);
    double c[9];
    for (int k = 0; k < 9; ++k) {
        const std::string field = line.substr(label.size() + 10 * static_cast<std::size_t>(k), 10);
        // For F10.6, a value such as "  8.123456" has three characters before the point, so the
        // point must sit at index 3 of its field.
        ASSERT_EQ(field.find('.'), 3u) << field;  // F10.6
        c[k] = std::stod(field);
    }
    double largest = 0;
    for (const auto& pair : table) largest = std::max(largest, pair.second);
    for (const auto& [s, f] : table) {
        // c[8] is the constant c, and the pairs c[2i], c[2i+1] are a_i and b_i of the four
        // Gaussians.
        double curve = c[8];
        for (int i = 0; i < 4; ++i) curve += c[2 * i] * std::exp(-c[2 * i + 1] * s * s);
        // For the xray table the largest value is 8.0, so each point may miss by up to 0.56.
        EXPECT_NEAR(curve, f, 0.07 * largest) << "s = " << s;
    }
}

// Only xray has a fitted table, so its listing is one line longer than its golden text. That last
// line is checked against the curve and removed, and then every remaining line must match exactly.
TEST(ControlFileReader, FixturesWriteTheGoldenListings) {
    const GoldenCase cases[] = {
        {"xray", {}, {{0.0, 8.0}, {0.25, 6.0}, {0.5, 4.0}}},
        {"neutron", {"neutron.cor"}, {}},
        {"tof", {"cor.cor"}, {}},
        {"integrated", {}, {}},
        {"shape", {"shape.shp"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ControlFileRun run;
        const std::string code = c.code;
        run.Write(code + ".pcr", ControlFixture(code + ".pcr"));
        for (const char* extra : c.extraFiles) run.Write(extra, ControlFixture(extra));
        ASSERT_TRUE(run.Read(code)) << run.LastBox();
        // The fixtures end with the sentinel line after their global section, so the reader must
        // stop just before it.
        EXPECT_EQ(run.NextControlLine(), kNext);

        std::vector<std::string> listing = Lines(run.Output(code + ".out"));
        const auto golden = Lines(ControlFixture(code + ".out.golden"));
        ASSERT_EQ(listing.size(), golden.size() + (c.fittedTable.empty() ? 0u : 1u));
        if (!c.fittedTable.empty()) {
            ExpectFittedCoefficientLine(listing.back(), c.fittedTable);
            listing.pop_back();
        }
        ExpectSameLines(listing, golden, code + ".out");
        ExpectSameLines(Lines(run.Output(code + ".sum")), Lines(ControlFixture(code + ".sum.golden")), code + ".sum");
        // A successful read adds exactly one log line; any warning or stop would add more.
        EXPECT_EQ(run.ui.log, std::vector<std::string>{" => Reading control file *.PCR ..."});
    }
}

TEST(ControlFileReader, WritesTheHeadsOfTheRpaAndSymFiles) {
    // cor.cor is written for both codes; only the tof fixture is also given it in the
    // golden-listing test.
    for (const std::string code : {"xray", "tof"}) {
        ControlFileRun run;
        run.Write(code + ".pcr", ControlFixture(code + ".pcr"));
        run.Write("cor.cor", ControlFixture("cor.cor"));
        ASSERT_TRUE(run.Read(code));
        EXPECT_EQ(run.Output(code + ".rpa"), ControlFixture(code + ".rpa.golden"));
        EXPECT_EQ(run.Output(code + ".sym"), ControlFixture(code + ".sym.golden"));
    }
}

// The values checked are those of the xray.pcr fixture as the reader converts them: Nba keeps its
// magnitude with the sign in backgroundSign, and excluded regions and background points use
// 0-based arrays.
TEST(ControlFileReader, XrayFixtureFillsTheModel) {
    ControlFileRun run;
    run.Write("xray.pcr", ControlFixture("xray.pcr"));
    ASSERT_TRUE(run.Read("xray"));
    const Model& m = run.store.model;
    EXPECT_EQ(m.title, " PbSO4 test, X-ray Cu Ka");
    EXPECT_EQ(m.commentFlag, 1);
    EXPECT_EQ(m.Npr, ProfileCode::kPseudoVoigt);
    EXPECT_EQ(m.Nph, 2);
    EXPECT_TRUE(m.asymmetry1982);
    EXPECT_EQ(m.Nba, 4);
    EXPECT_EQ(m.backgroundSign, -1);
    EXPECT_FALSE(m.backgroundPointsFlag);
    EXPECT_EQ(m.agreementSwitch, 1.0f);
    EXPECT_EQ(m.Ls3, 1);  // two phases keep the merged list
    EXPECT_EQ(m.Ratio, 0.5f);
    EXPECT_TRUE(m.secondWavelengthWidths);
    EXPECT_FLOAT_EQ(m.Rpolarz, 0.95f);
    EXPECT_EQ(m.NCY, 5);
    EXPECT_FLOAT_EQ(m.Sent0, 5.0f);
    const float positions[] = {10.0f, 40.0f, 80.0f, 120.0f};
    const float intensities[] = {200.0f, 180.5f, 150.25f, 140.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m.backgroundPosition[i], positions[i]);
        EXPECT_EQ(m.backgroundIntensity[i], intensities[i]);
    }
    EXPECT_EQ(m.excludedFrom[1], 118.5f);
    EXPECT_EQ(m.excludedTo[1], 180.0f);

    // Species are numbered from 1 in the order of the fixture's scattering entries.
    const Species& pb = m.species(1);
    EXPECT_EQ(pb.name, "pb  ");
    EXPECT_EQ(pb.values[8], 13.40625f);
    EXPECT_EQ(pb.pairCount, 0);
    const Species& fe = m.species(2);
    EXPECT_EQ(fe.name, "fe  ");
    EXPECT_EQ(fe.entryType, 2);
    EXPECT_FLOAT_EQ(fe.values[0], 11.7695f);  // International Tables Vol. C, Table 6.1.1.4: Fe
    EXPECT_EQ(fe.Dfp, -1.1875f);              // the entry's own dispersion terms stay
    const Species& o = m.species(3);
    EXPECT_EQ(o.name, "o   ");
    ASSERT_EQ(o.pairCount, 3);
    EXPECT_EQ(o.abscissas[2], 0.5f);
    // Oxygen's three (s, f) pairs begin at f = 8 and 6. After reading, the values hold fitted
    // coefficients instead, and the fitted line ends the listing.
    EXPECT_EQ(o.values[1] != 6.0f || o.values[0] != 8.0f, true);  // the pairs were replaced by the fit
    EXPECT_NE(o.values[2], 0.0f);
    EXPECT_EQ(Lines(run.Output("xray.out")).back().substr(0, 18), "    Coefficients: ");
}

// Each block reads one fixture into a fresh run so that no model state carries over between them.
TEST(ControlFileReader, OtherFixturesFillTheModel) {
    {
        ControlFileRun run;
        run.Write("neutron.pcr", ControlFixture("neutron.pcr"));
        run.Write("neutron.cor", ControlFixture("neutron.cor"));
        ASSERT_TRUE(run.Read("neutron"));
        const Model& m = run.store.model;
        // A phase count of 0 on the main line is stored as 1.
        EXPECT_EQ(m.Nph, 1);  // 0 is read as 1
        EXPECT_EQ(m.Npr, ProfileCode::kCombinedPseudoVoigt);
        EXPECT_EQ(run.store.files.resolutionFile, "y2o3.irf");
        EXPECT_EQ(m.correctionCount, 3);
        EXPECT_EQ(m.correctionX[1], 80.0f);
        EXPECT_EQ(m.correctionY[2], 1.25f);
        EXPECT_EQ(m.species(1).Dfp, 0.775f);
        EXPECT_EQ(m.species(1).Dfpp, 0.0f);
        EXPECT_EQ(m.species(2).name, "O   ");  // neutron names keep their case
        EXPECT_EQ(m.Ppl, 3);
        EXPECT_EQ(m.Pcr, 2);
    }
    {
        ControlFileRun run;
        run.Write("tof.pcr", ControlFixture("tof.pcr"));
        run.Write("cor.cor", ControlFixture("cor.cor"));
        ASSERT_TRUE(run.Read("tof"));
        const Model& m = run.store.model;
        EXPECT_EQ(m.lambda1, 1.0f);
        EXPECT_EQ(m.Lambda2, 1.0f);
        EXPECT_EQ(m.Ratio, 1.0f);
        EXPECT_EQ(m.Bkpos, 5000.0f);
        EXPECT_EQ(m.Iabscor, 1);
        EXPECT_EQ(m.Thmax, 19000.0f);
        // The tof cycle line has nine items, so PSD and Sent0 keep their defaults of zero.
        EXPECT_EQ(m.PSD, 0.0f);  // a cycle line of nine items
        EXPECT_EQ(m.Sent0, 0.0f);
        EXPECT_EQ(m.Nba, 1);
        EXPECT_EQ(m.backgroundSign, -1);
        EXPECT_FALSE(m.backgroundPointsFlag);
        EXPECT_EQ(m.correctionForm, 2);
        EXPECT_EQ(m.correctionSubForm, 2);
        EXPECT_EQ(m.correctionCount, 5);
        EXPECT_EQ(m.correctionX[4], 1.0e-6f);
        EXPECT_EQ(m.correctionY[1], 0.02f);
        EXPECT_EQ(m.species(1).pairCount, 2);
        EXPECT_EQ(m.species(1).name, "V   ");
    }
    {
        ControlFileRun run;
        run.Write("integrated.pcr", ControlFixture("integrated.pcr"));
        ASSERT_TRUE(run.Read("integrated"));
        const Model& m = run.store.model;
        // Integrated intensities: no point reduction, resolution file,
        // divergence stop, excluded regions, background or peak shape.
        EXPECT_EQ(m.ISTEP, 0);
        EXPECT_EQ(m.Res, 0);
        EXPECT_EQ(m.Dum, 0);
        EXPECT_EQ(m.Nex, 0);
        EXPECT_EQ(m.Nba, 0);
        EXPECT_EQ(m.Npr, ProfileCode::kGaussian);
        EXPECT_EQ(m.Ratio, 0.0f);
        EXPECT_EQ(m.NCY, 10);
        EXPECT_EQ(m.species(1).name, "cu  ");
        EXPECT_EQ(m.species(1).values[1], 10.0f);
    }
    {
        ControlFileRun run;
        run.Write("shape.pcr", ControlFixture("shape.pcr"));
        run.Write("shape.shp", ControlFixture("shape.shp"));
        ASSERT_TRUE(run.Read("shape"));
        const NumericalProfileTable& t = run.store.model.numericalProfile;
        // The table stride is the shape count of 2, so value[2 * 2 + 1] is point 2 of the second
        // shape.
        EXPECT_EQ(t.points, 5);
        EXPECT_EQ(t.shapes, 2);
        EXPECT_EQ(t.angles[1], 100.0f);
        EXPECT_EQ(t.x[4], 2.0f);
        EXPECT_EQ(t.value[2 * 2 + 1], 0.9f);
        EXPECT_EQ(t.slope[3 * 2 + 0], -0.3f);
        // The fourth record is spread over two lines of the .shp file, and both its value and its
        // slope must still be read.
        EXPECT_EQ(t.value[3 * 2 + 1], 0.25f);  // a record continued on the next line
        EXPECT_EQ(t.slope[3 * 2 + 1], -0.35f);
        EXPECT_EQ(run.store.model.NCY, 1);  // a pattern calculation makes one cycle
        // The shape file's unit is closed once the table is read.
        EXPECT_FALSE(run.store.units.IsOpen(unit::kShape));
    }
}

// ---- Files written on another system ----

std::string WithCrLf(const std::string& text) {
    // A '\r' is inserted before each '\n'; text without newlines is returned unchanged.
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The control file is written as XRAY.PCR with CRLF line ends, yet Read("xray") must find it and
// give byte-identical .out and .sum files. This shows that neither case nor the carriage returns
// reach the output.
TEST(ControlFileReader, ReadsWindowsFilesTheSame) {
    ControlFileRun unix;
    unix.Write("xray.pcr", ControlFixture("xray.pcr"));
    ASSERT_TRUE(unix.Read("xray"));

    ControlFileRun windows;
    windows.Write("XRAY.PCR", WithCrLf(ControlFixture("xray.pcr")));
    ASSERT_TRUE(windows.Read("xray")) << windows.LastBox();
    EXPECT_EQ(windows.Output("xray.out"), unix.Output("xray.out"));
    EXPECT_EQ(windows.Output("xray.sum"), unix.Output("xray.sum"));
    EXPECT_EQ(windows.store.model.title, unix.store.model.title);

    // Auxiliary files under upper-case names and with CRLF line ends.
    for (const char* shapeName : {"SHAPE.SHP", "GLOBAL.SHP"}) {
        ControlFileRun run;
        run.Write("shape.pcr", WithCrLf(ControlFixture("shape.pcr")));
        run.Write(shapeName, WithCrLf(ControlFixture("shape.shp")));
        ASSERT_TRUE(run.Read("shape")) << shapeName << ": " << run.LastBox();
        EXPECT_EQ(run.store.model.numericalProfile.slope[3 * 2 + 1], -0.35f) << shapeName;
        EXPECT_EQ(run.NextControlLine(), kNext);
    }
    ControlFileRun tof;
    tof.Write("tof.pcr", WithCrLf(ControlFixture("tof.pcr")));
    tof.Write("COR.COR", WithCrLf(ControlFixture("cor.cor")));
    ASSERT_TRUE(tof.Read("tof"));
    EXPECT_EQ(tof.store.model.correctionCount, 5);
}

// ---- Title line ----

TEST(ControlFileReader, TakesTheTitleFromItsLine) {
    // A leading COMM or FREE is cut as four characters, with no check for a word boundary. So
    // "COMMON title" becomes "ON title", and the blank after COMM stays in the title. Any other
    // line, "!" included, is kept whole as the title.
    struct Case {
        const char* line;
        const char* title;
    };
    const Case cases[] = {
        {"COMM Garnet at 300K", " Garnet at 300K"},
        {"FREE Garnet at 300K", " Garnet at 300K"},
        {"Garnet at 300K", "Garnet at 300K"},
        {"! not a comment here", "! not a comment here"},
        {"COMMON title", "ON title"},
    };
    for (const auto& c : cases) {
        ControlFileRun run;
        auto lines = Job("   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0");
        lines[0] = c.line;
        run.Write("t.pcr", File(lines));
        ASSERT_TRUE(run.Read("t")) << c.line;
        EXPECT_EQ(run.store.model.title, c.title) << c.line;
    }
    // Characters beyond column 70 are not part of the title.
    ControlFileRun run;
    auto lines = Job("   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0");
    // The line is 72 characters long. Only columns 5 to 70 are kept, so the title is the blank
    // plus the 65 x's, and "yz" is dropped.
    lines[0] = "COMM " + std::string(65, 'x') + "yz";
    run.Write("t.pcr", File(lines));
    ASSERT_TRUE(run.Read("t"));
    EXPECT_EQ(run.store.model.title, " " + std::string(65, 'x'));
}

// ---- Background models ----

TEST(ControlFileReader, BackgroundModelsReadTheirPointsAndSayWhatTheyAre) {
    // Nba 2 and above, and -4 and below, read that many position and intensity lines. The other
    // codes read none and set backgroundPointsFlag (except 0 and -1).
    struct Case {
        int Nba;
        int points;  // lines read
        const char* line;
        bool flag;
    };
    const Case cases[] = {
        {0, 0, " => Background refined by polynomial function", false},
        {1, 0, " => Background read from file", true},
        {-1, 0, " => Background refined by Debye-like and Polynomial functions", false},
        {-2, 0, " => Background adjusted by Fourier filtering ", true},
        {-3, 0, " => Background adjusted by 12-terms polynomial function ", true},
        {2, 2, " => Background linearly interpolated between the    2 points given", false},
        {3, 3, " => Background linearly interpolated between the    3 points given", false},
        {-4, 4, " => Background interpolated by cubic splines between the    4 points given", false},
        {4, 4, " => Background linearly interpolated between the    4 points given", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Nba);
        ControlFileRun run;
        // Nba is the fourth four-column field of the main line.
        auto lines = Job("   0   5   1" + text::FormatI(c.Nba, 4) + "   0   0   0   0   0   0   0   0   1   0   0   0   0");
        for (int i = 0; i < c.points; ++i) lines.push_back(text::FormatF(10.0 * (i + 1), 10, 2) + "  100.0");
        lines.push_back(kNext);
        run.Write("b.pcr", File(lines));
        ASSERT_TRUE(run.Read("b"));
        EXPECT_EQ(run.NextControlLine(), kNext);
        const Model& m = run.store.model;
        EXPECT_EQ(m.backgroundPointsFlag, c.flag);
        // Nba is stored by magnitude, and its sign goes to backgroundSign. For example, -4 is
        // stored as 4 with sign -1.
        EXPECT_EQ(m.Nba, std::abs(c.Nba));
        EXPECT_EQ(m.backgroundSign, c.Nba < 0 ? -1 : 1);
        const auto listing = Lines(run.Output("b.out"));
        EXPECT_TRUE(HoldsInOrder(listing, {c.line})) << c.line;
        if (c.points > 0) {
            // Point i is written at 10(i+1), so the last one, index points-1, is at 10 times the
            // point count.
            EXPECT_EQ(m.backgroundPosition[c.points - 1], 10.0f * c.points);
            EXPECT_TRUE(HoldsInOrder(listing, {" => Background ==> ", "    Position   Intensity",
                                               "       10.00      100.00"}));
        }
        // The Fourier-filtered background needs the ".bac" file of the run.
        EXPECT_EQ(m.Ppl, c.Nba == -2 ? 2 : 0);
        // Only Nba = -2 sets Ppl to 2 and adds the .bac line; every other case leaves Ppl at 0 and
        // the line absent.
        EXPECT_EQ(HoldsInOrder(listing, {" => Generate bacground file *.bac"}), c.Nba == -2);
    }
}

// ---- Peak shapes, data formats, geometry and abscissa ----

TEST(ControlFileReader, DescribesThePeakShapeSelected) {
    struct Case {
        int Npr;
        std::vector<std::string> lines;
    };
    // Npr 10 is announced as the 9th function and maps back to file number 9. Npr 0 and 7 print
    // only the header and a blank line.
    const Case cases[] = {
        {4,
         {" => The    4th default profile function was selected", " => Tripled pseudo-Voigt function (ETA unique)",
          "      p4(x) = X*pV(x-D) + (1-X-Y)*pV(x) + Y*pV(x+D) ", "          D = Shp1*tan(theta)      ",
          "      pV(x) = ETA*L(x)+(1-ETA)*G(x)", ""}},
        {6,
         {" => The    6th default profile function was selected", " => Normalized Pearson VII (m exponent variable)",
          "                 X and Y parameters correspond to:",
          "                m=m0+100*X/2theta+10000*Y/2theta**2 ", ""}},
        {10,
         {" => The    9th default profile function was selected", " => T.O.F Profile Function #1 ",
          "    Decay double Exponential convoluted with pseudo-Voigt:",
          "    Omega(DT) = (1-eta)N {Exp(u).Erfc(y)+ Exp(v).Erfc(z)} +  ",
          "                2N eta/pi{-Im[Exp(p)E1(p)]-Im[Exp(q)E1(q)]}  ", ""}},
        {11,
         {" => The   11th default profile function was selected", " => Split pseudo-Voigt function ",
          "    For x<=0 eta and FWHM (H) are different than for x>0",
          "     x<=0    pV(x)= {ETAl*L(x,Hl)+(1-ETAl)*G(x,Hl)}/(N/4)",
          "     x>0     pV(x)= {ETAr*L(x,Hr)+(1-ETAr)*G(x,Hr)}/(N/4)",
          "   L(x,H)=1/{1+4*(x/H)^2};  G(x,H)= exp{-4Ln2*(x/H)^2}",
          "   N ={Hl*((pi-a)*ETAl+a)+Hr*((pi-a)*ETAr+a)}; a=sqrt(pi/Ln2)", ""}},
        {12,
         {" => The   12th default profile function was selected", " => Pseudo-Voigt function (ETA variable)",
          "                 X-parameter correspond to: ETA=ETA0+X*2theta",
          "                       pV(x)= ETA*L(x)+(1-ETA)*G(x)"}},
        {0, {" => The    0th default profile function was selected", ""}},
        {7, {" => The    7th default profile function was selected", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Npr);
        ControlFileRun run;
        run.Write("p.pcr", File(Job("   0" + text::FormatI(c.Npr, 4) +
                                    "   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0")));
        ASSERT_TRUE(run.Read("p"));
        EXPECT_TRUE(HoldsInOrder(Lines(run.Output("p.out")), c.lines));
        EXPECT_EQ(FileNumber(run.store.model.Npr), c.Npr == 10 ? 9 : c.Npr);
    }
}

TEST(ControlFileReader, NamesTheDataFormatGeometryAndAbscissa) {
    // Job is main item 1, Ilo main item 10, Uni main item 16 and Ins output item 11.
    struct Case {
        int Job, Ilo, Uni, Ins;
        std::vector<std::string> listing;  // in order
        std::vector<std::string> summary;
    };
    const Case cases[] = {
        {0, 1, 2, 0,
         {"    Flat plate with PSD", " => Abcisa variable is Q in recipr. Angstr"},
         {"    Flat plate with PSD", " => Abcisa variable is Q in recipr. Angstr", " => Data supplied in free format "}},
        {2, 2, 3, 9,
         {" => Pattern calculation, X-ray", "    Transmission Geometry", " => Abcisa variable is S in recipr. Angstr"},
         {" => UXD data from Socabim Eva-2 Software "}},
        {0, 3, 0, -4, {"    Synchrotron B-B/D-S geometry"}, {" => Data in BNBL(Synchrotron) format"}},
        {3, 1, 0, 1, {" => Pattern calculation, Neutrons"}, {" => Data in D1A,D2B (ILL) format "}},
        {-3, 0, 1, 2, {" => Abcisa variable is T.O.F. in microsecs", " => Pattern calculation, Neutrons"},
         {" => Data in D1B(ILL) format, Step=0.2 in 2theta"}},
        {1, 0, 0, 3, {}, {" => Data in D1B,D20 format"}},
        {1, 0, 0, 5, {}, {" => Data in GENERAL FORMAT for TWO AXIS instrument "}},
        {1, 0, 0, 6, {}, {" => Data in D1A,D2B format as prepared by D1A(D2B)SUM "}},
        {1, 0, 0, 7, {}, {" => Data in D4,D20L format"}},
        {1, 0, 0, 8, {}, {" => Data in DMC format at Wurenlingen "}},
        {1, 0, 0, 11, {}, {" => Variable time data collection (format as LPHM)"}},
        {1, 0, 0, 13, {}, {" => Invalid INSTR parameter!!!"}},
    };
    for (const auto& c : cases) {
        // The trace shows Job and Ins side by side in three-column fields.
        SCOPED_TRACE(testing::Lines(text::FormatI(c.Job, 3) + text::FormatI(c.Ins, 3))[0]);
        ControlFileRun run;
        auto lines = Job(text::FormatI(c.Job, 4) + "   5   1   0   0   0   0   0   0" + text::FormatI(c.Ilo, 4) +
                             "   0   0   1   0   0" + text::FormatI(c.Uni, 4) + "   0",
                         "   0   0   0   0   0   0   0   0   1   0" + text::FormatI(c.Ins, 4) +
                             "   0   0   0   0   0   0",
                         c.Job < 0 ? " 100.0 5.0 1" : " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0");
        run.Write("d.pcr", File(lines));
        ASSERT_TRUE(run.Read("d")) << run.LastBox();
        const auto listing = Lines(run.Output("d.out"));
        const auto summary = Lines(run.Output("d.sum"));
        EXPECT_TRUE(HoldsSubsequence(listing, c.listing));
        EXPECT_TRUE(HoldsSubsequence(summary, c.summary));
        // Exactly one geometry or PSD line is expected for X-ray jobs (Job 0 or 2) and none for
        // neutron jobs.
        const bool xray = c.Job == 0 || c.Job == 2;
        EXPECT_EQ(std::count_if(listing.begin(), listing.end(),
                                [](const std::string& l) { return l.find("geometry") != std::string::npos ||
                                                                  l.find("Geometry") != std::string::npos ||
                                                                  l.find("with PSD") != std::string::npos; }),
                  xray ? 1 : 0);
        // Ins 13 is reported as invalid in the summary only; the listing must not say it.
        if (c.Ins == 13) {
            EXPECT_FALSE(HoldsInOrder(listing, {" => Invalid INSTR parameter!!!"}));
        }
    }
}

// ---- The Monte Carlo search and the sequential mode override flags ----

TEST(ControlFileReader, SearchRunsOneCycleWithItsOwnOutputs) {
    // Main items 14 and 15 are 3 and 2: a search over three parameters for integrated X-ray
    // intensities. The job has no instrument line.
    ControlFileRun run;
    auto lines = Job("   0   5   1   0   0   0   0   0   0   0   0   0   1   3   2   0   0",
                     "   1   1   0   1   1   1   1   1   1   1   0   0   0   1   0   1   1");
    lines.erase(lines.begin() + 3);  // no instrument line
    lines.push_back(kNext);
    run.Write("s.pcr", File(lines));
    ASSERT_TRUE(run.Read("s")) << run.LastBox();
    EXPECT_EQ(run.NextControlLine(), kNext);
    const Model& m = run.store.model;
    // The search forces a single cycle and clears every output flag set to 1 except Ioc.
    EXPECT_EQ(m.NCY, 1);
    for (const int flag : {m.Hkl, m.Sho, m.Ana, m.Ls3, m.Ls2, m.Ls1, m.Mat, m.Ppl, m.Ipr}) EXPECT_EQ(flag, 0);
    EXPECT_EQ(m.Ioc, 1);
    const auto listing = Lines(run.Output("s.out"));
    EXPECT_TRUE(HoldsInOrder(listing, {" => Refinement of X-ray integrated intensity data",
                                       " => Montecarlo search for a number of   3 parameters"}));
}

// The output flags set most items to 1 and leave Rpa and Sho at 0. Sequential mode, set before
// Read, clears the listed flags and turns Rpa, Pcr and Sho on.
TEST(ControlFileReader, SequentialModeRewritesInPlaceAndAppendsResults) {
    ControlFileRun run;
    run.store.run.sequential = 1;
    run.Write("q.pcr", File(Job("   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0",
                                "   1   1   1   1   2   1   1   1   1   1   0   0   1   1   1   0   1")));
    ASSERT_TRUE(run.Read("q"));
    const Model& m = run.store.model;
    for (const int flag : {m.Ana, m.Fou, m.Hkl, m.Prf, m.Syo, m.Ls3, m.Ls2, m.Ls1, m.Mat, m.Ioc, m.Ppl, m.Ipr, m.Sym}) {
        EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(m.Rpa, 1);
    EXPECT_EQ(m.Pcr, 1);
    EXPECT_EQ(m.Sho, 1);
    EXPECT_EQ(Lines(run.Output("q.rpa"))[0].substr(0, 17), "TITL  small job  ");
    // Sym was 1 on the output line, but sequential mode clears it, so no .sym file is written.
    EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "q.sym"));
}

// ---- Comment lines and the line counter ----

TEST(ControlFileReader, CountsSkippedLinesInTheErrorLineNumber) {
    ControlFileRun run;
    // The bad field "0.05x" is on the eleventh physical line. The comment and blank lines before
    // it count toward that number.
    run.Write("c.pcr", File({"COMM c", "! comment", "", "   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0",
                             "!", "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0", "", "",
                             " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0", "! cycles",
                             "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05x 100.0 0.0 0.0"}));
    EXPECT_FALSE(run.Read("c"));
    EXPECT_EQ(run.LastBox(), "  => Please check your input file at line:   11 !\n => File: c.pcr");
}

TEST(ControlFileReader, ResolutionFileNameSkipsCommentsButTakesABlankLine) {
    // Npr is 7 and main item 12 (Res) is 1, so a resolution file name line follows the main flags.
    const std::string flags = "   1   7   1   0   0   0   0   0   0   0   0   1   1   0   0   0   0";
    const std::string output = "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0";
    {
        ControlFileRun run;
        // Comment lines are skipped before the name, and the name is kept verbatim, including the
        // inner blank and trailing blanks.
        run.Write("r.pcr", File({"r", flags, "! one", "! two", "my file.irf  ", output, " 1.5 1.5 0 0 10 0 0 0 0",
                                 "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0", kNext}));
        ASSERT_TRUE(run.Read("r"));
        EXPECT_EQ(run.store.files.resolutionFile, "my file.irf  ");
        EXPECT_EQ(run.NextControlLine(), kNext);
    }
    {
        ControlFileRun run;
        // A blank line is taken as the name itself, not skipped, so the name is empty and the
        // output flags follow next.
        run.Write("r.pcr", File({"r", flags, "", output, " 1.5 1.5 0 0 10 0 0 0 0",
                                 "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0", kNext}));
        ASSERT_TRUE(run.Read("r"));
        EXPECT_EQ(run.store.files.resolutionFile, "");
        EXPECT_EQ(run.NextControlLine(), kNext);
    }
}

// ---- Scattering-factor tables: the last pair that fits and the first that does not ----

TEST(ControlFileReader, ScatteringTablesHoldFiftyNinePairs) {
    // Nsc is main item 6; a negative value reads a table of (s, f) pairs for each species. Each
    // table ends at the -100.0 line. 59 pairs are read, and the sixtieth stops with both a box and
    // a last listing line.
    for (const int Nsc : {-1, 1}) {
        for (const int pairs : {59, 60}) {
            SCOPED_TRACE(std::to_string(Nsc) + " " + std::to_string(pairs));
            ControlFileRun run;
            auto lines = Job("   0   5   1   0   0" + text::FormatI(Nsc, 4) +
                             "   0   0   0   0   0   0   1   0   0   0   0");
            lines.push_back("XX    0.0  0.0  1");
            for (int i = 0; i < pairs; ++i) lines.push_back(text::FormatF(0.01 * i, 8, 3) + "  5.0");
            lines.push_back("  -100.0");
            lines.push_back(kNext);
            run.Write("x.pcr", File(lines));
            const bool read = run.Read("x");
            if (pairs == 59) {
                ASSERT_TRUE(read) << run.LastBox();
                EXPECT_EQ(run.NextControlLine(), kNext);
                // The pair count is only checked for the negative Nsc, the tabulated form.
                if (Nsc < 0) {
                    EXPECT_EQ(run.store.model.species(1).pairCount, 59);
                }
            } else {
                EXPECT_FALSE(read);
                EXPECT_EQ(run.LastBox(), " Too many scattering factor entries");
                EXPECT_EQ(Lines(run.Output("x.out")).back(), " => Too many scattering factor entries");
            }
        }
    }
}

// ---- The stops of the global section ----

TEST(ControlFileReader, StopsOnWhatItCannotRead) {
    const std::string output = "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string box;  // as the box shows it, without trailing blanks
        std::string logLine;  // a line the log must hold, if any
    };
    // An empty box field means the stop box is not checked, and an empty log line means the log is
    // not checked. At end of file inside the cycle line, only the "Not FATAL" log line is checked.
    const Case cases[] = {
        {"empty file", {}, "  Error reading the *.PCR at the first line", ""},
        {"resolution without Npr 7",
         {"t", "   0   5   1   0   0   0   0   0   0   0   0   1   1   0   0   0   0"},
         "        NPROF must be equal to 7!",
         ""},
        {"no resolution file name", {"t", "   0   7   1   0   0   0   0   0   0   0   0   1   1   0   0   0   0", "! only"},
         " Error reading the name of resolution file", ""},
        {"search for nothing", {"t", "   0   5   1   0   0   0   0   0   0   0   0   0   1   0   2   0   0"},
         "Montecarlo search for 0 parameters???", ""},
        {"Job 4", {"t", "   4   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0"}, " Invalid JOBTYP", ""},
        {"Npr 13", {"t", "   0  13   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0"},
         " Illegal profile function request", ""},
        {"Npr -1", {"t", "   0  -1   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0"},
         " Illegal profile function request", ""},
        {"101 background points", {"t", "   0   5   1 101   0   0   0   0   0   0   0   0   1   0   0   0   0"},
         " Too many background points\n => File: e.pcr, line 2: Nba = 101", " =>         Number of backg. points:     101"},
        {"31 excluded regions", {"t", "   0   5   1   0  31   0   0   0   0   0   0   0   1   0   0   0   0"},
         " Too many excluded regions\n => File: e.pcr, line 2: Nex = 31", ""},
        {"9 phases", {"t", "   0   5   9   0   0   0   0   0   0   0   0   0   1   0   0   0   0"},
         " Too many phases (limit NPHT)\n => File: e.pcr, line 2: Nph = 9", " => Number of phases in the input:       9"},
        {"17 scattering entries", {"t", "   0   5   1   0   0 -17   0   0   0   0   0   0   1   0   0   0   0"},
         " Too many chemical species", " => Maximum number of chemical species: 16"},
        {"type 2 not in the table",
         {"t", "   0   5   1   0   0   1   0   0   0   0   0   0   1   0   0   0   0", output,
          " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0", "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0",
          "Qq    0.0  0.0  2"},
         " Some scattering coefficients NOT FOUND", " => Scattering coefficients NOT FOUND for *Qq  *"},
        {"end of file in the cycle line", {"t", "   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0", output,
                                            " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0"},
         "", " => Not FATAL End of file !,  logical unit:    1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControlFileRun run;
        run.Write("e.pcr", File(c.lines));
        EXPECT_FALSE(run.Read("e"));
        if (!c.box.empty()) {
            EXPECT_EQ(run.LastBox(), c.box);
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(HoldsInOrder(run.ui.log, {c.logLine})) << c.logLine;
        }
        // Without Npr 7, the first box warns about the resolution function before the last box
        // names the NPROF rule.
        if (std::string(c.what) == "resolution without Npr 7") {
            EXPECT_EQ(run.ui.boxes.front(), " ===>>> Illegal use of resolution function!!");
        }
    }
}

// Every flag of the main and output lines, and Jvi, is read only within the
// values its meaning gives (the one table of ranges); a value
// outside stops the run at the line, naming the flag, the line and the file.
TEST(ControlFileReader, RefusesEachFlagOutOfItsRange) {
    // The one test covers each out-of-range value on either flag line and the accepted edge
    // values.
    const std::string main = "   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0";
    const std::string output = "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0";
    struct Case {
        bool mainLine;  // else the output line
        int item;       // 1-based
        const char* label;
        int value;
    };
    const Case cases[] = {
        {true, 7, "Nor", 3},   {true, 8, "Dum", 5},   {true, 8, "Dum", -1},  {true, 9, "Iwg", 3},
        {true, 10, "Ilo", 4},  {true, 10, "Ilo", -1}, {true, 11, "Ias", 2},  {true, 12, "Res", 5},
        {true, 13, "Ste", -1}, {true, 14, "Nre", -1}, {true, 15, "Cry", 3},  {true, 15, "Cry", -3},
        {true, 16, "Uni", 4},  {true, 16, "Uni", -1}, {true, 17, "Cor", 3},  {false, 1, "Ipr", 3},
        {false, 2, "Ppl", 5},  {false, 3, "Ioc", 2},  {false, 4, "Mat", 3},  {false, 6, "Ls1", 2},
        {false, 7, "Ls2", 3},  {false, 7, "Ls2", 5},  {false, 8, "Ls3", 2},  {false, 10, "Prf", 6},
        {false, 10, "Prf", -1}, {false, 10, "Prf", -4}, {false, 12, "Rpa", 3}, {false, 13, "Sym", 3},
        {false, 14, "Hkl", 3}, {false, 14, "Hkl", -1}, {false, 15, "Fou", 5}, {false, 15, "Fou", -5},
        {false, 16, "Sho", 2}, {false, 17, "Ana", 3},
    };
    for (const Case& c : cases) {
        std::string flags = c.mainLine ? main : output;
        const std::string field = text::FormatI(c.value, 4);
        // For example, Dum is item 8, so columns 28 to 31 are replaced with "   5". Every other
        // field keeps its valid default.
        flags.replace(static_cast<std::size_t>(4 * (c.item - 1)), 4, field);
        const std::string what = std::string(c.label) + " = " + std::to_string(c.value);
        SCOPED_TRACE(what);
        ControlFileRun run;
        run.Write("e.pcr", File(Job(c.mainLine ? flags : main, c.mainLine ? output : flags)));
        EXPECT_FALSE(run.Read("e"));
        const std::string box = run.LastBox();
        const std::string line = c.mainLine ? "line 2, main flags" : "line 3, output flags";
        // The box must give the value, the file, the line (2 for main flags, 3 for output flags),
        // the 1-based item and the flag's label.
        EXPECT_NE(box.find(" => Value out of range: " + std::to_string(c.value)), std::string::npos) << box;
        EXPECT_NE(box.find("e.pcr, " + line + ", item " + std::to_string(c.item) + " (" + c.label + ")"),
                  std::string::npos)
            << box;
    }
    // The values each flag's meaning gives are all read.
    const Case accepted[] = {{true, 8, "Dum", 3},   {true, 15, "Cry", -2}, {true, 16, "Uni", 3},  {false, 7, "Ls2", 4},
                             {false, 10, "Prf", -3}, {false, 10, "Prf", 5}, {false, 14, "Hkl", -2}, {false, 14, "Hkl", 5},
                             {false, 15, "Fou", -4}, {false, 12, "Rpa", 2}, {false, 17, "Ana", 2}};
    for (const Case& c : accepted) {
        std::string flags = c.mainLine ? main : output;
        flags.replace(static_cast<std::size_t>(4 * (c.item - 1)), 4, text::FormatI(c.value, 4));
        SCOPED_TRACE(std::string(c.label) + " = " + std::to_string(c.value));
        ControlFileRun run;
        std::vector<std::string> lines = Job(c.mainLine ? flags : main, c.mainLine ? output : flags);
        // Cry -2 is read without an instrument line and with item 14 (columns 52 to 55) set to 1.
        // A search for zero parameters stops, as the stop table shows.
        if (c.mainLine && c.label == std::string("Cry")) lines.erase(lines.begin() + 3);  // no instrument line
        if (c.mainLine && c.label == std::string("Cry")) lines[1].replace(52, 4, "   1");  // a searched parameter
        lines.push_back(kNext);
        run.Write("e.pcr", File(lines));
        EXPECT_TRUE(run.Read("e")) << run.LastBox();
    }
}

// Jvi takes 0, 1, 2 and 11; 11 (clusters of overlapped reflections) writes
// no file, so no line of the listing promises one.
TEST(ControlFileReader, RefusesAJviOfNoMeaning) {
    // The last item of the first phase-flag line is set to 1, and a second phase-flag line is
    // added whose first item is Jvi.
    const std::string phaseFlags = "   1   0   0 0.0 0.0 0.0   0   0   0   0   0     0.0   0   0   0\n";
    for (const int Jvi : {3, -1, 12, 11}) {
        SCOPED_TRACE(Jvi);
        std::string control = testing::kMinimalControlFile;
        const auto at = control.find(phaseFlags);
        ASSERT_NE(at, std::string::npos);
        control.replace(at, phaseFlags.size(),
                        "   1   0   0 0.0 0.0 0.0   0   0   0   0   0     0.0   0   0   1\n" + text::FormatI(Jvi, 4) +
                            "   0   0   0   0   0  1.0000  0.0000  0.0000  0.0000   2\n");
        ControlFileRun run;
        run.Write("e.pcr", control);
        const bool read = run.Read("e", true);
        if (Jvi == 11) {
            EXPECT_TRUE(read) << run.LastBox();
            EXPECT_EQ(run.Output("e.out").find("Clusters"), std::string::npos);
        } else {
            EXPECT_FALSE(read);
            EXPECT_NE(run.LastBox().find("e.pcr, line 12, second phase flags, item 1 (Jvi)"), std::string::npos)
                << run.LastBox();
        }
    }
}

TEST(ControlFileReader, AcceptsTheLastValuesWithinTheLimits) {
    // These are the limits: 8 phases, 100 background points, 30 excluded regions and 16 species.
    // One more of each stops, as the stop table shows for 9, 101, 31 and -17.
    auto lines = Job("   0   5   8 100  30  16   0   0   0   0   0   0   1   0   0   0   0");
    for (int i = 0; i < 100; ++i) lines.push_back(text::FormatF(0.5 * i, 8, 2) + " 10.0");
    for (int i = 0; i < 30; ++i) lines.push_back(text::FormatF(i, 6, 1) + text::FormatF(i + 0.5, 6, 1));
    for (int i = 0; i < 16; ++i) {
        // The names repeat as S0 to S9, so species 11 to 16 reuse earlier names and the read still
        // succeeds. Each name line is followed by nine coefficient values.
        lines.push_back("S" + std::to_string(i % 10) + "    0.0  0.0  1");
        lines.push_back("  1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0");
    }
    lines.push_back(kNext);
    ControlFileRun run;
    run.Write("l.pcr", File(lines));
    ASSERT_TRUE(run.Read("l")) << run.LastBox();
    EXPECT_EQ(run.NextControlLine(), kNext);
    EXPECT_EQ(run.store.model.Nph, 8);
    EXPECT_EQ(run.store.model.backgroundPosition[99], 49.5f);
    EXPECT_EQ(run.store.model.excludedTo[29], 29.5f);
    // Species 16 is the last one, and its ninth coefficient is read as 9.0.
    EXPECT_EQ(run.store.model.species(16).values[8], 9.0f);
}

}  // namespace
}  // namespace pellamar
