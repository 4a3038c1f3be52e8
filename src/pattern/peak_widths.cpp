/*
 * Computes the widths of one reflection for constant-wavelength and time-of-flight patterns,
 * either with their derivatives against the phase's width slots or as values alone, and builds the
 * stop messages for widths that cannot exist. AngleWidths and FlightWidths each serve both cases
 * from one body, and the output type decides at compile time whether slope arrays are formed. Both
 * take the strain, size and shift terms, form the squared Gaussian width from the slots, and pass
 * the Gaussian and Lorentzian widths to CombineWidths. When a check fails they return early with a
 * status and do not throw; only the Stop functions throw. The four public templates are
 * instantiated for float and double.
 */
#include "pattern/peak_widths.h"

#include <cmath>
#include <numbers>
#include <type_traits>

#include "io/message_log.h"
#include "io/program_stop.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// Adds factor times every slot of source into the matching slot of target; both have the same
// fixed slot count.
template <class T>
void AddScaled(WidthSlots<T>& target, const WidthSlots<T>& source, T factor) {
    for (std::size_t i = 0; i < target.size(); ++i) target[i] += factor * source[i];
}

// Starts from zeroed slots, so the result is just factor times source.
template <class T>
WidthSlots<T> Scaled(const WidthSlots<T>& source, T factor) {
    WidthSlots<T> out{};
    AddScaled(out, source, factor);
    return out;
}

// Reads one phase slot by index; the index is not range-checked.
template <class T>
T Slot(const BroadeningPhase<T>& p, int slot) {
    return p.slot[static_cast<std::size_t>(slot)];
}

// The strain and size derivatives into a slot gradient, each times `factor`.
template <class T>
void AddStrain(WidthSlots<T>& g, const StrainTerm<T>& s, T factor) {
    // Strain derivatives fill the kStrainCount consecutive slots that start at kStrain.
    for (int i = 0; i < phase_slot::kStrainCount; ++i)
        g[static_cast<std::size_t>(phase_slot::kStrain + i)] += factor * s.d[static_cast<std::size_t>(i)];
}
template <class T>
void AddSize(WidthSlots<T>& g, const SizeTerm<T>& s, T factor) {
    // Size derivatives go to the slots from kSize, and the harmonic ones to the slots from
    // kHarmonics.
    for (int i = 0; i < phase_slot::kSizeCount; ++i)
        g[static_cast<std::size_t>(phase_slot::kSize + i)] += factor * s.d[static_cast<std::size_t>(i)];
    for (int i = 0; i < phase_slot::kHarmonicCount; ++i)
        g[static_cast<std::size_t>(phase_slot::kHarmonics + i)] += factor * s.dHarm[static_cast<std::size_t>(i)];
}

// A magnitude that rounds to 10000 or more at three decimals, such as a flight time of 12345.678,
// would overflow F8.3, so it is written as F10.3.
std::string Position(float x) {
    // Positions that F8.3 cannot hold (times of flight) get two columns more.
    return std::abs(x) < 9999.9995f ? text::FormatF(x, 8, 3) : text::FormatF(x, 10, 3);
}

