/*
 * Opens the run's files by option number 1 to 22. A table row gives the unit, the extension, the
 * open status and whether the name is built from the data code or with a phase digit; several
 * options try names of their own or fallback names in turn. Each failed attempt adds the system's
 * reason to a list, and a failed option ends the run through FatalBox with the message and those
 * reasons. Option 10 reads hklNameFlag, which option 6 sets, so it follows the naming that option
 * 6 found only when option 6 ran first.
 */
#include "io/run_files.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "io/message_log.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// One row of the table: the unit to open, the extension, where the base name comes from, and the
// open status.
struct FileOption {
    int unit;
    const char* extension;  // appended to the code (after the phase digit where there is one)
    // Base name from the data code instead of the control code.
    bool fromDataCode;
    // A phase digit 1 to 8 goes between the base name and the extension.
    bool withPhase;
    OpenStatus status;
};

// The file table, by option number 1 to 22. Options 2, 5, 6, 10, 17 have
// rules of their own below; their rows give the unit and the first name.
constexpr FileOption kOptions[] = {
    {unit::kControl, ".pcr", false, false, OpenStatus::kOld},          // 1
    {unit::kListing, ".out", false, false, OpenStatus::kUnknown},      // 2 (and .sum on 8)
    {unit::kSym, ".sym", false, false, OpenStatus::kUnknown},          // 3
    {unit::kRpa, ".rpa", false, false, OpenStatus::kAppend},           // 4
    {unit::kData, ".dat", true, false, OpenStatus::kOld},              // 5
    {unit::kPhaseHkl, ".hkl", false, true, OpenStatus::kOld},          // 6
    {unit::kFourier, ".fou", false, false, OpenStatus::kUnknown},      // 7
    {unit::kHkl, ".hkl", false, false, OpenStatus::kUnknown},          // 8
    {unit::kSav, ".sav", false, false, OpenStatus::kAppend},           // 9
    {unit::kPhaseHklOut, ".hkl", false, true, OpenStatus::kUnknown},   // 10
    {unit::kPlot, ".prf", false, false, OpenStatus::kUnknown},         // 11
    {unit::kBackground, ".bac", true, false, OpenStatus::kUnknown},    // 12
    {unit::kResolution, "", false, false, OpenStatus::kOld},           // 13
    {unit::kSimulated, ".sim", false, false, OpenStatus::kUnknown},    // 14
    {unit::kSchakal, ".sch", false, true, OpenStatus::kUnknown},       // 15
    {unit::kNewControl, ".new", false, false, OpenStatus::kUnknown},   // 16
    {unit::kInstructions, ".ins", false, false, OpenStatus::kUnknown}, // 17
    {unit::kAtoms, ".atm", false, true, OpenStatus::kUnknown},         // 18
    {unit::kSubPattern, ".sub", false, true, OpenStatus::kUnknown},    // 19
    {unit::kShape, ".shp", false, false, OpenStatus::kOld},            // 20
    {unit::kCorrection, ".cor", false, false, OpenStatus::kOld},       // 21
    {unit::kIntensities, ".int", false, true, OpenStatus::kUnknown},   // 22
};

std::string Trimmed(const std::string& text) { return std::string(TrimRight(text)); }

// Messages are built in a text of 80 characters.
std::string Message80(std::string text) {
    // Only the table message is cut to 80 characters; the reasons are added after it in full.
    if (text.size() > 80) text.resize(80);
    return text;
}

// The message of the table, then a line with the system's reason for each
// name tried (not found, and in which folder; a folder; no permission).
[[noreturn]] void OpenError(MessageLog& log, const std::string& text, const std::string& reasons = {}) {
    // The reasons, when there are any, follow on a line of their own after " => ".
    log.FatalBox(Message80(text) + (reasons.empty() ? std::string() : "\n => " + reasons));
}

// Why the open of `name` with `status` failed: the state of the file for a
// file that must exist, else the system's reason kept from the open.
std::string Reason(const std::string& name, OpenStatus status, int error) {
    // For a file that must exist, or one that is there, the file's own state tells why it failed;
    // otherwise the errno saved from the open is used, with EIO when the open left errno at 0.
    if (status == OpenStatus::kOld || FileExists(name)) return name + ": " + WhyNotReadable(name);
    return name + ": " + std::strerror(error != 0 ? error : EIO);
}

}  // namespace

void FileError(MessageLog& log, const std::string& name, int unitNumber, const std::string& reason) {
    OpenError(log, " => Error opening file: " + Trimmed(name) + " Unit:" + text::FormatI(unitNumber, 2), reason);
}

bool IsTemplateCode(const std::string& code) {
    const std::string_view trimmed = TrimRight(code);
    constexpr std::string_view kStarting = "starting";
    // For example, "abcstarting" counts as a template code, and so does the bare code "starting".
    return trimmed.size() >= kStarting.size() && trimmed.substr(trimmed.size() - kStarting.size()) == kStarting;
}

