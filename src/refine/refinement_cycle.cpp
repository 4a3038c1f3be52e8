#include "refine/refinement_cycle.h"

#include <algorithm>
#include <cmath>

#include "controlfile/control_file_writer.h"
#include "controlfile/item_ranges.h"
#include "model/model_store.h"
#include "refine/live_plot.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

TextFile& Listing(ModelStore& store) { return store.units[unit::kListing]; }

constexpr const char* kNoPossibleFraction = "no fraction of the shifts gives a possible model; ";

// The rows of the P refined parameters of A, and V: all a solution reads.
void CopyEquations(const NormalEquations& from, NormalEquations& to, int P) {
    const auto rows = static_cast<std::ptrdiff_t>(P) * NormalEquations::kSide;
    std::copy(from.A.begin(), from.A.begin() + rows, to.A.begin());
    std::copy(from.V.begin(), from.V.begin() + P, to.V.begin());
}

// The start of the listing lines that say what happened in a cycle.
Record CycleLine(int cycle) { return Record().A(" => Cycle").I(cycle, 4).A(": "); }

bool HasRestraints(const ModelStore& store) {
    for (const PhaseRecord& p : store.phases)
        if (!p.distances.empty() || !p.moments.empty()) return true;
    return false;
}

// Sum of ((obs - calc)/sigma)^2 over every applied restraint.
double RestraintSquares(const RestraintResults& r) {
    double sum = 0.0;
    for (const PhaseRestraints& p : r.phases) sum += static_cast<double>(p.distanceWeighted) + p.momentWeighted;
    return sum;
}

}  // namespace

void DampOscillations(std::span<float> shifts, std::span<float> history) {
    for (std::size_t i = 0; i < shifts.size() && i < history.size(); ++i) {
        const float h = history[i];
        const float d = shifts[i];
        const float size = std::abs(d);
        const bool similar = 0.8f * std::abs(h) <= size && size <= 1.2f * std::abs(h);
        const bool opposite = (d >= 0.0f) != (h >= 0.0f);
        if (similar && opposite) shifts[i] = 0.5f * d;
        else history[i] = d;
    }
}

float LargestShiftOverSigma(const NormalEquations& normal, int P) {
    float largest = 0.0f;
    for (int i = 1; i <= P; ++i) {
        const float sigma = std::sqrt(std::abs(normal.a(i, i)));
        if (sigma > 0.0f) largest = std::max(largest, std::abs(normal.v(i)) / sigma);
    }
    return largest;
}

bool ShiftsConverged(const NormalEquations& normal, int P, float Eps, int cycle, int NCY) {
    return ShiftsConverged(std::span<const float>(normal.V.data(), normal.V.size()), normal, P, Eps, cycle, NCY);
}

bool ShiftsConverged(std::span<const float> shifts, const NormalEquations& covariance, int P, float Eps, int cycle,
                     int NCY) {
    for (int i = 1; i <= P; ++i) {
        const float sigma = std::sqrt(std::abs(covariance.a(i, i)));
        if (cycle == NCY || std::abs(shifts[static_cast<std::size_t>(i - 1)]) > Eps * sigma) return false;
    }
    return true;
}

double DampingAfterKeptStep(double lambda) {
    const double next = lambda / 10.0;
    return next < kSmallestDamping ? 0.0 : next;
}

double DampingAfterRejectedStep(double lambda) { return lambda == 0.0 ? kFirstDamping : lambda * 10.0; }

void HoldParameters(NormalEquations& normal, std::span<const char> held) {
    const int P = normal.P;
    for (int k = 1; k <= P && k < static_cast<int>(held.size()); ++k) {
        if (!held[static_cast<std::size_t>(k)]) continue;
        for (int j = 1; j <= P; ++j) normal.a(k, j) = normal.a(j, k) = 0.0f;
        normal.a(k, k) = 1.0f;
        normal.v(k) = 0.0f;
    }
}

RefinementCycle::RefinementCycle(ModelStore& store, CycleObservations& observations)
    : store_(store), observations_(observations) {
    record_.Size(store);
    undamped_.assign(NormalEquations::kSide, 0.0f);
}

void RefinementCycle::ListDiagonal(int cycle) {
    TextFile& out = Listing(store_);
    out.WriteLine("");
    out.WriteLine(Record().A(" => Diagonal of LSQ matrix before inversion at cycle:").I(cycle, 5).str());
    out.WriteLine("");
    Record line;
    for (int i = 1; i <= P_; ++i) {
        line.I(i, 3).A(":").E(store_.normal.a(i, i), 9, 2);
        if (i % 8 == 0 || i == P_) {
            out.WriteLine(line.str());
            line = Record();
        }
    }
}