// The widths with their slopes (Out = ConstantWavelengthWidths) or the
// values alone (ConstantWavelengthWidthValues): one body, the slopes' arrays
// neither cleared nor formed when they are not asked for.
template <class T, class Out>
Out AngleWidths(ProfileCode profile, const BroadeningModels& m, const BroadeningPhase<T>& p,
                const WidthReflection<T>& r, const WidthInstrument<T>& inst) {
    // True only for the ConstantWavelengthWidths output; for the values-only type every if
    // constexpr slope block compiles away.
    constexpr bool slopes = std::is_same_v<Out, ConstantWavelengthWidths<T>>;
    Out w;
    // Bragg's law gives sin(theta) = lambda/(2d) with SQ = 1/d^2. For example, lambda 1.5406 and d
    // 2 give SQ 0.25 and sin2 about 0.148.
    const T sin2 = r.r.lambda * r.r.lambda * r.r.SQ / T(4);
    // The negated test also rejects NaN. With no Bragg angle, only the status is set on return.
    if (!(sin2 > T(0) && sin2 < T(1))) {
        w.status = WidthStatus::kBraggAngle;
        return w;
    }
    w.sinTheta = std::sqrt(sin2);
    w.cosTheta = std::sqrt(T(1) - sin2);
    w.tanTheta = w.sinTheta / w.cosTheta;
    // Square of tan(theta) and square of cos(theta), shared by every width term below.
    const T t = w.tanTheta, t2 = t * t, c2 = w.cosTheta * w.cosTheta;

    const StrainTerm<T> strain = StrainBroadening(m, p, r.r, T(kStrainScaleCw));
    const SizeTerm<T> size = SizeBroadening(m, p, r.r);
    const ShiftTerm<T> shift = PeakShift(m, p, r.r);
    w.FW2s = strain.FW2;
    w.Ys = size.Ys;
    w.shift = shift.shift;
    if constexpr (slopes) w.dShift[phase_slot::kShift1] = shift.dShift1;

    // A second wavelength takes its own U, V and W only when the instrument asks for separate
    // widths; otherwise it uses the first set.
    const bool second = r.wavelength == 2 && inst.secondWavelengthWidths;
    const int sU = second ? phase_slot::kU2 : phase_slot::kU;
    const int sV = second ? phase_slot::kV2 : phase_slot::kV;
    const int sW = second ? phase_slot::kW2 : phase_slot::kW;
    const T GauSiz = Slot(p, phase_slot::kGauSiz);

    // Declared in both cases but used only with slopes, hence the attribute for the values-only
    // body.
    [[maybe_unused]] WidthSlots<T> dHG2;
    // H_G^2 = (U + strain) tan^2 + V tan + W + GauSiz/cos^2 + the reflection's instrumental
    // Gaussian part.
    w.HG2 = (Slot(p, sU) + w.FW2s) * t2 + Slot(p, sV) * t + Slot(p, sW) + GauSiz / c2 + r.instrumentalG;
    if constexpr (slopes) {
        dHG2 = {};
        dHG2[static_cast<std::size_t>(sU)] = t2;
        dHG2[static_cast<std::size_t>(sV)] = t;
        dHG2[static_cast<std::size_t>(sW)] = T(1);
        dHG2[phase_slot::kGauSiz] = T(1) / c2;
        // The strain term is multiplied by tan^2 in H_G^2, so its slot derivatives are scaled by
        // t2.
        AddStrain(dHG2, strain, t2);
    }

    if (profile == ProfileCode::kSplitPseudoVoigt) {
        // The low- and high-angle extra widths switch at 2theta' = 90 degrees;
        // without sample shifts the test is sin^2(theta) <= 1/2, exact at 90.
        const T offset = w.shift + inst.Sycos * w.cosTheta + inst.Sysin * T(2) * w.sinTheta * w.cosTheta;
        // With no offset the test avoids asin: sin^2(theta) <= 0.5 means theta <= 45 degrees, so
        // 2theta <= 90. Otherwise the offset is added to 2theta in degrees.
        const bool lowAngle = offset == T(0)
                                  ? sin2 <= T(0.5)
                                  : T(2) * std::asin(w.sinTheta) * T(180.0 / std::numbers::pi) + offset <= T(90);
        [[maybe_unused]] WidthSlots<T> dHR2;
        // The right width has the same form with Ur, Vr and Wr, but no instrumental Gaussian term.
        w.HR2 = (Slot(p, phase_slot::kUr) + w.FW2s) * t2 + Slot(p, phase_slot::kVr) * t + Slot(p, phase_slot::kWr) +
                GauSiz / c2;
        if constexpr (slopes) {
            dHR2 = {};
            dHR2[phase_slot::kUr] = t2;
            dHR2[phase_slot::kVr] = t;
            dHR2[phase_slot::kWr] = T(1);
            dHR2[phase_slot::kGauSiz] = T(1) / c2;
            AddStrain(dHR2, strain, t2);
        }
        // Only one side gets the extra term divided by tan^2: SHP1 widens the left width at low
        // angle, and SHP2 widens the right width at high angle.
        if (lowAngle) {
            w.HG2 += Slot(p, phase_slot::kSHP1) / t2;
            if constexpr (slopes) dHG2[phase_slot::kSHP1] = T(1) / t2;
        } else {
            w.HR2 += Slot(p, phase_slot::kSHP2) / t2;
            if constexpr (slopes) dHR2[phase_slot::kSHP2] = T(1) / t2;
        }
        // The left (Gaussian) width is checked first, so when both widths are impossible the
        // Gaussian status is reported.
        if (!(w.HG2 > T(0))) {
            w.status = WidthStatus::kGaussianNotPositive;
            return w;
        }
        if (!(w.HR2 > T(0))) {
            w.status = WidthStatus::kRightNotPositive;
            return w;
        }
        w.HR = std::sqrt(w.HR2);
        // The slope of the root: dH = dH^2 / (2H).
        if constexpr (slopes) w.dHR = Scaled(dHR2, T(1) / (T(2) * w.HR));
    } else if (!(w.HG2 > T(0))) {
        w.status = WidthStatus::kGaussianNotPositive;
        return w;
    }
    w.HG = std::sqrt(w.HG2);
    if constexpr (slopes) w.dHG = Scaled(dHG2, T(1) / (T(2) * w.HG));

    if (profile == ProfileCode::kCombinedPseudoVoigt) {
        // H_L = X tan(theta) + (Y + size)/cos(theta) + the instrumental Lorentzian part.
        w.HL = Slot(p, phase_slot::kX) * t + (Slot(p, phase_slot::kY) + w.Ys) / w.cosTheta + r.instrumentalL;
        // A negative Lorentzian width is clamped to 1e-6, and its slopes are then not filled.
        if (w.HL < T(0)) {
            w.HL = T(1e-6);
        } else if constexpr (slopes) {
            w.dHL[phase_slot::kX] = t;
            w.dHL[phase_slot::kY] = T(1) / w.cosTheta;
            AddSize(w.dHL, size, T(1) / w.cosTheta);
        }
        // Gives the total FWHM and the mixing eta from the two widths, with their partial
        // derivatives.
        const CombinedWidth<T> cw = CombineWidths(w.HG, w.HL);
        w.H = cw.H;
        w.eta = cw.eta;
        // Chain rule: every slot slope of H and eta comes through the slopes of H_G and H_L.
        if constexpr (slopes) {
            AddScaled(w.dH, w.dHG, cw.dH_dHG);
            AddScaled(w.dH, w.dHL, cw.dH_dHL);
            AddScaled(w.dEta, w.dHG, cw.dEta_dHG);
            AddScaled(w.dEta, w.dHL, cw.dEta_dHL);
        }
    } else {
        // Here H is the Gaussian width alone, and eta is not set by this function.
        w.H = w.HG;
        if constexpr (slopes) w.dH = w.dHG;
    }
    return w;
}

