/*
 * Builds the integrated-intensity part of a least-squares cycle and reports its agreement factors.
 * For each phase refined against integrated intensities, IntensityContribution::AddPhase computes
 * every entry's structure factor, extinction and Ical. It then adds one row of normal equations
 * per closed observation. Member entries (Iobs < 0) are summed into the next closed one. Add fills
 * Ical_ and IcalMag_, which Evaluate, WriteTable and WritePlotFile read afterwards, so Add must
 * run first; Evaluate stores chi2Previous, which Variance uses in the next cycle.
 * IntensityRefinement drives the cycle: Accumulate clears the normal matrix, then Add fills it,
 * and Scaling evaluates and returns the mean chi2.
 */
#include "modes/intensity_refinement.h"

#include <algorithm>
#include <cmath>

#include "model/model_store.h"
#include "pattern/intensity_observations.h"
#include "pattern/normal_accumulation.h"
#include "pattern/observation_extinction.h"
#include "pattern/store_records.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// Lower bound on a variance, so that 1/v stays finite.
constexpr double kSmallestVariance = 1.0e-10;
// The option number under which OpenRunFile opens the plot file.
constexpr int kPlotFileOption = 11;

// The const_cast lets the const writers below write to the listing and summary units.
TextFile& Listing(const ModelStore& store) { return const_cast<ModelStore&>(store).units[unit::kListing]; }
TextFile& Summary(const ModelStore& store) { return const_cast<ModelStore&>(store).units[unit::kSummary]; }

const ObservationPhase& Block(const ModelStore& store, int phase) {
    return store.intensities.phases[static_cast<std::size_t>(phase)];
}

// The phase slot of scale factor Sc1..Sc6 that an entry uses.
int ScaleSlot(const ReflectionRecord& r) {
    // An out-of-range index is clamped: scaleIndex 0 uses Sc1 and 9 uses Sc6.
    return phase_slot::kScaleFactors[static_cast<std::size_t>(std::clamp(r.scaleIndex, 1, 6) - 1)];
}

// The factor of the phase's terms in the normal equations. A phase without
// the second flag line has RMua 0, which the reading raises to 1 only when
// the line is there: a factor of 0 would refine nothing, so it is 1 too.
float EquationFactor(const PhaseRecord& p) { return p.RMua < 1.0e-5f ? 1.0f : p.RMua; }

// With RMub 3 and sigma 10, Iobs 30 counts in the sums and 29 does not; a group closed by an
// excluded entry is still reset.
bool Significant(const PhaseRecord& p, const ReflectionRecord& r) { return r.Iobs >= p.RMub * r.sigma; }

// The variance of a closed observation with calculated value Ical: by Iwg,
// times the previous chi2(Intens) when RMuc > 0.9. A variance that is not
// positive (Iwg 1 with Ical <= 0) is raised to 1E-10 so that no weight is
// infinite.
double Variance(const ModelStore& store, const PhaseRecord& p, const ObservationPhase& block, const ReflectionRecord& r,
                double Ical) {
    double v = ObservationVariance(store.model.Iwg, r.sigma, Ical);
    // chi2Previous is the chi2 stored by the last Evaluate, so this scaling follows the cycle
    // before.
    if (p.RMuc > 0.9f) v *= block.chi2Previous;
    return std::max(v, kSmallestVariance);
}

// The phase refines or holds an extinction: any of Ext1..Ext7 not 0 or refined.
bool HasExtinction(const PhaseRecord& p) {
    // A fixed extinction value alone is enough to apply extinction, even when none of the values
    // is refined.
    for (int j = 0; j < kExtinctionParameters; ++j)
        if (p.slots.Value(phase_slot::kExtinction + j) != 0.0f || p.slots.Number(phase_slot::kExtinction + j) > 0)
            return true;
    return false;
}

