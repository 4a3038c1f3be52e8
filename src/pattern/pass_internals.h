// The pattern pass's own types and helpers, shared by its source files:
// the per-phase set-up, the chains, the workers of the point pass, the
// reflections held for the points, and the geometry of a reflection that
// the reflection pass and the chains evaluate alike.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "pattern/pattern_pass.h"
#include "pattern/banded_normal_sums.h"
#include "pattern/peak_shapes.h"
#include "pattern/peak_widths.h"
#include "io/program_stop.h"
#include "text/edit_descriptors.h"

namespace pellamar {

enum class PatternPass::Source : unsigned char {
    kScale,      // I
    kWidthH,     // dH/dslot of the profile FWHM
    kWidthHG,    // dH_G/dslot
    kWidthHL,    // dH_L/dslot
    kWidthHR,    // dH_R/dslot
    kWidthHG2,   // d(H_G^2)/dslot
    kOne,
    kPk,         // P_k
    kInvP100,    // 100/P_k
    kInvP2,      // 10000/P_k^2
    kTan,        // tan(theta)
    kTanDeg,     // (180/pi) tan(theta)
    kZero,
    kSycos,
    kSysin,
    kD2,         // time of flight: d^2, 1/d, 1/d^4
    kInvD,
    kInvD4,
    kSigmaSlot,  // dsigma^2/dslot
    kGammaSlot,  // dgamma/dslot
};

// A parameter that moves a reflection's Bragg angle or d-spacing: the
// change of every value it carries per unit of its shift.
struct PatternPass::Chain {
    int index = 0;                   // parameter number - 1
    double step = 0.0;               // of the central differences
    double magnitude = 0.0;          // the largest value it carries
    std::array<double, 6> cell{};    // a, b, c, alpha, beta, gamma
    std::array<double, 6> metric{};  // reciprocal-metric coefficients
    int vector = -1;                 // the propagation vector it moves (0-based)
    std::array<double, 3> dk{};
    double lambda = 0.0;             // lambda1 (lambda2 in proportion)
    double shift1 = 0.0;             // Shift1 of the shift model
    double dtt1 = 0.0;               // time of flight
    bool movesQ = false;             // it moves 1/d^2: the metric or a propagation vector
};

// One reflection's inputs in double precision.
struct PatternPass::ChainBase {
    const ReflectionRecord* r = nullptr;
    std::array<double, 3> H{};
    int vector = -1;
    double sign = 1.0;
    double lambda = 0.0, lambda1 = 1.0;  // the reflection's wavelength and lambda1
    double F2 = 0.0, dF2ds2 = 0.0, Q = 0.0;  // uncorrected F^2, its slope in s^2, at Q
    bool direct = false;  // F^2 follows the chain itself (magnetic phases):
    double dF2dp = 0.0;   // dF^2/dp of the chain evaluated
};

// The quantities the profile reads, by class, and the Lorentz-polarisation
// factor alone.
struct PatternPass::ChainPoint {
    bool ok = false;
    double lp = 0.0;
    std::array<double, kParameterClasses> q{};
    double& At(ParameterClass cls) { return q[static_cast<std::size_t>(cls)]; }
};

// The values a chain's step moves, in double precision: the phase's
// values for the widths and the corrections, the instrument's, H, the
// wavelength, Dtt1 and the cell volume.
struct PatternPass::ChainValues {
    BroadeningPhase<double> values;
    WidthInstrument<double> instrument;
    CorrectionPhase<double> correction;
    CorrectionInstrument<double> correctionInstrument;
    std::array<double, 3> H{};
    double lambda = 0.0, dtt1 = 0.0, volume = 0.0;
};

struct PatternPass::PhaseSetup {
    ProfileCode code = ProfileCode::kGaussian;
    // What the pass reads of the shape's kind: how its width derivatives
    // are routed, and its vector loop for a pattern without derivatives.
    WidthFamily widths = WidthFamily::kSingle;
    VectorProfile vector = VectorProfile::kNone;
    // Which routine gives its width and shape factors at a point: the width
    // family, time of flight whatever the shape.
    WidthFamily factorFamily = WidthFamily::kSingle;
    BroadeningModels models;
    BroadeningPhase<float> values;
    WidthInstrument<float> instrument;
    CorrectionPhase<float> correction;
    CorrectionRefinement correctionRefined;
    float scale = 1.0f;
    float CenNLAT = 1.0f;
    // An asymmetry parameter is not 0 or is refined: with all of them 0 and
    // fixed the asymmetry factor is exactly 1 and is not evaluated.
    bool asymmetryInUse = false;
    std::vector<Entry> entries;
    std::vector<ParameterClass> cls;  // by parameter index
    // Maximal runs of consecutive parameters of one class that a reflection
    // of the phase moves: each run takes one factor per point and
    // reflection, added to the points' rows as a matrix product.
    struct Run {
        int first, end;
        ParameterClass cls;
    };
    std::vector<Run> runs;
    // The classes of the runs, each with its factor pair of the products.
    struct Factor {
        ParameterClass cls;
        int pair;
    };
    std::vector<Factor> factors;
    // Chains: their parameters, the quantities they move, and the phase's
    // values in double precision for their differences.
    std::vector<Chain> chains;
    std::vector<ParameterClass> chainClasses;
    bool chainsMoveQ = false;  // a chain moves 1/d^2: F^2 through s^2
    bool chainsReadTan = false;  // the chains carry ln tan(theta), ln |tan(2theta)|
    // The reflections read the metric only through 1/d^2 (no orientation,
    // anisotropic or shift model, no magnetic moments, no extinction): the
    // cell's chains share one difference in ln Q.
    bool throughQ = false;
    std::array<float, 4> asy{};
    BroadeningPhase<double> valuesD;
    WidthInstrument<double> instrumentD;
    CorrectionPhase<double> correctionD;
    CorrectionInstrument<double> correctionInstrumentD;
    double volume = 1.0;
    // The phase as its structure factor reads it, for this cycle.
    std::optional<StructureFactorModel> structureFactor;
};

// What each thread of the point pass holds: its chunk's normal equations,
// the block of derivative rows and their products, the background gradient.
struct PatternPass::PointWorker {
    static constexpr int kBlock = DerivativeProducts::kRows;
    NormalEquations partial;
    NormalAccumulator accumulator{partial};
    DerivativeProducts products{Limits::MSZ, NormalEquations::kSide, 2 * Limits::NOV};
    std::vector<float> background = std::vector<float>(Limits::NGL, 0.0f);
    // A chunk's points taken reflection by reflection: their numbers,
    // abscissas and sums; the numbers also of a chunk's points with
    // reflections as it begins the band.
    std::vector<int> points = std::vector<int>(std::max(kChunkPoints, kBandedChunkPoints));
    std::vector<float> x = std::vector<float>(kChunkPoints), y = std::vector<float>(kChunkPoints);
    // A time-of-flight reflection's offsets and profiles at the points it
    // reaches, in a chunk or a block.
    std::vector<float> offsets = std::vector<float>(kChunkPoints);
    std::vector<ProfileValue<float>> profiles = std::vector<ProfileValue<float>>(kChunkPoints);
    // Without derivatives, a reflection's kept values at a chunk's points
    // that do not follow one another.
    std::vector<float> kept = std::vector<float>(kChunkPoints);
    // With derivatives, a block of points summed reflection by reflection:
    // each point's number, range, row of derivatives (and its row in the
    // products' block), and apart, for the vector loops, its abscissa and
    // sum; the block's points that reflections reach.
    struct BlockPoint {
        int i;
        const PointRange* range;
        float* row;
        int productRow;
    };
    std::array<BlockPoint, kBlock> block{};
    std::array<float, kBlock> blockX{}, blockY{};
    // Each reflection's terms of the block's sums, reflection after
    // reflection (kBlock per reflection), zero where it adds none: summed
    // into the points in the reflections' order once all are in. Written
    // apart, consecutive peaks do not read back each other's unfinished
    // sums at shifted offsets.
    std::vector<float> terms;
    std::size_t termRows = 0;  // the rows that may not be zero
    int blockPoints = 0;
    std::array<int, kBlock> reached{}, candidates{};
    // One reflection over the block's points inside its window: which
    // points, their offsets, and for the vector pseudo-Voigt the values and
    // slopes.
    std::array<int, kBlock> inside{};
    std::array<float, kBlock> delta{}, peakOmega{}, peakDT{}, peakDH{}, peakDEta{};
    std::array<float, kBlock> factor{};  // one class's factors over those points
    // The run summed over the reflections' band: whether this chunk does
    // (and how many of the pass's did), its sums, and a block's weights,
    // their roots and residuals by row of the products' block.
    bool bandedChunk = false;
    int bandedChunks = 0;  // in this pass
    BandedNormalSums banded;
    std::array<float, kBlock> rowWeight{}, rowRoot{}, rowResidual{};
    static_assert(kBlock == BandedNormalSums::kRows);
};

// A reflection as the pass evaluated it, held for the points that read it.
struct PatternPass::HeldReflection {
    int merged = -1;   // the merged index held
    int phase = 0;
    bool active = false;
    bool asymmetry = false;
    float T = 0;            // position with the zero point and sample terms
    float tanTheta = 0, tan2Theta = 0;
    float SIG = 0;          // S_p Gamma_k I_k
    float gamma = 0;        // Gamma_k
    float dlnLP = 0;        // dln(LP)/dT where LP reads the position (PSD, correction table)
    PeakShape<float> shape;
    CombinedWidth<float> combined;  // the two widths combined: Npr 7, and time of flight (2 sigma, gamma)
};

namespace pass_detail {

// Ranges that name a reflection outside the merged list, or one the
// reflection pass did not evaluate: a stop instead of a read outside the list
// or of another cycle's values.
[[noreturn]] inline void StopOutOfOrder(const std::string& line) {
    ThrowComputingStop(" Reflection ranges out of order", {line}, {line});
}

[[noreturn]] inline void StopStaleReflection(int point, int merged) {
    StopOutOfOrder(text::Record()
                       .A(" => Point ")
                       .I(point, 5)
                       .A(" reaches reflection ")
                       .I(merged + 1, 5)
                       .A(", which the reflection pass does not hold")
                       .str());
}

// The width calculation's view of a reflection of scattering vector H and
// 1/d^2 Q, at wavelength lambda (time of flight: the one of its 2 sin theta).
template <class T>
WidthReflection<T> WidthInput(const ReflectionRecord& r, const std::array<T, 3>& H, T Q, T lambda, int wavelength) {
    WidthReflection<T> in;
    in.r.hkl = {r.h, r.k, r.l};
    in.r.H = H;
    in.r.satellite = r.satellite != 0;
    in.r.SQ = Q;
    in.r.lambda = lambda;
    in.r.shiftCoefficient = r.shiftCoefficient;
    in.wavelength = wavelength;
    in.instrumentalG = r.instrumentalG;
    in.instrumentalL = r.instrumentalL;
    return in;
}

// The position with the zero point and the sample terms (degrees):
// T = P + Zero + Sycos cos(P/2) + Sysin sin(P).
template <class T>
T SamplePosition(T P, T zero, T sycos, T sysin) {
    const T rad = T(std::numbers::pi / 180.0);
    return P + zero + sycos * std::cos(T(0.5) * P * rad) + sysin * std::sin(P * rad);
}

// The position of a reflection of 1/d^2 = Q on a Q or s abscissa (Uni 2, 3):
// 2 pi / d or 1 / d, with the zero point; the sample terms of 2theta and its
// shifts in degrees do not apply. The widths and shapes stay those of the
// Bragg angle of the wavelength, in the abscissa's units.
template <class T>
T ScatteringVectorPosition(int Uni, T Q, T zero) {
    const T inverseD = std::sqrt(Q);
    return (Uni == 2 ? T(2.0 * std::numbers::pi) * inverseD : inverseD) + zero;
}

inline bool ScatteringVectorAbscissa(int Uni) { return Uni == 2 || Uni == 3; }

// The time of flight of a reflection at t = Dtt1 d + shift:
// T = t + Zero + Dtt2 (t/Dtt1)^2.
template <class T>
T TofPosition(T t, T dtt1, T dtt2, T zero) {
    const T dd = t / dtt1;
    return t + zero + dtt2 * dd * dd;
}

// tan(2theta) of the asymmetry corrections, 1e38 at 90 degrees.
template <class T>
T TanTwoTheta(T P) {
    return std::abs(P - T(90)) < T(1e-5) ? T(1e38) : std::tan(P * T(std::numbers::pi / 180.0));
}

// The widths, mixings and shape values a reflection at P_k hands to its
// profile (constant wavelength); the position, the asymmetry flag and the
// numerical table are the caller's.
template <class T>
PeakShape<T> AngleShape(ProfileCode code, const WidthSlots<T>& slot, T P, const ConstantWavelengthWidthValues<T>& w) {
    PeakShape<T> shape;
    shape.H = w.H;
    shape.HR = w.HR;
    const T shape1 = slot[phase_slot::kShape1], X = slot[phase_slot::kX], Y = slot[phase_slot::kY];
    const T shp1 = slot[phase_slot::kSHP1], shp2 = slot[phase_slot::kSHP2];
    switch (code) {
        case ProfileCode::kPseudoVoigt:
        case ProfileCode::kAxialDivergence:
        case ProfileCode::kSplitPseudoVoigt:
            shape.eta = shape1 + X * P;
            shape.etaR = slot[phase_slot::kEtar] + slot[phase_slot::kXr] * P;
            shape.SL = shp1;
            shape.DL = shp2;
            break;
        case ProfileCode::kPearsonVII: shape.m = shape1 + T(100) * X / P + T(10000) * Y / (P * P); break;
        case ProfileCode::kCombinedPseudoVoigt: shape.eta = w.eta; break;
        case ProfileCode::kTripledPseudoVoigt:
            shape.eta = shape1;
            shape.a = X;
            shape.b = Y + shp2 * w.tanTheta;
            shape.delta = T(180.0 / std::numbers::pi) * w.tanTheta * shp1;
            break;
        default: break;
    }
    return shape;
}

}  // namespace pass_detail

}  // namespace pellamar
