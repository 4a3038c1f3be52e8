/*
 * Runs one structure against several powder patterns through a single RefinementCycle that is
 * bound to the first store. Each CycleObservations hook fans out to a PatternRefinement per store,
 * always in store order. Accumulate folds every store's weighted equations into the first store's
 * NormalEquations. After the solve, the first store's cycle shifts its own values, and
 * ApplyShiftsElsewhere applies the same solution to each further store, using that store's own
 * Further record, limits and snapshot. AfterResults copies the solution into each further store so
 * it can list its own results, then writes the joint agreement lines.
 */
#include "modes/joint_refinement.h"

#include <cmath>

#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// to += w from over the rows of P parameters: the upper triangle of A
// (what the pattern pass fills) and V.
void AddWeighted(const NormalEquations& from, float w, int P, NormalEquations& to) {
    // Only the upper triangle (j >= i) is added; the lower triangle of `to` is left as it was.
    for (int i = 1; i <= P; ++i) {
        for (int j = i; j <= P; ++j) to.a(i, j) += w * from.a(i, j);
        to.v(i) += w * from.v(i);
    }
}

// Scales, in place, the same upper triangle and vector that AddWeighted reads.
void Scale(NormalEquations& e, float w, int P) {
    for (int i = 1; i <= P; ++i) {
        for (int j = i; j <= P; ++j) e.a(i, j) *= w;
        e.v(i) *= w;
    }
}

}  // namespace

// Weights each store's sums, but counts its points unweighted. Example: residuals 100 and 200 with
// weights 1 and 0.5, 500 points each and P = 10, give residual 200, freedom 990 and chi2 ≈ 0.202.
JointAgreement CombineAgreement(std::span<const AgreementSums> sums, std::span<const float> weights, int P) {
    double absDifference = 0.0, yobs = 0.0, residual = 0.0, wYobs2 = 0.0;
    JointAgreement a;
    for (std::size_t k = 0; k < sums.size(); ++k) {
        const double w = weights[k];
        const PointSetSums& s = sums[k].all;
        absDifference += w * s.absDifference;
        yobs += w * s.yobs;
        residual += w * s.residual;
        wYobs2 += w * s.wYobs2;
        a.points += sums[k].N;
    }
    // When the points do not exceed P, Rexp and chi2 stay 0; Rp and Rwp stay 0 when their
    // denominators are not positive.
    const double freedom = static_cast<double>(a.points - P);
    if (yobs > 0.0) a.Rp = static_cast<float>(100.0 * absDifference / yobs);
    if (wYobs2 > 0.0) {
        a.Rwp = static_cast<float>(100.0 * std::sqrt(residual / wYobs2));
        if (freedom > 0.0) a.Rexp = static_cast<float>(100.0 * std::sqrt(freedom / wYobs2));
    }
    if (freedom > 0.0) a.chi2 = static_cast<float>(residual / freedom);
    return a;
}

JointRefinement::JointRefinement(std::span<ModelStore* const> stores, std::span<const float> weights)
    : stores_(stores.begin(), stores.end()),
      weights_(weights.begin(), weights.end()),
      further_(stores.size() - 1),
      sums_(stores.size()),
      cycle_(*stores.front(), *this) {
    // Builds one pattern pass per store, each bound to its own store; index k of patterns_,
    // stores_ and weights_ refer to the same pattern.
    patterns_.reserve(stores_.size());
    for (ModelStore* store : stores_) patterns_.push_back(std::make_unique<PatternRefinement>(*store));
    // Each further store's update record is sized for that store's own model.
    for (std::size_t k = 1; k < stores_.size(); ++k) further_[k - 1].record.Size(*stores_[k]);
}

bool JointRefinement::Refine(int P) {
    // P is clamped to [0, MSZ] and written into every store, so that each pattern pass builds
    // equations of the same order.
    P_ = std::clamp(P, 0, static_cast<int>(Limits::MSZ));
    for (ModelStore* store : stores_) store->normal.P = P_;
    return cycle_.Refine(P_);
}

void JointRefinement::Accumulate(int cycle) {
    Passes(cycle, true);
    NormalEquations& joint = stores_.front()->normal;
    // The first store's equations must be scaled before the others are added into them; scaling
    // afterwards would also scale the further patterns' terms. A weight of exactly 1 skips the
    // pass.
    if (weights_.front() != 1.0f) Scale(joint, weights_.front(), P_);
    for (std::size_t k = 1; k < patterns_.size(); ++k) AddWeighted(stores_[k]->normal, weights_[k], P_, joint);
}

void JointRefinement::Evaluate(int cycle) { Passes(cycle, false); }

void JointRefinement::Passes(int cycle, bool equations) {
    // The shared atoms as the cycle's store holds them: a value that its
    // cycle put on a bound after the shifts is held there in every pattern.
    const std::vector<AtomRecord>& atoms = stores_.front()->atoms;
    // Atoms are matched by index, up to the shorter of the two lists; only the values are copied,
    // not the codes.
    for (std::size_t k = 1; k < stores_.size(); ++k)
        for (std::size_t i = 0; i < atoms.size() && i < stores_[k]->atoms.size(); ++i)
            stores_[k]->atoms[i].slots.value = atoms[i].slots.value;
    // The patterns one after the other, each pass shared among the threads:
    // the sums are added in pattern order, the same for any thread count.
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
        // Each pass reads P from its own store, so the joint count is set again before the pass.
        stores_[k]->normal.P = P_;
        if (equations) patterns_[k]->Accumulate(cycle);
        else patterns_[k]->Evaluate(cycle);
    }
}

