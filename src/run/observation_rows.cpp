/*
 * Builds reflection-file rows per phase from the store's observation entries and the
 * contribution's calculated intensities and structure factors. An entry with a negative Iobs is a
 * member of a group. The next entry with a non-negative Iobs closes the group, and its observation
 * and sigma are shared over every row since the group's start in proportion to Icalc.
 */
#include "run/observation_rows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/model_store.h"

namespace pellamar {

std::vector<std::vector<PhaseFileReflection>> ObservationRows(const ModelStore& store,
                                                             const IntensityContribution& contribution) {
    // Phases not refined against integrated intensities keep an empty vector.
    std::vector<std::vector<PhaseFileReflection>> rows(store.phases.size());
    const std::span<const float> Ical = contribution.Calculated();
    const std::span<const std::array<float, 2>> F = contribution.StructureFactors();
    for (std::size_t ph = 0; ph < store.phases.size(); ++ph) {
        const PhaseRecord& p = store.phases[ph];
        if (!p.IntegratedIntensities()) continue;
        const ObservationPhase& block = store.intensities.phases[ph];
        const float cellFactor = p.symmetry.IntensityFactor(p.Magnetic());
        const float amplitudeFactor = std::sqrt(cellFactor);
        std::vector<PhaseFileReflection>& out = rows[ph];
        std::size_t groupStart = 0;
        double groupIcal = 0.0;
        for (int i = block.first; i < block.first + block.count; ++i) {
            const auto u = static_cast<std::size_t>(i);
            // An index past either calculated array ends this phase's rows.
            if (u >= Ical.size() || u >= F.size()) break;
            const ReflectionRecord& r = store.intensities.entries[u];
            PhaseFileReflection row;
            row.h = r.h, row.k = r.k, row.l = r.l, row.ivk = r.satellite;
            row.vector = {float(r.h), float(r.k), float(r.l)};
            // The satellite number is 1-based into the phase's propagation vectors; 0 or a number
            // out of range keeps the integer hkl.
            if (r.satellite > 0 && r.satellite <= static_cast<int>(p.propagation.size()))
                for (std::size_t c = 0; c < 3; ++c) row.vector[c] += p.propagation[static_cast<std::size_t>(r.satellite - 1)].k[c];
            row.code = 1;
            row.multiplicity = r.multiplicity;
            row.sinThetaOverLambda = r.sinThetaOverLambda;
            if (r.sinThetaOverLambda > 0.0f) {
                // d = 1/(2s): s = 0.25 gives d = 2 and Q = π ≈ 3.14; for s ≤ 0 both keep their
                // default values.
                row.d = 0.5f / r.sinThetaOverLambda;
                row.Q = static_cast<float>(4.0 * std::numbers::pi * r.sinThetaOverLambda);
            }
            row.F2 = cellFactor * r.F2;
            row.Fcalc = std::sqrt(std::max(row.F2, 0.0f));
            row.Freal = amplitudeFactor * F[u][0];
            row.Fimag = amplitudeFactor * F[u][1];
            row.Icalc = Ical[u];
            out.push_back(row);
            groupIcal += Ical[u];
            if (r.Iobs < 0.0f) continue;  // a member: its group closes further down
            // The group's observation shared out by the calculated values.
            for (std::size_t j = groupStart; j < out.size(); ++j) {
                PhaseFileReflection& g = out[j];
                // With a group of Icalc 30 and 10 and Iobs 80, the shares 0.75 and 0.25 give 60
                // and 20.
                const double share = groupIcal > 0.0 ? g.Icalc / groupIcal : 0.0;
                g.Iobs = static_cast<float>(share * r.Iobs);
                g.sigma = static_cast<float>(share * r.sigma);
                // toF2 takes each row from the Icalc scale to the F² scale.
                const double toF2 = g.Icalc > 0.0f ? g.F2 / g.Icalc : 0.0;
                g.F2obs = static_cast<float>(toF2 * g.Iobs);
                g.F2sigma = static_cast<float>(toF2 * g.sigma);
                g.Fobs = std::sqrt(std::max(g.F2obs, 0.0f));
                // Every member is flagged by the closing entry's Iobs and sigma; members with no
                // closing entry after them get no observation.
                g.observed = r.Iobs >= p.RMub * r.sigma;
            }
            groupIcal = 0.0;
            groupStart = out.size();
        }
    }
    return rows;
}

}  // namespace pellamar
