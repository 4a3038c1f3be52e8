// The ".hkl" file of three phases read from their control files (PbSO4,
// fluorapatite and cubic NaCl) against cctbx (tests/output/make_hkl_references.py):
// every reflection of the file has the d-spacing, 2theta, multiplicity and
// |F|^2 of the whole cell that cctbx gives, and every reflection cctbx finds
// inside the pattern's range is in the file once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"
#include "output/hkl_files.h"
#include "output/phase_reflection_file.h"
#include "output/reflection_tables.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/store_records.h"

namespace pellamar {
namespace {

struct HklReference {
    double d = 0, twoTheta = 0, F2 = 0;
    int multiplicity = 0;
    int seen = 0;
};

using Index = std::array<int, 3>;

// Every equivalent index of each unique reflection of `code` points at it.
std::vector<HklReference> ReadReferences(const std::string& code, std::map<Index, std::size_t>& byIndex) {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/output/hkl_references.txt");
    std::vector<HklReference> references;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, colon;
        HklReference r;
        fields >> name >> r.d >> r.twoTheta >> r.multiplicity >> r.F2 >> colon;
        if (name != code) continue;
        Index h;
        while (fields >> h[0] >> h[1] >> h[2]) byIndex[h] = references.size();
        references.push_back(r);
    }
    return references;
}

// The pattern's reflections with the structure factors a reflection pass
// would leave, the anomalous terms set aside (cctbx sums without them).
void CalculateReflections(ModelStore& store) {
    for (int k = 1; k <= store.model.species.NSpecies; ++k) store.model.species(k).Dfp = store.model.species(k).Dfpp = 0.0f;
    const PhaseRecord& p = store.phases[0];
    StructureFactorWorkspace work;
    store.calculated.records.assign(store.reflections.reflections.size(), ReflectionCalc{});
    for (std::size_t i = 0; i < store.reflections.reflections.size(); ++i) {
        const ReflectionRecord& r = store.reflections.reflections[i];
        const auto& m = p.reciprocalMetric;
        StructureFactorReflection in;
        in.hkl = {r.h, r.k, r.l};
        in.s2 = (m[0] * r.h * r.h + m[1] * r.k * r.k + m[2] * r.l * r.l + m[3] * r.k * r.l + m[4] * r.h * r.l +
                 m[5] * r.h * r.k) / 4;
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(store, 0), in, {}, work, out);
        ReflectionCalc& c = store.calculated.records[i];
        c.P = r.position, c.H = r.fwhm, c.F2 = out.F2, c.kappa = 1.0f, c.active = true;
    }
}