// The extinction of one entry at its F^2 (all of it, nuclear and magnetic),
// with dx/dExt_j in `direction`.
ObservationExtinction<double> EntryExtinction(const PhaseRecord& p, const ObservationPhase& block,
                                              const ReflectionRecord& r, double F2,
                                              std::array<double, kExtinctionParameters>& direction) {
    std::array<double, 3> H{double(r.h), double(r.k), double(r.l)};
    // Satellite numbers are 1-based into the phase's propagation vectors; 0 or one past the list
    // leaves H at the integer indices.
    if (r.satellite > 0 && r.satellite <= static_cast<int>(p.propagation.size()))
        for (std::size_t c = 0; c < 3; ++c) H[c] += p.propagation[static_cast<std::size_t>(r.satellite - 1)].k[c];
    // Each component direction[j] is dx/dExt_j for this H under the reciprocal metric, and is
    // reused for the extinction derivatives in AddPhase.
    direction = ExtinctionDirection<double>(p.reciprocalMetric, H);
    double x = 0.0;
    // x is the linear form sum(Ext_j * direction_j) that the extinction correction takes.
    for (int j = 0; j < kExtinctionParameters; ++j)
        x += double(p.slots.Value(phase_slot::kExtinction + j)) * direction[static_cast<std::size_t>(j)];
    return ExtinctionOfObservation<double>(x, F2, ExtinctionPathFactor<double>(r.sinThetaOverLambda, block.wavelength));
}

}  // namespace

// The derivative buffers hold MSZ values, and the per-entry arrays span all entries of all phases,
// so they are indexed by the global entry index i.
IntensityContribution::IntensityContribution(ModelStore& store)
    : store_(store),
      entryDerivatives_(static_cast<std::size_t>(Limits::MSZ), 0.0f),
      groupDerivatives_(static_cast<std::size_t>(Limits::MSZ), 0.0f),
      Ical_(store.intensities.entries.size(), 0.0f),
      IcalMag_(store.intensities.entries.size(), 0.0f),
      F_(store.intensities.entries.size(), std::array<float, 2>{}) {}

bool IntensityContribution::Active() const { return store_.intensities.Any(); }

void IntensityContribution::Add(int cycle) {
    if (!Active()) return;
    store_.log.LogLine(" Calculation of Integrated intensities + Normal Matrix   vector...");
    // Each phase with integrated intensities adds its rows in turn to the same normal matrix.
    for (int ph = 0; ph < static_cast<int>(store_.phases.size()); ++ph)
        if (store_.phases[static_cast<std::size_t>(ph)].IntegratedIntensities()) AddPhase(ph, cycle);
}

void IntensityContribution::AddPhase(int phase, int cycle) {
    ModelStore& st = store_;
    PhaseRecord& p = st.phases[static_cast<std::size_t>(phase)];
    const ObservationPhase& block = Block(st, phase);
    const int P = st.normal.P;
    // Only the first P derivative slots are used, one per refined parameter.
    const std::span<float> g(entryDerivatives_.data(), static_cast<std::size_t>(P));
    float* group = groupDerivatives_.data();
    StructureFactorOptions options;
    options.derivatives = P > 0;
    options.noFriedel = NoFriedelAverage(p, block.kind);
    options.cycle = cycle;
    const bool extinction = HasExtinction(p);
    double groupIcal = 0.0;
    // group collects d(Ical)/dp over the entries of the open group.
    std::fill(group, group + P, 0.0f);
    for (int i = block.first; i < block.first + block.count; ++i) {
        ReflectionRecord& r = st.intensities.entries[static_cast<std::size_t>(i)];
        StructureFactorReflection reflection;
        reflection.hkl = {r.h, r.k, r.l};
        reflection.vector = r.satellite;
        reflection.s2 = r.sinThetaOverLambda * r.sinThetaOverLambda;
        reflection.partial = {r.Freal, r.Fimag};
        // g is zeroed before each call, so an entry's derivatives start from zero.
        std::fill(g.begin(), g.end(), 0.0f);
        StructureFactorValues values;
        PhaseStructureFactor(StructureFactorModelOf(st, phase), reflection, options, work_, values, g);
        // F2 and F2mag are kept in the store for the table and for later readers.
        r.F2 = values.F2;
        st.intensities.F2mag[static_cast<std::size_t>(i)] = values.F2mag;
        std::array<double, kExtinctionParameters> direction{};
        const ObservationExtinction<double> e =
            extinction ? EntryExtinction(p, block, r, values.F2, direction) : ObservationExtinction<double>{};
        const int slot = ScaleSlot(r);
        const float scale = p.slots.Value(slot);
        // Ical = scale * Corr * y * F2, where y is the extinction factor (1 when the default
        // ObservationExtinction is used).
        const float factor = scale * r.correction;
        const auto y = static_cast<float>(e.y);
        Ical_[static_cast<std::size_t>(i)] = factor * y * values.F2;
        IcalMag_[static_cast<std::size_t>(i)] = factor * y * values.F2mag;
        F_[static_cast<std::size_t>(i)] = {values.A, values.B};
        // groupIcal sums Ical over the members and the closing entry, in double.
        groupIcal += static_cast<double>(factor) * y * values.F2;
        // Each structure-factor derivative g[k] is scaled by factor and by e.dF2 from the
        // extinction result.
        const auto atomFactor = static_cast<float>(factor * e.dF2);
        for (int k = 0; k < P; ++k) group[k] += atomFactor * g[static_cast<std::size_t>(k)];
        const int n = p.slots.Number(slot);
        // A refined scale factor adds its own derivative Code * Corr * y * F2; a factor that is
        // not refined (n 0) adds nothing.
        if (n > 0 && n <= P) group[n - 1] += p.slots.Code(slot) * r.correction * y * values.F2;
        for (int j = 0; extinction && j < kExtinctionParameters; ++j) {
            const int m = p.slots.Number(phase_slot::kExtinction + j);
            // Each refined Ext_j adds Code * factor * dx * direction_j.
            if (m > 0 && m <= P)
                group[m - 1] += static_cast<float>(p.slots.Code(phase_slot::kExtinction + j) * factor * e.dx *
                                                   direction[static_cast<std::size_t>(j)]);
        }
        // Example: entries with Iobs -1, -1 and 50 give one row, comparing 50 with the sum of the
        // three Ical.
        if (r.Iobs < 0.0f) continue;  // a member: its group closes further down
        // The row has weight EquationFactor/v and residual Iobs - groupIcal, where the variance is
        // taken at the group's Ical.
        if (Significant(p, r) && P > 0) {
            const double v = Variance(st, p, block, r, groupIcal);
            AccumulatePoint(st.normal, group, static_cast<float>(EquationFactor(p) / v), static_cast<float>(r.Iobs - groupIcal));
        }
        // Any closed entry resets the group, even an insignificant one that adds no row.
        groupIcal = 0.0;
        std::fill(group, group + P, 0.0f);
    }
}

