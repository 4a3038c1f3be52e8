#include "controlfile/control_file_writer.h"
#include "controlfile/item_ranges.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "controlfile/phase_run.h"
#include "io/safe_replace.h"

namespace pellamar {
namespace {

using testing::PhaseRun;

// Every part of two stores that a control file carries, compared field by
// field: the model, each phase, each atom, the parameter numbering with the
// hard limits, the search control and the resolution-file name.
void ExpectSameStore(const ModelStore& a, const ModelStore& b) {
    EXPECT_EQ(a.model.title, b.model.title);
    // A table to be fitted (Nsc > 0) is written as the nine coefficients
    // fitted to it: the coefficients are compared, not the table they came from.
    for (int k = 1; k <= SpeciesTable::N_spe; ++k) {
        Species x = a.model.species(k);
        Species y = b.model.species(k);
        if (a.model.Nsc > 0) {
            for (Species* s : {&x, &y}) {
                std::fill(s->values.begin() + 9, s->values.end(), 0.0f);
                s->abscissas.fill(0.0f);
                s->pairCount = 0;
            }
        }
        EXPECT_TRUE(x == y) << "scattering entry " << k;
    }
    Model ma = a.model, mb = b.model;
    ma.species = mb.species = SpeciesTable{};
    EXPECT_TRUE(ma == mb) << "model";
    for (std::size_t s = 0; s < ma.globalValue.size(); ++s) {
        EXPECT_EQ(ma.globalValue[s], mb.globalValue[s]) << "global slot " << s + 1;
        EXPECT_EQ(ma.globalCode[s], mb.globalCode[s]) << "global code " << s + 1;
    }
    EXPECT_EQ(a.files.resolutionFile, b.files.resolutionFile);
    ASSERT_EQ(a.phases.size(), b.phases.size());
    for (std::size_t i = 0; i < a.phases.size(); ++i) {
        const PhaseRecord& p = a.phases[i];
        const PhaseRecord& q = b.phases[i];
        SCOPED_TRACE("phase " + std::to_string(i + 1));
        for (int s = 1; s <= Limits::MPAR; ++s) {
            EXPECT_EQ(p.slots.Value(s), q.slots.Value(s)) << "slot " << s;
            EXPECT_EQ(p.slots.Code(s), q.slots.Code(s)) << "code " << s;
            EXPECT_EQ(p.slots.Number(s), q.slots.Number(s)) << "number " << s;
        }
        EXPECT_TRUE(p.symmetry == q.symmetry) << "symmetry";
        EXPECT_TRUE(p.symmetryLines == q.symmetryLines) << "symmetry lines";
        EXPECT_TRUE(p.propagation == q.propagation) << "propagation vectors";
        EXPECT_TRUE(p == q) << "phase record";
    }
    ASSERT_EQ(a.atoms.size(), b.atoms.size());
    for (std::size_t i = 0; i < a.atoms.size(); ++i) {
        for (int s = 1; s <= Limits::NAT_P; ++s) {
            EXPECT_EQ(a.atoms[i].slots.Value(s), b.atoms[i].slots.Value(s)) << "atom " << i + 1 << " slot " << s;
            EXPECT_EQ(a.atoms[i].slots.Code(s), b.atoms[i].slots.Code(s)) << "atom " << i + 1 << " code " << s;
        }
        EXPECT_TRUE(a.atoms[i] == b.atoms[i]) << "atom " << i + 1;
    }
    EXPECT_TRUE(a.parameters == b.parameters) << "parameter numbering and limits";
    EXPECT_TRUE(a.search == b.search) << "search control";
}

struct Fixture {
    std::string code;
    std::string file;                        // under tests/data/
    std::vector<std::string> beside;         // files the reading needs, copied under their names
    bool phases = true;                      // read through the phase section
};

std::string TestData(const std::string& relative) {
    return testing::ReadFile(std::filesystem::path(PELLAMAR_TEST_DATA) / relative);
}

std::vector<Fixture> Fixtures() {
    return {
        {"xray", "controlfile/xray.pcr", {}, false},
        {"neutron", "controlfile/neutron.pcr", {"controlfile/neutron.cor"}, false},
        {"tof", "controlfile/tof.pcr", {"controlfile/cor.cor"}, false},
        {"integrated", "controlfile/integrated.pcr", {}, false},
        {"shape", "controlfile/shape.pcr", {"controlfile/shape.shp"}, false},
        {"xphases", "controlfile/phases/xphases.pcr", {"controlfile/phases/xphases.dat", "controlfile/phases/xphases3.hkl"}},
        {"magnetic", "controlfile/phases/magnetic.pcr", {"controlfile/phases/magnetic.dat"}},
        {"tofphase", "controlfile/phases/tof.pcr", {"controlfile/phases/tof.dat"}},
        {"pbso4", "controlfile/phases/measured/pbso4.pcr", {"intensity/PBSO4.XRA"}},
        {"fap", "controlfile/phases/measured/fap.pcr", {"intensity/FAP.XRA"}},
        {"garnet", "controlfile/phases/measured/garnet.pcr", {"intensity/garnet.raw"}},
        {"nac", "controlfile/phases/measured/nac.pcr", {"intensity/nac_11bm.dat"}},
        {"lamno3", "controlfile/phases/measured/lamno3.pcr", {"intensity/LaMnO3_50k.gsas"}},
    };
}

// Puts the control file and what it needs into the run's folder; a data
// file goes under the control code.
void Prepare(PhaseRun& run, const Fixture& f, const std::string& contents) {
    run.Write(f.code + ".pcr", contents);
    for (const std::string& other : f.beside) {
        const std::string name = std::filesystem::path(other).filename().string();
        const bool data = other.rfind("controlfile/", 0) != 0 || name.ends_with(".dat");
        run.Write(data ? f.code + ".dat" : name, TestData(other));
    }
}

bool ReadFixture(PhaseRun& run, const Fixture& f, const std::string& contents) {
    Prepare(run, f, contents);
    return run.ControlFileRun::Read(f.code, f.phases);
}

// Read, write, read: the same store; write again: the same bytes. In both
// layouts: the file's own, and the other one.
TEST(ControlFileWriter, WrittenFilesReadBackToTheSameStore) {
    std::vector<Fixture> all = Fixtures();
    all.push_back({"pbso4x", "../../examples/pbso4/pbso4x.pcr", {"../../examples/pbso4/pbso4x.dat"}});
    for (const Fixture& f : all) {
        for (const int layout : {-1, 0, 1}) {
            SCOPED_TRACE(f.code + " layout " + std::to_string(layout));
            PhaseRun first;
            ASSERT_TRUE(ReadFixture(first, f, TestData(f.file))) << first.LastBox();
            if (layout >= 0) first.store.model.commentFlag = layout;
            ControlFileWriting writing;
            writing.reflectionFilesWritten = false;  // no final output has run
            const std::string written = ControlFileText(first.store, writing);

            PhaseRun second;
            ASSERT_TRUE(ReadFixture(second, f, written)) << second.LastBox() << "\n" << written;
            if (layout >= 0) second.store.model.commentFlag = layout;
            ExpectSameStore(first.store, second.store);
            EXPECT_EQ(ControlFileText(second.store, writing), written);
        }
    }
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// The example run turned into a pattern calculation (Job 2) whose control
// file goes to code + ".new" (Pcr 2).
std::string PatternCalculation() {
    std::string text = TestData("../../examples/pbso4/pbso4x.pcr");
    const auto lines = testing::Lines(text);
    text.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i == 2) line.replace(0, 4, "   2");   // Job
        if (i == 4) line.replace(16, 4, "   2");  // Pcr
        text += line + "\n";
    }
    return text;
}

TEST(ControlFileWriter, PatternCalculationWritesANewFileThatReadsBackToTheSameEcho) {
    const Fixture f{"pbso4x", "", {"../../examples/pbso4/pbso4x.dat"}};
    const std::string original = PatternCalculation();
    PhaseRun first;
    ASSERT_TRUE(ReadFixture(first, f, original)) << first.LastBox();
    ASSERT_EQ(first.store.model.Job, 2);
    ASSERT_EQ(first.store.model.Pcr, 2);
    EXPECT_EQ(ControlFileDestination(first.store), "pbso4x.new");
    WriteControlFileOfRun(first.store);
    EXPECT_EQ(first.Output("pbso4x.pcr"), original);  // the control file read stays
    const std::string written = first.Output("pbso4x.new");
    // A pattern calculation refines nothing: every code is kept as read.
    EXPECT_TRUE(testing::HoldsInOrder(testing::Lines(written),
                                      {"  0.0000   11.00  0.0000    0.00  0.0000    0.00 1.540500    0.00   0"}));
    ASSERT_GT(first.Listing("pbso4x").size(), 20u);

    PhaseRun second;
    ASSERT_TRUE(ReadFixture(second, f, written)) << second.LastBox();
    EXPECT_EQ(second.Listing("pbso4x"), first.Listing("pbso4x"));
    ExpectSameStore(first.store, second.store);
}

// Pcr 1 replaces the control file read (the old one kept as ".bak"); Pcr 0
// writes nothing.
TEST(ControlFileWriter, PcrChoosesTheDestination) {
    const Fixture f{"pbso4x", "", {"../../examples/pbso4/pbso4x.dat"}};
    const std::string original = TestData("../../examples/pbso4/pbso4x.pcr");
    PhaseRun run;
    ASSERT_TRUE(ReadFixture(run, f, original)) << run.LastBox();
    ASSERT_EQ(run.store.model.Pcr, 1);
    WriteControlFileOfRun(run.store);
    EXPECT_EQ(run.Output("pbso4x.pcr"), ControlFileText(run.store));
    EXPECT_EQ(run.Output("pbso4x.pcr.bak"), original);
    EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "pbso4x.new"));

    run.store.model.Pcr = 0;
    EXPECT_TRUE(ControlFileDestination(run.store).empty());
    std::filesystem::remove(run.dir.path() / "pbso4x.pcr");
    WriteControlFileOfRun(run.store);
    EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "pbso4x.pcr"));
}

