/*
 * Checks the built-in scattering tables and the lookups over them: X-ray form-factor rows with
 * their anomalous-dispersion row numbers, the anomalous rows and anode wavelengths, neutron
 * scattering lengths, magnetic form factors, object keys and atomic masses. Key order is checked
 * row by row against word lists, and selected rows are compared value for value with exact float
 * equality. Lookups over keys that occur twice are shown to return the first row. The last test
 * dumps every table to a temporary text file and runs an external Python script that compares it
 * with published data.
 */
#include "crystal/scattering_tables.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pellamar {
namespace {

// Splits on any whitespace, so the long lists below can be wrapped freely across string literals.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Drops trailing blanks from a padded key, as "fe  " to "fe"; an empty or all-blank key gives an
// empty string, since npos maps to length 0.
std::string Trimmed(std::string_view key) {
    const auto last = key.find_last_not_of(' ');
    return std::string(key.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

// Row order matters because lookups return the first matching key and other tables refer to rows
// by number; each word is compared through Key4 with the stored key.
TEST(ScatteringTables, KeysInTableOrder) {
    const std::vector<std::string> xray = Words(
        "h h h-1 he li li+1 be be+2 b c cval n o o-1 f f-1 ne na na+1 mg mg+2 al al+3 si siv si+4 s p cl "
        "cl-1 ar k k+1 ca ca+2 sc sc+3 ti ti+2 ti+3 ti+4 v v+2 v+3 v+5 cr cr+2 cr+3 mn mn+2 mn+3 mn+4 fe "
        "fe+2 fe+3 co co+2 co+3 ni ni+2 ni+3 cu cu+1 cu+2 zn zn+2 ga ga+3 ge ge+4 as se br br-1 kr rb rb+1 "
        "sr sr+2 y y+3 zr zr+4 nb nb+3 nb+5 mo mo+3 mo+5 mo+6 tc ru ru+3 ru+4 rh rh+3 rh+4 pd pd+2 pd+4 ag "
        "ag+1 ag+2 cd cd+2 in in+3 sn sn+2 sn+4 sb sb+3 sb+5 te i i-1 xe cs cs+1 ba ba+2 la la+3 ce ce+3 "
        "ce+4 pr pr+3 pr+4 nd nd+3 pm pm+3 sm sm+3 eu eu+2 eu+3 gd gd+3 tb tb+3 dy dy+3 ho ho+3 er er+3 tm "
        "tm+3 yb yb+2 yb+3 lu lu+3 hf hf+4 ta ta+5 w w+6 re os os+4 ir ir+3 ir+4 pt pt+2 pt+4 au au+1 au+3 "
        "hg hg+1 hg+2 tl tl+1 tl+3 pb pb+2 pb+4 bi bi+3 bi+5 po at rn fr ra ra+2 ac ac+3 th th+4 pa u u+3 "
        "u+4 u+6 np np+3 np+4 np+6 pu pu+3 pu+4 pu+6 am cm bk cf o-2");
    const std::vector<std::string> magnetic = Words(
        "MSC0 MSC1 MSC2 MTI0 MTI1 MTI2 MTI3 MV0 MV1 MV2 MV3 MV4 MCR0 MCR1 MCR2 MCR3 MCR4 MMN0 MMN1 MMN2 "
        "MMN3 MMN4 MFE0 MFE1 MFE2 MFE3 MFE4 MCO0 MCO1 MCO2 MCO3 MCO4 MNI0 MNI1 MNI2 MNI3 MNI4 MCU0 MCU1 "
        "MCU2 MCU3 MCU4 MY0 MZR0 MZR1 MNB0 MNB1 MMO0 MMO1 MTC0 MTC1 MRU0 MRU1 MRH0 MRH1 MPD0 MPD1 MCE2 "
        "MND2 MND3 MSM2 MSM3 MEU2 MEU3 MGD2 MGD3 MTB2 MTB3 MDY2 MDY3 MHO2 MHO3 MER2 MER3 MTM2 MTM3 MYB2 "
        "MYB3 MU3 MU4 MU5 MNP3 MNP4 MNP5 MNP6 MPU3 MPU4 MPU5 MPU6 MAM2 MAM3 MAM4 MAM5 MAM6 MAM7 MPR3 JCE2 "
        "JCE2 JPR3 JND2 JND3 JGD3 JTB2 JTB3 JDY2 JDY3 JHO2 JHO2 JHO3 JER2 JER3 JTM2 JTM3 JYB3");
    // The sizes are asserted first, so the indexed loops below stay in range and a missing or
    // extra row is reported once.
    ASSERT_EQ(xray.size(), XrayFormFactorTable().size());
    for (std::size_t i = 0; i < xray.size(); ++i) {
        EXPECT_EQ(XrayFormFactorTable()[i].key, Key4(xray[i])) << "row " << i + 1;
    }
    ASSERT_EQ(magnetic.size(), MagneticFormFactorTable().size());
    for (std::size_t i = 0; i < magnetic.size(); ++i) {
        EXPECT_EQ(MagneticFormFactorTable()[i].key, Key4(magnetic[i])) << "row " << i + 1;
    }
    // Object keys are compared as plain strings, without Key4.
    const std::vector<std::string> objects = Words("SPHS PARA ELLI CYLI SASH TORE SPHE FUD2 FUD3 FUD4");
    ASSERT_EQ(objects.size(), ObjectKeys().size());
    for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(ObjectKeys()[i], objects[i]);
}

// Row numbers are 1-based, hence the index number - 1; anomalousRow is a float holding the number
// of a row in the anomalous-dispersion table, for example 25 for fe.
TEST(ScatteringTables, TellingXrayRows) {
    struct Row {
        int number;
        const char* key;
        std::array<float, 9> coefficients;
        float anomalousRow;
    };
    const Row rows[] = {
        {1, "h   ", {0.493002f, 10.5109f, 0.322912f, 26.1257f, 0.140191f, 3.14236f, 0.040810f, 57.7997f, 0.003038f}, 1},
        {2, "h   ", {0.489918f, 20.6593f, 0.262003f, 7.74039f, 0.196767f, 49.5519f, 0.049879f, 2.20159f, 0.001305f}, 1},
        {13, "o   ", {3.0485f, 13.2771f, 2.2868f, 5.7011f, 1.5463f, 0.3239f, 0.8670f, 32.9089f, 0.2508f}, 7},
        {53, "fe  ", {11.7695f, 4.7611f, 7.3573f, 0.3072f, 3.5222f, 15.3535f, 2.3045f, 76.8805f, 1.0369f}, 25},
        {213, "o-2 ", {4.758f, 7.831f, 3.637f, 30.05f, 0, 0, 0, 0, 1.594f}, 7},
    };
    for (const Row& want : rows) {
        const XrayFormFactorRow& row = XrayFormFactorTable()[static_cast<std::size_t>(want.number - 1)];
        EXPECT_EQ(row.key, want.key);
        EXPECT_EQ(row.coefficients, want.coefficients) << "row " << want.number;
        EXPECT_EQ(row.anomalousRow, want.anomalousRow) << "row " << want.number;
    }
    // The first of the two "h" rows is found; li, li+1 and cf point at rows 2, 2, 97.
    EXPECT_EQ(FindXrayFormFactor("h"), &XrayFormFactorTable()[0]);
    EXPECT_EQ(FindXrayFormFactor("li")->anomalousRow, 2.0f);
    EXPECT_EQ(FindXrayFormFactor("li+1")->anomalousRow, 2.0f);
    EXPECT_EQ(FindXrayFormFactor("h-1")->anomalousRow, 1.0f);
    EXPECT_EQ(FindXrayFormFactor("cf")->anomalousRow, 97.0f);
    EXPECT_EQ(FindXrayFormFactor("Fe"), nullptr);  // keys are lower case, compared exactly
}

// Each anomalous row holds ten values: Dfp for anodes 1 to 5, then Dfpp for the same anodes. Row
// 25 gives iron's pairs used in the species tests: copper, anode 3, is (-1.179, 3.204), taken from
// positions 3 and 8.
TEST(ScatteringTables, TellingAnomalousRowsAndAnodes) {
    using Row10 = std::array<float, 10>;
    const std::pair<int, Row10> rows[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {7, {0.090f, 0.069f, 0.047f, 0.008f, 0.003f, 0.073f, 0.052f, 0.032f, 0.006f, 0.004f}},
        {25, {-1.339f, -2.095f, -1.179f, 0.301f, 0.244f, 0.764f, 0.566f, 3.204f, 0.845f, 0.545f}},
        {28, {-0.795f, -1.129f, -2.019f, 0.263f, 0.265f, 1.196f, 0.888f, 0.589f, 1.266f, 0.826f}},
        {97, {-16.272f, -11.641f, -6.798f, -7.683f, -7.638f, 27.898f, 22.785f, 16.930f, 5.107f, 8.246f}},
    };
    for (const auto& [number, values] : rows) {
        EXPECT_EQ(AnomalousDispersionTable()[static_cast<std::size_t>(number - 1)], values) << "row " << number;
    }
    const std::array<float, 5> anodes = {2.28962f, 1.93597f, 1.54051f, 0.70926f, 0.556363f};
    EXPECT_EQ(AnodeWavelengths(), anodes);
}

// SelectAnode returns the 1-based anode number or 0 for none: 1.5406 lies by the third wavelength
// 1.54051 and gives 3, 0.56 and 0.47 both give 5, while 0.45 and 0 give no anode.
TEST(ScatteringTables, AnodeForWavelength) {
    const std::pair<float, int> cases[] = {
        {1.5406f, 3}, {1.9f, 2}, {0.71f, 4}, {2.29f, 1}, {0.56f, 5}, {0.47f, 5}, {0.45f, 0}, {0.0f, 0}};
    for (const auto& [lambda, anode] : cases) EXPECT_EQ(SelectAnode(lambda), anode) << lambda;
}

// Key and length alternate, so the list holds twice as many words as the table has rows.
TEST(ScatteringTables, NeutronLengthsValueForValue) {
    // The program's full table; samarium holds the published 0.080 of natural Sm.
    const std::vector<std::string> words = Words(
        "H -0.3739 HE 0.3260 LI -0.1900 BE 0.7790 B 0.6650 C 0.6646 N 0.9360 O 0.5803 F 0.5650 NE 0.4566 "
        "NA 0.3630 MG 0.5375 AL 0.3449 SI 0.4149 P 0.5130 S 0.2847 CL 0.9577 AR 0.1909 K 0.3670 CA 0.4700 "
        "SC 1.2300 TI -0.3438 V -0.0382 CR 0.3635 MN -0.3730 FE 0.9450 CO 0.2490 NI 1.0300 CU 0.7718 "
        "ZN 0.5680 GA 0.7288 GE 0.8190 AS 0.6580 SE 0.7970 BR 0.6800 KR 0.7810 RB 0.7090 SR 0.7020 "
        "Y 0.7750 ZR 0.7160 NB 0.7054 MO 0.6720 TC 0.6800 RU 0.7030 RH 0.5880 PD 0.5910 AG 0.5922 "
        "CD 0.4870 IN 0.4070 SN 0.6225 SB 0.5570 TE 0.5800 I 0.5280 XE 0.4920 CS 0.5420 BA 0.5070 "
        "LA 0.8240 CE 0.4840 PR 0.4580 ND 0.7690 EU 0.7220 GD 0.6500 TB 0.7380 DY 1.6900 HO 0.8010 "
        "ER 0.7790 TM 0.7070 YB 1.2430 LU 0.7210 HF 0.7800 TA 0.6910 W 0.4860 RE 0.9200 OS 1.0700 "
        "IR 1.0600 PT 0.9600 AU 0.7630 HG 1.2690 TL 0.8776 PB 0.9405 BI 0.8532 TH 1.0310 U 0.8417 "
        "NP 1.0600 PU 0.7700 D 0.6671 PM 1.2600 SM 0.0800 RA 1.0000 PA 0.9100 AM 0.8300 CM 0.9500");
    ASSERT_EQ(words.size(), 2 * NeutronLengthTable().size());
    for (std::size_t i = 0; i < NeutronLengthTable().size(); ++i) {
        EXPECT_EQ(NeutronLengthTable()[i].key, Key4(words[2 * i]));
        // Exact equality holds because std::stof and the table literal both round the same decimal
        // to the nearest float.
        EXPECT_EQ(NeutronLengthTable()[i].length, std::stof(words[2 * i + 1])) << words[2 * i];
    }
}

// Magnetic rows hold seven coefficients; MPR3 has only four nonzero ones. Rows 97 and 98 are the
// two JCE2 rows, and rows 107 and 108, the two JHO2 rows, hold identical values.
TEST(ScatteringTables, TellingMagneticRows) {
    using Row7 = std::array<float, 7>;
    const std::pair<int, Row7> rows[] = {
        {1, {0.2512f, 90.0296f, 0.3290f, 39.4021f, 0.4235f, 14.3222f, -0.0043f}},    // MSC0
        {26, {0.3972f, 13.2442f, 0.6295f, 4.9034f, -0.0314f, 0.3496f, 0.0044f}},     // MFE3
        {96, {1.211f, 1.559f, -0.211f, 0.900f, 0, 0, 0}},                             // MPR3
        {97, {0.031972f, 8.92622f, 0.265792f, 7.67851f, 0.682151f, 2.32978f, 0.020578f}},
        {98, {0.051183f, 6.11538f, 0.277738f, 7.95249f, 0.654079f, 2.28700f, 0.016355f}},
        {99, {0.023288f, 0.582954f, 0.349391f, 5.60176f, 0.615363f, 1.93278f, 0.011454f}},
        {100, {0.089354f, 2.28200f, 0.206157f, 1.70861f, 0.669916f, 2.29766f, 0.048390f}},
        {101, {0.073287f, 4.41236f, 0.371485f, 4.01965f, 0.539459f, 1.55798f, 0.017335f}},
        {102, {0.060537f, 10.7752f, 0.271475f, 13.0979f, 0.665241f, 3.16284f, 0.001566f}},
        {103, {0.049801f, 18.7342f, 0.277437f, 10.0841f, 0.661194f, 2.74562f, 0.010774f}},
        {104, {0.049792f, 15.1122f, 0.270644f, 9.15831f, 0.679388f, 2.88026f, -0.000131f}},
        {105, {0.175586f, 5.93815f, 0.228867f, 11.4640f, 0.583298f, 2.16755f, 0.011186f}},
        {106, {0.146536f, 12.6393f, 0.375822f, 5.51179f, 0.515731f, 2.09079f, 0.093576f}},
        {107, {0.023234f, 0.70324f, 0.270745f, 9.99347f, 0.677581f, 2.52140f, 0.027101f}},
        {108, {0.023234f, 0.70324f, 0.270745f, 9.99347f, 0.677581f, 2.52140f, 0.027101f}},
        {109, {0.043204f, 0.910121f, 0.279392f, 8.68339f, 0.668537f, 2.41752f, 0.008207f}},
        {110, {0.037734f, 6.08145f, 0.256447f, 9.59885f, 0.679204f, 2.13930f, 0.025543f}},
        {111, {0.038871f, 5.31177f, 0.259781f, 8.17323f, 0.678414f, 2.08284f, 0.022169f}},
        {112, {0.037670f, 4.45520f, 0.254184f, 9.15106f, 0.677308f, 2.02175f, 0.029718f}},
        {113, {0.028279f, 2.29163f, 0.265583f, 7.77670f, 0.675720f, 2.01892f, 0.029883f}},
        {114, {0.092380f, 2.04634f, 0.258408f, 7.47192f, 0.609716f, 1.91387f, 0.038824f}},
    };
    for (const auto& [number, values] : rows) {
        EXPECT_EQ(MagneticFormFactorTable()[static_cast<std::size_t>(number - 1)].coefficients, values)
            << "row " << number;
    }
    // Of the two JCE2 rows the first is found.
    EXPECT_EQ(FindMagneticFormFactor("JCE2"), &MagneticFormFactorTable()[96]);
    EXPECT_EQ(FindMagneticFormFactor("JHO2"), &MagneticFormFactorTable()[106]);
    // MV0 is the eighth magnetic key, index 7.
    EXPECT_EQ(FindMagneticFormFactor("MV0"), &MagneticFormFactorTable()[7]);
}

// Labels are accepted in either case and with trailing digits or charges, as FE1 and Cu2+; so O1
// reads as O and C12 as C.
TEST(ScatteringTables, AtomicMassByLabel) {
    const std::pair<const char*, float> found[] = {
        {"FE1", 55.85f}, {"fe", 55.85f}, {"Cu2+", 63.55f}, {"D", 2.0f}, {"LR", 260.0f},
        // A second character that is not a letter reads as a blank.
        {"O1", 16.0f}, {"C12", 12.01f}, {"U", 238.03f}};
    for (const auto& [label, mass] : found) {
        const auto value = AtomicMass(label);
        ASSERT_TRUE(value.has_value()) << label;
        EXPECT_EQ(*value, mass) << label;
    }
    // Each of these labels, including the empty one, finds no mass and gives an empty optional.
    for (const char* label : {"HE", "XX", "Q1", ""}) EXPECT_FALSE(AtomicMass(label).has_value()) << label;
}

// Every row against the published data, through Debian's python3 and the
// reference packages.
TEST(ScatteringTables, EveryRowAgainstPublishedData) {
    // A unique temporary name is made and the descriptor closed; the file is then rewritten
    // through the ofstream below.
    char path[] = "/tmp/pellamar-scattering-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream dump(path);
        char buffer[64];
        // %.9g prints nine significant digits, enough for every float to read back as the same
        // value in the script.
        auto number = [&](float v) {
            std::snprintf(buffer, sizeof buffer, " %.9g", static_cast<double>(v));
            return std::string(buffer);
        };
        int n = 0;
        // Each dump line begins with a tag letter for its table, then the 1-based row number where
        // rows are numbered, the trimmed key and the values in table order.
        for (const auto& row : XrayFormFactorTable()) {
            dump << "X " << ++n << ' ' << Trimmed(row.key);
            for (float c : row.coefficients) dump << number(c);
            dump << number(row.anomalousRow) << '\n';
        }
        n = 0;
        for (const auto& row : AnomalousDispersionTable()) {
            dump << "A " << ++n;
            for (float v : row) dump << number(v);
            dump << '\n';
        }
        for (const auto& row : NeutronLengthTable()) dump << "N " << Trimmed(row.key) << number(row.length) << '\n';
        n = 0;
        for (const auto& row : MagneticFormFactorTable()) {
            dump << "M " << ++n << ' ' << Trimmed(row.key);
            for (float c : row.coefficients) dump << number(c);
            dump << '\n';
        }
        // The inner block closes the ofstream, flushing the dump before the script reads it.
        for (const auto& row : AtomicMassTable()) dump << "W " << Trimmed(row.symbol) << number(row.mass) << '\n';
    }
    const std::string output = std::string(path) + ".out";
    // Both stdout and stderr go into the output file, so the script's whole report can be attached
    // to any failure message.
    const std::string command = std::string("/usr/bin/python3 ") + PELLAMAR_SOURCE_DIR +
                                "/tests/crystal/check_scattering_tables.py " + path + " > " + output + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both files are removed before the assertions, since a failing ASSERT returns from the test
    // at once.
    std::remove(path);
    std::remove(output.c_str());
    // A script ended by a signal fails here; exit code 77 fails with a note on the missing
    // reference packages, and any other nonzero code fails with the report.
    ASSERT_TRUE(WIFEXITED(status)) << report;
    ASSERT_NE(WEXITSTATUS(status), 77) << "the reference packages are missing: " << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

}  // namespace
}  // namespace pellamar
