#include "run/sequential_mode.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "io/run_lock.h"
#include "io/program_stop.h"
#include "io/safe_replace.h"
#include "run/job_driver.h"
#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

// A series is numbered in the four columns the data codes are built with.
constexpr int kLastFileNumber = 9999;

const std::string kResultMarks = std::string(9, ' ') + " ##### ";

// One typed answer; the end of the input ends the program, as no series can
// be run without its four answers.
std::string TypedAnswer(MessageLog& log) {
    const std::optional<std::string> typed = log.ui().ReadTypedLine();
    if (!typed) log.FatalBox(" => No answer typed: the sequential mode cannot go on");
    return *typed;
}

// The first number of a typed line, read free-format.
int TypedFileNumber(MessageLog& log) {
    const std::string line = TypedAnswer(log);
    bool given = false;
    text::LineSource source = [&](std::string& next) {
        if (given) return false;
        next = line;
        given = true;
        return true;
    };
    std::vector<text::FieldValue> values(1);
    values[0].kind = 'I';
    int itemsRead = 0;
    std::string error;
    const text::ListStatus status = text::ReadList(source, "I", values, itemsRead, error);
    if (status != text::ListStatus::kOk || itemsRead < 1)
        log.FatalBox(" => No file number can be read from: '" + line + "'");
    const long long n = values[0].integer;
    if (n < 0 || n > kLastFileNumber)
        log.FatalBox(" => File numbers of a series go from 0 to 9999, not " + std::to_string(n));
    return static_cast<int>(n);
}

struct SeriesAnswers {
    std::string controlCode;
    std::string dataRoot;
    bool rootCut = false;
    int first = 0, last = 0;
};

SeriesAnswers AskForSeries(MessageLog& log) {
    SeriesAnswers a;
    log.destination = unit::kWindow;
    log.LogLine("  ==> Code of the starting *.pcr file (xx for xx.pcr): ");
    const std::string code = TypedAnswer(log);
    const auto first = code.find_first_not_of(' ');
    a.controlCode = first == std::string::npos ? std::string() : std::string(TrimRight(code.substr(first)));
    const int width = std::max<int>(17, static_cast<int>(a.controlCode.size()));
    std::string shown = a.controlCode;
    shown.resize(static_cast<std::size_t>(width), ' ');
    log.LogLine("  ==> Give the code of data files (yy for yynnn.dat,uxd,acq)  ");
    log.LogLine("                               (<cr> =" + shown + "): ");
    std::string data = std::string(TrimRight(TypedAnswer(log)));
    const auto start = data.find_first_not_of(' ');
    data = start == std::string::npos ? a.controlCode : data.substr(start);
    a.rootCut = TrimRight(data).size() > 16;
    a.dataRoot = std::string(TrimRight(data.substr(0, 16)));
    log.LogLine("  ==> Number of the starting *.dat file: ");
    a.first = TypedFileNumber(log);
    log.LogLine("  ==> Number of the     last *.dat file: ");
    a.last = TypedFileNumber(log);
    return a;
}

// The log file starts afresh; an earlier log of the same code is kept as
// its ".bak", as every file the program replaces is.
void OpenSeriesLog(ModelStore& store, const SeriesAnswers& a) {
    const std::string name = a.controlCode + ".log";
    std::error_code ignored;
    if (std::filesystem::exists(name, ignored)) std::filesystem::rename(name, BackupPath(name), ignored);
    if (!store.units.Open(unit::kSequentialLog, name, OpenStatus::kNew)) FileError(store.log, name, unit::kSequentialLog);
    TextFile& file = store.units[unit::kSequentialLog];
    file.WriteLine(" ");
    file.WriteLine("");
    file.WriteLine("");
    for (const char* line : kBannerLines) file.WriteLine(std::string(5, ' ') + line);
    file.WriteLine(std::string(5, ' ') + "               (Windows-version - CYCLIC mode)");
    file.WriteLine("");
    file.WriteLine("                     L O G   F I L E");
    file.WriteLine("");
    file.WriteLine("");
    file.WriteLine(" => Analysis of data files of code: " + a.dataRoot);
    file.WriteLine("    between  numbers " + text::FormatI(a.first, 4) + " and " + text::FormatI(a.last, 4));
    file.WriteLine(" => The code of the starting *.pcr file is:" + a.controlCode);
    file.Flush();
}

std::optional<std::string> FileText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// The series' control file as the last good job left it. Before the first
// job rewrites it, the starting file is kept once as control code +
// ".pcr.orig"; after a job that stopped, the control file is put back to
// the last good model, so that no later job starts from a broken one.
class LastGoodModel {
public:
    explicit LastGoodModel(ModelStore& store, const std::string& controlCode)
        : store_(store), name_(controlCode + ".pcr") {}

