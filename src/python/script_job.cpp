/*
 * Drives one job step by step. The constructor records the codes, reads the control file and the
 * data through StartJob inside the job's folder, and gathers the refinable values. Each later step
 * checks that the job has not ended, runs under InFolder (the process-wide folder mutex, the
 * change of folder, then the control-code lock), reopens the listings that an earlier Write
 * closed, and builds a fresh PatternRefinement. refined_ lets Write through only after a
 * refinement that ended normally. Any exception out of a step closes the job's files and marks the
 * job ended, so every later step refuses.
 */
#include "python/script_job.h"

#include <filesystem>
#include <mutex>

#include "controlfile/joint_patterns.h"
#include "io/program_stop.h"
#include "io/run_lock.h"
#include "run/job_driver.h"

namespace pellamar {

namespace {

// The current folder belongs to the whole process.
std::mutex& FolderLock() {
    // A function-local static is built once, on first use, so every job of the process shares this
    // one mutex.
    static std::mutex lock;
    return lock;
}

class FolderScope {
public:
    explicit FolderScope(const std::string& folder) {
        // With an empty folder the current path is left as it is and previous_ stays empty, so the
        // destructor restores nothing.
        if (folder.empty()) return;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    ~FolderScope() {
        // The error_code overload keeps the destructor from throwing when the old folder can no
        // longer be entered.
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    }
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace

ScriptJob::ScriptJob(UserInterface& ui, const std::string& code, const std::string& dataCode,
                     const std::string& folder)
    : store_(ui), folder_(folder.empty() ? std::string() : std::filesystem::absolute(folder).string()) {
    if (!folder_.empty() && !std::filesystem::is_directory(folder_))
        throw ScriptError{"no such folder: " + folder};
    store_.run.controlCode = code;
    store_.run.dataCode = dataCode.empty() ? code : dataCode;
    store_.run.sequential = 0;
    store_.log.destination = unit::kWindow;
    // The check for several joint patterns runs before StartJob, so a file of that kind refuses
    // the job before the run starts reading it.
    InFolder([&] {
        if (JointPatternsOf(code + ".pcr").size() > 1)
            throw ScriptError{code + ".pcr holds several patterns refined together: 'pellamar --batch " + code +
                              "' runs it; pellamar.patterns() lists them"};
        StartJob(store_);
        values_ = RefinableValues(store_);
    });
}

ScriptJob::~ScriptJob() { store_.units.CloseAll(); }

void RunInFolder(const std::string& folder, const std::function<void()>& step) {
    std::lock_guard<std::mutex> hold(FolderLock());
    FolderScope scope(folder);
    step();
}

void ScriptJob::InFolder(const std::function<void()>& step) {
    try {
        RunInFolder(folder_, [&] {
            // The control-code lock is taken after the folder mutex and the change of folder. It
            // is released when the step returns or throws, which is before the handlers below
            // close the files.
            const ControlCodeLock lock(store_.log, store_.run.controlCode);
            step();
        });
    } catch (const ProgramStop& stop) {
        store_.log.WriteStopLines(stop);
        store_.units.CloseAll();
        ended_ = true;
        throw;
    } catch (...) {
        store_.units.CloseAll();
        ended_ = true;
        throw;
    }
}

void ScriptJob::NotEnded() const {
    if (ended_) throw ScriptError{"the job has ended on a stop: make a new Job"};
}

void ScriptJob::ReopenListings() {
    // Only a Write sets listingsClosed_, so the first step after a Write reopens the files in
    // append mode and the new lines follow the old ones.
    if (!listingsClosed_) return;
    const std::string code(TrimRight(store_.run.controlCode));
    store_.units.Open(unit::kListing, code + ".out", OpenStatus::kAppend);
    store_.units.Open(unit::kSummary, code + ".sum", OpenStatus::kAppend);
    store_.log.ElapsedTime(1);
    listingsClosed_ = false;
}

void ScriptJob::Calculate() {
    NotEnded();
    InFolder([&] {
        ReopenListings();
        CheckPatternMode(store_);
        cycle_ = std::make_unique<PatternRefinement>(store_);
        cycle_->Calculate();
    });
    // The outputs need a refinement's last cycle, not a calculation.
    refined_ = false;
    state_ = "calculated";
}

bool ScriptJob::Refine(std::optional<int> cycles) {
    NotEnded();
    if (cycles && *cycles < 1) throw ScriptError{"cycles must be 1 or more"};
    bool done = false;
    InFolder([&] {
        ReopenListings();
        // The control file written afterwards keeps its own NCY.
        const int NCY = store_.model.NCY;
        // The requested count stands in for NCY only during this Refine call. The saved value is
        // put back right after it.
        if (cycles) store_.model.NCY = *cycles;
        CheckPatternMode(store_);
        cycle_ = std::make_unique<PatternRefinement>(store_);
        done = cycle_->Refine(store_.parameters.MAXS);
        store_.model.NCY = NCY;
        // A refinement that did not converge marks the run as stopped in the store, while the job
        // object stays usable.
        if (!done) store_.run.jobStopped = true;
    });
    refined_ = done;
    state_ = done ? "refined" : "not converged";
    return done;
}

void ScriptJob::Write() {
    NotEnded();
    if (!refined_) throw ScriptError{"write() needs a refinement that ended normally: call refine() first"};
    InFolder([&] {
        ReopenListings();
        // The final outputs turn the pattern into their own (the total
        // calculated intensity; the calculated one as observed in a
        // simulation): the job goes on from the pattern as refined.
        const PatternData refined = store_.pattern;
        WriteJobOutputs(store_, *cycle_);
        EndJob(store_);
        // The pattern is restored after the outputs have rewritten it, so a later Calculate or
        // Refine starts from the refined pattern and not from the written one.
        store_.pattern = refined;
        listingsClosed_ = true;
    });
    state_ = "written";
}

const RefinableValue& ScriptJob::Value(const std::string& name) const {
    for (const RefinableValue& v : values_)
        if (v.name == name) return v;
    throw ScriptError{"no refinable value named " + name};
}

}  // namespace pellamar