// This uses the Ical_ values left by the last Add, so it describes the model as it was before the
// latest shifts.
void IntensityContribution::Evaluate(bool listing) {
    ModelStore& st = store_;
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) {
        const PhaseRecord& p = st.phases[static_cast<std::size_t>(ph)];
        if (!p.IntegratedIntensities()) continue;
        ObservationPhase& block = st.intensities.phases[static_cast<std::size_t>(ph)];
        double sumDF = 0.0, sumD = 0.0, S = 0.0, sumWI2 = 0.0, groupIcal = 0.0;
        int Nobs = 0;
        for (int i = block.first; i < block.first + block.count; ++i) {
            const ReflectionRecord& r = st.intensities.entries[static_cast<std::size_t>(i)];
            groupIcal += Ical_[static_cast<std::size_t>(i)];
            if (r.Iobs < 0.0f) continue;
            const double Ical = groupIcal;
            groupIcal = 0.0;
            // Insignificant closed observations add to no sum, but their group has already been
            // cleared.
            if (!Significant(p, r)) continue;
            const double v = Variance(st, p, block, r, Ical);
            const double d = r.Iobs - Ical;
            // RF compares square roots; the abs keeps sqrt defined for a negative group Ical.
            sumDF += std::abs(std::sqrt(double(r.Iobs)) - std::sqrt(std::abs(Ical)));
            sumD += std::abs(d);
            S += d * d / v;
            sumWI2 += double(r.Iobs) * r.Iobs / v;
            ++Nobs;
        }
        // Nobs <= Npar leaves no degrees of freedom: one is taken, with a warning.
        const int Npar = st.parameters.atomParameters[static_cast<std::size_t>(ph)];
        if (Nobs <= Npar && listing) {
            const std::string line = Record().A(" => Warning: observations of phase").I(ph + 1, 3).A(" (").I(Nobs, 6)
                                         .A(") do not exceed its refined parameters (").I(Npar, 4).A(")").str();
            Listing(st).WriteLine(line);
            st.log.LogLine(line);
        }
        // sumF and sumF2 are block totals set outside this file; a zero total gives a factor of 0
        // rather than a division.
        block.RF = block.sumF > 0.0f ? static_cast<float>(100.0 * sumDF / block.sumF) : 0.0f;
        block.RF2 = block.sumF2 > 0.0f ? static_cast<float>(100.0 * sumD / block.sumF2) : 0.0f;
        block.RF2w = sumWI2 > 0.0 ? static_cast<float>(100.0 * std::sqrt(S / sumWI2)) : 0.0f;
        // Example: Nobs 10 and Npar 12 divide S by 1, not by -2.
        block.chi2 = static_cast<float>(S / std::max(Nobs - Npar, 1));
        // Variance of the next cycle scales by this chi2 when RMuc > 0.9.
        block.chi2Previous = block.chi2;
        st.agreement.RB[static_cast<std::size_t>(ph)] = block.RF2;
        if (listing) WriteFactors(ph, true);
    }
}

