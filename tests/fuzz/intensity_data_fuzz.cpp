// libFuzzer target for the intensity data reader: the input is written as
// the data file of a run and read in every layout (INSTR 0 to 12 and -4),
// with and without point reduction. Every input must give a pattern that
// passes the reader's own checks or end in the reported stop of the run
// (ProgramStop), never in a fault.
//
// Input: the first byte chooses the point reduction (1 or 3), the rest is
// the file.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/intensity_data.h"
#include "model/model_store.h"
#include "io/program_stop.h"

#include "fuzz_support.h"

namespace {

// What every pattern read must satisfy.
void CheckPattern(const pellamar::PatternData& p) {
    if (p.NPTS < 2 || p.NPTS > pellamar::Limits::IDSZ) __builtin_trap();
    for (int i = 1; i <= p.NPTS; ++i) {
        if (!std::isfinite(p.X[i]) || !std::isfinite(p.YOBS[i]) || !std::isfinite(p.VARY[i])) __builtin_trap();
        if (i > 1 && !(p.X[i] > p.X[i - 1])) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int reduction = (data[0] & 1) != 0 ? 3 : 1;
    const pellamar::fuzzing::WorkFolder work("intensity-fuzz");
    const std::string& folder = work.path;
    const std::string dataFile = folder + "/fuzz.dat";
    if (std::FILE* f = std::fopen(dataFile.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    static const int kLayouts[] = {0, 1, 2, 3, 4, -4, 5, 6, 7, 8, 9, 10, 11, 12};
    static pellamar::fuzzing::QuietUI ui;
    // One store for all layouts, as in a sequential run: each read starts
    // from what the one before left.
    static pellamar::ModelStore store(ui);
    for (const int layout : kLayouts) {
        store.files.controlCode = folder + "/fuzz";
        store.files.dataCode = folder + "/fuzz";
        store.units.Open(pellamar::unit::kListing, folder + "/fuzz.out", pellamar::OpenStatus::kNew);
        store.units.Open(pellamar::unit::kSummary, folder + "/fuzz.sum", pellamar::OpenStatus::kNew);
        store.units.Open(pellamar::unit::kRpa, folder + "/fuzz.rpa", pellamar::OpenStatus::kNew);
        store.model.INSTR = layout;
        store.model.ISTEP = reduction;
        store.model.Rpa = 1;
        try {
            pellamar::ReadIntensityData(store);
            CheckPattern(store.pattern);
        } catch (const pellamar::ProgramStop&) {
            // A reported error: the run would end here.
        }
        store.units.CloseAll();
    }
    return 0;
}
