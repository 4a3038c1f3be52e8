// The refinement of a powder pattern (Rietveld refinement, profile matching
// and pattern calculation, Cry = 0): in each cycle the reflections reaching
// each point are found, and the pattern pass forms the calculated pattern and
// the normal equations; the agreement of the pattern scales them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/limits.h"
#include "modes/intensity_refinement.h"
#include "pattern/pattern_pass.h"
#include "refine/agreement_factors.h"
#include "refine/refinement_cycle.h"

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

// 2theta, Q and s: Wdt FWHM on each side (the right-side FWHM for the split
// pseudo-Voigt). Time of flight: the FWHM widened by the exponential rise and
// decay, ln4/alpha and ln4/beta.
PeakExtent PeakExtentOf(const ModelStore& store, const ReflectionRecord& r);

class PatternRefinement : public CycleObservations {
public:
    // Sizes every workspace once.
    explicit PatternRefinement(ModelStore& store);

    // Runs the refinement with P refined parameters. Returns false when the
    // run was stopped and no final output must be written.
    bool Refine(int P) { return cycle_.Refine(P); }

    // The calculated pattern and the agreement factors of the values as they
    // stand: one pattern pass of a first cycle, without normal equations, as
    // a refinement's last cycle evaluates the model it wrote.
    void Calculate();

    // Finds the reflections that reach each point (BuildReflectionRanges):
    // listings for Ls3 and Ls2 = 1, the overlap, no-reflection, asymmetry and
    // preferred-orientation checks.
    void BuildReflectionRanges();

    // 1 ... NPTS; entry 0 unused.
    std::span<const int> PointReflectionRange() const { return range_; }
    const std::vector<int>& MergedOrder() const { return order_; }
    int EvaluatedPoints() const { return N_; }
    int BraggPoints() const { return NB_; }
    const RefinementCycle& Cycle() const { return cycle_; }

    // What the final outputs read of the last cycle: the pass with its
    // merged order, the last update, and the points' reflection ranges in the
    // pass's form (entry 0 unused; formed once, at the end).
    PatternPass& Pass() { return pass_; }
    const UpdateRecord& LastUpdate() const { return cycle_.LastUpdate(); }
    const std::vector<PointRange>& PointRanges() const { return ranges_; }
    // The merged list as the apportioning of the observed intensities reads
    // it, filled afresh from the store (extracted intensities included), and
    // the peak shapes of the last pass.
    std::span<ReflectionApportion> FinalApportion();
    const PeakShapeAtPoint& Peaks() const { return peaks_; }

    // The cycle's share: the calculated pattern and the normal equations,
    // the agreement sums, the apportioned intensities.
    void Accumulate(int cycle) override;
    void Evaluate(int cycle) override;
    float Scaling(int cycle, int P, bool last) override;
    void ResultInputs(CycleResultInputs& in) override;
    void AfterResults() override;
    void AtEnd() override;
    double Residual() const override;
    // The final tables of the observations of phases with Irf +-4.
    void WriteIntensityTables() const;
    // Their calculated values of the last cycle.
    const IntensityContribution& Intensities() const { return intensities_; }

private:
    // The cycle's pass: reflections updated, ranges rebuilt when needed, the
    // pattern with (or without) the normal equations, the intensities beside it.
    void Pass(int cycle, bool equations);
    void ListReflections() const;
    void ListPoints() const;
    void CheckUsage(int firstReflectionPoint);
    // The points that merged reflection j reaches with its present position
    // and widths (first, last; first > last when none).
    std::pair<int, int> PointsReached(int j) const;
    // Whether a reflection now reaches a point outside the ranges last built:
    // its widths grew or its position moved past them.
    bool PeaksOutgrewRanges() const;
    void FillApportion();
    void KeepExtractedIntensities();

    // The peaks of the last pass, as the Bragg R values read them.
    class PassPeaks : public PeakShapeAtPoint {
    public:
        explicit PassPeaks(PatternPass& pass) : pass_(pass) {}
        float Omega(int reflection, int point) const override { return pass_.PeakAt(reflection, point); }
        void Omegas(int reflection, int first, int last, float* out) const override {
            pass_.PeaksAt(reflection, first, last, out);
        }

    private:
        PatternPass& pass_;
    };

    ModelStore& store_;
    PatternPass pass_;
    std::vector<int> order_;      // merged order: position j -> index in the store's list
    std::vector<int> range_;      // PointReflectionRange, NPTS + 1 entries
    std::vector<PointRange> ranges_;  // the same, as the pass reads them
    std::vector<int> first_, last_;
    std::vector<int> windowWork_;  // building the ranges
    std::vector<std::pair<int, int>> reached_;  // PointsReached of each merged reflection when the ranges were built
    std::vector<ReflectionApportion> apportion_;  // the merged list, for the Bragg R values
    PassPeaks peaks_;
    IntensityContribution intensities_;  // phases with Irf +-4 beside the pattern
    RefinementCycle cycle_;
    int N_ = 0, NB_ = 0;
};

// The refinement of a pattern job (the store read from its control file):
// returns false when the run stopped without final output.
bool Refine(ModelStore& store);

}  // namespace pellamar