void IntensityContribution::WriteFactors(int phase, bool summary) const {
    const ObservationPhase& b = Block(store_, phase);
    std::vector<std::string> lines;
    lines.push_back(Record().A(" => Phase:").I(phase + 1, 3).str());
    lines.push_back(Record().A(" =>    RF2 -factor : ").E(b.RF2, 9, 3).str());
    lines.push_back(Record().A(" =>    RF2w-factor : ").E(b.RF2w, 9, 3).str());
    // RF is listed only for kinds below kPowderClusters.
    if (b.kind < kPowderClusters) lines.push_back(Record().A(" =>    RF  -factor : ").E(b.RF, 9, 3).str());
    lines.push_back(Record().A(" =>    Chi2(Intens): ").E(b.chi2, 9, 3).str());
    for (const std::string& line : lines) {
        Listing(store_).WriteLine(line);
        if (summary) Summary(store_).WriteLine(line);
    }
}

void IntensityContribution::WriteScreen() const {
    MessageLog& log = const_cast<ModelStore&>(store_).log;
    for (int ph = 0; ph < static_cast<int>(store_.phases.size()); ++ph) {
        if (!store_.phases[static_cast<std::size_t>(ph)].IntegratedIntensities()) continue;
        const ObservationPhase& b = Block(store_, ph);
        log.LogValue(" => Phase:", ph + 1, 0.0, 1);
        log.LogValue(" =>    RF2 -factor : ", 0, b.RF2, 2);
        log.LogValue(" =>    RF2w-factor : ", 0, b.RF2w, 2);
        if (b.kind < kPowderClusters) log.LogValue(" =>    RF  -factor : ", 0, b.RF, 2);
        log.LogValue(" =>    Chi2(Intens): ", 0, b.chi2, 2);
    }
}

float IntensityContribution::Chi2Sum(int& count) const {
    count = 0;
    float sum = 0.0f;
    for (int ph = 0; ph < static_cast<int>(store_.phases.size()); ++ph) {
        if (!store_.phases[static_cast<std::size_t>(ph)].IntegratedIntensities()) continue;
        sum += Block(store_, ph).chi2;
        ++count;
    }
    // With Iwg 2, the phase chi2 values are replaced by one term of 1, so Scaling returns 1.
    if (store_.model.Iwg == 2) {
        count = 1;
        return 1.0f;
    }
    return sum;
}

void IntensityContribution::WriteTable(int phase) const {
    const ModelStore& st = store_;
    const PhaseRecord& p = st.phases[static_cast<std::size_t>(phase)];
    const ObservationPhase& b = Block(st, phase);
    TextFile& out = Listing(st);
    const bool clusters = b.kind == kPowderClusters;
    out.WriteLine("");
    if (clusters) {
        out.WriteLine(" => Ical= scale*j*LP*Corr*F2");
        out.WriteLine(std::string("   h   k   l ivk   Mult       Iobs         Ical       Ical(mag)") +
                      "      Dif/sig        F2cal(Nuc+Mag)");
    } else {
        out.WriteLine(" => F2cal= scale*Corr*F2");
        out.WriteLine(std::string("   h   k   l ivk   cod      F2obs         F2cal      F2cal(mag)") + "     Dif/sig ");
    }
    double groupIcal = 0.0, groupMag = 0.0;
    for (int i = b.first; i < b.first + b.count; ++i) {
        const ReflectionRecord& r = st.intensities.entries[static_cast<std::size_t>(i)];
        const auto u = static_cast<std::size_t>(i);
        groupIcal += Ical_[u];
        groupMag += IcalMag_[u];
        Record line;
        // The fifth column is the multiplicity for powder clusters and the scale index otherwise.
        line.I(r.h, 4).I(r.k, 4).I(r.l, 4).I(r.satellite, 4).I(clusters ? r.multiplicity : r.scaleIndex, 6);
        // A member line shows its own Ical and leaves Iobs and Dif/sig blank; the closing line
        // shows the group sums.
        if (r.Iobs < 0.0f) {
            line.X(14).F(Ical_[u], 14, 4).F(IcalMag_[u], 14, 4);
            if (clusters) line.X(19).F(r.F2, 14, 4);
        } else {
            // Dif/sig uses the same floored variance as the refinement.
            const double v = Variance(st, p, b, r, groupIcal);
            const bool used = Significant(p, r);
            line.F(r.Iobs, 14, 4).F(groupIcal, 14, 4).F(groupMag, 14, 4).F((r.Iobs - groupIcal) / std::sqrt(v), 14, 4)
                .A(used ? "     " : " Excl");
            if (clusters) line.F(r.F2, 14, 4);
            groupIcal = 0.0;
            groupMag = 0.0;
        }
        out.WriteLine(line.str());
    }
}

