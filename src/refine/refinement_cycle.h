// The least-squares refinement cycle of a powder pattern: in each cycle the
// reflections reaching each point are found, the calculated pattern and the
// normal equations are formed, solved and scaled by chi2s = S/(NB - P), the
// shifts are damped against oscillation and applied, and the run is tested
// for convergence and divergence (Rietveld, J. Appl. Cryst. 2 (1969) 65;
// Young, The Rietveld Method, IUCr/OUP 1993, ch. 1).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/limits.h"
#include "model/normal_equations.h"
#include "pattern/pattern_pass.h"
#include "refine/agreement_factors.h"
#include "refine/cycle_results.h"
#include "refine/normal_solution.h"
#include "refine/parameter_update.h"
#include "refine/soft_constraints.h"

namespace pellamar {

class ModelStore;
struct ReflectionRecord;

// A point's reflection range packed as last x IRS + first (1-based indices of
// the merged reflection list); 0: no reflection; kExcludedPointRange: excluded.
inline int PackPointRange(int first, int last) { return last * Limits::IRS + first; }
inline int RangeFirst(int packed) { return packed % Limits::IRS; }
inline int RangeLast(int packed) { return packed / Limits::IRS; }

// The left and right extents of a reflection's peak range about its
// position, in the units of the abscissa.
struct PeakExtent {
    float left = 0.0f, right = 0.0f;
};

// 2theta: Wdt FWHM on each side (the right-side FWHM for the split
// pseudo-Voigt). Time of flight (and every abscissa other than 2theta): the
// FWHM widened by the exponential rise and decay, ln4/alpha and ln4/beta.
PeakExtent PeakExtentOf(const ModelStore& store, const ReflectionRecord& r);

// Step 15 of a cycle: a shift within 20 % of the size of the last accepted
// one but of opposite sign is halved and the history keeps the older shift;
// otherwise the history takes the new shift.
void DampOscillations(std::span<float> shifts, std::span<float> history);

// True when no shift exceeds Eps times its standard deviation (the diagonal
// of the covariance in A) and the cycle is not the last one; with P = 0
// always true.
bool ShiftsConverged(const NormalEquations& normal, int P, float Eps, int cycle, int NCY);

// The whole refinement of one job. Every workspace is sized in the
// constructor; a cycle allocates nothing.
class RefinementCycle {
public:
    explicit RefinementCycle(ModelStore& store);

    // Runs the loop with P refined parameters. Returns false when the run was
    // stopped and no final output must be written.
    bool Refine(int P);

    // The calculated pattern and the agreement factors of the values as they
    // stand: one pattern pass of a first cycle, with no solution and no update.
    void Calculate();

    // Finds the reflections that reach each point (BuildReflectionRanges):
    // listings for Ls3 and Ls2 = 1, the overlap, no-reflection, asymmetry and
    // preferred-orientation checks.
    void BuildReflectionRanges();

    // 1 ... NPTS; entry 0 unused.
    std::span<const int> PointReflectionRange() const { return range_; }
    const std::vector<int>& MergedOrder() const { return order_; }
    int CurrentCycle() const { return cycle_; }
    int EvaluatedPoints() const { return N_; }
    int BraggPoints() const { return NB_; }
    float ScalingValue() const { return chi2s_; }
    bool Converged() const { return converged_; }
    std::span<const float> History() const { return history_; }

    // What the final outputs read of the last cycle: the pass with its
    // merged order, the last update, and the points' reflection ranges in the
    // pass's form (entry 0 unused; formed once, at the end).
    PatternPass& Pass() { return pass_; }
    const UpdateRecord& LastUpdate() const { return record_; }
    std::vector<PointRange> PointRanges() const;
    // The merged list as the apportioning of the observed intensities reads
    // it, filled afresh from the store (extracted intensities included), and
    // the peak shapes of the last pass.
    std::span<ReflectionApportion> FinalApportion();
    const PeakShapeAtPoint& Peaks() const { return peaks_; }

private:
    void PatternCycle();
    void ListReflections() const;
    void ListPoints() const;
    void CheckUsage(int firstReflectionPoint);
    void ListDiagonal(int cycle);
    void CheckSingular();
    CycleResultInputs Inputs();
    void FillApportion();
    void KeepExtractedIntensities();

    // The peaks of the last pass, as the Bragg R values read them.
    class PassPeaks : public PeakShapeAtPoint {
    public:
        explicit PassPeaks(PatternPass& pass) : pass_(pass) {}
        float Omega(int reflection, int point) const override { return pass_.PeakAt(reflection, point); }

    private:
        PatternPass& pass_;
    };

    ModelStore& store_;
    PatternPass pass_;
    NormalSolverWork solver_;
    LimitWork limits_;
    UpdateRecord record_;
    RestraintResults restraints_;
    std::vector<int> order_;      // merged order: position j -> index in the store's list
    std::vector<int> range_;      // PointReflectionRange, NPTS + 1 entries
    std::vector<int> first_, last_;
    std::vector<float> history_;  // ShiftHistory
    std::vector<ReflectionApportion> apportion_;  // the merged list, for the Bragg R values
    PassPeaks peaks_;
    std::string filesLine_;
    int cycle_ = 0;
    int N_ = 0, NB_ = 0;
    int P_ = 0;
    float chi2s_ = 0.0f;
    float chi2old_ = 1.0e38f;
    bool converged_ = false;
};

// The refinement of a job (the store read from its control file): returns
// false when the run stopped without final output.
bool Refine(ModelStore& store);

}  // namespace pellamar