// A refined model that breaks a rule of the reader (here the square of the
// FWHM negative over the pattern, or a B too large) is not written: a new
// control file of it was refused by the next run at its start. Pcr 1 keeps
// the control file read; Pcr 2 writes the model read into the ".new" file.
TEST(ControlFileWriter, AModelTheReaderRefusesIsNotWritten) {
    const Fixture f{"pbso4x", "", {"../../examples/pbso4/pbso4x.dat"}};
    const std::string original = TestData("../../examples/pbso4/pbso4x.pcr");
    struct Case {
        const char* what;
        void (*breakRule)(ModelStore&);
        const char* problem;
    };
    const Case cases[] = {
        {"width", [](ModelStore& s) { s.phases[0].slots.Value(phase_slot::kW) = -0.5f; },
         "phase 1: the square of the FWHM"},
        {"B", [](ModelStore& s) { s.atoms[0].slots.Value(4) = 150.0f; }, "nuclear atom, Biso: 150 outside"},
    };
    for (const Case& c : cases) {
        PhaseRun run;
        ASSERT_TRUE(ReadFixture(run, f, original)) << run.LastBox();
        ASSERT_TRUE(RefinedModelProblem(run.store).empty()) << RefinedModelProblem(run.store);
        c.breakRule(run.store);
        EXPECT_NE(RefinedModelProblem(run.store).find(c.problem), std::string::npos)
            << c.what << ": " << RefinedModelProblem(run.store);
        WriteControlFileOfRun(run.store);
        EXPECT_EQ(run.Output("pbso4x.pcr"), original) << c.what;
        EXPECT_NE(run.ui.log.back().find("holds the model read at the start of the run"), std::string::npos)
            << c.what;

        run.store.model.Pcr = 2;
        WriteControlFileOfRun(run.store);
        EXPECT_EQ(run.Output("pbso4x.new"), original) << c.what;
    }
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

std::vector<std::string> WrittenLines(ModelStore& store) {
    ControlFileWriting writing;
    writing.reflectionFilesWritten = false;
    return testing::Lines(ControlFileText(store, writing));
}

// A value wider than its field goes into a wider field after a blank (with
// a warning in the listing), and one that fills its field is kept apart from
// the field before it: both read back.
TEST(ControlFileWriter, WideValuesStayApartAndReadBack) {
    const Fixture f{"pbso4x", "", {"../../examples/pbso4/pbso4x.dat"}};
    PhaseRun first;
    ASSERT_TRUE(ReadFixture(first, f, TestData("../../examples/pbso4/pbso4x.pcr"))) << first.LastBox();
    first.store.model.globalValue[0] = 12345.678f;  // Zero, F8.4
    first.store.model.globalValue[8] = 999.1234f;   // Sysin, F8.4 filled
    const auto lines = WrittenLines(first.store);
    EXPECT_TRUE(testing::HoldsInOrder(
        lines, {"!  Zero    Code    Sycos    Code   Sysin    Code  Lambda     Code MORE",
                " 12345.6777   11.00  0.0000    0.00 999.1234    0.00 1.540500    0.00   0"}));
    first.store.units[unit::kListing].Flush();
    EXPECT_TRUE(testing::HoldsInOrder(
        first.Listing("pbso4x"),
        {" => Warning: value too wide for its field in the new control file, global parameters:  12345.6777"}));

    std::string text;
    for (const auto& l : lines) text += l + "\n";
    PhaseRun second;
    ASSERT_TRUE(ReadFixture(second, f, text)) << second.LastBox();
    ExpectSameStore(first.store, second.store);
}

// The changes on the way out, on the lines written.
TEST(ControlFileWriter, LinesChangedOnTheWayOut) {
    {
        // The title after "COMM" to 70 characters; a phase that took the
        // global peak shape (Npr 0) gets the global number; a vector list
        // augmented with the opposite vectors (Nvk -1) is written as read.
        const Fixture f{"magnetic", "", {"controlfile/phases/magnetic.dat"}};
        PhaseRun run;
        const std::string original = testing::PhaseFixture("magnetic.pcr");
        ASSERT_TRUE(ReadFixture(run, f, original)) << run.LastBox();
        const auto lines = WrittenLines(run.store);
        const std::string title = testing::Lines(original).front();
        EXPECT_EQ(lines.front(), title + std::string(74 - title.size(), ' '));
        EXPECT_TRUE(testing::HoldsInOrder(
            lines, {"!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More",
                    "   1   0   1 0.0 0.0 1.0   1   0   1   1   0        0.00  -1   5   1"}));
        int vectors = 0;
        for (const auto& l : lines) vectors += l.find("Propagation Vector") != std::string::npos ? 1 : 0;
        EXPECT_EQ(vectors, 2);  // one for each of the two phases with vectors
    }
    {
        // A pattern-matching phase goes on from its reflection file (Irf 2)
        // once the final output has written it.
        const Fixture f{"xphases", "", {"controlfile/phases/xphases.dat", "controlfile/phases/xphases3.hkl"}};
        PhaseRun run;
        ASSERT_TRUE(ReadFixture(run, f, testing::PhaseFixture("xphases.pcr"))) << run.LastBox();
        const auto lines = testing::Lines(ControlFileText(run.store));
        EXPECT_TRUE(testing::HoldsInOrder(
            lines, {"Profile matching, explicit operators                                  ", "!",
                    "!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More",
                    "   0   0   0 1.0 0.0 0.0   2   2  -1   2   0        0.00   1   4   0"}));
    }
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// One file per best solution, the last written first; the searched atom
// parameters (those with hard limits) set to the solution, a second slot of
// the same parameter moved by its multiplier times the shift of the first.
TEST(ControlFileWriter, SearchSolutionFilesHoldTheAtomsOfEachSolution) {
    const Fixture f{"xphases", "", {"controlfile/phases/xphases.dat", "controlfile/phases/xphases3.hkl"}};
    PhaseRun run;
    ASSERT_TRUE(ReadFixture(run, f, testing::PhaseFixture("xphases.pcr"))) << run.LastBox();
    ModelStore& store = run.store;
    AtomRecord& pb = store.atoms[0];
    ASSERT_EQ(pb.slots.Number(atom_slot::kX), 5);  // code 51.00, parameter 5 has hard limits
    ASSERT_NE(store.parameters.limitFlag[5], 0);
    // A second slot carrying parameter 5 with multiplier -0.5.
    AtomRecord& s = store.atoms[1];
    s.slots.Number(atom_slot::kZ) = 5;
    s.slots.Code(atom_slot::kZ) = -0.5f;
    const float z = s.slots.Value(atom_slot::kZ);
    const float x = pb.slots.Value(atom_slot::kX);

    std::vector<SearchSolution> solutions(3);
    solutions[0] = {3.25f, {0, 0, 0, 0, 0.25f, 8.5f}, {}};
    solutions[1] = {4.5f, {0, 0, 0, 0, 0.5f, 8.5f}, {}};
    solutions[2] = {9.0f, {0, 0, 0, 0, 0.75f, 8.5f}, {}};
    store.search.solutions = 2;
    WriteSearchSolutions(store, solutions);

    EXPECT_FALSE(std::filesystem::exists(run.dir.path() / "xphases.so3"));
    const auto second = testing::Lines(run.Output("xphases.so2"));
    EXPECT_TRUE(testing::HoldsInOrder(second, {"!", "!  Data for PHASE number:   1  ==> Current R_Bragg:     4.50",
                                               "PbSO4-like nuclear phase                                              "}));
    EXPECT_TRUE(testing::HoldsInOrder(second, {"Pb   PB      0.50000  0.25000  0.16700  1.20000  0.50000   0   0   0",
                                               "               51.00     0.00     0.00     0.00     0.00"}));
    const auto first = testing::Lines(run.Output("xphases.so1"));
    EXPECT_TRUE(testing::HoldsInOrder(first, {"Pb   PB      0.25000  0.25000  0.16700  1.20000  0.50000   0   0   0"}));
    // No profile, cell or global lines.
    for (const auto& line : first) EXPECT_EQ(line.find("Scale"), std::string::npos) << line;
    // The store keeps the atoms of solution 1, its multipliers unchanged.
    EXPECT_EQ(pb.slots.Value(atom_slot::kX), 0.25f);
    EXPECT_FLOAT_EQ(s.slots.Value(atom_slot::kZ), z - 0.5f * (0.5f - x) - 0.5f * (0.25f - 0.5f));
    EXPECT_EQ(s.slots.Code(atom_slot::kZ), -0.5f);
    EXPECT_EQ(pb.slots.Code(atom_slot::kX), 1.0f);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Branches of the profile block that no fixture takes, set on a store read
// from the example: each is written and reads back to the same store.
TEST(ControlFileWriter, ProfileBranchesReadBack) {
    const Fixture f{"pbso4x", "", {"../../examples/pbso4/pbso4x.dat"}};
    struct Case {
        const char* name;
        void (*change)(PhaseRecord&);
    };
    const Case cases[] = {
        {"size model 16: Y66+ alone on its two lines",
         [](PhaseRecord& p) {
             p.sizeModel = 16;
             for (int s = 51; s <= 57; ++s) p.slots.Value(s) = 0.125f * static_cast<float>(s - 50);
         }},
        {"size model 15",
         [](PhaseRecord& p) {
             p.sizeModel = 15;
             for (int s = 51; s <= 59; ++s) p.slots.Value(s) = -0.25f * static_cast<float>(s - 50);
         }},
        {"strain model 9: five strain parameters",
         [](PhaseRecord& p) {
             p.strainModel = 9;
             for (int s = 21; s <= 25; ++s) p.slots.Value(s) = 1.5f * static_cast<float>(s);
         }},
        {"Str 1: additional strain, no generalised size",
         [](PhaseRecord& p) {
             p.Str = 1;
             for (int s = 18; s <= 27; ++s) p.slots.Value(s) = 0.5f * static_cast<float>(s);
             p.slots.Value(28) = p.slots.Value(29) = 0.0f;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const int layout : {0, 1}) {
            PhaseRun first;
            ASSERT_TRUE(ReadFixture(first, f, TestData("../../examples/pbso4/pbso4x.pcr"))) << first.LastBox();
            first.store.model.commentFlag = layout;
            k.change(first.store.phases[0]);
            const std::string written = ControlFileText(first.store);
            PhaseRun second;
            ASSERT_TRUE(ReadFixture(second, f, written)) << second.LastBox() << "\n" << written;
            second.store.model.commentFlag = layout;
            ExpectSameStore(first.store, second.store);
            EXPECT_EQ(ControlFileText(second.store), written);
        }
    }
}

}  // namespace
}  // namespace pellamar
