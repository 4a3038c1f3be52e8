/*
 * Collects one phase's reflections from the model store into rows that the output files share,
 * derives from them the listing table, the ".int" rows and the F^2 rows, and writes the phase's
 * reflection file. The caller builds the rows with PhaseFileReflectionsOf and fills their observed
 * side with AddApportionedIntensities before converting them. Every step maps row j to store index
 * first + j in both the reflection list and the calculated records, so the rows must stay in list
 * order.
 */
#include "output/phase_reflection_file.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <system_error>

#include "crystal/cell.h"
#include "io/message_log.h"
#include "io/safe_replace.h"
#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// phase is 0-based while the heading's number is 1-based. Only the first Nvk propagation vectors
// are copied, and never more than the phase holds.
PhaseFileHeading PhaseFileHeadingOf(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    PhaseFileHeading h;
    h.phase = phase + 1;
    h.name = p.name;
    h.lambda1 = store.model.lambda1;
    h.Jtyp = p.Jtyp;
    h.Cthm = store.model.Cthm;
    h.Rpolarz = store.model.Rpolarz;
    const int Nvk = std::min(p.Nvk, static_cast<int>(p.propagation.size()));
    for (int v = 0; v < Nvk; ++v) h.vectors.push_back(p.propagation[static_cast<std::size_t>(v)].k);
    return h;
}

std::vector<PhaseFileReflection> PhaseFileReflectionsOf(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const ReflectionList& list = store.reflections;
    const int first = list.first[static_cast<std::size_t>(phase)];
    const int count = list.count[static_cast<std::size_t>(phase)];
    const float cellFactor = p.symmetry.IntensityFactor(p.Magnetic());
    const float scale = p.slots.Value(phase_slot::kScale);
    std::vector<PhaseFileReflection> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        const ReflectionRecord& r = list.reflections[static_cast<std::size_t>(i)];
        PhaseFileReflection row;
        row.h = r.h, row.k = r.k, row.l = r.l, row.ivk = r.satellite;
        // The satellite vector starts at h k l and adds or subtracts propagation vector |ivk|
        // (1-based) by the sign of ivk. For example, hkl 1 0 0 with ivk = -1 and k = (0.5, 0, 0)
        // gives (0.5, 0, 0).
        row.vector = {float(r.h), float(r.k), float(r.l)};
        if (r.satellite != 0) {
            const auto& k = p.propagation[static_cast<std::size_t>(std::abs(r.satellite) - 1)].k;
            const float sign = r.satellite > 0 ? 1.0f : -1.0f;
            for (std::size_t c = 0; c < 3; ++c) row.vector[c] += sign * k[c];
        }
        row.code = r.wavelength;
        row.multiplicity = r.multiplicity;
        row.position = r.position;
        row.fwhm = r.fwhm;
        const double inverseD2 = InverseDSquared<double>(p.reciprocalMetric, row.vector[0], row.vector[1], row.vector[2]);
        // d, Q and sin(theta)/lambda stay 0 when 1/d^2 is not positive. For 1/d^2 = 0.25 they are
        // d = 2, sin(theta)/lambda = 0.25 and Q = pi.
        if (inverseD2 > 0.0) {
            row.d = static_cast<float>(1.0 / std::sqrt(inverseD2));
            row.Q = static_cast<float>(2.0 * std::numbers::pi * std::sqrt(inverseD2));
            row.sinThetaOverLambda = static_cast<float>(0.5 * std::sqrt(inverseD2));
        }
        // A reflection beyond the last pass's records keeps the list's position and width, with
        // zero F^2 and Icalc.
        if (i < static_cast<int>(store.calculated.records.size())) {
            const ReflectionCalc& c = store.calculated.records[static_cast<std::size_t>(i)];
            row.position = c.P;
            row.fwhm = c.H;
            // The files' F^2 is scaled by the cell factor, while Icalc uses the pass's unscaled
            // F^2.
            row.F2 = c.F2 * cellFactor;
            // A negative F^2 counts as 0 for Fcalc.
            row.Fcalc = std::sqrt(std::max(row.F2, 0.0f));
            row.Icalc = scale * r.intensityFactor * c.kappa * c.F2;
        }
        rows.push_back(row);
    }
    return rows;
}