// Each pattern's Scaling runs first, which fills the agreementSums read on the next line. Example:
// residuals 100 (w 1) and 300 (w 0.5), with 400 + 600 Bragg points and P = 50, give 250 / 950 ≈
// 0.263.
float JointRefinement::Scaling(int cycle, int P, bool last) {
    cycleNumber_ = cycle;
    double residual = 0.0;
    long points = 0;
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
        patterns_[k]->Scaling(cycle, P, last);
        residual += static_cast<double>(weights_[k]) * stores_[k]->agreementSums.all.residual;
        points += patterns_[k]->BraggPoints();
    }
    return static_cast<float>(residual / static_cast<double>(points - P));
}

double JointRefinement::Residual() const {
    double residual = 0.0;
    // A pattern with intensity observations returns NaN, and the NaN carries through into this
    // sum.
    for (std::size_t k = 0; k < patterns_.size(); ++k) residual += weights_[k] * patterns_[k]->Residual();
    return residual;
}

// Only the first pattern's inputs go to the cycle's own results; further patterns are written in
// AfterResults.
void JointRefinement::ResultInputs(CycleResultInputs& in) { patterns_.front()->ResultInputs(in); }

void JointRefinement::AfterResults() {
    patterns_.front()->AfterResults();
    const NormalEquations& solved = stores_.front()->normal;
    for (std::size_t k = 1; k < patterns_.size(); ++k) {
        // The covariance and the shifts of the joint solution, for the
        // pattern's own listing of its values.
        ModelStore& store = *stores_[k];
        // The further store receives the joint A, V and condition before its results are written,
        // so its listing shows errors from the joint solution.
        store.normal.A = solved.A;
        store.normal.V = solved.V;
        store.normal.condition = solved.condition;
        CycleResultInputs in;
        in.limits = &further_[k - 1].limits;
        in.record = &further_[k - 1].record;
        patterns_[k]->ResultInputs(in);
        // Values count as updated only while the joint cycle has not converged.
        in.updated = !cycle_.Converged();
        WriteCycleResults(store, cycleNumber_, cycle_.Converged(), in);
        patterns_[k]->AfterResults();
    }
    WriteJointLines();
}

JointAgreement JointRefinement::Agreement() const {
    std::vector<AgreementSums> sums(stores_.size());
    for (std::size_t k = 0; k < stores_.size(); ++k) sums[k] = stores_[k]->agreementSums;
    return CombineAgreement(sums, weights_, P_);
}

void JointRefinement::WriteJointLines() {
    ModelStore& first = *stores_.front();
    const JointAgreement a = Agreement();
    const std::string line = Record().A(" => Joint refinement of").I(Patterns(), 3).A(" patterns:  Rp:").F(a.Rp, 7, 2)
                                 .A("  Rwp:").F(a.Rwp, 7, 2).A("  Rexp:").F(a.Rexp, 7, 2).A("  Chi2:").F(a.chi2, 9, 3)
                                 .str();
    Listing(first, line);
    first.log.LogLine(line);
    // Pattern lines show each store's own unweighted factors next to the weight it entered the
    // joint sums with.
    for (std::size_t k = 0; k < stores_.size(); ++k) {
        const SetFactors& f = stores_[k]->agreement.all;
        Listing(first, Record().A("    Pattern").I(static_cast<long long>(k + 1), 3).A(":  Rp:").F(f.Rp, 7, 2)
                           .A("  Rwp:").F(f.Rwp, 7, 2).A("  Rexp:").F(f.Rexp, 7, 2).A("  Chi2:").F(f.chi2, 9, 3)
                           .A("  weight:").F(weights_[k], 8, 4).str());
    }
}

void JointRefinement::AtEnd() {
    for (auto& pattern : patterns_) pattern->AtEnd();
}

ImpossibleState JointRefinement::ApplyShiftsElsewhere(const NormalEquations& normal) {
    for (std::size_t k = 1; k < stores_.size(); ++k) {
        ModelStore& store = *stores_[k];
        Further& f = further_[k - 1];
        // Nre not 0 selects hard limits, and their work record is reset before every application.
        const bool hardLimits = store.model.Nre != 0;
        if (hardLimits) f.limits.Reset();
        ParameterUpdater updater(normal, store.parameters, hardLimits, f.limits, false);
        std::string cellFailure;
        int cellPhase = 0;
        UpdateModel(store, updater, f.record, &cellFailure, &cellPhase);
        // The first impossible state ends the loop, so stores after it are left unshifted for this
        // application.
        if (const ImpossibleState state = FindImpossibleState(store, cellFailure, cellPhase)) return state;
    }
    return {};
}

void JointRefinement::BoundedValuesElsewhere(std::vector<BoundedValue>& out) {
    std::vector<BoundedValue> more;
    for (std::size_t k = 1; k < stores_.size(); ++k) {
        more.clear();
        RefinedBoundedValues(*stores_[k], more);
        // Labels each value with its 1-based pattern number so the lists can be told apart once
        // merged.
        for (BoundedValue& b : more) b.what = "pattern " + std::to_string(k + 1) + ": " + b.what;
        out.insert(out.end(), more.begin(), more.end());
    }
}

void JointRefinement::KeepModelsElsewhere() {
    // The snapshot taken here is the one that RestoreModelsElsewhere puts back into the same
    // further store.
    for (std::size_t k = 1; k < stores_.size(); ++k) further_[k - 1].before.Take(*stores_[k]);
}

void JointRefinement::RestoreModelsElsewhere() {
    for (std::size_t k = 1; k < stores_.size(); ++k) further_[k - 1].before.Restore(*stores_[k]);
}

}  // namespace pellamar
