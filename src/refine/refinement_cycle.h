// The least-squares refinement cycle: in each cycle the observations of the
// job form the calculated values and the normal equations, which are solved
// and scaled by chi2s = S/(N - P); the shifts are damped against oscillation
// and applied, and the run is tested for convergence and divergence
// (Rietveld, J. Appl. Cryst. 2 (1969) 65; Young, The Rietveld Method,
// IUCr/OUP 1993, ch. 1). What is observed (a powder pattern, integrated
// intensities) is the job's mode.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "model/agreement_sums.h"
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
// The same for the shifts `shifts` (entry i - 1 for parameter i) with the
// covariance in `covariance`.
bool ShiftsConverged(std::span<const float> shifts, const NormalEquations& covariance, int P, float Eps, int cycle,
                     int NCY);

// Marquardt's damping of the normal equations (Marquardt, J. Soc. Ind. Appl.
// Math. 11 (1963) 431): a step that raises the weighted residual sum is not
// kept; the model goes back, the damping grows tenfold and the step is solved
// again from the same equations, each diagonal element times (1 + lambda),
// and judged again within the same cycle.
// Each kept step divides it by ten, and below kSmallestDamping it is 0 again:
// a refinement whose steps all lower the sum is plain Gauss-Newton. The
// undamped shifts decide convergence.
inline constexpr double kFirstDamping = 1.0e-2;
inline constexpr double kSmallestDamping = 1.0e-4;
// Damped solutions tried in one cycle before the kept model counts as the
// minimum (the damping has then grown to 1E5).
inline constexpr int kDampedRetries = 7;
// A step is kept when the sum rises by no more than this fraction of it:
// near the minimum the pattern in single precision and its sum over
// thousands of points move the sum by about this much from step to step.
inline constexpr double kResidualTolerance = 1.0e-4;
// A refinement converges when every shift is below Eps esd and the fall of
// the sum that the next step promises is below a tenth of what a step of
// one esd in one parameter gives (chi2s, the sum's scaling): nothing worth
// another cycle is left, even when many small shifts add up.
inline constexpr double kGainWorthAnotherCycle = 0.1;

// The next damping after a step that was kept (or retried).
double DampingAfterKeptStep(double lambda);
double DampingAfterRejectedStep(double lambda);

// Sets the normal equations of the held parameters (held[k] for parameter k)
// to the identity, so that they take no shift and leave the others' solution
// as if they were fixed.
void HoldParameters(NormalEquations& normal, std::span<const char> held);

// What a refinement refines against: a mode forms the calculated values and
// their share of the normal equations, and the agreement that scales them.
class CycleObservations {
public:
    virtual ~CycleObservations() = default;
    // The calculated values of cycle `cycle` with the normal equations.
    virtual void Accumulate(int cycle) = 0;
    // The calculated values and the agreement of cycle `cycle` without the
    // normal equations (the model a last cycle wrote, judged and listed:
    // its equations are never solved).
    virtual void Evaluate(int cycle) { Accumulate(cycle); }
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
    // The weighted residual sum that the refinement lowers, of the values of
    // the last Accumulate; not a number when the observations have none that
    // a step can be judged by (the step is then always kept).
    virtual double Residual() const { return std::nan(""); }
    // Observations held in further stores whose codes number the same
    // refined parameters (a joint refinement of several patterns): the
    // shifts just applied to the cycle's store are applied to theirs, and the
    // first impossibility they meet is returned; their models are kept and
    // put back with the cycle's store's.
    virtual ImpossibleState ApplyShiftsElsewhere(const NormalEquations&) { return {}; }
    virtual void KeepModelsElsewhere() {}
    virtual void RestoreModelsElsewhere() {}
    // Their refined values with a lower bound, held as the cycle holds its own.
    virtual void BoundedValuesElsewhere(std::vector<BoundedValue>&) {}
};