    void BeforeJob() {
        if (text_) return;
        text_ = FileText(name_);
        if (!text_) FileError(store_.log, name_, unit::kControl);
        ReplaceFileSafely(name_ + ".orig", *text_, store_.log);
    }
    void Keep() { text_ = FileText(name_); }
    void Restore() {
        if (!text_) return;
        const std::optional<std::string> now = FileText(name_);
        if (now && *now == *text_) return;
        ReplaceFileSafely(name_, *text_, store_.log);
    }

private:
    ModelStore& store_;
    std::string name_;
    std::optional<std::string> text_;
};

// One job of the series; the text of its stop when it did not end well.
std::optional<std::string> RunSeriesJob(ModelStore& store) {
    try {
        RunJob(store);
    } catch (const ProgramStop& stop) {
        if (stop.exitStatus == 0) throw;  // the run asked to end normally
        store.log.ReportStop(stop);
        CloseStoppedJobRecords(store, stop);
        // A job that stops leaves its files open: close them, but not the
        // series' log nor the directory memory.
        for (int u = 1; u <= 99; ++u)
            if (u != unit::kSequentialLog && u != unit::kDirectoryMemory) store.units.Close(u);
        return stop.text;
    }
    if (store.run.jobStopped) return std::string(" => The refinement could not go on");
    const float chi2 = store.agreement.all.chi2;
    if (!std::isfinite(chi2)) return std::string(" => The refinement ended without a finite Chi2");
    return std::nullopt;
}

}  // namespace

std::string SeriesDataCode(const std::string& root, int n) { return root + std::to_string(n); }

SeriesOutcome RunSequential(ModelStore& store) {
    MessageLog& log = store.log;
    const SeriesAnswers a = AskForSeries(log);
    const int step = a.last < a.first ? -1 : 1;
    // Every job of the series rewrites the one control file.
    const ControlCodeLock lock(log, a.controlCode);

    log.destination = unit::kSequentialLog;
    OpenSeriesLog(store, a);
    log.destination = unit::kWindow;
    log.LogLine(" ");
    log.LogLine(" ");
    log.destination = unit::kSequentialLog;

    TextFile& seriesLog = store.units[unit::kSequentialLog];
    const std::string rule(80, '-');
    LastGoodModel model(store, a.controlCode);
    SeriesOutcome outcome;
    outcome.firstFile = SeriesDataCode(a.dataRoot, a.first) + ".dat";
    outcome.lastFile = SeriesDataCode(a.dataRoot, a.last) + ".dat";
    outcome.rootCut = a.rootCut;
    outcome.controlCode = a.controlCode;
    for (int n = a.first;; n += step) {
        const std::string dataCode = SeriesDataCode(a.dataRoot, n);
        if (!FileExists(dataCode + ".dat")) {
            seriesLog.WriteLine(" => Data file " + dataCode + ".dat not found: skipped");
            seriesLog.WriteLine(rule);
        } else {
            model.BeforeJob();
            store.run.controlCode = a.controlCode;
            store.run.dataCode = dataCode;
            log.destination = unit::kSequentialLog;
            const std::optional<std::string> stopped = RunSeriesJob(store);
            ++outcome.jobsRun;
            log.destination = unit::kWindow;
            if (stopped) {
                ++outcome.jobsStopped;
                model.Restore();
                log.LogLine(kResultMarks + dataCode + ": job stopped, the next file starts from the last good model  #####");
                seriesLog.WriteLine(" => The job on " + dataCode + ".dat stopped: " + *stopped);
            } else {
                model.Keep();
                log.LogLine(kResultMarks + dataCode + ": Chi2 = " + text::FormatE(store.agreement.all.chi2, 12, 3) +
                             "  #####");
            }
            log.destination = unit::kSequentialLog;
            seriesLog.WriteLine(rule);
        }
        seriesLog.Flush();
        if (n == a.last) break;
    }
    log.destination = unit::kWindow;
    if (SeriesFailure(outcome).empty()) log.WriteRaw(" => Normal end...");
    return outcome;
}

std::string SeriesFailure(const SeriesOutcome& outcome) {
    const std::string see = " (see " + std::string(TrimRight(outcome.controlCode)) + ".log)";
    if (outcome.jobsRun == 0) {
        std::string text = " => End of the series: no data file found from " + outcome.firstFile + " to " +
                           outcome.lastFile;
        if (outcome.rootCut) text += ", the data code cut to its first 16 characters";
        return text + see;
    }
    if (outcome.jobsStopped > 0) {
        return " => End of the series: " + std::to_string(outcome.jobsStopped) + " of " +
               std::to_string(outcome.jobsRun) + " jobs stopped" + see;
    }
    return {};
}

}  // namespace pellamar
