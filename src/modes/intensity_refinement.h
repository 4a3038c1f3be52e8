// Refinement against integrated intensities (phases with Irf +-4):
// single-crystal squared structure factors or powder intensities of peak
// clusters. Each cycle adds the significant observations to the normal
// equations, and their agreement (RF2, RF2w, RF, chi2) scales the
// covariance. Alone (Cry not 0) it is the job's mode; beside a pattern its
// terms join those of the pattern.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "pattern/phase_structure_factors.h"
#include "refine/refinement_cycle.h"

namespace pellamar {

class ModelStore;

// The observations' share of a cycle, for either mode.
class IntensityContribution {
public:
    explicit IntensityContribution(ModelStore& store);

    bool Active() const;

    // AddIntensityObservations: computes every entry's F^2 (with its
    // derivatives) and adds each significant closed observation to the
    // normal equations, which the caller has begun.
    void Add(int cycle);

    // IntensityAgreement of every phase from the values of the last Add:
    // the factors kept in the store, and chi2(Intens) taken as the previous
    // one of the next weights. Mode 2 writes the listing and summary lines.
    void Evaluate(bool listing);
    // The screen lines of the last evaluation.
    void WriteScreen() const;
    // The final outputs: the factors and the observation table in the
    // listing and, when asked (`plotFile`, the observations alone), the
    // plot-type file (Prf not 0): beside a pattern the pattern's plot file
    // keeps that name.
    void WriteFinal(bool plotFile) const;

    // chi2s of the observations: 1 with Iwg = 2, else the sum of the phases'
    // chi2(Intens), with the count of phases.
    float Chi2Sum(int& count) const;

    // Ical = scale * X * y * F^2 of every entry from the last Add (y the
    // extinction factor, 1 when the phase has none).
    std::span<const float> Calculated() const { return Ical_; }
    // The nuclear F(H) = A + iB of every entry from the last Add, summed over
    // the operators F^2 is summed over.
    std::span<const std::array<float, 2>> StructureFactors() const { return F_; }

private:
    void AddPhase(int phase, int cycle);
    void WriteFactors(int phase, bool summary) const;
    void WriteTable(int phase) const;
    void WritePlotFile() const;

    ModelStore& store_;
    StructureFactorWorkspace work_;
    std::vector<float> entryDerivatives_, groupDerivatives_;
    std::vector<float> Ical_, IcalMag_;  // per entry, from the last Add
    std::vector<std::array<float, 2>> F_;  // per entry: A, B from the last Add
};

// The job's mode with Cry not 0: the observations alone.
class IntensityRefinement : public CycleObservations {
public:
    explicit IntensityRefinement(ModelStore& store);

    bool Refine(int P) { return cycle_.Refine(P); }
    const RefinementCycle& Cycle() const { return cycle_; }
    IntensityContribution& Contribution() { return contribution_; }

    void Accumulate(int cycle) override;
    float Scaling(int cycle, int P, bool last) override;
    void ResultInputs(CycleResultInputs& in) override;
    void AfterResults() override;

private:
    ModelStore& store_;
    IntensityContribution contribution_;
    RefinementCycle cycle_;
};

// The refinement of a job with Cry not 0 and its final outputs; returns
// false when the run stopped without final output.
bool RefineIntegratedIntensities(ModelStore& store);

}  // namespace pellamar