// The cycles of one job. The equations' and the solution's workspaces are
// sized in the constructor, the bounded values found once per refinement;
// only the check of the ranges after each step builds its short lists.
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
    // The steps of one refinement, in their order.
    enum class CycleStart { kSolved, kCalculationOnly, kNoStepLowers };
    // Resets what one refinement keeps, for P refined parameters.
    void Start(int P);
    // The pass and the solution of cycle c; a step that raised the sum is
    // solved again from the kept model with more damping. The calculation
    // jobs (|Job| >= 2) stop after the pass.
    CycleStart AccumulateAndSolve(int c, bool restraints);
    // Keeps the model, equations and sums just accumulated and steps from
    // them; the last cycle evaluates the model it will write.
    void KeepAndStep(int c, bool restraints, bool judged);
    void WriteCycle(int c);
    // Dum 2: the run stops at the first cycle whose chi2 did not fall.
    void StopIfChi2Rose(int c);
    bool ReadyToConverge(int c, bool fixedScaleMatching) const;

    void ListDiagonal(int cycle);
    // A parameter on its bound whose slopes vanish there is held, not a
    // singular matrix: it could only move out.
    void HoldFlatBounds();
    void CheckSingular();
    // The shifts and the covariance from the kept equations, with the
    // present damping and the held parameters; parameters at a bound whose
    // shift would take them further out are held as well.
    void SolveKeptEquations();
    void SolveOnce(std::span<const char> held);
    // The fall of the residual sum that the linearised model predicts for
    // the shifts just solved (undamped, before relaxation).
    double PredictedGain() const;
    // Whether the step that led to the present values raised the residual
    // sum; if so the model and equations before it come back.
    bool StepRejected(int cycle, double residual);
    // The residual sum of the last Accumulate and Scaling, with the
    // restraints (applied here) weighted by chi2s/sigma^2.
    double JudgedResidual(bool restraints, float chi2s);
    void ReportRisingResidual(int cycle, double residual, const char* what);
    // The pass at the present values, for what is written at the end; the
    // covariance of the last solution is kept. A last step that raised the
    // sum is undone first.
    void EvaluateFinalModel(int cycle, bool restraints);
    // Stops with the last kept model when the values left the ranges that
    // the control file allows.
    void CheckDivergence(int cycle);
    // Declares convergence in `cycle`: zero shifts, the pattern of the kept
    // values, the final results.
    void Converge(int cycle, bool restraints);
    // Applies the cycle's shifts, halved while they lead to an impossible
    // model. When no halving helps: false with the model before them if
    // `mayFail`, else the stop.
    bool ApplyShifts(int cycle, bool mayFail);
    // Solves the kept equations with the present damping and applies the
    // shifts; shifts that no halving makes possible are solved again with
    // more damping (`retries` already spent in this cycle). Then the
    // divergence check.
    void StepFromKeptModel(int cycle, int retries);
    // Values that the shifts took below their physical bound are put on it,
    // each with a listing line.
    void HoldAtBounds(int cycle);
    void WriteLine(const std::string& line);
    // The model before the shifts, with the models of the observations'
    // further stores.
    void KeepModel();
    void RestoreModel();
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
    // The equations of the last kept model (completed, before the solution),
    // with its agreement sums, scaling value, shift history and residual.
    NormalEquations kept_;
    NormalEquations damped_;
    AgreementSums keptSums_;
    AgreementFactors keptAgreement_;
    std::vector<float> keptHistory_;
    float keptChi2s_ = 0.0f;
    double keptResidual_ = 0.0;
    double predictedGain_ = 0.0;     // what the undamped step would lower the sum by
    std::vector<float> undamped_;    // the undamped shifts of the last solution (entry k - 1)
    double lambda_ = 0.0;
    bool stepsChecked_ = false;  // the residual can judge the steps
    bool lastStepUndone_ = false;  // the final evaluation undid the last shifts
    std::vector<char> held_;     // per parameter k (entry k): held this cycle
    std::vector<char> atBound_;  // per parameter k: a value of k sits on its physical bound
    std::vector<BoundedValue> bounded_;
    int passes_ = 0;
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