void IntensityContribution::WritePlotFile() const {
    ModelStore& st = store_;
    // The plot file is opened here and closed at the end of this method.
    OpenRunFile(st.files, st.units, st.log, kPlotFileOption);
    TextFile& plot = st.units[unit::kPlot];
    plot.WriteLine(st.model.title);
    plot.WriteLine(std::string(" Sinthet/lamb       Gobs        Gcal    DI") + "F/Sigma       DIF    h   k   l");
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) {
        const PhaseRecord& p = st.phases[static_cast<std::size_t>(ph)];
        if (!p.IntegratedIntensities()) continue;
        const ObservationPhase& b = Block(st, ph);
        double groupIcal = 0.0;
        for (int i = b.first; i < b.first + b.count; ++i) {
            const ReflectionRecord& r = st.intensities.entries[static_cast<std::size_t>(i)];
            groupIcal += Ical_[static_cast<std::size_t>(i)];
            if (r.Iobs < 0.0f) continue;
            const double d = r.Iobs - groupIcal;
            const double v = Variance(st, p, b, r, groupIcal);
            plot.WriteLine(Record().F(r.sinThetaOverLambda, 12, 5).F(r.Iobs, 12, 2).F(groupIcal, 12, 2)
                               .F(d / std::sqrt(v), 12, 2).F(d, 12, 2).I(r.h, 4).I(r.k, 4).I(r.l, 4).str());
            groupIcal = 0.0;
        }
    }
    st.units.Close(unit::kPlot);
}

void IntensityContribution::WriteFinal(bool plotFile) const {
    for (int ph = 0; ph < static_cast<int>(store_.phases.size()); ++ph) {
        if (!store_.phases[static_cast<std::size_t>(ph)].IntegratedIntensities()) continue;
        WriteFactors(ph, true);
        WriteTable(ph);
    }
    // The plot file is written only when Prf is not 0 and the caller asks for it.
    if (plotFile && store_.model.Prf != 0) WritePlotFile();
}

IntensityRefinement::IntensityRefinement(ModelStore& store)
    : store_(store), contribution_(store), cycle_(store, *this) {}

// NormalEquations indices run from 1 to P; only that block is cleared before Add adds to it.
void IntensityRefinement::Accumulate(int cycle) {
    NormalEquations& n = store_.normal;
    for (int i = 1; i <= n.P; ++i) {
        n.v(i) = 0.0f;
        for (int j = 1; j <= n.P; ++j) n.a(i, j) = 0.0f;
    }
    contribution_.Add(cycle);
}

float IntensityRefinement::Scaling(int, int, bool last) {
    // The converged cycle repeats the sums of the cycle before it.
    if (!last) contribution_.Evaluate(true);
    int count = 0;
    const float sum = contribution_.Chi2Sum(count);
    // The mean chi2 over phases, or 0 when no phase has integrated intensities.
    return count > 0 ? sum / static_cast<float>(count) : 0.0f;
}

void IntensityRefinement::ResultInputs(CycleResultInputs&) {}

void IntensityRefinement::AfterResults() { contribution_.WriteScreen(); }

bool RefineIntegratedIntensities(ModelStore& store) {
    IntensityRefinement refinement(store);
    // When Refine returns false, nothing final is written.
    if (!refinement.Refine(store.parameters.MAXS)) return false;
    refinement.Contribution().WriteFinal(true);
    return true;
}

}  // namespace pellamar
