// libFuzzer target for the control-file reader: the input is written as the
// control file of a run and read through the global section and the phase
// sections. Every input must be read or end in the reported stop of the run
// (ProgramStop), never in a fault.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "controlfile/control_file_reader.h"
#include "controlfile/control_line_reader.h"
#include "controlfile/phase_section.h"
#include "model/model_store.h"
#include "run/program_stop.h"

namespace {

class QuietUI : public pellamar::UserInterface {
public:
    void AppendLog(const std::string& line) override { count += line.size(); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseFile(const std::string&, const pellamar::FileFilter&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string&, const std::string& text) override { count += text.size(); }
    bool CanShowDialogs() const override { return false; }
    std::size_t count = 0;
};

class WorkFolder {
public:
    WorkFolder() {
        const bool shm = std::filesystem::is_directory("/dev/shm");
        char pattern[64];
        std::snprintf(pattern, sizeof pattern, "%s/pellamar-control-fuzz-XXXXXX", shm ? "/dev/shm" : "/tmp");
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WorkFolder folder;
    const std::string code = folder.path + "/fuzz";
    std::ofstream(code + ".pcr", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                         static_cast<std::streamsize>(size));
    QuietUI ui;
    pellamar::ModelStore store(ui);
    store.run.controlCode = store.run.dataCode = code;
    store.files.controlCode = store.files.dataCode = code;
    try {
        pellamar::OpenRunFile(store.files, store.units, store.log, 1);
        pellamar::OpenRunFile(store.files, store.units, store.log, 2);
        pellamar::SetDefaults(store);
        pellamar::ControlLineReader reader(store);
        pellamar::ReadGlobalSection(store, reader);
        pellamar::ReadPhases(store, reader);
    } catch (const pellamar::ProgramStop&) {
    }
    store.units.CloseAll();
    return 0;
}