// The time-of-flight widths with their slopes or the values alone, as
// AngleWidths.
template <class T, class Out>
Out FlightWidths(const BroadeningModels& m, const BroadeningPhase<T>& p, const WidthReflection<T>& r,
                 const WidthInstrument<T>& inst) {
    constexpr bool slopes = std::is_same_v<Out, TimeOfFlightWidths<T>>;
    Out w;
    // SQ = 1/d^2 must be positive, and NaN is rejected too.
    if (!(r.r.SQ > T(0))) {
        w.status = WidthStatus::kBraggAngle;
        return w;
    }
    const T d = T(1) / std::sqrt(r.r.SQ);
    const T d2 = d * d, d4 = d2 * d2;
    w.d = d;
    // Time-of-flight strain is scaled by Dtt1^2 * 1e-6 instead of the constant-wavelength scale.
    const StrainTerm<T> strain = StrainBroadening(m, p, r.r, inst.Dtt1 * inst.Dtt1 * T(1e-6));
    const SizeTerm<T> size = SizeBroadening(m, p, r.r);
    const ShiftTerm<T> shift = PeakShift(m, p, r.r);
    w.FW2s = strain.FW2;
    w.Ys = size.Ys;
    w.shift = shift.shift;
    if constexpr (slopes) w.dShift[phase_slot::kShift1] = shift.dShift1;

    // sigma^2 = (U + GauSiz) d^4 + (V + strain) d^2 + W.
    w.sigma2 = (Slot(p, phase_slot::kU) + Slot(p, phase_slot::kGauSiz)) * d4 + (Slot(p, phase_slot::kV) + w.FW2s) * d2 +
               Slot(p, phase_slot::kW);
    // gamma = (Ur + size) d^2 + (Vr + LStr) d + Wr.
    w.gamma = (Slot(p, phase_slot::kUr) + w.Ys) * d2 + (Slot(p, phase_slot::kVr) + Slot(p, phase_slot::kLStr)) * d +
              Slot(p, phase_slot::kWr);
    // Unlike AngleWidths, the slopes are formed before the validity checks, so an impossible width
    // returns them already filled.
    if constexpr (slopes) {
        w.dSigma2[phase_slot::kU] = d4;
        w.dSigma2[phase_slot::kGauSiz] = d4;
        w.dSigma2[phase_slot::kV] = d2;
        w.dSigma2[phase_slot::kW] = T(1);
        AddStrain(w.dSigma2, strain, d2);
        w.dGamma[phase_slot::kUr] = d2;
        w.dGamma[phase_slot::kVr] = d;
        w.dGamma[phase_slot::kLStr] = d;
        w.dGamma[phase_slot::kWr] = T(1);
        AddSize(w.dGamma, size, d2);
    }

    if (!(w.sigma2 > T(0))) {
        w.status = WidthStatus::kGaussianNotPositive;
        return w;
    }
    // A gamma of zero is allowed; only a negative value stops the computation.
    if (w.gamma < T(0)) {
        w.status = WidthStatus::kLorentzianNegative;
        return w;
    }
    // H_G = 2 sigma, so dH_G = dsigma^2 / sigma.
    const T sigma = std::sqrt(w.sigma2);
    const CombinedWidth<T> cw = CombineWidths(T(2) * sigma, w.gamma);
    w.H = cw.H;
    w.eta = cw.eta;
    if constexpr (slopes) {
        const WidthSlots<T> dHG = Scaled(w.dSigma2, T(1) / sigma);
        AddScaled(w.dH, dHG, cw.dH_dHG);
        AddScaled(w.dH, w.dGamma, cw.dH_dHL);
        AddScaled(w.dEta, dHG, cw.dEta_dHG);
        AddScaled(w.dEta, w.dGamma, cw.dEta_dHL);
    }
    return w;
}

}  // namespace

