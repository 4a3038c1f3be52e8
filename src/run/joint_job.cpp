/*
 * RunJointJob reads the control file's PATTERN list and builds a JointJob only when there are at
 * least two patterns. The constructor starts pattern 1 through StartJob. It then reads each
 * further pattern from its own section of the same file into a store of its own. It checks that
 * all patterns share one structure and one parameter numbering, and sets every pattern's Pcr to 0
 * so that no pattern writes the control file during the run. Refine runs the joint refinement,
 * writes each pattern's outputs, puts the Pcr values back, writes the whole control file once and
 * reports the joint agreement. End then closes the further patterns before the first.
 */
#include "run/joint_job.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "controlfile/codewords.h"
#include "controlfile/control_file_writer.h"
#include "controlfile/joint_patterns.h"
#include "io/program_stop.h"
#include "io/run_files.h"
#include "io/safe_replace.h"
#include "io/units.h"
#include "modes/job_mode.h"
#include "modes/joint_refinement.h"
#include "run/job_driver.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// The text goes to pattern 1's listing with a " => " prefix and to the fatal box with a "Joint
// refinement:" prefix; callers go on as though each failed check has ended the job here.
[[noreturn]] void JointStop(ModelStore& store, const std::string& text) {
    Listing(store, " => " + text);
    store.log.FatalBox(" => Joint refinement: " + text);
}

// k is 0-based and the name is 1-based as the user counts: k = 1 gives "pattern 2".
std::string PatternName(int k) { return "pattern " + std::to_string(k + 1); }

// The shared structure: every pattern holds the phases, atoms and cells of
// the first with the same values and codes, and moves them with the same
// relaxation factors; its count of refined parameters is the joint one.
void CheckSharedStructure(const std::vector<ModelStore*>& stores) {
    // Every store is compared with pattern 1 (index 0), so the loop starts at 1; a single store
    // passes without a check.
    ModelStore& first = *stores.front();
    const Model& m1 = first.model;
    for (std::size_t k = 1; k < stores.size(); ++k) {
        const ModelStore& s = *stores[k];
        const std::string name = PatternName(static_cast<int>(k));
        // Pattern 1 itself gets this check in the constructor, after every pattern has been read.
        if (JobModeOf(s.model) != JobMode::kPattern || s.model.Search())
            JointStop(first, name + " is not a powder pattern to refine (Cry 0)");
        // MAXS must agree because the joint refinement runs on pattern 1's MAXS for all patterns.
        if (s.parameters.MAXS != first.parameters.MAXS)
            JointStop(first, "the number of refined parameters of " + name + " differs from pattern 1's");
        if (s.model.R_at != m1.R_at || s.model.R_an != m1.R_an || s.model.R_pr != m1.R_pr || s.model.R_gl != m1.R_gl)
            JointStop(first, "the relaxation factors of " + name + " differ from pattern 1's");
        if (s.phases.size() != first.phases.size())
            JointStop(first, "the number of phases of " + name + " differs from pattern 1's");
        // Phases are matched by position, so the same phases listed in another order stop the job.
        for (std::size_t ph = 0; ph < s.phases.size(); ++ph) {
            const PhaseRecord& p = s.phases[ph];
            const PhaseRecord& p1 = first.phases[ph];
            const std::string phase = "phase " + std::to_string(ph + 1) + " of " + name;
            if (p.Nat != p1.Nat) JointStop(first, "the atoms of " + phase + " differ from pattern 1's");
            // Each store finds its atoms through its own firstAtom, so the atom lists may sit at
            // different offsets; the i-th atom of a phase must still match pattern 1's i-th in
            // label, values and codes.
            for (int i = 0; i < p.Nat; ++i) {
                const AtomRecord& a = s.atoms[static_cast<std::size_t>(p.firstAtom + i)];
                const AtomRecord& a1 = first.atoms[static_cast<std::size_t>(p1.firstAtom + i)];
                if (a.label != a1.label || a.slots.value != a1.slots.value || a.slots.number != a1.slots.number)
                    JointStop(first, "atom " + a.label + " of " + phase + " differs from pattern 1's");
            }
            // Only the cell slots are compared, so a phase's other slots may differ from pattern
            // to pattern.
            for (int slot = phase_slot::kCell; slot < phase_slot::kCell + phase_slot::kCellCount; ++slot)
                if (p.slots.Value(slot) != p1.slots.Value(slot) || p.slots.Number(slot) != p1.slots.Number(slot))
                    JointStop(first, "the cell of " + phase + " differs from pattern 1's");
        }
    }
}

// Every number up to the joint count carried by a code of some pattern.
void CheckJointNumbering(const std::vector<ModelStore*>& stores) {
    // A number stays missing only if every pattern lacks it. If pattern 1 lacks {3, 7} and pattern
    // 2 lacks {7}, 3 is erased and the job stops naming " 7". The loop ends early once the list is
    // empty.
    std::vector<int> missing = MissingParameterNumbers(*stores.front());
    for (std::size_t k = 1; k < stores.size() && !missing.empty(); ++k) {
        const std::vector<int> also = MissingParameterNumbers(*stores[k]);
        std::erase_if(missing, [&](int n) { return std::find(also.begin(), also.end(), n) == also.end(); });
    }
    if (missing.empty()) return;
    std::string list;
    for (const int n : missing) list += " " + std::to_string(n);
    JointStop(*stores.front(), "parameter(s)" + list + " carried by no code of any pattern");
}

