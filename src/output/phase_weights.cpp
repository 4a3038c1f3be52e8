/*
 * Computes each phase's cell volume from its six cell slots, the volume's standard deviation by
 * first-order propagation, and every phase's weight fraction with its deviation. PhaseWeights
 * works in two passes: the first collects each phase's W, its relative error and the running sum,
 * and the second divides by that sum. The fractions therefore add to 100 unless the sum was reset.
 */
#include "output/phase_weights.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "crystal/cell.h"

namespace pellamar {

float PhaseCellVolume(const PhaseRecord& phase) {
    CellParameters cell{};
    // The cell slots are consecutive from kCell: a, b, c, then the three angles.
    for (int j = 0; j < 6; ++j) cell[static_cast<std::size_t>(j)] = phase.slots.Value(phase_slot::kCell + j);
    return static_cast<float>(CellVolume(cell));
}

float CellVolumeSigma(const PhaseRecord& phase, const std::array<float, 6>& cellSigma) {
    double p[6];
    for (int j = 0; j < 6; ++j) p[j] = phase.slots.Value(phase_slot::kCell + j);
    const double rad = std::numbers::pi / 180.0;
    const double ca = CosDegrees(p[3]), cb = CosDegrees(p[4]), cg = CosDegrees(p[5]);
    const double q = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // A non-positive q, from a degenerate set of angles, gives 0 instead of the root of a negative
    // number.
    if (q <= 0.0) return 0.0f;
    const double root = std::sqrt(q);
    const double abc = p[0] * p[1] * p[2];
    const double v = abc * root;
    // dV/d(angle) = abc sin(angle) (cos(angle) - product of the other two cosines) / root, per radian.
    const double derivative[6] = {v / p[0], v / p[1], v / p[2],
                                  abc * std::sin(p[3] * rad) * (ca - cb * cg) / root * rad,
                                  abc * std::sin(p[4] * rad) * (cb - ca * cg) / root * rad,
                                  abc * std::sin(p[5] * rad) * (cg - ca * cb) / root * rad};
    // The terms add in quadrature. For a cubic cell with a = 5, sigma 0.01 on each edge and none
    // on the angles, each term is 25 x 0.01 = 0.25, giving sqrt(3) x 0.25, about 0.433.
    double variance = 0.0;
    for (int j = 0; j < 6; ++j) {
        const double t = derivative[j] * cellSigma[static_cast<std::size_t>(j)];
        variance += t * t;
    }
    return static_cast<float>(std::sqrt(variance));
}

std::vector<PhaseWeight> PhaseWeights(const ModelStore& store, const UpdateRecord* record,
                                      std::span<const float> formulaMass) {
    std::vector<PhaseWeight> weights;
    std::vector<double> w, relative;
    double sum = 0.0;
    for (std::size_t i = 0; i < store.phases.size(); ++i) {
        const PhaseRecord& p = store.phases[i];
        PhaseWeight pw;
        pw.volume = PhaseCellVolume(p);
        const float s = p.slots.Value(phase_slot::kScale);
        float scaleSigma = 0.0f;
        if (record != nullptr && i < record->phases.size()) {
            const auto& sigmas = record->phases[i];
            std::array<float, 6> cellSigma{};
            for (int j = 0; j < 6; ++j)
                cellSigma[static_cast<std::size_t>(j)] = sigmas[static_cast<std::size_t>(phase_slot::kCell + j - 1)].sigma;
            pw.volumeSigma = CellVolumeSigma(p, cellSigma);
            scaleSigma = sigmas[static_cast<std::size_t>(phase_slot::kScale - 1)].sigma;
        }
        const int jbt = std::abs(p.Jbt);
        // A zero ZM, whether from |Jbt| 1 or 5 or from an ATZ of 0, takes the phase's formulaMass
        // entry when one exists.
        float zm = jbt == 1 || jbt == 5 ? 0.0f : p.ATZ;
        if (zm == 0.0f && i < formulaMass.size()) zm = formulaMass[i];
        // A Brind below 1.0E-4 counts as 1, so W is never divided by 0.
        const float t = p.Brind < 1.0e-4f ? 1.0f : p.Brind;
        w.push_back(static_cast<double>(s) * pw.volume * zm / t);
        // The relative deviations of scale and volume add in quadrature, and a zero scale or
        // volume drops its term.
        const double rs = s != 0.0f ? scaleSigma / s : 0.0;
        const double rv = pw.volume > 0.0f ? pw.volumeSigma / pw.volume : 0.0;
        relative.push_back(std::sqrt(rs * rs + rv * rv));
        sum += w.back();
        weights.push_back(pw);
    }
    // Two phases with W 3 and 1 get 75 and 25 percent.
    if (sum < 1.0e-11) sum = 1.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i].fraction = static_cast<float>(100.0 * w[i] / sum);
        weights[i].fractionSigma = static_cast<float>(100.0 * w[i] * relative[i] / sum);
    }
    return weights;
}

}  // namespace pellamar