template <class T>
ConstantWavelengthWidths<T> ConstantWavelengthWidth(ProfileCode profile, const BroadeningModels& m,
                                                   const BroadeningPhase<T>& p, const WidthReflection<T>& r,
                                                   const WidthInstrument<T>& inst) {
    // Each of the four public entry points only picks the output type of the shared body.
    return AngleWidths<T, ConstantWavelengthWidths<T>>(profile, m, p, r, inst);
}

template <class T>
ConstantWavelengthWidthValues<T> ConstantWavelengthWidthOnly(ProfileCode profile, const BroadeningModels& m,
                                                            const BroadeningPhase<T>& p, const WidthReflection<T>& r,
                                                            const WidthInstrument<T>& inst) {
    return AngleWidths<T, ConstantWavelengthWidthValues<T>>(profile, m, p, r, inst);
}

template <class T>
TimeOfFlightWidths<T> TimeOfFlightWidth(const BroadeningModels& m, const BroadeningPhase<T>& p,
                                        const WidthReflection<T>& r, const WidthInstrument<T>& inst) {
    return FlightWidths<T, TimeOfFlightWidths<T>>(m, p, r, inst);
}

template <class T>
TimeOfFlightWidthValues<T> TimeOfFlightWidthOnly(const BroadeningModels& m, const BroadeningPhase<T>& p,
                                                 const WidthReflection<T>& r, const WidthInstrument<T>& inst) {
    return FlightWidths<T, TimeOfFlightWidthValues<T>>(m, p, r, inst);
}

// The stop raised while reflections are being generated: 2theta in F8.3 and the phase number in
// I4.
void StopSquareWidthAtGeneration(float twoTheta, int phase) {
    ThrowComputingStop(" Square of FWHM <0 ",
                       {Record().A(" => Square of FWHM <0 at 2theta: ").F(twoTheta, 8, 3).A(" for phase no. ").I(phase, 4).str()},
                       {LogValueLine(" Square of FWHM <0 at 2theta/TOF:", 0, twoTheta, 2)});
}