void OpenRunFile(RunFiles& files, UnitTable& units, MessageLog& log, int option, int selector, int phase) {
    // OpenError does not return, so an option outside 1 to 22 never indexes the table.
    if (option < 1 || option > 22) {
        OpenError(log, " => Illegal option nopf:" + text::FormatI(option, 4));
    }
    const FileOption& row = kOptions[option - 1];
    const std::string code = Trimmed(files.controlCode);
    const std::string dataCode = Trimmed(files.dataCode);
    std::string digit;
    if (row.withPhase) {
        // The phase must be a single digit, so the name gets exactly one character.
        if (phase < 1 || phase > 8) {
            OpenError(log, " => Illegal phase number for file option" + text::FormatI(option, 3) + ":" +
                               text::FormatI(phase, 4));
        }
        digit = std::to_string(phase);
    }
    std::string reasons;
    auto tryOpen = [&](int unitNumber, const std::string& name, OpenStatus status) {
        files.currentName = name;
        // errno is cleared before the open and read right after it, because building the reason
        // calls code that can change errno.
        errno = 0;
        if (units.Open(unitNumber, name, status)) return true;
        const int error = errno;
        // The reasons of all the names tried are joined with "; ", in the order they were tried.
        reasons += (reasons.empty() ? "" : "; ") + Reason(name, status, error);
        return false;
    };
    // The error names files.currentName, which is the last name tried.
    auto fail = [&](int unitNumber) { FileError(log, files.currentName, unitNumber, reasons); };

    switch (option) {
        case 1: {
            // A template code may create its control file; any other control file must already
            // exist.
            const OpenStatus status = IsTemplateCode(code) ? OpenStatus::kUnknown : OpenStatus::kOld;
            if (!tryOpen(row.unit, code + row.extension, status)) fail(row.unit);
            return;
        }
        case 2:
            // If the listing cannot be opened, the run ends before the summary is tried.
            if (!tryOpen(unit::kListing, code + ".out", OpenStatus::kUnknown)) {
                fail(unit::kListing);
            }
            if (!tryOpen(unit::kSummary, code + ".sum", OpenStatus::kUnknown)) {
                fail(unit::kSummary);
            }
            return;
        case 5:
            // The extensions are tried in order, and the first one that opens wins.
            for (const char* extension : {".dat", ".uxd", ".acq"}) {
                if (tryOpen(row.unit, dataCode + extension, OpenStatus::kOld)) return;
            }
            // OpenError does not return, so control never falls through into case 6.
            OpenError(log, " ==> Error opening data file CODEFIL.DAT(UXD,ACQ) with CODEFIL=" + dataCode +
                               " Unit:" + text::FormatI(row.unit, 2), reasons);
        case 6: {
            files.hklNameFlag = false;
            // For example, code "abc" and phase 2 give "abc2.hkl", then "hkl2.hkl", then the data
            // code with ".int".
            const std::string names[] = {code + digit + ".hkl", "hkl" + digit + ".hkl", dataCode + ".int"};
            for (int i = 0; i < 3; ++i) {
                if (tryOpen(row.unit, names[i], OpenStatus::kOld)) {
                    // The flag is set when either fallback name opened, including the ".int" one.
                    files.hklNameFlag = i > 0;
                    return;
                }
            }
            OpenError(log, " => Error opening a (hkl)-file: " + names[0] + "," + names[1] + "," + names[2] +
                               " Unit:" + text::FormatI(row.unit, 2), reasons);
        }
        case 10: {
            // After a fallback in option 6, the output is always "hkl<digit>.hkl", even when the
            // ".int" file was the one read.
            const std::string name = files.hklNameFlag ? "hkl" + digit + ".hkl" : code + digit + ".hkl";
            if (!tryOpen(row.unit, name, row.status)) fail(row.unit);
            return;
        }
        case 13:
            // The table gives no extension here, so the whole name comes from
            // files.resolutionFile.
            if (!tryOpen(row.unit, Trimmed(files.resolutionFile), row.status)) {
                fail(row.unit);
            }
            return;
        case 17: {
            // Selector 0 picks ".ins"; any other value picks ".inp".
            const std::string name = code + (selector == 0 ? ".ins" : ".inp");
            if (!tryOpen(row.unit, name, row.status)) fail(row.unit);
            return;
        }
        case 20:
        case 21: {
            const std::string fallback = option == 20 ? "global.shp" : "cor.cor";
            if (tryOpen(row.unit, code + row.extension, row.status)) return;
            // When both names fail, the error names the fixed fallback and gives the reasons for
            // both.
            if (!tryOpen(row.unit, fallback, row.status)) fail(row.unit);
            return;
        }
        default: {
            const std::string base = row.fromDataCode ? dataCode : code;
            // The digit is empty for options without a phase; for example, option 18 with code "c"
            // and phase 3 opens "c3.atm", and option 12 with data code "d" opens "d.bac".
            if (!tryOpen(row.unit, base + digit + row.extension, row.status)) {
                fail(row.unit);
            }
            return;
        }
    }
}

}  // namespace pellamar
