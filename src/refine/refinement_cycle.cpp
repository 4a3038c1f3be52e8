#include "refine/refinement_cycle.h"

#include <algorithm>
#include <cmath>

#include "controlfile/control_file_writer.h"
#include "model/model_store.h"
#include "refine/live_plot.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

TextFile& Listing(ModelStore& store) { return store.units[unit::kListing]; }

bool HasRestraints(const ModelStore& store) {
    for (const PhaseRecord& p : store.phases)
        if (!p.distances.empty() || !p.moments.empty()) return true;
    return false;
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
    for (int i = 1; i <= P; ++i) {
        const float sigma = std::sqrt(std::abs(normal.a(i, i)));
        if (cycle == NCY || std::abs(normal.v(i)) > Eps * sigma) return false;
    }
    return true;
}

RefinementCycle::RefinementCycle(ModelStore& store, CycleObservations& observations)
    : store_(store), observations_(observations) {
    record_.Size(store);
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

void RefinementCycle::ApplyShifts(int cycle) {
    ModelStore& st = store_;
    const Model& m = st.model;
    beforeShifts_.Take(st);
    for (int halving = 0;; ++halving) {
        if (m.Nre != 0) limits_.Reset();
        ParameterUpdater updater(st.normal, st.parameters, m.Nre != 0, limits_, false);
        cellFailure_.clear();
        int cellPhase = 0;
        UpdateModel(st, updater, record_, &cellFailure_, &cellPhase);
        const ImpossibleState state = FindImpossibleState(st, cellFailure_, cellPhase);
        if (!state) return;
        // Back to the model before the shifts, the last good one.
        beforeShifts_.Restore(st);
        if (halving == kShiftHalvings) {
            const std::string line = Record()
                                         .A(" => Cycle")
                                         .I(cycle, 4)
                                         .A(": no fraction of the shifts gives a possible model; the model before them is kept")
                                         .str();
            Listing(st).WriteLine(line);
            st.log.LogLine(line);
            ControlFileWriting writing;
            writing.reflectionFilesWritten = false;
            WriteControlFileOfRun(st, writing);
            st.run.jobStopped = true;
            StopImpossibleState(st, state);
        }
        for (int i = 1; i <= P_; ++i) st.normal.v(i) *= 0.5f;
        const std::string line =
            Record().A(" => Cycle").I(cycle, 4).A(": the shifts give ").A(state.Describe()).A("; half of them are applied").str();
        Listing(st).WriteLine(line);
        st.log.LogLine(line);
    }
}

void RefinementCycle::ReportRisingChi2() {
    if (!(chi2s_ > chi2previous_)) return;
    ModelStore& st = store_;
    auto value = [](float v) {
        const std::string f = text::FormatF(v, 16, 4);
        return f.substr(std::min(f.find_first_not_of(' '), f.size()));
    };
    const std::string line =
        " => No convergence, and Chi2 rose in the last cycle: " + value(chi2previous_) + " -> " + value(chi2s_);
    Listing(st).WriteLine(line);
    st.units[unit::kSummary].WriteLine(line);
    st.log.LogLine(line);
    st.log.ui().ShowBox(kStopBoxTitle, line);
}

bool RefinementCycle::Refine(int P) {
    ModelStore& st = store_;
    Model& m = st.model;
    MessageLog& log = st.log;
    P_ = std::clamp(P, 0, static_cast<int>(Limits::MSZ));
    st.normal.P = P_;
    history_.assign(static_cast<std::size_t>(P_), 0.0f);
    chi2old_ = 1.0e38f;
    converged_ = false;
    filesLine_ = " Files: " + std::string(TrimRight(st.run.controlCode)) + "  " + std::string(TrimRight(st.run.dataCode));
    if (filesLine_.size() > 80) filesLine_.resize(80);

    const bool restraints = HasRestraints(st);

    for (int c = 1; c <= m.NCY; ++c) {
        cycle_ = c;
        log.LogLine("   ");
        log.LogValue(" ===================>>> CYCLE:", c, 0.0, 1);
        log.LogLine("   ");
        log.LogLine(filesLine_);
        observations_.Accumulate(c);
        if (std::abs(m.Job) >= 2) break;

        log.LogLine(" Solving L.S. equations...");
        if (c > 1) chi2previous_ = chi2s_;
        chi2s_ = observations_.Scaling(c, P_, false);
        if (restraints) ApplyConstraints(st, chi2s_, restraints_);
        MirrorUpperTriangle(st.normal);
        if (m.Mat == 2) ListDiagonal(c);
        CheckSingular();
        Solve(st.normal, solver_, log);
        ScaleToCovariance(st.normal, chi2s_);
        DampOscillations(std::span<float>(st.normal.V.data(), static_cast<std::size_t>(P_)), history_);
        record_.largestShiftOverSigma = LargestShiftOverSigma(st.normal, P_);

        ApplyShifts(c);
        log.LogValue(" Writing results for cycle", c, 0.0, 1);
        CycleResultInputs in = Inputs();
        in.updated = true;
        WriteCycleResults(st, c, false, in);
        observations_.AfterResults();

        // The live plot; a refusal to go on ends the program there.
        if (m.Ls2 == 4) PlotPattern(st, c);

        if (m.Dum == 2) {
            if (chi2old_ - chi2s_ <= 0.0f) {
                st.run.jobStopped = true;
                log.LogValue(" STOP at cycle", c, 0.0, 1);
                log.LogLine(" because of divergence");
                log.FatalBox(" STOP because of divergence");
            }
            chi2old_ = chi2s_;
        }

        if (!ShiftsConverged(st.normal, P_, m.Eps, c, m.NCY)) continue;
        bool fixedScaleMatching = false;
        for (const PhaseRecord& p : st.phases) fixedScaleMatching = fixedScaleMatching || std::abs(p.Jbt) == 2;
        if (m.Dum == 1 && fixedScaleMatching) continue;
        converged_ = true;
        std::fill(st.normal.V.begin(), st.normal.V.begin() + P_, 0.0f);
        cycle_ = m.NCY;
        observations_.Scaling(c, P_, true);
        WriteCycleResults(st, c, true, Inputs());
        observations_.AfterResults();
        break;
    }

    if (!converged_ && cycle_ > 1 && std::abs(m.Job) < 2) ReportRisingChi2();
    observations_.AtEnd();
    log.LogLine(" Normal end, final calculations and writing...");
    return !st.run.jobStopped;
}

}  // namespace pellamar
