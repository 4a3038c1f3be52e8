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
#include "run/program_stop.h"

namespace {

class QuietUI : public pellamar::UserInterface {
public:
    void AppendLog(const std::string& line) override { lines += line.size(); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseFile(const std::string&, const pellamar::FileFilter&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string&, const std::string& text) override { lines += text.size(); }
    bool CanShowDialogs() const override { return false; }
    size_t lines = 0;
};

// A folder of its own for one input's data file and listings, in memory
// where the system offers it; removed when the input is done.
class WorkFolder {
public:
    WorkFolder() {
        const bool shm = std::filesystem::is_directory("/dev/shm");
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "%s/pellamar-intensity-fuzz-XXXXXX", shm ? "/dev/shm" : "/tmp");
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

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
    const WorkFolder work;
    const std::string& folder = work.path;
    const std::string dataFile = folder + "/fuzz.dat";
    if (std::FILE* f = std::fopen(dataFile.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    static const int kLayouts[] = {0, 1, 2, 3, 4, -4, 5, 6, 7, 8, 9, 10, 11, 12};
    static QuietUI ui;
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
