/*
 * RunProgram fixes the numeric locale to "C" and runs everything inside RunToExitStatus. It opens
 * the directory memory and then loops: it chooses the codes, writes the banner, and either runs
 * one sequential series and leaves, or, under a lock on the control code, calls RunJob for as long
 * as the answer is "same data". The answer "other data" goes back to choosing codes with the
 * command line cleared, so the dialogs are used. RunToExitStatus turns every way of ending into an
 * exit status and closes all units.
 */
#include "run/program_entry.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "io/run_lock.h"
#include "run/job_driver.h"
#include "io/program_stop.h"
#include "run/sequential_mode.h"

namespace pellamar {

namespace {

constexpr const char* kMemoryFileName = "pellamar.dir";

std::string Trimmed(const std::string& text) { return std::string(TrimRight(text)); }

// An all-blank text gives an empty string.
std::string LeftAdjusted(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A remembered directory always ends with "/" when it is not empty.
std::string AsDirectory(std::string text) {
    // For example " C:\data " becomes "C:/data/".
    text = Trimmed(LeftAdjusted(text));
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

// Makes the folder of the chosen file the folder where the run's files open.
void EnterDirectory(ModelStore& store, const std::string& directory) {
    // A file chosen without a folder part changes nothing.
    if (directory.empty()) return;
    // The folder is remembered even when the chdir fails.
    store.run.rememberedDirectory = AsDirectory(directory);
    if (::chdir(directory.c_str()) != 0) {
        store.log.LogLine(" => Warning: cannot enter the folder " + directory);
    }
}

// Step 1 of a pass: the codes, from the command line or from the dialogs.
void ChooseCodes(ModelStore& store) {
    RunState& run = store.run;
    // Codes on the command line take precedence, so no dialog is shown.
    if (!Trimmed(run.commandLine).empty()) {
        CodesFromCommandLine(run.commandLine, run.controlCode, run.dataCode);
        return;
    }
    UserInterface& ui = store.log.ui();
    if (!ui.CanShowDialogs()) {
        ui.ShowStopBox(kStopBoxTitle,
                       " => No control file given: in batch mode name it on the command line"
                       " (pellamar --batch CODE [DATACODE])");
        throw ProgramStop{2, "no codes", true};
    }
    const auto control = ui.ChooseFile("Select input PCR file:", {"PCR files", "*.PCR"}, run.rememberedDirectory);
    // A cancelled dialog leaves the codes as they were.
    if (!control) return;
    std::string name, directory;
    SplitPath(*control, name, directory);
    EnterDirectory(store, directory);
    run.controlCode = CodeOfFileName(name);
    // A data file named like the control file makes the data code the control code; the data
    // dialog is shown only when none exists.
    for (const char* extension : {".dat", ".uxd", ".int"}) {
        if (FileExists(run.controlCode + extension)) {
            run.dataCode = run.controlCode;
            return;
        }
    }
    const auto data = ui.ChooseFile("Select data file:", {"Data files", "*.dat; *.uxd; *.int; *.acq"},
                                    run.rememberedDirectory);
    if (!data) return;
    SplitPath(*data, name, directory);
    EnterDirectory(store, directory);
    run.dataCode = CodeOfFileName(name);
}

void WriteStartBanner(MessageLog& log) {
    for (const char* line : kBannerLines) log.WriteRaw(line);
    log.WriteRaw("                    (Windows-version)");
    log.WriteRaw(" ");
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void SplitPath(const std::string& path, std::string& name, std::string& directory) {
    std::size_t cut = std::string::npos;
    // The scan starts from the end: "a/b\c.pcr" is cut at the "\", giving directory "a/b\" and
    // name "c.pcr".
    for (std::size_t i = path.size(); i-- > 0;) {
        if (IsSeparator(path[i])) {
            cut = i;
            break;
        }
    }
    if (cut == std::string::npos) {
        directory.clear();
        name = Trimmed(path);
    } else {
        directory = path.substr(0, cut + 1);
        name = Trimmed(path.substr(cut + 1));
    }
}

std::string CodeOfFileName(const std::string& name) {
    // A typed name without an extension names the code itself.
    return name.substr(0, name.find('.'));
}

void CodesFromCommandLine(const std::string& commandLine, std::string& controlCode, std::string& dataCode) {
    // Only the first 80 characters count: "ab  cd ef" gives control code "ab" and data code "cd
    // ef".
    const std::string text = LeftAdjusted(commandLine.substr(0, 80));
    const auto blank = text.find(' ');
    if (blank == std::string::npos) {
        controlCode = Trimmed(text);
        dataCode.clear();
        return;
    }
    controlCode = text.substr(0, blank);
    dataCode = Trimmed(LeftAdjusted(text.substr(blank + 1)));
}

bool IsSequentialCode(const std::string& code) {
    const std::string trimmed = Trimmed(code);
    // Other mixtures of case, such as "cYc", are not the sequential mode.
    return trimmed == "cyc" || trimmed == "CYC" || trimmed == "Cyc";
}

void AskContinue(ModelStore& store) {
    store.run.answer =
        store.log.ui().AskContinue("Pellamar Refinement", "Continue with the same data?", "Continue with other data?");
}

void OpenDirectoryMemory(ModelStore& store, const Environment& environment) {
    RunState& run = store.run;
    TextFile& file = store.units[unit::kDirectoryMemory];
    std::string path = kMemoryFileName;
    bool exists = FileExists(path);
    if (!exists) {
        const auto variable = environment("PELLAMAR");
        // With no file here and no non-blank variable, the memory stays off and nothing is written
        // later.
        if (!variable || Trimmed(LeftAdjusted(*variable)).empty()) return;
        path = AsDirectory(*variable) + kMemoryFileName;
        exists = FileExists(path);
        if (!exists) {
            if (!file.Open(path, OpenStatus::kUnknown)) {
                store.log.LogLine(" => Warning: the directory memory file " + path +
                                  " cannot be created; the last folder is not remembered");
                return;
            }
            // A newly created file has nothing to remember yet.
            run.rememberedDirectory.clear();
            run.directoryMemory = true;
            return;
        }
    }
    if (!file.Open(path, OpenStatus::kOld)) {
        store.log.LogLine(" => Warning: the directory memory file " + path + " cannot be opened");
        return;
    }
    std::string line;
    // Only the first line is read, cut at 80 characters; an empty file leaves the directory as it
    // was but still turns the memory on.
    if (file.ReadLine(line)) run.rememberedDirectory = AsDirectory(line.substr(0, 80));
    run.directoryMemory = true;
}

void WriteDirectoryMemory(ModelStore& store) {
    if (!store.run.directoryMemory) return;
    TextFile& file = store.units[unit::kDirectoryMemory];
    // The rewind makes the two lines start at the beginning of the file on each write.
    file.Rewind();
    file.WriteLine(Trimmed(store.run.rememberedDirectory));
    file.WriteLine(Trimmed(store.run.controlCode));
    file.Flush();
}

namespace {

// An exception that no stop routine raised: a fault of the program (a bad
// format, an exhausted memory), reported so that the user sees why it ended.
int ReportUnexpectedStop(ModelStore& store, const std::string& what) {
    const std::string text = " => The run stopped on an unexpected error: " + what;
    std::cerr << text << std::endl;
    UserInterface& ui = store.log.ui();
    if (ui.CanShowDialogs()) {
        try {
            ui.ShowStopBox(kStopBoxTitle, text);
        } catch (...) {
            // The window is gone: standard error already holds the report.
        }
    }
    return 1;
}

}  // namespace

int RunToExitStatus(ModelStore& store, const std::function<void()>& program) {
    int status = 0;
    try {
        program();
    } catch (const ProgramStop& stop) {
        // A stop raised while closing the records is reported but leaves the status as the first
        // stop's.
        store.log.ReportStop(stop);
        status = stop.exitStatus;
        try {
            CloseStoppedJobRecords(store, stop);
        } catch (const ProgramStop& unwritten) {
            store.log.ReportStop(unwritten);
        }
    } catch (const std::exception& error) {
        status = ReportUnexpectedStop(store, error.what());
    } catch (...) {
        status = ReportUnexpectedStop(store, "an exception of unknown type");
    }
    // A file that cannot be completed (a full disk) is a failure of the run,
    // even after its normal end.
    try {
        // The units are closed on every path, after a normal end as well as after an exception.
        store.units.CloseAll();
    } catch (const ProgramStop& stop) {
        store.log.ReportStop(stop);
        // A failure to close replaces only a status of 0.
        if (status == 0) status = stop.exitStatus;
    }
    return status;
}

int RunProgram(ModelStore& store, const std::string& commandLine, const Environment& environment) {
    // The numeric locale "C" keeps "." as the decimal point in the C library's number reading and
    // writing.
    std::setlocale(LC_NUMERIC, "C");
    RunState& run = store.run;
    MessageLog& log = store.log;
    return RunToExitStatus(store, [&] {
        log.destination = unit::kWindow;
        run.commandLine = commandLine.substr(0, 80);
        OpenDirectoryMemory(store, environment);
        std::string seriesFailure;
        while (true) {
            ChooseCodes(store);
            WriteStartBanner(log);
            if (IsSequentialCode(run.controlCode)) {
                run.sequential = 1;
                // A series runs once, and then the loop ends.
                seriesFailure = SeriesFailure(RunSequential(store));
                break;
            }
            run.sequential = 0;
            // With no data code, the data are read under the control code.
            if (Trimmed(run.dataCode).empty()) run.dataCode = run.controlCode;
            // Held for every job on this control code, until other data are chosen.
            const ControlCodeLock lock(log, run.controlCode);
            // AskContinue after each job sets the answer that decides whether the loop goes on.
            while (run.answer == ContinueAnswer::kSameData) {
                RunJob(store);
                log.LogLine(" ");
                std::string files = " => Files : " + Trimmed(run.controlCode) + "  " + Trimmed(run.dataCode);
                if (files.size() > 80) files.resize(80);
                log.LogLine(files);
                AskContinue(store);
            }
            WriteDirectoryMemory(store);
            if (run.answer != ContinueAnswer::kOtherData) break;
            // The answer is reset so the inner loop runs for the new codes, and the command line
            // is cleared so ChooseCodes shows the dialogs.
            run.answer = ContinueAnswer::kSameData;
            run.commandLine.clear();
        }
        // The series path leaves the loop before the write inside it, so this write covers it.
        WriteDirectoryMemory(store);
        store.units.Close(unit::kDirectoryMemory);
        // A series that ran nothing, or whose jobs did not all end well, must
        // not end as a success: scripts that run many series go by the exit
        // status.
        if (!seriesFailure.empty()) log.FatalBox(seriesFailure);
        log.EndBox(" END ");
    });
}

}  // namespace pellamar
