#include "run/control_file_renumbering.h"

#include <map>

#include "controlfile/code_renumbering.h"
#include "controlfile/control_file_reader.h"
#include "controlfile/control_file_writer.h"
#include "output/final_outputs.h"
#include "run/program_entry.h"

namespace pellamar {

int RenumberControlFile(ModelStore& store, const std::string& controlCode, const std::string& dataCode) {
    return RunToExitStatus(store, [&] {
        MessageLog& log = store.log;
        log.destination = unit::kWindow;
        store.run.controlCode = store.files.controlCode = controlCode;
        store.run.dataCode = store.files.dataCode = dataCode.empty() ? controlCode : dataCode;
        OpenRunFile(store.files, store.units, log, 1);
        // The reading writes its echo to the listings; the run's own listings
        // are not this command's to overwrite.
        for (const int listing : {unit::kListing, unit::kSummary})
            if (!store.units.Open(listing, "/dev/null", OpenStatus::kUnknown)) FileError(log, "/dev/null", listing);
        SetDefaults(store);
        store.run.renumberCodes = true;
        ReadControlFile(store);
        store.run.renumberCodes = false;
        // What the reading left: the lines after the search control.
        ControlFileWriting writing = ReadTrailingSettings(store);
        writing.reflectionFilesWritten = false;  // nothing new to read back
        store.units.Close(unit::kControl);
        store.units.Close(unit::kListing);
        store.units.Close(unit::kSummary);
        const std::string name = std::string(TrimRight(controlCode)) + ".pcr";
        WriteControlFile(store, name, writing);
        log.LogLine(" => " + name + ": the refinement codes are numbered 1 to " +
                    std::to_string(store.parameters.MAXS) + "; the old file is kept as " + name + ".bak");
    });
}

}  // namespace pellamar