// The file is opened afresh on the control unit and firstLine lines are read past, so ReadJob
// starts at this pattern's section; with 0 nothing is skipped.
void OpenPatternSection(ModelStore& store, const std::string& path, long firstLine) {
    if (!store.units.Open(unit::kControl, path, OpenStatus::kOld)) FileError(store.log, path, unit::kControl);
    std::string skipped;
    for (long i = 0; i < firstLine; ++i) store.units[unit::kControl].ReadLine(skipped);
}

}  // namespace

// For example "abc" with number 3 gives "abc_3", and number 1 gives "abc".
std::string JointPatternCode(const std::string& controlCode, int number) {
    return number == 1 ? controlCode : controlCode + "_" + std::to_string(number);
}

JointJob::JointJob(ModelStore& first, const std::string& path, std::vector<JointPattern> patterns)
    : patterns_(std::move(patterns)), stores_{&first}, weights_{patterns_.front().weight} {
    const std::string code(TrimRight(first.run.controlCode));
    // A first pattern without its PATTERN line reads the run's data code,
    // which its written line then names.
    if (patterns_.front().dataCode.empty()) patterns_.front().dataCode = std::string(TrimRight(first.run.dataCode));
    // The data code is set before StartJob, which reads the data under it.
    first.run.dataCode = patterns_.front().dataCode;
    first.run.jointPattern = true;
    StartJob(first);
    for (std::size_t k = 1; k < patterns_.size(); ++k) {
        // Each further store shares the first's interface and log destination and copies its run
        // state, then takes its own control and data codes so that its files are named "code_n".
        auto s = std::make_unique<ModelStore>(first.log.ui());
        s->log.destination = first.log.destination;
        s->run = first.run;
        s->run.controlCode = JointPatternCode(code, patterns_[k].number);
        s->run.dataCode = patterns_[k].dataCode;
        s->files.controlCode = s->run.controlCode;
        s->files.dataCode = s->run.dataCode;
        s->log.ElapsedTime(1);
        OpenPatternSection(*s, path, patterns_[k].firstLine);
        ReadJob(*s);
        // stores_ holds plain pointers: further_ owns the added stores, and the caller owns the
        // first, so the pointers stay valid while the JointJob lives.
        stores_.push_back(s.get());
        weights_.push_back(patterns_[k].weight);
        further_.push_back(std::move(s));
    }
    if (JobModeOf(first.model) != JobMode::kPattern || first.model.Search())
        JointStop(first, "pattern 1 is not a powder pattern to refine (Cry 0)");
    CheckSharedStructure(stores_);
    CheckJointNumbering(stores_);
    // The control file is written whole, once, at the end: no pattern
    // writes its own (a stop on the way leaves the file as it was).
    for (ModelStore* s : stores_) {
        // Pcr_[k] holds the value of stores_[k], for Refine to put back.
        Pcr_.push_back(s->model.Pcr);
        s->model.Pcr = 0;
    }
    // The refinement is built only after every check has passed.
    refinement_ = std::make_unique<JointRefinement>(stores_, weights_);
}

JointJob::~JointJob() = default;

std::string JointJob::JointControlFileText() const {
    // The order is pattern 1's control text, then its PATTERN line, then each further pattern's
    // line followed by that pattern's text.
    std::string text = ControlFileText(*stores_.front());
    text += JointPatternLine(patterns_.front()) + "\n";
    for (std::size_t k = 1; k < stores_.size(); ++k) {
        text += JointPatternLine(patterns_[k]) + "\n";
        text += ControlFileText(*stores_[k]);
    }
    return text;
}

bool JointJob::Refine() {
    ModelStore& first = *stores_.front();
    // On failure or a stopped job nothing is written: every Pcr stays 0 and the control file is
    // left as it was.
    if (!refinement_->Refine(first.parameters.MAXS) || first.run.jobStopped) return false;
    for (int k = 0; k < Patterns(); ++k) WriteJobOutputs(Store(k), refinement_->Pattern(k));
    // The Pcr values are put back before the destination and the text are built from the stores.
    for (std::size_t k = 0; k < stores_.size(); ++k) stores_[k]->model.Pcr = Pcr_[k];
    const std::filesystem::path destination = ControlFileDestination(first);
    // An empty destination means no control file is written.
    if (!destination.empty()) ReplaceFileSafely(destination, JointControlFileText(), first.log);
    const JointAgreement a = refinement_->Agreement();
    Both(first, "");
    Both(first, " => Joint refinement of " + std::to_string(stores_.size()) + " patterns, all points:");
    Both(first, text::Record().A(" => Rp:").F(a.Rp, 7, 2).A("  Rwp:").F(a.Rwp, 7, 2).A("  Rexp:").F(a.Rexp, 7, 2)
                    .A("  Chi2:").F(a.chi2, 9, 3).A("  Points:").I(a.points, 7).str());
    return true;
}

void JointJob::End() {
    // The further patterns end from last to second, and pattern 1 ends last.
    for (std::size_t k = stores_.size(); k-- > 1;) EndJob(*stores_[k]);
    EndJob(*stores_.front());
}

bool RunJointJob(ModelStore& store) {
    const std::string code(TrimRight(store.run.controlCode));
    std::string path;
    // Without a .pcr file or with fewer than two patterns, false is returned with the store
    // untouched, so the caller runs an ordinary job.
    if (!FindExistingFile(code + ".pcr", path)) return false;
    std::vector<JointPattern> patterns = JointPatternsOf(path);
    if (patterns.size() < 2) return false;
    if (store.run.sequential != 0) store.log.FatalBox(" => A joint refinement of several patterns cannot run as a series");
    JointJob job(store, path, std::move(patterns));
    // A failed refinement only marks the job stopped; End still runs so that every pattern's end
    // banners are written and its listings closed.
    if (!job.Refine()) store.run.jobStopped = true;
    job.End();
    return true;
}

}  // namespace pellamar
