/*
 * Copies model and phase-record values into the plain input structs that the correction and
 * background kernels take. Global refinable values come through the model's global slots, phase
 * values through the record's slots, and refinement numbers from the parameter vector. Table
 * lengths are clamped to the fixed array limits before spans or vectors are formed over the
 * model's storage.
 */
#include "pattern/correction_model_inputs.h"

#include <algorithm>
#include <cmath>

namespace pellamar {

LorentzPolarisationSettings LorentzSettingsFromModel(const Model& m) {
    LorentzPolarisationSettings s;
    s.Job = m.Job;
    s.Ilo = m.Ilo;
    s.Ins = m.INSTR;
    s.Uni = m.Uni;
    s.Cthm = m.Cthm;
    s.muR = m.muR;
    s.Rpolarz = m.Rpolarz;
    s.PSD = m.PSD;
    s.Sent0 = m.Sent0;
    s.twoSinTh = m.GlobalValue(global_slot::kTwoSinTheta);
    // Clamping to [0, NPRC] keeps the spans inside the model's fixed arrays. A negative count
    // gives empty spans, for which IntensityCorrectionAt returns 1.
    const std::size_t n = static_cast<std::size_t>(std::clamp(m.correctionCount, 0, Limits::NPRC));
    s.correction.Cor = m.Cor;
    s.correction.form = m.correctionForm;
    // Both spans have length n and view the model's arrays, so these settings are valid only while
    // the model lives.
    s.correction.x = std::span<const float>(m.correctionX.data(), n);
    s.correction.y = std::span<const float>(m.correctionY.data(), n);
    return s;
}

template <class T>
CorrectionInstrument<T> CorrectionInstrumentFromModel(const Model& m) {
    CorrectionInstrument<T> in;
    in.Job = m.Job;
    in.Ilo = m.Ilo;
    in.MORE = m.MORE;
    in.P0 = m.GlobalValue(global_slot::kP0);
    in.Cp = m.GlobalValue(global_slot::kCp);
    in.Tau = m.GlobalValue(global_slot::kTau);
    in.Ratio = m.Ratio;
    in.Iabscor = m.Iabscor;
    in.twoSinTh = m.GlobalValue(global_slot::kTwoSinTheta);
    in.Dtt1 = m.GlobalValue(global_slot::kDtt1);
    return in;
}

std::array<float, 3> PreferredOrientationDirection(float Pr1, float Pr2, float Pr3) {
    // Example: Pr = (0.003, 0.004, 0) sums to 0.007, below 0.01, and becomes (0.003, 0.004, 1).
    // Only the third component is replaced.
    if (std::abs(Pr1) + std::abs(Pr2) + std::abs(Pr3) < 0.01f) return {Pr1, Pr2, 1.0f};
    return {Pr1, Pr2, Pr3};
}

template <class T>
CorrectionPhase<T> CorrectionPhaseFromRecord(const PhaseRecord& phase, int Nor, T volume, T CenNLAT) {
    CorrectionPhase<T> p;
    p.Nor = Nor;
    p.Bov = phase.slots.Value(phase_slot::kBov);
    p.Pref1 = phase.slots.Value(phase_slot::kPref1);
    p.Pref2 = phase.slots.Value(phase_slot::kPref2);
    p.codePref1 = phase.slots.Code(phase_slot::kPref1);
    p.codePref2 = phase.slots.Code(phase_slot::kPref2);
    const std::array<float, 3> direction = PreferredOrientationDirection(phase.Pr1, phase.Pr2, phase.Pr3);
    std::copy(direction.begin(), direction.end(), p.Pr.begin());
    // The metric is copied when the struct is built, so the orientation's cos^2(alpha) uses the
    // cell of that moment.
    std::copy(phase.reciprocalMetric.begin(), phase.reciprocalMetric.end(), p.metric.begin());
    // Extinc and both time-of-flight absorption values are read from the shape slots kShape1,
    // kSHP1 and kSHP2.
    p.Extinc = phase.slots.Value(phase_slot::kShape1);
    p.ABSCOR1 = phase.slots.Value(phase_slot::kSHP1);
    p.ABSCOR2 = phase.slots.Value(phase_slot::kSHP2);
    p.volume = volume;
    p.CenNLAT = CenNLAT;
    return p;
}

// Explicit instantiations, so these templates can be used from other files with float or double
// only.
template CorrectionInstrument<float> CorrectionInstrumentFromModel<float>(const Model&);
template CorrectionInstrument<double> CorrectionInstrumentFromModel<double>(const Model&);
template CorrectionPhase<float> CorrectionPhaseFromRecord<float>(const PhaseRecord&, int, float, float);
template CorrectionPhase<double> CorrectionPhaseFromRecord<double>(const PhaseRecord&, int, double, double);

CorrectionRefinement CorrectionRefinementFrom(const PhaseRecord& phase, const Model& m,
                                              const ParameterVector& parameters) {
    CorrectionRefinement r;
    // Phase parameters take both the refined-parameter number and the multiplier from the record's
    // slots. The global ones below take the number from the parameter vector and the multiplier
    // from the model's global code.
    auto fromPhase = [&](CorrectionParameter v, int slot) {
        r.number[v] = phase.slots.Number(slot);
        r.multiplier[v] = phase.slots.Code(slot);
    };
    fromPhase(kBov, phase_slot::kBov);
    fromPhase(kPref1, phase_slot::kPref1);
    fromPhase(kPref2, phase_slot::kPref2);
    fromPhase(kExtinc, phase_slot::kShape1);
    fromPhase(kAbscor1, phase_slot::kSHP1);
    fromPhase(kAbscor2, phase_slot::kSHP2);
    auto fromGlobal = [&](CorrectionParameter v, int slot) {
        r.number[v] = parameters.GlobalNumber(slot);
        r.multiplier[v] = m.GlobalCode(slot);
    };
    fromGlobal(kP0, global_slot::kP0);
    fromGlobal(kCp, global_slot::kCp);
    fromGlobal(kTau, global_slot::kTau);
    return r;
}

BackgroundSettings BackgroundSettingsFromModel(const Model& m, float fourierWindow) {
    BackgroundSettings s;
    // Both entry points fill the fields through the same function.
    FillBackgroundSettings(m, fourierWindow, s);
    return s;
}

void FillBackgroundSettings(const Model& m, float fourierWindow, BackgroundSettings& s) {
    // Clearing keeps a reused object from carrying old points into a model that copies none.
    s.pointX.clear();
    s.pointY.clear();
    s.Nba = m.Nba;
    s.backgroundSign = m.backgroundSign;
    s.Uni = m.Uni;
    s.Bkpos = m.Bkpos;
    s.lambda1 = m.lambda1;
    s.window = fourierWindow;
    const BackgroundModel model = s.model();
    // Only the linear and spline models copy points; other models leave pointX and pointY empty.
    if (model == BackgroundModel::kLinear || model == BackgroundModel::kSpline) {
        // For example, Nba = -1 gives no points.
        const int n = std::clamp(m.Nba, 0, Limits::IBACP);
        s.pointX.assign(m.backgroundPosition.begin(), m.backgroundPosition.begin() + n);
        s.pointY.assign(m.backgroundIntensity.begin(), m.backgroundIntensity.begin() + n);
    }
    // Excluded regions are copied for every background model. From and to always have the same
    // length, at most IEXCL.
    const int regions = std::clamp(m.Nex, 0, Limits::IEXCL);
    s.excludedFrom.assign(m.excludedFrom.begin(), m.excludedFrom.begin() + regions);
    s.excludedTo.assign(m.excludedTo.begin(), m.excludedTo.begin() + regions);
}

}  // namespace pellamar
