// The least-squares refinement cycle: in each cycle the observations of the
// job form the calculated values and the normal equations, which are solved
// and scaled by chi2s = S/(N - P); the shifts are damped against oscillation
// and applied, and the run is tested for convergence and divergence
// (Rietveld, J. Appl. Cryst. 2 (1969) 65; Young, The Rietveld Method,
// IUCr/OUP 1993, ch. 1). What is observed (a powder pattern, integrated
// intensities) is the job's mode.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/limits.h"
#include "model/normal_equations.h"
#include "refine/cycle_results.h"
#include "refine/normal_solution.h"
#include "refine/parameter_update.h"
#include "refine/shift_halving.h"
#include "refine/soft_constraints.h"

namespace pellamar {

class ModelStore;

// Step 15 of a cycle: a shift within 20 % of the size of the last accepted
// one but of opposite sign is halved and the history keeps the older shift;
// otherwise the history takes the new shift.
void DampOscillations(std::span<float> shifts, std::span<float> history);

// True when no shift exceeds Eps times its standard deviation (the diagonal
// of the covariance in A) and the cycle is not the last one; with P = 0
// always true.
bool ShiftsConverged(const NormalEquations& normal, int P, float Eps, int cycle, int NCY);

// What a refinement refines against: a mode forms the calculated values and
// their share of the normal equations, and the agreement that scales them.
class CycleObservations {
public:
    virtual ~CycleObservations() = default;
    // The calculated values of cycle `cycle` with the normal equations.
    virtual void Accumulate(int cycle) = 0;
    // chi2s, the scaling of the covariance: the residual over N - P. `last`
    // is the converged cycle, whose sums carry the serial-correlation
    // correction.
    virtual float Scaling(int cycle, int P, bool last) = 0;
    // What the cycle's results read of the observations (ranges, apportioned
    // intensities); filled after each solution.
    virtual void ResultInputs(CycleResultInputs& in) = 0;
    // After the results of a cycle are written.
    virtual void AfterResults() {}
    // After the last cycle, before the final outputs.
    virtual void AtEnd() {}
};

// The cycles of one job. Every workspace is sized in the constructor; a cycle
// allocates nothing.
class RefinementCycle {
public:
    RefinementCycle(ModelStore& store, CycleObservations& observations);

    // Runs the loop with P refined parameters. Returns false when the run was
    // stopped and no final output must be written.
    bool Refine(int P);

    int CurrentCycle() const { return cycle_; }
    float ScalingValue() const { return chi2s_; }
    bool Converged() const { return converged_; }
    std::span<const float> History() const { return history_; }
    const UpdateRecord& LastUpdate() const { return record_; }

private:
    void ListDiagonal(int cycle);
    void CheckSingular();
    // Applies the cycle's shifts, halved while they lead to an impossible model.
    void ApplyShifts(int cycle);
    // The line of a refinement that ends without convergence after a cycle
    // whose chi2 rose.
    void ReportRisingChi2();
    CycleResultInputs Inputs();

    ModelStore& store_;
    CycleObservations& observations_;
    NormalSolverWork solver_;
    LimitWork limits_;
    UpdateRecord record_;
    RestraintResults restraints_;
    std::vector<float> history_;  // ShiftHistory
    ModelSnapshot beforeShifts_;
    std::string cellFailure_;
    float chi2previous_ = 0.0f;   // chi2s of the cycle before the last
    std::string filesLine_;
    int cycle_ = 0;
    int P_ = 0;
    float chi2s_ = 0.0f;
    float chi2old_ = 1.0e38f;
    bool converged_ = false;
};

}  // namespace pellamar