TEST(HklReferences, ReflectionsAgreeWithCctbx) {
    const struct {
        const char* code;
        std::string control;
        const char* data;
    } phases[] = {
        {"pbso4", testing::PhaseFixture("measured/pbso4.pcr"), "PBSO4.XRA"},
        {"fap", testing::PhaseFixture("measured/fap.pcr"), "FAP.XRA"},
        {"nacl", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "output" / "nacl.pcr"), "PBSO4.XRA"},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.code);
        testing::PhaseRun run;
        run.Write(std::string(phase.code) + ".pcr", phase.control);
        run.Write(std::string(phase.code) + ".dat",
                  testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / phase.data));
        ASSERT_TRUE(run.Read(phase.code)) << run.LastBox();
        ModelStore& store = run.store;
        CalculateReflections(store);
        std::vector<PhaseFileReflection> rows = PhaseFileReflectionsOf(store, 0);
        std::erase_if(rows, [](const PhaseFileReflection& r) { return r.code != 1; });
        std::vector<std::string> full, squared;
        AppendHklFile(full, 1, false, false, PhaseFileHeadingOf(store, 0), rows);
        AppendHklFile(squared, -2, false, false, PhaseFileHeadingOf(store, 0), rows);
        ASSERT_EQ(full.size(), rows.size() + 2);
        ASSERT_EQ(squared.size(), rows.size() + 2);

        std::map<Index, std::size_t> byIndex;
        std::vector<HklReference> references = ReadReferences(phase.code, byIndex);
        ASSERT_GT(references.size(), 20u);
        for (std::size_t i = 2; i < full.size(); ++i) {
            SCOPED_TRACE(full[i]);
            Index h, h2;
            int multiplicity = 0, multiplicity2 = 0;
            double intensity = 0, F = 0, twoTheta = 0, d = 0, Q = 0, stl = 0, twoTheta2 = 0, fwhm = 0, F2 = 0;
            std::istringstream(full[i]) >> h[0] >> h[1] >> h[2] >> multiplicity >> intensity >> F >> twoTheta >> d >> Q;
            std::istringstream(squared[i]) >> h2[0] >> h2[1] >> h2[2] >> multiplicity2 >> stl >> twoTheta2 >> fwhm >> F2;
            ASSERT_EQ(h, h2);
            const auto found = byIndex.find(h);
            ASSERT_NE(found, byIndex.end());
            HklReference& ref = references[found->second];
            ++ref.seen;
            EXPECT_EQ(multiplicity, ref.multiplicity);
            EXPECT_EQ(multiplicity2, ref.multiplicity);
            EXPECT_NEAR(d, ref.d, 2e-5 + 2e-6 * ref.d);
            EXPECT_NEAR(Q, 2 * M_PI / ref.d, 2e-5 + 2e-6 * Q);
            EXPECT_NEAR(stl, 0.5 / ref.d, 1e-5);
            EXPECT_NEAR(twoTheta, ref.twoTheta, 2e-3);
            // Single-precision sums over the whole group: some 1e-5 of the largest |F|^2.
            EXPECT_NEAR(F2, ref.F2, 2e-5 * ref.F2 + 0.5);
            EXPECT_NEAR(F * F, ref.F2, 1e-4 * ref.F2 + 0.5);
        }
        const float Thmin = store.model.Thmin, Thmax = store.model.Thmax;
        for (const HklReference& ref : references) {
            if (ref.twoTheta > Thmin + 0.5 && ref.twoTheta < Thmax - 0.5) {
                EXPECT_EQ(ref.seen, 1) << ref.d;
            }
        }
    }
}

// Observed intensities 10 % above the calculated ones in every reflection:
// RF2 of the F^2 file and RB of the phase summary are both 100 x 0.1 / 1.1,
// and the table carries each reflection of the list once.
TEST(HklReferences, ObservedIntensitiesGiveTheirAgreementFactors) {
    testing::PhaseRun run;
    run.Write("pbso4.pcr", testing::PhaseFixture("measured/pbso4.pcr"));
    run.Write("pbso4.dat", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / "PBSO4.XRA"));
    ASSERT_TRUE(run.Read("pbso4")) << run.LastBox();
    ModelStore& store = run.store;
    CalculateReflections(store);
    std::vector<PhaseFileReflection> rows = PhaseFileReflectionsOf(store, 0);
    std::vector<ApportionedIntensity> intensities(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) intensities[i] = {1.1f * rows[i].Icalc, rows[i].Icalc, 2.0f, true};
    std::vector<PhaseFileReflection> observed = rows;
    AddApportionedIntensities(store, 0, intensities, observed);
    std::vector<std::string> lines;
    const float RF2 = WriteF2File(lines, PhaseFileHeadingOf(store, 0), F2ReflectionsOf(observed));
    EXPECT_NEAR(RF2, 100.0 * 0.1 / 1.1, 1e-3);
    // Every third reflection as if inside an excluded region: no observed
    // intensity, listed but not counted in RB and Rf.
    for (std::size_t i = 0; i < rows.size(); i += 3) intensities[i] = {};
    AddApportionedIntensities(store, 0, intensities, rows);
    const std::vector<FinalReflectionRow> table = FinalReflectionRowsOf(store, 0, rows);
    EXPECT_EQ(table[0].Iobs, 0.0f);
    EXPECT_NEAR(PhaseSummaryOf(table).RB, 100.0 * 0.1 / 1.1, 1e-3);
    // Rf on moduli: sqrt(1.1) - 1 over sqrt(1.1).
    EXPECT_NEAR(PhaseSummaryOf(table).Rf, 100.0 * (1 - 1 / std::sqrt(1.1)), 1e-3);
    ASSERT_EQ(table.size(), rows.size());
    EXPECT_EQ(table.back().number, static_cast<int>(rows.size()));
    EXPECT_NEAR(table[5].sigma, 2.0f, 0.0f);
}

}  // namespace
}  // namespace pellamar