std::string ImpossibleWidthText(bool tof, WidthStatus status, float position, int phase) {
    const bool gaussian = status != WidthStatus::kLorentzianNegative;
    // Constant wavelength always gives the squared-FWHM text, whatever the status. For time of
    // flight, the exponent status is tested first, then a negative Lorentzian; every other status
    // gives the Gaussian text.
    const char* what = !tof                                           ? "Square of FWHM <0 at position "
                       : status == WidthStatus::kExponentNotPositive ? "Rise or decay of the exponentials <=0 at position "
                       : gaussian                                    ? "Square of Gaussian-FWHM <0 at position "
                                                                     : "Lorentzian-FWHM <0 at position ";
    return Record().A(what).A(Position(position)).A(" for phase no. ").I(phase, 4).str();
}

void StopSquareWidth(float twoTheta, int phase) {
    // The constant-wavelength stop shares the message text, marked as a Gaussian failure.
    ThrowComputingStop(" Square of FWHM <0 ",
                       {" => " + ImpossibleWidthText(false, WidthStatus::kGaussianNotPositive, twoTheta, phase)},
                       {LogValueLine(" Square of FWHM <0 at 2theta/TOF:", 0, twoTheta, 2)});
}

void StopTimeOfFlightWidth(WidthStatus status, float position, int phase, const std::array<float, 3>& parameters) {
    const bool gaussian = status != WidthStatus::kLorentzianNegative;
    Record values;
    // The header names which width's three parameters follow, each written in F8.3.
    values.A(gaussian ? "Values of Gaussian-FWHM parameters: " : " Lorentzian-FWHM parameters: ");
    for (const float v : parameters) values.F(v, 8, 3);
    ThrowComputingStop(gaussian ? " Square of FWHM <0 " : " Lorentzian-FWHM <0 ",
                       {" => " + ImpossibleWidthText(true, status, position, phase)},
                       {LogValueLine(gaussian ? " Square of G-FWHM <0 at TOF:" : " Lorentzian-FWHM <0 at TOF:", 0, position, 2),
                        values.str()});
}

void StopTimeOfFlightExponents(float position, int phase, const std::array<float, 4>& parameters) {
    Record values;
    values.A(" Values of alph0, alph1, beta0, beta1:");
    // The four exponent parameters are written in F9.5, after the header that names them in order.
    for (const float v : parameters) values.F(v, 9, 5);
    ThrowComputingStop(" Rise or decay of the exponentials <=0 ",
                       {" => " + ImpossibleWidthText(true, WidthStatus::kExponentNotPositive, position, phase)},
                       {LogValueLine(" Rise or decay <=0 at TOF:", 0, position, 2), values.str()});
}

// Instantiates the four width templates for one floating type, so their bodies can stay in this
// file.
#define PELLAMAR_INSTANTIATE(T)                                                                                     \
    template ConstantWavelengthWidths<T> ConstantWavelengthWidth<T>(ProfileCode, const BroadeningModels&,         \
                                                                    const BroadeningPhase<T>&,                     \
                                                                    const WidthReflection<T>&,                     \
                                                                    const WidthInstrument<T>&);                    \
    template ConstantWavelengthWidthValues<T> ConstantWavelengthWidthOnly<T>(                                        \
        ProfileCode, const BroadeningModels&, const BroadeningPhase<T>&, const WidthReflection<T>&,                 \
        const WidthInstrument<T>&);                                                                                 \
    template TimeOfFlightWidths<T> TimeOfFlightWidth<T>(const BroadeningModels&, const BroadeningPhase<T>&,       \
                                                        const WidthReflection<T>&, const WidthInstrument<T>&);    \
    template TimeOfFlightWidthValues<T> TimeOfFlightWidthOnly<T>(const BroadeningModels&, const BroadeningPhase<T>&, \
                                                                 const WidthReflection<T>&, const WidthInstrument<T>&);
PELLAMAR_INSTANTIATE(float)
PELLAMAR_INSTANTIATE(double)
#undef PELLAMAR_INSTANTIATE

}  // namespace pellamar
