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

[[noreturn]] void JointStop(ModelStore& store, const std::string& text) {
    Listing(store, " => " + text);
    store.log.FatalBox(" => Joint refinement: " + text);
}

std::string PatternName(int k) { return "pattern " + std::to_string(k + 1); }

// The shared structure: every pattern holds the phases, atoms and cells of
// the first with the same values and codes, and moves them with the same
// relaxation factors; its count of refined parameters is the joint one.
void CheckSharedStructure(const std::vector<ModelStore*>& stores) {
    ModelStore& first = *stores.front();
    const Model& m1 = first.model;
    for (std::size_t k = 1; k < stores.size(); ++k) {
        const ModelStore& s = *stores[k];
        const std::string name = PatternName(static_cast<int>(k));
        if (JobModeOf(s.model) != JobMode::kPattern || s.model.Search())
            JointStop(first, name + " is not a powder pattern to refine (Cry 0)");
        if (s.parameters.MAXS != first.parameters.MAXS)
            JointStop(first, "the number of refined parameters of " + name + " differs from pattern 1's");
        if (s.model.R_at != m1.R_at || s.model.R_an != m1.R_an || s.model.R_pr != m1.R_pr || s.model.R_gl != m1.R_gl)
            JointStop(first, "the relaxation factors of " + name + " differ from pattern 1's");
        if (s.phases.size() != first.phases.size())
            JointStop(first, "the number of phases of " + name + " differs from pattern 1's");
        for (std::size_t ph = 0; ph < s.phases.size(); ++ph) {
            const PhaseRecord& p = s.phases[ph];
            const PhaseRecord& p1 = first.phases[ph];
            const std::string phase = "phase " + std::to_string(ph + 1) + " of " + name;
            if (p.Nat != p1.Nat) JointStop(first, "the atoms of " + phase + " differ from pattern 1's");
            for (int i = 0; i < p.Nat; ++i) {
                const AtomRecord& a = s.atoms[static_cast<std::size_t>(p.firstAtom + i)];
                const AtomRecord& a1 = first.atoms[static_cast<std::size_t>(p1.firstAtom + i)];
                if (a.label != a1.label || a.slots.value != a1.slots.value || a.slots.number != a1.slots.number)
                    JointStop(first, "atom " + a.label + " of " + phase + " differs from pattern 1's");
            }
            for (int slot = phase_slot::kCell; slot < phase_slot::kCell + phase_slot::kCellCount; ++slot)
                if (p.slots.Value(slot) != p1.slots.Value(slot) || p.slots.Number(slot) != p1.slots.Number(slot))
                    JointStop(first, "the cell of " + phase + " differs from pattern 1's");
        }
    }
}

// Every number up to the joint count carried by a code of some pattern.
void CheckJointNumbering(const std::vector<ModelStore*>& stores) {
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

// The whole control file: the first pattern's, then each further pattern's
// after its PATTERN line.
std::string JointControlFileText(const std::vector<ModelStore*>& stores, const std::vector<JointPattern>& patterns) {
    std::string text = ControlFileText(*stores.front());
    text += JointPatternLine(patterns.front()) + "\n";
    for (std::size_t k = 1; k < stores.size(); ++k) {
        text += JointPatternLine(patterns[k]) + "\n";
        text += ControlFileText(*stores[k]);
    }
    return text;
}

void OpenPatternSection(ModelStore& store, const std::string& path, long firstLine) {
    if (!store.units.Open(unit::kControl, path, OpenStatus::kOld)) FileError(store.log, path, unit::kControl);
    std::string skipped;
    for (long i = 0; i < firstLine; ++i) store.units[unit::kControl].ReadLine(skipped);
}

}  // namespace

std::string JointPatternCode(const std::string& controlCode, int number) {
    return number == 1 ? controlCode : controlCode + "_" + std::to_string(number);
}

bool RunJointJob(ModelStore& store) {
    const std::string code(TrimRight(store.run.controlCode));
    std::string path;
    if (!FindExistingFile(code + ".pcr", path)) return false;
    const std::vector<JointPattern> patterns = JointPatternsOf(path);
    if (patterns.size() < 2) return false;
    if (store.run.sequential != 0) store.log.FatalBox(" => A joint refinement of several patterns cannot run as a series");

    if (!patterns.front().dataCode.empty()) store.run.dataCode = patterns.front().dataCode;
    store.run.jointPattern = true;
    StartJob(store);
    std::vector<std::unique_ptr<ModelStore>> further;
    std::vector<ModelStore*> stores{&store};
    std::vector<float> weights{patterns.front().weight};
    for (std::size_t k = 1; k < patterns.size(); ++k) {
        auto s = std::make_unique<ModelStore>(store.log.ui());
        s->log.destination = store.log.destination;
        s->run = store.run;
        s->run.controlCode = JointPatternCode(code, patterns[k].number);
        s->run.dataCode = patterns[k].dataCode;
        s->files.controlCode = s->run.controlCode;
        s->files.dataCode = s->run.dataCode;
        OpenPatternSection(*s, path, patterns[k].firstLine);
        ReadJob(*s);
        stores.push_back(s.get());
        weights.push_back(patterns[k].weight);
        further.push_back(std::move(s));
    }
    if (JobModeOf(store.model) != JobMode::kPattern || store.model.Search())
        JointStop(store, "pattern 1 is not a powder pattern to refine (Cry 0)");
    CheckSharedStructure(stores);
    CheckJointNumbering(stores);

    // The control file is written whole, once, at the end: no pattern
    // writes its own (a stop on the way leaves the file as it was).
    std::vector<int> Pcr;
    for (ModelStore* s : stores) {
        Pcr.push_back(s->model.Pcr);
        s->model.Pcr = 0;
    }
    JointRefinement joint(stores, weights);
    const bool finished = joint.Refine(store.parameters.MAXS);
    if (finished && !store.run.jobStopped) {
        for (int k = 0; k < joint.Patterns(); ++k) WriteJobOutputs(*stores[static_cast<std::size_t>(k)], joint.Pattern(k));
        for (std::size_t k = 0; k < stores.size(); ++k) stores[k]->model.Pcr = Pcr[k];
        const std::filesystem::path destination = ControlFileDestination(store);
        if (!destination.empty()) ReplaceFileSafely(destination, JointControlFileText(stores, patterns), store.log);
        const JointAgreement a = joint.Agreement();
        Both(store, "");
        Both(store, " => Joint refinement of " + std::to_string(stores.size()) + " patterns, all points:");
        Both(store, text::Record().A(" => Rp:").F(a.Rp, 7, 2).A("  Rwp:").F(a.Rwp, 7, 2).A("  Rexp:").F(a.Rexp, 7, 2)
                        .A("  Chi2:").F(a.chi2, 9, 3).A("  Points:").I(a.points, 7).str());
    }
    for (std::size_t k = stores.size(); k-- > 1;) EndJob(*stores[k]);
    EndJob(store);
    return true;
}

}  // namespace pellamar
