// A job whose control file names several patterns: each pattern is read into
// a store of its own, the patterns are refined together, and each writes its
// outputs under the control code followed by "_" and its number (the first
// under the control code); the control file is written back whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controlfile/joint_patterns.h"
#include "model/model_store.h"
#include "modes/joint_refinement.h"

namespace pellamar {

// One joint job, step by step.
class JointJob {
public:
    // Reads every pattern of the control file `path` (whose patterns are
    // `patterns`): the first into `first` as StartJob does, each further one
    // into a store of its own; then checks that they share one structure and
    // that their codes number the refined parameters without a hole.
    JointJob(ModelStore& first, const std::string& path, std::vector<JointPattern> patterns);
    ~JointJob();

    int Patterns() const { return static_cast<int>(stores_.size()); }
    ModelStore& Store(int k) { return *stores_[static_cast<std::size_t>(k)]; }
    JointRefinement& Refinement() { return *refinement_; }

    // Refines the patterns together and writes each pattern's outputs and
    // the whole control file; false when the run stopped without them.
    bool Refine();
    // The end banners and the closing of every pattern's listings.
    void End();

private:
    std::string JointControlFileText() const;

    std::vector<JointPattern> patterns_;
    std::vector<std::unique_ptr<ModelStore>> further_;
    std::vector<ModelStore*> stores_;
    std::vector<float> weights_;
    std::vector<int> Pcr_;  // each pattern's Pcr, held at 0 while the job runs
    std::unique_ptr<JointRefinement> refinement_;
};

// Runs the job on the store's control code as a joint refinement when its
// control file has PATTERN lines; false, with nothing done, otherwise.
bool RunJointJob(ModelStore& store);

// The code under which pattern `number` (1, 2, ...) of a joint job on
// `controlCode` writes its files.
std::string JointPatternCode(const std::string& controlCode, int number);

}  // namespace pellamar
