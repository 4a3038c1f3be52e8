// The refinement of one structure against several powder patterns at once:
// each pattern has its own store (its data, instrument, background and
// per-pattern phase values) and its own pattern pass; the codewords of all
// the stores number one set of refined parameters. Each cycle sums the
// patterns' normal equations, each times the weight of its chi2, and the
// first store's cycle solves them; the shifts move the values of every
// store. The sum refined is sum_k w_k S_k, S_k = sum (yobs - ycalc)^2/sigma^2
// of pattern k.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "modes/pattern_refinement.h"
#include "refine/parameter_update.h"
#include "refine/refinement_cycle.h"
#include "refine/shift_halving.h"

namespace pellamar {

class ModelStore;

// The agreement of all the patterns together: sum_k w_k of each pattern's
// sums over its non-excluded points (R values in percent).
struct JointAgreement {
    float Rp = 0.0f, Rwp = 0.0f, Rexp = 0.0f, chi2 = 0.0f;
    int points = 0;  // non-excluded points of all the patterns
};

// The joint factors of per-pattern sums with weights and P refined parameters.
JointAgreement CombineAgreement(std::span<const AgreementSums> sums, std::span<const float> weights, int P);

class JointRefinement : public CycleObservations {
public:
    // `stores` (at least one) in pattern order; `weights` one per store. The
    // stores outlive the refinement.
    JointRefinement(std::span<ModelStore* const> stores, std::span<const float> weights);

    // Runs the refinement with P refined parameters; false when it stopped
    // without final output.
    bool Refine(int P);

    int Patterns() const { return static_cast<int>(patterns_.size()); }
    PatternRefinement& Pattern(int k) { return *patterns_[static_cast<std::size_t>(k)]; }
    const RefinementCycle& Cycle() const { return cycle_; }
    // The agreement of all the patterns as the last pass left it.
    JointAgreement Agreement() const;

    void Accumulate(int cycle) override;
    void Evaluate(int cycle) override;
    float Scaling(int cycle, int P, bool last) override;
    void ResultInputs(CycleResultInputs& in) override;
    void AfterResults() override;
    void AtEnd() override;
    double Residual() const override;
    ImpossibleState ApplyShiftsElsewhere(const NormalEquations& normal) override;
    void KeepModelsElsewhere() override;
    void RestoreModelsElsewhere() override;
    void BoundedValuesElsewhere(std::vector<BoundedValue>& out) override;

private:
    // Every pattern's pass, in pattern order, with (or without) its normal
    // equations.
    void Passes(int cycle, bool equations);
    // What the cycle does to the first store, done to each further one.
    struct Further {
        UpdateRecord record;
        LimitWork limits;
        ModelSnapshot before;
    };
    void WriteJointLines();

    std::vector<ModelStore*> stores_;
    std::vector<float> weights_;
    std::vector<std::unique_ptr<PatternRefinement>> patterns_;
    std::vector<Further> further_;  // entry k - 1 for store k >= 1
    std::vector<AgreementSums> sums_;  // the sums of each pattern, gathered for the joint factors
    RefinementCycle cycle_;
    int P_ = 0;
    int cycleNumber_ = 0;  // the cycle whose results are written (the last Scaling's)
};

}  // namespace pellamar