void RefinementCycle::CheckSingular() {
    for (int i = 1; i <= P_; ++i) {
        if (store_.normal.a(i, i) >= 1.0e-30f) continue;
        const std::string line = Record().A(" ==> Singular matrix!!, problem with parameter no.:").I(i, 5).str();
        Listing(store_).WriteLine(line);
        store_.log.LogLine(line);
        StopSingularMatrix(store_.log);
    }
}

CycleResultInputs RefinementCycle::Inputs() {
    CycleResultInputs in;
    in.limits = &limits_;
    in.record = &record_;
    in.restraints = HasRestraints(store_) ? &restraints_ : nullptr;
    observations_.ResultInputs(in);
    return in;
}

bool RefinementCycle::ApplyShifts(int cycle, bool mayFail) {
    ModelStore& st = store_;
    const Model& m = st.model;
    KeepModel();
    for (BoundedValue& b : bounded_) b.before = *b.value;
    for (int halving = 0;; ++halving) {
        if (m.Nre != 0) limits_.Reset();
        ParameterUpdater updater(st.normal, st.parameters, m.Nre != 0, limits_, false);
        cellFailure_.clear();
        int cellPhase = 0;
        UpdateModel(st, updater, record_, &cellFailure_, &cellPhase);
        ImpossibleState state = FindImpossibleState(st, cellFailure_, cellPhase);
        if (!state) state = observations_.ApplyShiftsElsewhere(st.normal);
        if (!state) {
            HoldAtBounds(cycle);
            return true;
        }
        // Back to the model before the shifts, the last good one.
        RestoreModel();
        if (halving == kShiftHalvings && mayFail) return false;
        if (halving == kShiftHalvings) {
            WriteLine(CycleLine(cycle).A(kNoPossibleFraction).A("the model before them is kept").str());
            ControlFileWriting writing;
            writing.reflectionFilesWritten = false;
            WriteControlFileOfRun(st, writing);
            st.run.jobStopped = true;
            StopImpossibleState(st, state);
        }
        for (int i = 1; i <= P_; ++i) st.normal.v(i) *= 0.5f;
        WriteLine(CycleLine(cycle).A("the shifts give ").A(state.Describe()).A("; half of them are applied").str());
    }
}

void RefinementCycle::StepFromKeptModel(int cycle, int retries) {
    ModelStore& st = store_;
    for (;; ++retries) {
        SolveKeptEquations();
        predictedGain_ = PredictedGain();
        if (lambda_ > 0.0)
            WriteLine(CycleLine(cycle).A("Marquardt damping").E(static_cast<float>(lambda_), 10, 2).str());
        DampOscillations(std::span<float>(st.normal.V.data(), static_cast<std::size_t>(P_)), history_);
        record_.largestShiftOverSigma = LargestShiftOverSigma(st.normal, P_);
        // Shifts that no halving makes possible are damped instead, while
        // the steps can be judged and the damping may still grow.
        if (ApplyShifts(cycle, stepsChecked_ && retries < kDampedRetries)) break;
        std::copy(keptHistory_.begin(), keptHistory_.end(), history_.begin());
        lambda_ = DampingAfterRejectedStep(lambda_);
        WriteLine(CycleLine(cycle).A(kNoPossibleFraction).A("they are solved again with more damping").str());
    }
    CheckDivergence(cycle);
}

void RefinementCycle::ReportRisingChi2() {
    // Judged steps never leave a model worse than the one before; a last
    // step that would have is undone and reported here.
    if (stepsChecked_ ? !lastStepUndone_ : !(chi2s_ > chi2previous_)) return;
    ModelStore& st = store_;
    auto value = [](float v) { return std::string(TrimLeft(text::FormatF(v, 16, 4))); };
    const std::string line =
        " => No convergence, and Chi2 rose in the last cycle: " + value(chi2previous_) + " -> " + value(chi2s_);
    Listing(st).WriteLine(line);
    st.units[unit::kSummary].WriteLine(line);
    st.log.LogLine(line);
    st.log.ui().ShowBox(kStopBoxTitle, line);
}

void RefinementCycle::KeepModel() {
    beforeShifts_.Take(store_);
    observations_.KeepModelsElsewhere();
}

void RefinementCycle::RestoreModel() {
    beforeShifts_.Restore(store_);
    observations_.RestoreModelsElsewhere();
}

