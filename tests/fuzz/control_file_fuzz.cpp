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
#include "io/program_stop.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pellamar::fuzzing::WorkFolder folder("control-fuzz");
    const std::string code = folder.path + "/fuzz";
    std::ofstream(code + ".pcr", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                         static_cast<std::streamsize>(size));
    pellamar::fuzzing::QuietUI ui;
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