void AddApportionedIntensities(const ModelStore& store, int phase, std::span<const ApportionedIntensity> intensities,
                               std::vector<PhaseFileReflection>& rows) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const ReflectionList& list = store.reflections;
    const int first = list.first[static_cast<std::size_t>(phase)];
    const float scale = p.slots.Value(phase_slot::kScale);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const std::size_t i = static_cast<std::size_t>(first) + j;
        // intensities is indexed over the whole store list, hence the offset first. A row with no
        // used entry keeps observed false and Iobs 0.
        if (i >= intensities.size() || !intensities[i].used) continue;
        const ApportionedIntensity& a = intensities[i];
        PhaseFileReflection& row = rows[j];
        row.Iobs = a.Iobs, row.sigma = a.sigma, row.Icalc = a.Icalc;
        row.observed = true;
        // F^2obs scales F^2 by Iobs / Icalc: F^2 100, Iobs 90 and Icalc 120 give 75. With Icalc 0,
        // both F^2obs and its sigma stay 0.
        if (a.Icalc != 0.0f) {
            row.F2obs = row.F2 * a.Iobs / a.Icalc;
            row.F2sigma = row.F2 * a.sigma / std::fabs(a.Icalc);
        }
        const float M = scale * list.reflections[i].intensityFactor;
        // Absolute values give a real root even for a negative Iobs. With M 0, Fobs stays 0 and
        // Fcalc keeps the value computed from F^2.
        if (M != 0.0f) {
            row.Fobs = std::sqrt(std::fabs(a.Iobs / M));
            row.Fcalc = std::sqrt(std::fabs(a.Icalc / M));
        }
    }
}

std::vector<FinalReflectionRow> FinalReflectionRowsOf(const ModelStore& store, int phase,
                                                      std::span<const PhaseFileReflection> rows) {
    const int first = store.reflections.first[static_cast<std::size_t>(phase)];
    std::vector<FinalReflectionRow> table;
    table.reserve(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
        const PhaseFileReflection& r = rows[j];
        FinalReflectionRow t;
        // Table numbers run from 1 in row order.
        t.number = static_cast<int>(j) + 1;
        t.code = r.code;
        t.h = r.h, t.k = r.k, t.l = r.l, t.ivk = r.ivk, t.vector = r.vector;
        t.multiplicity = r.multiplicity;
        t.position = r.position;
        t.Icalc = r.Icalc, t.Iobs = r.Iobs, t.sigma = r.sigma;
        t.F2 = r.F2, t.Fobs = r.Fobs, t.Fcalc = r.Fcalc;
        t.observed = r.observed;
        t.Hw = r.fwhm;
        const std::size_t i = static_cast<std::size_t>(first) + j;
        if (i < store.calculated.records.size()) {
            const ReflectionCalc& c = store.calculated.records[i];
            // HwL starts as the pass's H and is replaced by HL only for the Gauss-Lorentz widths;
            // HwR always takes HL.
            t.HwL = c.H, t.HwR = c.HL, t.etaL = c.eta, t.etaR = c.etaR;
            t.HwG = c.HG, t.eta = c.eta;
            if (TableWidthsOfShape(store.phases[static_cast<std::size_t>(phase)].Npr) == TableWidths::kGaussLorentz)
                t.HwL = c.HL;
            // Imag stays 0 when the pass's F^2 is 0.
            if (c.F2 != 0.0f) t.Imag = r.Icalc * c.F2mag / c.F2;
        }
        table.push_back(t);
    }
    return table;
}

std::vector<IntReflection> IntReflectionsOf(std::span<const PhaseFileReflection> rows) {
    std::vector<IntReflection> out;
    out.reserve(rows.size());
    for (const PhaseFileReflection& r : rows)
        out.push_back({r.h, r.k, r.l, r.ivk, r.multiplicity, r.position, r.fwhm, r.Iobs, r.sigma});
    return out;
}

std::vector<F2Reflection> F2ReflectionsOf(std::span<const PhaseFileReflection> rows) {
    std::vector<F2Reflection> out;
    out.reserve(rows.size());
    for (const PhaseFileReflection& r : rows)
        if (r.code < 2) out.push_back({r.h, r.k, r.l, r.ivk, r.multiplicity, r.vector, r.position, r.F2, r.F2obs});
    return out;
}

void WritePhaseReflectionFile(ModelStore& store, int phase, const std::vector<std::string>& lines) {
    // Phase index 0 becomes file digit 1: "hkl1.hkl" under hklNameFlag, otherwise the trimmed
    // control code followed by "1.hkl". Every line, including the last, ends with a newline.
    const std::string digit = std::to_string(phase + 1);
    const std::string code(TrimRight(store.files.controlCode));
    const std::string name = store.files.hklNameFlag ? "hkl" + digit + ".hkl" : code + digit + ".hkl";
    std::string contents;
    for (const std::string& line : lines) contents += line + "\n";
    ReplaceFileSafely(name, contents, store.log);
}

}  // namespace pellamar