void RefinementCycle::WriteLine(const std::string& line) {
    Listing(store_).WriteLine(line);
    store_.log.LogLine(line);
}

void RefinementCycle::HoldAtBounds(int cycle) {
    // The values as they were before the shifts are in bounded_; only a
    // value that the shifts moved down below its bound is held. One the
    // control file gave below it (an S/L of 0: no asymmetry) stays there.
    for (const BoundedValue& b : bounded_) {
        if (!(*b.value < b.bound) || !(*b.value < b.before)) continue;
        *b.value = std::min(b.before, b.bound);
        if (b.number <= P_) atBound_[static_cast<std::size_t>(b.number)] = 1;
        WriteLine(CycleLine(cycle).A("parameter").I(b.number, 4).A(" (").A(b.what)
                      .A(") is held at its lower bound").F(*b.value, 7, 4).str());
    }
}

void RefinementCycle::HoldFlatBounds() {
    NormalEquations& normal = store_.normal;
    std::fill(held_.begin(), held_.end(), 0);
    for (int k = 1; k <= P_; ++k)
        if (atBound_[static_cast<std::size_t>(k)] && !(normal.a(k, k) >= 1.0e-30f)) held_[static_cast<std::size_t>(k)] = 1;
    HoldParameters(normal, held_);
}

void RefinementCycle::SolveOnce(std::span<const char> held) {
    NormalEquations& normal = store_.normal;
    CopyEquations(kept_, normal, P_);
    HoldParameters(normal, held);
    if (lambda_ > 0.0) {
        // The shifts of the damped equations; the covariance, and with it
        // every esd, of the undamped ones.
        CopyEquations(normal, damped_, P_);
        damped_.P = P_;
        for (int i = 1; i <= P_; ++i)
            damped_.a(i, i) = static_cast<float>(static_cast<double>(damped_.a(i, i)) * (1.0 + lambda_));
        Solve(damped_, solver_, store_.log);
    }
    Solve(normal, solver_, store_.log);
    std::copy(normal.V.begin(), normal.V.begin() + P_, undamped_.begin());
    if (lambda_ > 0.0) std::copy(damped_.V.begin(), damped_.V.begin() + P_, normal.V.begin());
    ScaleToCovariance(normal, keptChi2s_);
    for (int k = 1; k <= P_; ++k)
        if (held[static_cast<std::size_t>(k)]) normal.a(k, k) = 0.0f;
}

double RefinementCycle::PredictedGain() const {
    // Gauss-Newton: the step d = A^-1 v lowers the sum by v.d.
    double gain = 0.0;
    for (int k = 1; k <= P_; ++k)
        if (!held_[static_cast<std::size_t>(k)]) gain += static_cast<double>(kept_.v(k)) * undamped_[static_cast<std::size_t>(k - 1)];
    return gain;
}

void RefinementCycle::SolveKeptEquations() {
    std::fill(held_.begin(), held_.end(), 0);
    SolveOnce(held_);
    // A parameter on its bound whose shift takes it further out is held
    // there; one that the shift takes back inside is free again.
    bool again = false;
    for (const BoundedValue& b : bounded_) {
        const auto k = static_cast<std::size_t>(b.number);
        if (b.number > P_ || !atBound_[k] || held_[k]) continue;
        if (*b.value > b.bound || b.multiplier * store_.normal.v(b.number) > 0.0f) {
            atBound_[k] = 0;
            continue;
        }
        held_[k] = 1;
        again = true;
    }
    if (again) SolveOnce(held_);
}

double RefinementCycle::JudgedResidual(bool restraints, float chi2s) {
    double residual = observations_.Residual();
    if (restraints) {
        ApplyConstraints(store_, chi2s_, restraints_);
        residual += static_cast<double>(chi2s) * RestraintSquares(restraints_);
    }
    return residual;
}

void RefinementCycle::ReportRisingResidual(int cycle, double residual, const char* what) {
    WriteLine(CycleLine(cycle).A("the last shifts raised Sum{w(yobs-ycal)**2} from ")
                  .E(static_cast<float>(keptResidual_), 12, 5).A(" to ").E(static_cast<float>(residual), 12, 5)
                  .A(what).str());
}

bool RefinementCycle::StepRejected(int cycle, double residual) {
    if (!stepsChecked_ || !std::isfinite(residual) || !(residual > keptResidual_ * (1.0 + kResidualTolerance)))
        return false;
    ModelStore& st = store_;
    RestoreModel();
    st.agreementSums = keptSums_;
    st.agreement = keptAgreement_;
    chi2s_ = keptChi2s_;
    std::copy(keptHistory_.begin(), keptHistory_.end(), history_.begin());
    lambda_ = DampingAfterRejectedStep(lambda_);
    ReportRisingResidual(cycle, residual, "; they are solved again with more damping");
    return true;
}

