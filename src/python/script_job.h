// One job driven step by step from a script: the control file and the data
// read as a run reads them, then calculations, refinements and the final
// outputs on request. Every step runs the run layer's own routines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "python/refinable_values.h"
#include "modes/pattern_refinement.h"

namespace pellamar {

class ScriptJob {
public:
    // Reads CODE.pcr and DATACODE's data (DATACODE empty: CODE) in `folder`
    // (empty: the current folder). A stop propagates as ProgramStop with
    // every file of the job closed.
    ScriptJob(UserInterface& ui, const std::string& code, const std::string& dataCode, const std::string& folder);
    ~ScriptJob();
    ScriptJob(const ScriptJob&) = delete;
    ScriptJob& operator=(const ScriptJob&) = delete;

    // The calculated pattern and the agreement factors of the values as they stand.
    void Calculate();
    // The refinement cycle; `cycles` replaces NCY for this refinement when
    // given (the control file written keeps its NCY). False when the
    // refinement stopped without a result.
    bool Refine(std::optional<int> cycles);
    // The final outputs of the last refinement, the new control file and the
    // end of the listings. The job goes on from the refined model: a later
    // step writes on in the listings, and a later write writes again.
    void Write();

    ModelStore& Store() { return store_; }
    const std::vector<RefinableValue>& Values() const { return values_; }
    const RefinableValue& Value(const std::string& name) const;
    // The update of the last cycle: the standard deviations of the values.
    const UpdateRecord* LastUpdate() const { return cycle_ ? &cycle_->LastUpdate() : nullptr; }
    // The job ended on a stop; it takes no further step.
    bool Ended() const { return ended_; }
    // The last step: "read", "calculated", "refined", "not converged" or "written".
    const char* State() const { return state_; }

    // Runs `step` in the job's folder, one job of the process at a time (the
    // run's files are opened by bare names in the current folder), holding
    // the lock of the control code against other processes: a step of a code
    // that another run works on stops at once and the job stays as it was.
    // A stop of the step closes every file of the job and ends its life
    // before it propagates.
    void InFolder(const std::function<void()>& step);

private:
    void NotEnded() const;
    // The listings closed by a write are opened again, their new lines after the old.
    void ReopenListings();

    ModelStore store_;
    std::string folder_;
    std::unique_ptr<PatternRefinement> cycle_;
    std::vector<RefinableValue> values_;
    bool refined_ = false;
    bool ended_ = false;
    bool listingsClosed_ = false;
    const char* state_ = "read";
};

// Runs `step` in `folder` (empty: the current one), one step of the process
// at a time: the run's files are opened by bare names in the current folder.
void RunInFolder(const std::string& folder, const std::function<void()>& step);

// The text of a step asked of a job in the wrong state or of an unknown name.
struct ScriptError {
    std::string text;
};

// The text of a value refused by its range: the job goes on as it was.
struct ScriptValueError {
    std::string text;
};

}  // namespace pellamar
