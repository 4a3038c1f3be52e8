// The chains: parameters that move a reflection's Bragg angle or d-spacing
// (cell, propagation vectors, wavelength, shifts, Dtt1). Once per reflection
// every quantity the profile reads is differenced in double precision with
// respect to each chain, and the changes go to the reflection's entries.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include "data/resolution_file.h"
#include "pattern/tof_profile.h"

namespace pellamar {

using namespace pass_detail;

namespace {

// The determinant of the reciprocal metric tensor of the coefficients of
// Q = c0 h^2 + c1 k^2 + c2 l^2 + c3 kl + c4 hl + c5 hk.
double ReciprocalDeterminant(const std::array<double, 6>& c) {
    // Q's cross terms carry twice the off-diagonal element (c3 kl = 2 g23 kl), so c3, c4 and c5
    // are halved to give the symmetric tensor.
    const double g11 = c[0], g22 = c[1], g33 = c[2], g23 = c[3] / 2, g13 = c[4] / 2, g12 = c[5] / 2;
    // Cofactor expansion of the symmetric 3x3 tensor along its first row.
    return g11 * (g22 * g33 - g23 * g23) - g12 * (g12 * g33 - g23 * g13) + g13 * (g12 * g23 - g22 * g13);
}

}  // namespace

// ---- Chains --------------------------------------------------------------------------

float PatternPass::PositionSlopeOfLP(const ReflectionRecord& r, double sinTheta, double cosTheta, double d) const {
    const LorentzPolarisationSettings& lp = lpSettings_;
    // The slope is zero unless, for angle data, Ilo is 1, or the correction passes
    // CorrectsLorentzFactor; otherwise the factor is treated as not moving with position.
    if (!((!tof_ && lp.Ilo == 1) || CorrectsLorentzFactor(lp.correction))) return 0.0f;
    // The factor at the reflection's position, as the reflection update forms it.
    auto at = [&](double x) {
        return tof_ ? LorentzPolarisation<double>(lp, d, x) : LorentzPolarisation<double>(lp, sinTheta * sinTheta, cosTheta, x);
    };
    // Central difference of ln LP over the position, with a step of 1e-2 for time of flight and
    // 1e-4 for angle. For example, up = 1.01 and down = 0.99 with h = 1e-4 give (0.00995 +
    // 0.01005) / 2e-4, about 100.
    const double x = r.position, h = tof_ ? 1e-2 : 1e-4;
    const double up = at(x + h), down = at(x - h);
    // The negated test also rejects NaN; a factor that is not positive at either end has no
    // logarithm, so the slope is taken as zero.
    if (!(up > 0.0 && down > 0.0)) return 0.0f;
    return static_cast<float>((std::log(up) - std::log(down)) / (2.0 * h));
}

PatternPass::ChainPoint PatternPass::EvaluateChain(const PhaseSetup& s, const ChainBase& b, const Chain* c,
                                                   double h) const {
    // A null chain gives the unmoved base point, as MoveAlongChain returns early.
    ChainValues v = MoveAlongChain(s, b, c, h);
    v.correction.metric = v.values.metric;
    v.correction.volume = v.volume;
    const double Q = InverseDSquared<double>(v.values.metric, v.H[0], v.H[1], v.H[2]);
    // F^2 follows s^2 = Q/4 along its slope.
    double I = b.direct ? b.F2 + b.dF2dp * h : b.F2 + b.dF2ds2 * (Q - b.Q) / 4.0;
    ChainPoint out;
    const bool ok = tof_ ? TimeOfFlightChainPoint(s, b, v, Q, I, out) : AngleChainPoint(s, b, v, Q, I, out);
    // ok is set only on success; ChainEntries zeroes the chain's entries when either end lacks it.
    if (!ok) return out;
    out.At(ParameterClass::kIntensity) = out.lp * I;
    out.ok = true;
    return out;
}

PatternPass::ChainValues PatternPass::MoveAlongChain(const PhaseSetup& s, const ChainBase& b, const Chain* c,
                                                     double h) const {
    // The phase's double-precision values, the reflection's indices and wavelength, and the global
    // Dtt1 form the unmoved start.
    ChainValues v{s.valuesD, s.instrumentD, s.correctionD, s.correctionInstrumentD, b.H, b.lambda,
                  in_.model.GlobalValue(global_slot::kDtt1), s.volume};
    if (c == nullptr) return v;
    for (std::size_t i = 0; i < 6; ++i) {
        v.values.cell[i] += h * c->cell[i];
        v.values.metric[i] += h * c->metric[i];
    }
    // A propagation-vector chain moves only satellites of that same vector, shifting H by plus or
    // minus h dk according to the satellite's sign.
    if (c->vector >= 0 && c->vector == b.vector)
        for (std::size_t i = 0; i < 3; ++i) v.H[i] += b.sign * h * c->dk[i];
    // The wavelength moves relative to lambda1, so both lines of a pair move in proportion. For
    // example, c.lambda = 1, lambda1 = 1.5406 and h = 1e-6 scale lambda by 1 + 6.49e-7.
    v.lambda *= 1.0 + h * c->lambda / b.lambda1;
    v.values.slot[phase_slot::kShift1] += h * c->shift1;
    v.dtt1 += h * c->dtt1;
    // Both instrument copies read the moved Dtt1, for the width and for the correction.
    v.instrument.Dtt1 = v.correctionInstrument.Dtt1 = v.dtt1;
    // V = 1/sqrt(det G*): the volume follows the moved metric.
    const double det0 = ReciprocalDeterminant(s.valuesD.metric), det = ReciprocalDeterminant(v.values.metric);
    // Since V = 1/sqrt(det), V scales by sqrt(det0/det). If either determinant is not positive,
    // the volume is left unmoved.
    if (det0 > 0.0 && det > 0.0) v.volume *= std::sqrt(det0 / det);
    return v;
}

bool PatternPass::TimeOfFlightChainPoint(const PhaseSetup& s, const ChainBase& b, const ChainValues& v, double Q,
                                         double& I, ChainPoint& out) const {
    using C = ParameterClass;
    const Model& m = in_.model;
    const ReflectionRecord& r = *b.r;
    const double dtt1 = v.dtt1;
    CorrectionWarnings quiet{true, true};
    const double zero = m.GlobalValue(global_slot::kZero);
    const double twoSinTh = m.GlobalValue(global_slot::kTwoSinTheta);
    // The fourth argument is twoSinTh times d, with d = 1/sqrt(Q).
    WidthReflection<double> in = WidthInput<double>(r, v.H, Q, twoSinTh / std::sqrt(Q), 1);
    if (m.Res != 0) {
        // The resolution file's terms at the position the update gives the reflection.
        const double d = 1.0 / std::sqrt(Q);
        const auto it = InstrumentalWidthsOf<double>(
            m.resolution, m.Res, 1, TofPosition(dtt1 * d, dtt1, double(m.GlobalValue(global_slot::kDtt2)), zero), 0.0,
            0.0);
        in.instrumentalG = it.g;
        in.instrumentalL = it.l;
    }
    const TimeOfFlightWidthValues<double> w = TimeOfFlightWidthOnly<double>(s.models, v.values, in, v.instrument);
    if (w.status != WidthStatus::kOk) return false;
    // The flight time is Dtt1 d plus the width model's shift; TofPosition then applies Dtt2 and
    // the zero.
    const double d = w.d, t = dtt1 * d + w.shift;
    out.At(C::kPosition) = TofPosition(t, dtt1, double(m.GlobalValue(global_slot::kDtt2)), zero);
    out.At(C::kSigma2) = w.sigma2;
    out.At(C::kGamma) = w.gamma;
    const auto& slot = v.values.slot;
    const RiseAndDecay<double> ab = ExponentsAt(slot[phase_slot::kAlph0], slot[phase_slot::kAlph1],
                                                slot[phase_slot::kBeta0], slot[phase_slot::kBeta1], d);
    out.At(C::kAlpha) = ab.alpha;
    out.At(C::kBeta) = ab.beta;
    out.lp = LorentzPolarisation<double>(lpSettings_, d, r.position);
    CorrectionFactorTof<double>(v.correctionInstrument, v.correction, v.H, Q, Q / 4.0, t, I, false, quiet);
    return true;
}

bool PatternPass::AngleChainPoint(const PhaseSetup& s, const ChainBase& b, const ChainValues& v, double Q, double& I,
                                  ChainPoint& out) const {
    using C = ParameterClass;
    const Model& m = in_.model;
    const ReflectionRecord& r = *b.r;
    const double lambda = v.lambda;
    CorrectionWarnings quiet{true, true};
    const double zero = m.GlobalValue(global_slot::kZero);
    WidthReflection<double> in = WidthInput<double>(r, v.H, Q, lambda, r.wavelength);
    // Bragg's law gives sin^2 theta = lambda^2 Q / 4. The bounds keep asin and t = tan theta
    // defined.
    const double sin2 = lambda * lambda * Q / 4.0;
    if (m.Res != 0 && sin2 > 0.0 && sin2 < 1.0) {
        // The resolution file's terms at the Bragg angle and the position
        // the update gives the reflection.
        const double sinT = std::sqrt(sin2), t = sinT / std::sqrt(1.0 - sin2);
        const double x = SamplePosition<double>(2.0 * std::asin(sinT) * (180.0 / std::numbers::pi), zero,
                                                m.GlobalValue(global_slot::kSycos), m.GlobalValue(global_slot::kSysin));
        const auto it = InstrumentalWidthsOf<double>(m.resolution, m.Res, r.wavelength, x, t * t, t);
        in.instrumentalG = it.g;
        in.instrumentalL = it.l;
    }
    const ConstantWavelengthWidthValues<double> w =
        ConstantWavelengthWidthOnly<double>(s.code, s.models, v.values, in, v.instrument);
    if (w.status != WidthStatus::kOk) return false;
    // 2 theta in degrees plus the width model's shift.
    const double P = 2.0 * std::asin(w.sinTheta) * (180.0 / std::numbers::pi) + w.shift;
    out.At(C::kPosition) = ScatteringVectorAbscissa(m.Uni)
                           ? ScatteringVectorPosition(m.Uni, Q, zero)
                           : SamplePosition<double>(P, zero, m.GlobalValue(global_slot::kSycos),
                                                    m.GlobalValue(global_slot::kSysin));
    const PeakShape<double> shape = AngleShape<double>(s.code, v.values.slot, P, w);
    out.At(C::kWidth) = shape.H;
    out.At(C::kWidthRight) = shape.HR;
    out.At(C::kWidthG) = w.HG;
    out.At(C::kWidthL) = w.HL;
    out.At(C::kEta) = shape.eta;
    out.At(C::kEtaRight) = shape.etaR;
    out.At(C::kPearsonM) = shape.m;
    out.At(C::kTripleB) = shape.b;
    out.At(C::kTripleDelta) = shape.delta;
    if (s.chainsReadTan) {
        out.At(C::kLnTan) = std::log(w.tanTheta);
        // The absolute value is taken because tan 2 theta is negative beyond 90 degrees.
        out.At(C::kLnTan2) = std::log(std::abs(TanTwoTheta(P)));
    }
    // The position read by the factor is held: its path is the position's.
    out.lp = LorentzPolarisation<double>(lpSettings_, sin2, w.cosTheta, r.position);
    CorrectionFactor<double>(v.correctionInstrument, v.correction, r.wavelength, v.H, Q, Q / 4.0, sin2, I, false,
                             quiet);
    return true;
}

void PatternPass::ChainEntries(int j, const PhaseSetup& s, const ReflectionRecord& r, const std::array<float, 3>& H,
                               float I, float F2, float dF2ds2, const ReflectionWork& work) {
    const Model& m = in_.model;
    ChainBase b;
    b.r = &r;
    for (std::size_t i = 0; i < 3; ++i) b.H[i] = H[i];
    if (r.satellite != 0) {
        // A satellite's number encodes the vector as |satellite| - 1 and the sign as its sign.
        b.vector = std::abs(r.satellite) - 1;
        b.sign = r.satellite > 0 ? 1.0 : -1.0;
    }
    b.lambda = r.wavelength == 1 ? m.lambda1 : m.Lambda2;
    b.lambda1 = m.lambda1;
    b.F2 = F2;
    b.dF2ds2 = dF2ds2;
    b.Q = InverseDSquared<double>(s.valuesD.metric, b.H[0], b.H[1], b.H[2]);
    const std::size_t classes = s.chainClasses.size();
    // Reflection j's row in heldK_, chainStride_ floats apart.
    float* K = heldK_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(chainStride_);
    const double SI = static_cast<double>(s.scale) * I;
    // A chain that moves the metric alone reaches such a phase's reflection
    // through Q: one difference in ln Q serves every cell parameter.
    auto metricOnly = [](const Chain& c) { return c.vector < 0 && c.lambda == 0.0 && c.shift1 == 0.0 && c.dtt1 == 0.0; };
    // Each factor multiplies the metric coefficient of the same index, giving dQ = sum c.metric[i]
    // products[i] in Q's own order.
    const double products[6] = {b.H[0] * b.H[0], b.H[1] * b.H[1], b.H[2] * b.H[2],
                                b.H[1] * b.H[2], b.H[0] * b.H[2], b.H[0] * b.H[1]};
    ChainPoint upQ, downQ;
    Chain lnQ;
    // Stepping by the metric itself scales every coefficient, and so Q, by 1 +/- 1e-6, making the
    // difference one in ln Q.
    lnQ.metric = s.valuesD.metric;
    lnQ.step = 1e-6;
    bool haveQ = false;
    // Entry (class i, chain n) at K[i * chains + n].
    const std::size_t chains = s.chains.size();
    for (std::size_t n = 0; n < chains; ++n) {
        const Chain& c = s.chains[n];
        float* k = K + n;
        b.direct = work.chainF2Direct;
        b.dF2dp = work.chainF2[n];
        const bool viaQ = s.throughQ && metricOnly(c);
        // Plain central difference: 1/(2 step).
        double scale = 1.0 / (2.0 * c.step);
        if (viaQ) {
            // The ln Q pair is evaluated at most once per reflection and then shared by every
            // chain through Q.
            if (!haveQ) {
                upQ = EvaluateChain(s, b, &lnQ, lnQ.step);
                downQ = EvaluateChain(s, b, &lnQ, -lnQ.step);
                haveQ = true;
            }
            double dQ = 0.0;
            for (std::size_t i = 0; i < 6; ++i) dQ += c.metric[i] * products[i];
            // Chain rule dq/dp = (dq/d ln Q)(dQ/dp)/Q. For example, dQ/Q = 0.5 gives scale = 0.5 /
            // 2e-6 = 250000.
            scale = dQ / b.Q / (2.0 * lnQ.step);
        }
        // The ends read in place: a chain through Q shares the pair above.
        ChainPoint upOwn, downOwn;
        if (!viaQ) {
            upOwn = EvaluateChain(s, b, &c, c.step);
            downOwn = EvaluateChain(s, b, &c, -c.step);
        }
        const ChainPoint& up = viaQ ? upQ : upOwn;
        const ChainPoint& down = viaQ ? downQ : downOwn;
        if (!up.ok || !down.ok) {
            // A failed end zeroes the chain's entry in every class, so no stale value stays in
            // heldK_.
            for (std::size_t i = 0; i < classes; ++i) k[i * chains] = 0.0f;
            continue;
        }
        // The mean of the two ends' LP stands for LP at the reflection.
        const double lp = 0.5 * (up.lp + down.lp);
        for (std::size_t i = 0; i < classes; ++i) {
            const ParameterClass cls = s.chainClasses[i];
            // The difference across the two ends, converted to a derivative by scale, per class
            // index into q.
            const double dq = (up.q[static_cast<std::size_t>(cls)] - down.q[static_cast<std::size_t>(cls)]) * scale;
            // Intensity: S d(LP I)/dp / LP, the factor carrying Gamma's LP.
            k[i * chains] = static_cast<float>(cls == ParameterClass::kIntensity ? s.scale * dq / lp : SI * dq);
        }
    }
}

}  // namespace pellamar