void RefinementCycle::EvaluateFinalModel(int cycle, bool restraints) {
    ModelStore& st = store_;
    // damped_ keeps the covariance of the last solution; what the evaluation
    // adds to the equations (observations beside the pattern, restraints)
    // is not kept.
    CopyEquations(st.normal, damped_, P_);
    const float condition = st.normal.condition;
    observations_.Evaluate(++passes_);
    const float chi2s = observations_.Scaling(cycle, P_, true);
    const double residual = JudgedResidual(restraints, keptChi2s_);
    if (stepsChecked_ && std::isfinite(residual) && residual > keptResidual_ * (1.0 + kResidualTolerance)) {
        // The last shifts made the fit worse: the model they came from is
        // the result.
        ReportRisingResidual(cycle, residual, "; the model before them is kept");
        chi2previous_ = keptChi2s_;
        chi2s_ = chi2s;
        lastStepUndone_ = true;
        RestoreModel();
        observations_.Evaluate(++passes_);
        observations_.Scaling(cycle, P_, true);
        if (restraints) ApplyConstraints(st, keptChi2s_, restraints_);
        std::fill(damped_.V.begin(), damped_.V.end(), 0.0f);
    }
    CopyEquations(damped_, st.normal, P_);
    st.normal.condition = condition;
}

void RefinementCycle::Converge(int cycle, bool restraints) {
    ModelStore& st = store_;
    converged_ = true;
    std::fill(st.normal.V.begin(), st.normal.V.begin() + P_, 0.0f);
    cycle_ = st.model.NCY;
    EvaluateFinalModel(cycle, restraints);
    WriteCycleResults(st, cycle, true, Inputs());
    observations_.AfterResults();
}

void RefinementCycle::CheckDivergence(int cycle) {
    ModelStore& st = store_;
    const std::string problem = ModelRangeProblem(st);
    if (problem.empty()) return;
    RestoreModel();
    const std::string line = CycleLine(cycle).A("the refinement diverged (").A(problem)
                                 .A("); the model before these shifts is kept").str();
    WriteLine(line);
    st.units[unit::kSummary].WriteLine(line);
    ControlFileWriting writing;
    writing.reflectionFilesWritten = false;
    WriteControlFileOfRun(st, writing);
    st.run.jobStopped = true;
    st.log.FatalBox(" The refinement diverged: " + problem);
}

void RefinementCycle::Start(int P) {
    ModelStore& st = store_;
    P_ = std::clamp(P, 0, static_cast<int>(Limits::MSZ));
    st.normal.P = P_;
    kept_.P = damped_.P = P_;
    history_.assign(static_cast<std::size_t>(P_), 0.0f);
    keptHistory_.assign(static_cast<std::size_t>(P_), 0.0f);
    held_.assign(static_cast<std::size_t>(P_) + 1, 0);
    atBound_.assign(static_cast<std::size_t>(P_) + 1, 0);
    chi2old_ = 1.0e38f;
    converged_ = false;
    lambda_ = 0.0;
    passes_ = 0;
    lastStepUndone_ = false;
    // The records do not move during the refinement (a model put back is
    // assigned in place), so the bounded values are found once.
    RefinedBoundedValues(st, bounded_);
    observations_.BoundedValuesElsewhere(bounded_);
    filesLine_ = " Files: " + std::string(TrimRight(st.run.controlCode)) + "  " + std::string(TrimRight(st.run.dataCode));
    if (filesLine_.size() > 80) filesLine_.resize(80);
}

RefinementCycle::CycleStart RefinementCycle::AccumulateAndSolve(int c, bool restraints) {
    const Model& m = store_.model;
    // A step that raised the sum is solved again with more damping and
    // judged again, within the same cycle.
    for (int retries = 0;; ++retries) {
        observations_.Accumulate(++passes_);
        if (std::abs(m.Job) >= 2) return CycleStart::kCalculationOnly;
        store_.log.LogLine(" Solving L.S. equations...");
        chi2s_ = observations_.Scaling(c, P_, false);
        // The restraints join the sum with the weights of the kept model,
        // so that the two sums compare like with like.
        const double residual = JudgedResidual(restraints, c > 1 ? keptChi2s_ : chi2s_);
        if (c == 1 || !StepRejected(c, residual)) return CycleStart::kSolved;
        if (retries == kDampedRetries) return CycleStart::kNoStepLowers;
        StepFromKeptModel(c, retries);
    }
}

