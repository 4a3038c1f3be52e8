// The per-phase reflection files: every .hkl and .fou layout against lines
// printed by gfortran (tests/output/make_reflection_file_lines.f90), the
// regrouping of overlapped reflections into .int and the F^2 file's merging
// and RF2 on hand-made lists, the profile-matching file read back by the
// reflection reader, and the safe rewrite of a phase's reflection file.
#include "io/safe_replace.h"
#include "output/hkl_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"
#include "output/phase_reflection_file.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"

namespace pellamar {
namespace {

using Lines = std::vector<std::string>;

// Builds the heading most tests share. The name is longer than any heading field, so the expected
// lines show it cut: to " PbSO4 phase of" in the .hkl head and to 30 characters elsewhere. With
// vectors set, it adds the one propagation vector (0.5, 0, 0.25) that the vector layouts print as
// "0.50000   0.00000   0.25000".
PhaseFileHeading SampleHeading(bool vectors = false) {
    PhaseFileHeading h;
    h.phase = 2;
    h.name = "PbSO4 phase of the laboratory pattern";
    // settingI and settingF are what the heads print as "3    0.50", after "N&T:" in the .hkl head
    // and on the second line of the profile-matching file.
    h.settingI = 3, h.settingF = 0.5f;
    // lambda1 and Jtyp appear in the "  1.5405   0   0" line of the Hkl = 4 layout; Cthm and
    // Rpolarz show up only in the .int file's "   27.5000    0.8000" line below.
    h.lambda1 = 1.5405f, h.Jtyp = 0, h.Cthm = 27.5f, h.Rpolarz = 0.8f;
    if (vectors) h.vectors = {{0.5f, 0.0f, 0.25f}};
    return h;
}

// One reflection whose fields all differ, so each layout's row shows which fields it prints. The
// .hkl S.Factor 21.3726 is sqrt(F2) = sqrt(456.789), not Fcalc 21.37. The Hkl = 2 io-ic column is
// 1200.4 - 1234.56 = -34.16, printed -34.2.
PhaseFileReflection SampleReflection() {
    PhaseFileReflection r;
    r.h = 1, r.k = 2, r.l = -3, r.ivk = 1, r.code = 1, r.multiplicity = 8;
    r.position = 35.1234f, r.d = 2.55432f, r.Q = 2.45987f, r.sinThetaOverLambda = 0.19575f, r.fwhm = 0.0812f;
    r.Icalc = 1234.56f, r.Iobs = 1200.4f, r.sigma = 35.123f;
    r.F2 = 456.789f, r.F2sigma = 12.345f, r.F2obs = 440.5f;
    r.Freal = -12.5f, r.Fimag = 17.25f, r.Fobs = 20.99f, r.Fcalc = 21.37f;
    return r;
}

// Magnetic layouts print the propagation vector count even when it is 0. A vector adds the ivk
// column and one line per vector. In the Hkl = 4 layout, vectors also change the format line from
// (3i4,...,3f8.4) to (4i4,...,3f8.0).
TEST(HklFiles, EveryHklLayout) {
    const std::string head = " Phase no.:   2 PbSO4 phase of       1 reflections, N&T:        3    0.50";
    const struct {
        int Hkl;
        bool magnetic, vectors, useQ;
        Lines expected;
    } cases[] = {
        {1, false, false, false,
         {head, "   h   k   l Mult   Intensity   S.Factor     2T      D(A)   Q(A-1 )",
          "   1   2  -3    8     1234.56    21.3726   35.123   2.55432   2.45987"}},
        {1, true, false, false,
         {head, "   h   k   l  Mult     S.Factor     2T      D(A)    Q(A-1)", " Number of propagation vectors:  0",
          "   1   2  -3     8      21.3726   35.123   2.55432   2.45987"}},
        {1, true, true, false,
         {head, "   h   k   l ivk Mult     S.Factor     2T      D(A)    Q(A-1)", " Number of propagation vectors:  1",
          "  1     0.50000   0.00000   0.25000", "   1   2  -3   1     8      21.3726   35.123   2.55432   2.45987"}},
        {2, false, false, false,
         {head, " Code h   k   l  Mult   D(A)     2T      HW       Iobs    Icalc   io-ic",
          "    1   1   2  -3    8   2.5543   35.123  0.0812     1200.4     1234.6      -34.2"}},
        {-2, false, false, false,
         {head, "   h   k   l    Mult  sinT/lamb    2T       Fwhm         F2      sf2",
          "   1   2  -3       8    0.19575   35.123   0.0812      456.7890   12.3450"}},
        {-2, false, false, true,
         {head, "   h   k   l    Mult   Q(Ang-1)    2T       Fwhm         F2      sf2",
          "   1   2  -3       8    2.45987   35.123   0.0812      456.7890   12.3450"}},
        {4, false, false, false,
         {head, "(3i4,2f12.4,i4,3f8.4)", "  1.5405   0   0", "   1   2  -3    440.5000     12.3450   1"}},
        {4, true, true, false,
         {head, "(4i4,2f12.4,i4,3f8.0)", "  1.5405   0   0", "   1", "  1   0.50000   0.00000   0.25000",
          "   1   2  -3   1    440.5000     12.3450   1"}},
        {5, false, false, false,
         {head, "   h   k   l    Mult    Freal       Fimag        2T        Intensity ",
          "   1   2  -3       8    -12.5000     17.2500    35.123       1234.56"}},
    };
    const std::vector<PhaseFileReflection> rows{SampleReflection()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hkl);
        Lines lines;
        // Of these cases, only the Hkl = -2 case sets useQ, and there it puts Q 2.45987 in place
        // of sinT/lamb 0.19575 in the fourth column.
        AppendHklFile(lines, c.Hkl, c.magnetic, c.useQ, SampleHeading(c.vectors), rows);
        EXPECT_EQ(lines, c.expected);
    }
}

// The sign of Fou picks the variant. Fou = -1 prints the phase angle in degrees, 125.9285 =
// atan2(17.25, -12.5), and sinThetaOverLambda in place of Freal and Fimag. Fou = 3 scales Freal
// and Fimag to the modulus Fobs: sqrt(12.3164^2 + 16.9967^2) = 20.99. Fou = -3 and -4 each add one
// more column.
TEST(HklFiles, EveryFouLayout) {
    const struct {
        int Fou;
        const char* row;
    } cases[] = {
        {1, "    1    2   -3   20.9900   21.3700  -12.5000   17.2500"},
        {-1, "    1    2   -3   20.9900   21.3700  125.9285    0.1957"},
        {2, "   1   2  -3  440.50   12.35"},
        {-2, "   1   2  -3   20.99   21.37"},
        {3, "   1   2  -3  -12.3164   16.9967   20.9900"},
        {-3, "   1   2  -3  -12.3164   16.9967   20.9900 0.34980"},
        {4, "   1   2  -3   20.9900   21.3700  125.9285"},
        {-4, "   1   2  -3   20.9900   21.3700  125.9285 0.34980"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fou);
        Lines lines;
        // Every Fou layout expects the same cut heading line and no vector lines, because the
        // heading here carries none.
        AppendFouFile(lines, c.Fou, SampleHeading(), std::vector<PhaseFileReflection>{SampleReflection()});
        EXPECT_EQ(lines, (Lines{" Phase no.:   2 PbSO4 phase of the laboratory ", c.row}));
    }
}

// Iobs 1200.4 prints as 1200.400, and the position prints twice, once as 35.123 and once as
// 35.1234. The second line holds the reflection count 1 and the settings. The heading with a
// vector adds the count line, the vector line and the ivk column.
TEST(HklFiles, ProfileMatchingLayout) {
    const std::vector<PhaseFileReflection> rows{SampleReflection()};
    Lines plain, vectors;
    AppendProfileMatchingFile(plain, SampleHeading(), rows);
    AppendProfileMatchingFile(vectors, SampleHeading(true), rows);
    EXPECT_EQ(plain, (Lines{" Phase No:   2 PbSO4 phase of the laboratory ", "       1       3    0.50",
                            "   1   2  -3    8       1200.400         35.123      35.1234       0.0812"}));
    EXPECT_EQ(vectors, (Lines{" Phase No:   2 PbSO4 phase of the laboratory ", "       1       3    0.50",
                              " Number of propagation vectors:  1", "  1     0.50000   0.00000   0.25000",
                              "   1   2  -3   1    8       1200.400         35.123      35.1234       0.0812"}));
}

// k, l and ivk keep their defaults, which the expected .int rows print as "0   0".
IntReflection Int(int h, float position, float fwhm, float I, float sigma) {
    IntReflection r;
    r.h = h, r.multiplicity = 8, r.position = position, r.fwhm = fwhm, r.I = I, r.sigma = sigma;
    return r;
}

// Hand-made list, Cw = 0.5 and Ci = 0.2 (RMuc below 0.01): 1 merges into 2
// by condition a; 3 stands alone with no intensity and gets sigma 1.00; 4
// merges into 5 by condition b (30 < 0.2 x 200), but not when 5 is strong.
TEST(HklFiles, IntFileRegroupsOverlaps) {
    // Trace with Cw = 0.5. For 1 and 2: 10.04 - 10.00 = 0.04 < (0.1 + 0.1) x 0.5 / 2 = 0.05, so 2
    // carries I 150 and sigma sqrt(3^2 + 4^2) = 5. Merged-away 1 prints I -1.00 but keeps its
    // sigma. For 4 and 5: 0.25 fails condition a (0.15) but passes b, since 0.25 < 0.3 and 30 <
    // 40. So 5 prints 230 and sqrt(100 + 4) = 10.20.
    std::vector<IntReflection> rows{Int(1, 10.00f, 0.1f, 100, 3), Int(2, 10.04f, 0.1f, 50, 4), Int(3, 10.40f, 0.1f, 0, 0),
                                    Int(4, 11.00f, 0.2f, 200, 10), Int(5, 11.25f, 0.4f, 30, 2)};
    std::vector<IntReflection> strong = rows;
    strong[4].I = 50;
    Lines file, listing;
    // The Ci argument of 0.0 is below 0.01, so Ci falls back to 0.2, as the listing's last line
    // shows.
    WriteIntFile(file, listing, SampleHeading(), 0.5f, 0.0f, rows);
    EXPECT_EQ(file, (Lines{" Phase No:   2 PbSO4 phase of the laboratory   Overlaped Reflections Re-grouped ",
                           "(3i4,2f12.2,i4,3f8.0)", "  1.5405   0   2", "   27.5000    0.8000",
                           "   1   0   0       -1.00        3.00", "   2   0   0      150.00        5.00",
                           "   3   0   0        0.00        1.00", "   4   0   0       -1.00       10.00",
                           "   5   0   0      230.00       10.20"}));
    EXPECT_EQ(listing,
              (Lines{"", " ==> Conditions (\"a\" or \"b\") to group peaks in CODFILn.INT:", "",
                     "   a) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))*Cw/2  Cw =  0.50",
                     "   b) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))/2 and Io(i+1)<Isum*Ci  Ci =  0.20"}));
    RegroupOverlappedReflections(strong, 0.5f, 0.2f);
    // With 5 at I = 50, 50 is not below 0.2 x 200 = 40, so condition b fails and neither intensity
    // nor sigma changes.
    EXPECT_FLOAT_EQ(strong[3].I, 200.0f);
    EXPECT_FLOAT_EQ(strong[4].I, 50.0f);
    EXPECT_FLOAT_EQ(strong[4].sigma, 2.0f);

    // With propagation vectors: the vector index and the multiplicity; the
    // defaults Cw = 1.0 and Ci = 0.2 when RMub and RMuc are below 0.01.
    std::vector<IntReflection> one{Int(1, 10.0f, 0.1f, 1200.4f, 35.123f)};
    one[0].k = 2, one[0].l = -3, one[0].ivk = 1;
    file.clear(), listing.clear();
    PhaseFileHeading heading = SampleHeading(true);
    // The expected lines for this heading have no line of Cthm and Rpolarz after the "  1.5405   0
    // 2" line.
    heading.Jtyp = 1;
    WriteIntFile(file, listing, heading, 0.0f, 0.0f, one);
    // Intensity 1200.4 prints as 1200.40 and sigma 35.123 as 35.12, with the multiplicity 8 in the
    // closing i4 field.
    EXPECT_EQ(file, (Lines{" Phase No:   2 PbSO4 phase of the laboratory   Overlaped Reflections Re-grouped ",
                           "(4i4,2f12.2,i4,3f8.0)", "  1.5405   0   2", "   1", "  1   0.50000   0.00000   0.25000",
                           "   1   2  -3   1     1200.40       35.12   8"}));
    // The Cw argument of 0.0 is below 0.01, so Cw falls back to 1.0, where the first case passed
    // 0.5 explicitly.
    EXPECT_EQ(listing[3], "   a) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))*Cw/2  Cw =  1.00");
}

F2Reflection F2(int h, int k, int l, int multiplicity, float position, float calc, float obs) {
    F2Reflection r;
    r.h = h, r.k = k, r.l = l, r.multiplicity = multiplicity, r.position = position, r.F2 = calc, r.F2obs = obs;
    return r;
}

// (1 0 0) and (0 1 0) at one position with F^2 within 0.1 % are one entry of
// multiplicity 12 (the closing member's 6 times 2); (0 0 1) at the same
// position keeps its own entry; F^2 below 0.001 is left out.
// RF2 = 100 (15.05 + 10 + 2) / (185 + 60 + 12).
TEST(HklFiles, F2FileMergesEqualReflections) {
    // (1 0 0) and (0 1 0) differ by 0.05 in 100, i.e. 0.05 %, so they print as one (1 0 0) entry
    // with F2 200.05 and observed 185. (0 0 1) has F2 50, far from 100.05. (1 1 0) has F2 0.0005
    // and is dropped, so its observed 3 enters neither RF2 sum. 27.05 / 257 x 100 = 10.53.
    const std::vector<F2Reflection> list{F2(1, 0, 0, 6, 20.0f, 100.0f, 90.0f), F2(0, 1, 0, 6, 20.0005f, 100.05f, 95.0f),
                                         F2(0, 0, 1, 2, 20.0008f, 50.0f, 60.0f), F2(1, 1, 0, 12, 25.0f, 0.0005f, 3.0f),
                                         F2(1, 1, 1, 8, 30.0f, 10.0f, 12.0f)};
    Lines lines;
    PhaseFileHeading heading = SampleHeading();
    // Zeroed settings make the second line read "3 0 0.00", where 3 is the number of entries left
    // after merging and dropping.
    heading.settingI = 0, heading.settingF = 0.0f;
    const float RF2 = WriteF2File(lines, heading, list);
    EXPECT_NEAR(RF2, 100.0 * 27.05 / 257.0, 1e-3);
    EXPECT_EQ(lines, (Lines{" Phase No:   2 PbSO4 phase of the laboratory ",
                            "       3       0    0.00 RF2 = Sum{|F2obs-F2cal|}/Sum{F2obs} =  10.53",
                            "   1   0   0   12       200.050       185.000", "   0   0   1    2        50.000        60.000",
                            "   1   1   1    8        10.000        12.000"}));

    // Head and row with propagation vectors, against gfortran.
    F2Reflection v = F2(1, 2, -3, 8, 10.0f, 456.789f, 440.5f);
    v.ivk = 1, v.vector = {2.5f, -1.0f, 4.25f};
    lines.clear();
    // Two identical copies merge: multiplicity 8 + 8 = 16, F2 2 x 456.789 = 913.578, observed 2 x
    // 440.5 = 881. The reflection's vector follows on the row.
    WriteF2File(lines, SampleHeading(true), std::vector<F2Reflection>{v, v});
    // The five lines are the heading, the count line, the vector count, the vector line and the
    // single merged row.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], " Number of propagation vectors:  1");
    EXPECT_EQ(lines[4], "   1   2  -3   1   16       913.578       881.000    2.5000 -1.0000  4.2500");
}

// The PbSO4 phase of the measured control file: its generated reflections
// written as a profile-matching file (safely, over the phase's reflection
// file) and read back as the phase's reflection file with Irf = 2.
TEST(HklFiles, ProfileMatchingFileReadsBack) {
    testing::PhaseRun run;
    run.Write("pbso4.pcr", testing::PhaseFixture("measured/pbso4.pcr"));
    run.Write("pbso4.dat", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / "PBSO4.XRA"));
    ASSERT_TRUE(run.Read("pbso4")) << run.LastBox();
    ModelStore& store = run.store;
    std::vector<PhaseFileReflection> rows = PhaseFileReflectionsOf(store, 0);
    ASSERT_GT(rows.size(), 100u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row gets a distinct Iobs (10, 13, 16, ...), so any reordering or mismatch on
        // read-back shows as a wrong intensity.
        rows[i].Iobs = 10.0f + 3.0f * static_cast<float>(i);
        rows[i].sigma = 1.0f;
    }
    Lines lines;
    AppendProfileMatchingFile(lines, PhaseFileHeadingOf(store, 0), rows);
    // Each reflection once: the second-wavelength copies are made again by
    // the reader.
    std::erase_if(rows, [](const PhaseFileReflection& r) { return r.code >= 2; });
    // The count is taken after removing code >= 2 rows, which shows that the writer emitted only
    // rows with code below 2, plus two head lines.
    ASSERT_EQ(lines.size(), rows.size() + 2);
    // The old content lets the test confirm it ends up in the .bak file and that no .tmp file is
    // left behind.
    run.Write("pbso41.hkl", "the old reflection file\n");
    WritePhaseReflectionFile(store, 0, lines);
    EXPECT_EQ(run.Output("pbso41.hkl.bak"), "the old reflection file\n");
    EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "pbso41.hkl.tmp"));

    PhaseRecord& p = store.phases[0];
    p.Irf = 2;
    p.Jbt = 2;
    // Clearing first means the count checked next comes only from what the reader built out of the
    // file.
    store.reflections.Clear();
    ASSERT_NO_THROW(SetUpPhaseReflections(PhaseReflectionModelOf(store, 0), store.files)) << run.LastBox();
    // The reader's count equals all generated reflections, including the second-wavelength copies
    // left out of the file.
    ASSERT_EQ(store.reflections.count[0], static_cast<int>(PhaseFileReflectionsOf(store, 0).size()));
    const float scale = p.slots.Value(phase_slot::kScale);
    std::size_t i = 0;
    for (const ReflectionRecord& r : store.reflections.reflections) {
        // Only wavelength-1 reflections match rows one to one. i advances only for them, and the
        // check after the loop confirms every row was matched.
        if (r.wavelength != 1) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(r.h, rows[i].h);
        EXPECT_EQ(r.k, rows[i].k);
        EXPECT_EQ(r.l, rows[i].l);
        EXPECT_EQ(r.multiplicity, rows[i].multiplicity);
        EXPECT_NEAR(r.position, rows[i].position, 1e-3);
        // The intensity is read back as F^2 = I / (s x intensity factor x multiplicity).
        EXPECT_NEAR(r.F2 * scale * r.intensityFactor, rows[i].Iobs, 1e-4 * rows[i].Iobs);
        ++i;
    }
    EXPECT_EQ(i, rows.size());
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// A rewrite that cannot be completed (here the name is taken by a folder)
// leaves what was there, removes its temporary file and stops the run.
TEST(HklFiles, FailedRewriteLeavesTheOldFile) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store(ui);
    // A directory holding the target name makes the rewrite fail before any file content can land
    // there.
    std::filesystem::create_directory(dir.path() / "job1.hkl");
    // The failure surfaces as ProgramStop, not as a filesystem exception, and the directory stays
    // in place.
    EXPECT_THROW(ReplaceFileSafely(dir.path() / "job1.hkl", "new\n", store.log), ProgramStop);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "job1.hkl"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "job1.hkl.tmp"));
    ASSERT_FALSE(ui.boxes.empty());
    // The error reaches the user as a message box through the ScriptedUI, which the test reads
    // back.
    EXPECT_NE(ui.boxes.back().find(" => Error writing file: "), std::string::npos);

    // A new file needs no backup.
    ReplaceFileSafely(dir.path() / "job2.hkl", "new\n", store.log);
    EXPECT_EQ(testing::ReadFile(dir.path() / "job2.hkl"), "new\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "job2.hkl.bak"));
}

}  // namespace
}  // namespace pellamar
