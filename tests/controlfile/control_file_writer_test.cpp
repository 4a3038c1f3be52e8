#include "controlfile/control_file_writer.h"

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
        {"xphases", "controlfile/phases/xphases.pcr", {"controlfile/phases/xphases.dat"}},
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