void RefinementCycle::KeepAndStep(int c, bool restraints, bool judged) {
    ModelStore& st = store_;
    MirrorUpperTriangle(st.normal);
    if (st.model.Mat == 2) ListDiagonal(c);
    HoldFlatBounds();
    CheckSingular();
    if (c > 1) lambda_ = DampingAfterKeptStep(lambda_);
    keptResidual_ = observations_.Residual() + (restraints ? chi2s_ * RestraintSquares(restraints_) : 0.0);
    stepsChecked_ = judged && std::isfinite(keptResidual_);
    CopyEquations(st.normal, kept_, P_);
    keptSums_ = st.agreementSums;
    keptAgreement_ = st.agreement;
    keptChi2s_ = chi2s_;
    std::copy(history_.begin(), history_.end(), keptHistory_.begin());
    StepFromKeptModel(c, 0);
    // The last cycle writes what the written values give.
    if (c == st.model.NCY) EvaluateFinalModel(c, restraints);
}

void RefinementCycle::WriteCycle(int c) {
    ModelStore& st = store_;
    st.log.LogValue(" Writing results for cycle", c, 0.0, 1);
    CycleResultInputs in = Inputs();
    in.updated = true;
    WriteCycleResults(st, c, false, in);
    observations_.AfterResults();
    // The live plot; a refusal to go on ends the program there.
    if (st.model.Ls2 == 4) PlotPattern(st, c);
}

void RefinementCycle::StopIfChi2Rose(int c) {
    if (store_.model.Dum != 2) return;
    if (chi2old_ - chi2s_ <= 0.0f) {
        store_.run.jobStopped = true;
        store_.log.LogValue(" STOP at cycle", c, 0.0, 1);
        store_.log.LogLine(" because of divergence");
        store_.log.FatalBox(" STOP because of divergence");
    }
    chi2old_ = chi2s_;
}

bool RefinementCycle::ReadyToConverge(int c, bool fixedScaleMatching) const {
    const Model& m = store_.model;
    // Every undamped shift below Eps esd (damping only shortens the steps),
    // and no gain worth another cycle promised.
    if (!ShiftsConverged(undamped_, store_.normal, P_, m.Eps, c, m.NCY)) return false;
    if (predictedGain_ > kGainWorthAnotherCycle * keptChi2s_) return false;
    return !(m.Dum == 1 && fixedScaleMatching);
}

bool RefinementCycle::Refine(int P) {
    ModelStore& st = store_;
    const Model& m = st.model;
    MessageLog& log = st.log;
    Start(P);
    const bool restraints = HasRestraints(st);
    // Profile matching with a fixed scale takes new intensities every cycle,
    // and a filtered background a new background: the sum they give is not
    // one function of the parameters, and no step can be judged by it.
    const bool fixedScaleMatching =
        std::any_of(st.phases.begin(), st.phases.end(), [](const PhaseRecord& p) { return std::abs(p.Jbt) == 2; });
    const bool judged = !fixedScaleMatching && !(m.Nba == 2 && m.backgroundSign < 0) && m.Dum != 2;

    for (int c = 1; c <= m.NCY; ++c) {
        cycle_ = c;
        log.LogLine("   ");
        log.LogValue(" ===================>>> CYCLE:", c, 0.0, 1);
        log.LogLine("   ");
        log.LogLine(filesLine_);
        const CycleStart start = AccumulateAndSolve(c, restraints);
        if (start == CycleStart::kCalculationOnly) break;
        if (start == CycleStart::kNoStepLowers) {
            // No damped step lowers the sum: the kept model is its minimum
            // as far as the sums can tell.
            WriteLine(CycleLine(c).A("no damped step lowers Sum{w(yobs-ycal)**2}; the model kept is the minimum").str());
            lambda_ = 0.0;
            SolveKeptEquations();  // the covariance of the kept model
            Converge(c, restraints);
            break;
        }
        if (c > 1) chi2previous_ = keptChi2s_;
        KeepAndStep(c, restraints, judged);
        WriteCycle(c);
        StopIfChi2Rose(c);
        if (!ReadyToConverge(c, fixedScaleMatching)) continue;
        Converge(c, restraints);
        break;
    }

    if (!converged_ && cycle_ > 1 && std::abs(m.Job) < 2) ReportRisingChi2();
    observations_.AtEnd();
    log.LogLine(" Normal end, final calculations and writing...");
    return !st.run.jobStopped;
}

}  // namespace pellamar
