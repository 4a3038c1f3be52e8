#include "pattern/pattern_pass.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>
#include <numeric>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "crystal/cell.h"
#include "data/point_weight.h"
#include "data/resolution_file.h"
#include "model/limits.h"
#include "text/edit_descriptors.h"
#include "pattern/banded_normal_sums.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/pass_threads.h"
#include "pattern/peak_shapes.h"
#include "pattern/product_kernels.h"
#include "pattern/profile_kernels.h"
#include "pattern/tof_profile.h"

namespace pellamar {

namespace {

constexpr float kDegrees = static_cast<float>(180.0 / std::numbers::pi);
constexpr float kRadians = static_cast<float>(std::numbers::pi / 180.0);

bool InSlots(int slot, int from, int to) { return slot >= from && slot <= to; }

// The determinant of the reciprocal metric tensor of the coefficients of
// Q = c0 h^2 + c1 k^2 + c2 l^2 + c3 kl + c4 hl + c5 hk.
double ReciprocalDeterminant(const std::array<double, 6>& c) {
    const double g11 = c[0], g22 = c[1], g33 = c[2], g23 = c[3] / 2, g13 = c[4] / 2, g12 = c[5] / 2;
    return g11 * (g22 * g33 - g23 * g23) - g12 * (g12 * g33 - g23 * g13) + g13 * (g12 * g23 - g22 * g13);
}

// Ranges that name a reflection outside the merged list, or one the
// reflection pass did not evaluate: a stop instead of a read outside the list
// or of another cycle's values.
[[noreturn]] void StopOutOfOrder(const std::string& line) {
    ThrowComputingStop(" Reflection ranges out of order", {line}, {line});
}

[[noreturn]] void StopStaleReflection(int point, int merged) {
    StopOutOfOrder(text::Record()
                       .A(" => Point ")
                       .I(point, 5)
                       .A(" reaches reflection ")
                       .I(merged + 1, 5)
                       .A(", which the reflection pass does not hold")
                       .str());
}

// The factors Gamma_k d(A Omega)/dq of one reflection at one point for the
// quantities its widths and shape move, by how the phase forms its widths:
// one routine per family, chosen once per phase.
using ClassFactors = std::array<float, kParameterClasses>;
struct PeakFactorInputs {
    const ProfileValue<float>& v;
    const Asymmetry1993<float>& a;
    const PeakShape<float>& shape;
    const CombinedWidth<float>& combined;
    float G;      // Gamma_k
    float delta;  // x - T
};
using PeakFactorRoutine = void (*)(const PeakFactorInputs&, ClassFactors&);

float& At(ClassFactors& g, ParameterClass c) { return g[static_cast<std::size_t>(c)]; }

// The mixing and shape values of the constant-wavelength kernels.
void ShapeFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    const float GA = in.G * in.a.A;
    At(g, C::kEta) = GA * in.v.dEta;
    At(g, C::kPearsonM) = GA * in.v.dM;
    At(g, C::kTripleA) = GA * in.v.dA;
    At(g, C::kTripleB) = GA * in.v.dB;
    At(g, C::kTripleDelta) = GA * in.v.dDelta;
    At(g, C::kAxialSL) = GA * in.v.dSL;
    At(g, C::kAxialDL) = GA * in.v.dDL;
}

void SingleWidthFactors(const PeakFactorInputs& in, ClassFactors& g) {
    At(g, ParameterClass::kWidth) = in.G * (in.a.A * in.v.dH + in.v.omega * in.a.dH);
    ShapeFactors(in, g);
}

void GaussLorentzFactors(const PeakFactorInputs& in, ClassFactors& g) {
    float dHG = 0.0f, dHL = 0.0f;
    CombinedWidthGradient(in.v, in.combined, dHG, dHL);
    const float A = in.a.A, O = in.v.omega;
    At(g, ParameterClass::kWidthG) = in.G * (A * dHG + O * in.a.dH * in.combined.dH_dHG);
    At(g, ParameterClass::kWidthL) = in.G * (A * dHL + O * in.a.dH * in.combined.dH_dHL);
    ShapeFactors(in, g);
}

void SplitFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    const bool left = in.delta <= 0.0f;
    const float A = in.a.A, O = in.v.omega;
    At(g, C::kWidth) = in.G * (A * in.v.dH + (left ? O * in.a.dH : 0.0f));
    At(g, C::kWidthRight) = in.G * (A * in.v.dHR + (left ? 0.0f : O * in.a.dH));
    At(g, C::kWidthBoth) = At(g, C::kWidth) / (2.0f * in.shape.H) + At(g, C::kWidthRight) / (2.0f * in.shape.HR);
    At(g, C::kEtaRight) = in.G * A * in.v.dEtaR;
    ShapeFactors(in, g);
}

void TimeOfFlightFactors(const PeakFactorInputs& in, ClassFactors& g) {
    using C = ParameterClass;
    At(g, C::kSigma2) = in.G * in.v.dSigma2;
    At(g, C::kGamma) = in.G * in.v.dGamma;
    At(g, C::kAlpha) = in.G * in.v.dAlpha;
    At(g, C::kBeta) = in.G * in.v.dBeta;
}

// By width family, in the order of its kinds.
constexpr std::array<PeakFactorRoutine, 4> kPeakFactors = {SingleWidthFactors, GaussLorentzFactors, SplitFactors,
                                                           TimeOfFlightFactors};
static_assert(static_cast<int>(WidthFamily::kSingle) == 0 && static_cast<int>(WidthFamily::kGaussLorentz) == 1 &&
              static_cast<int>(WidthFamily::kSplit) == 2 && static_cast<int>(WidthFamily::kTimeOfFlight) == 3);

}  // namespace

void MergedReflectionOrder(const ReflectionList& list, std::vector<int>& order) {
    order.resize(static_cast<std::size_t>(list.Total()));
    for (int i = 0; i < list.Total(); ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&list](int a, int b) {
        return list.reflections[static_cast<std::size_t>(a)].position <
               list.reflections[static_cast<std::size_t>(b)].position;
    });
}

void FirstAndLastWindows(std::span<const std::pair<int, int>> windows, int npts, std::vector<int>& first,
                         std::vector<int>& last, std::vector<int>& work) {
    const int K = static_cast<int>(windows.size());
    // The points not yet set from p on start at unset(p) (npts + 1: none);
    // the links are shortened as they are followed.
    work.resize(static_cast<std::size_t>(npts) + 2);
    const auto unset = [&work](int p) {
        int root = p;
        while (work[static_cast<std::size_t>(root)] != root) root = work[static_cast<std::size_t>(root)];
        while (work[static_cast<std::size_t>(p)] != root) p = std::exchange(work[static_cast<std::size_t>(p)], root);
        return root;
    };
    for (std::vector<int>* ends : {&first, &last}) {
        ends->assign(static_cast<std::size_t>(npts) + 1, -1);
        std::iota(work.begin(), work.end(), 0);
        // The windows in order for the first, in reverse order for the last.
        const bool forward = ends == &first;
        for (int n = 0; n < K; ++n) {
            const int j = forward ? n : K - 1 - n;
            const auto [low, high] = windows[static_cast<std::size_t>(j)];
            for (int p = unset(std::max(low, 1)); p <= std::min(high, npts); p = unset(p)) {
                (*ends)[static_cast<std::size_t>(p)] = j;
                work[static_cast<std::size_t>(p)] = p + 1;
            }
        }
    }
}

void BuildPointRanges(const ModelStore& store, const std::vector<int>& order, float reach,
                      std::vector<PointRange>& ranges) {
    const PatternData& d = store.pattern;
    const int npts = d.NPTS;
    ranges.assign(static_cast<std::size_t>(npts + 1), PointRange{});
    for (int i = 1; i <= npts; ++i) {
        const float x = d.X[static_cast<std::size_t>(i)];
        for (int e = 0; e < store.model.Nex; ++e)
            if (x >= store.model.excludedFrom[static_cast<std::size_t>(e)] &&
                x <= store.model.excludedTo[static_cast<std::size_t>(e)])
                ranges[static_cast<std::size_t>(i)].excluded = true;
    }
    // The points each reflection reaches, |X(i) - position| <= reach FWHM:
    // with increasing abscissas an interval, found by bisection; the first
    // reflection (in order of position) to reach a point is its first, the
    // last its last.
    const auto begin = d.X.begin() + 1, end = d.X.begin() + npts + 1;
    const bool increasing = std::is_sorted(begin, end);
    const auto reaches = [&](const ReflectionRecord& k, int i) {
        return !(std::abs(d.X[static_cast<std::size_t>(i)] - k.position) > reach * std::max(k.fwhm, k.HR));
    };
    const auto reflection = [&](int j) -> const ReflectionRecord& {
        return store.reflections.reflections[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
    };
    if (!increasing) {
        // Abscissas out of order: every point is tested.
        for (int j = 0; j < static_cast<int>(order.size()); ++j)
            for (int i = 1; i <= npts; ++i) {
                PointRange& r = ranges[static_cast<std::size_t>(i)];
                if (r.excluded || !reaches(reflection(j), i)) continue;
                if (r.Empty()) r.first = j;
                r.last = j;
            }
        return;
    }
    std::vector<std::pair<int, int>> windows(order.size());
    for (int j = 0; j < static_cast<int>(order.size()); ++j) {
        const ReflectionRecord& k = reflection(j);
        const float w = reach * std::max(k.fwhm, k.HR);
        int low = static_cast<int>(std::lower_bound(begin, end, k.position - w) - d.X.begin());
        int high = static_cast<int>(std::upper_bound(begin, end, k.position + w) - d.X.begin()) - 1;
        // The bisection's bounds are rounded apart from the test itself:
        // settle the edges by the test.
        while (low > 1 && reaches(k, low - 1)) --low;
        while (low <= high && !reaches(k, low)) ++low;
        while (high < npts && reaches(k, high + 1)) ++high;
        while (high >= low && !reaches(k, high)) --high;
        windows[static_cast<std::size_t>(j)] = {low, high};
    }
    std::vector<int> first, last, work;
    FirstAndLastWindows(windows, npts, first, last, work);
    for (int i = 1; i <= npts; ++i) {
        PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (!r.excluded && first[static_cast<std::size_t>(i)] >= 0)
            r = PointRange{first[static_cast<std::size_t>(i)], last[static_cast<std::size_t>(i)], false};
    }
}

// ---- Per-phase set-up, once per cycle ---------------------------------------------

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

PatternPass::PatternPass(ModelStore& store)
    : store_(store),
      phases_(Limits::NPHT) {
    work_.warnings = &correctionWarnings_;
    for (PhaseSetup& s : phases_) {
        s.entries.reserve(4 * Limits::MPAR);
        s.cls.assign(Limits::MSZ, ParameterClass::kNone);
        s.runs.reserve(Limits::MSZ);
        s.factors.reserve(kParameterClasses);
        s.chains.reserve(Limits::MSZ);
        s.chainClasses.reserve(kParameterClasses);
    }
    backgroundSlots_.reserve(Limits::NGL);
    productRuns_.reserve(static_cast<std::size_t>(Limits::NPHT) * Limits::MSZ);
    chainGroups_.reserve(Limits::NPHT);
    chainTerms_.reserve(static_cast<std::size_t>(Limits::NPHT) * kParameterClasses);
    chainParameters_.reserve(static_cast<std::size_t>(Limits::NPHT) * Limits::MSZ);
    store_.calculated.records.reserve(Limits::IRS);
}

PatternPass::~PatternPass() = default;

ParameterClass PatternPass::ClassOf(int phase, int n) const {
    if (n < 1 || n > P_) return ParameterClass::kNone;
    return phases_[static_cast<std::size_t>(phase)].cls[static_cast<std::size_t>(n - 1)];
}

void PatternPass::AddEntry(PhaseSetup& s, int number, float multiplier, Source source, int slot, ParameterClass cls) {
    if (number < 1 || number > P_) return;
    s.cls[static_cast<std::size_t>(number - 1)] = cls;
    if (cls == ParameterClass::kBackground) return;
    s.entries.push_back(Entry{number - 1, multiplier, source, slot});
}

PatternPass::Chain* PatternPass::ChainOf(PhaseSetup& s, int number, int vector, float value) {
    if (number < 1 || number > P_) return nullptr;
    s.cls[static_cast<std::size_t>(number - 1)] = ParameterClass::kChain;
    Chain* found = nullptr;
    for (Chain& c : s.chains)
        if (c.index == number - 1 && (vector < 0 || c.vector < 0 || c.vector == vector)) found = &c;
    if (found == nullptr) {
        s.chains.emplace_back();
        found = &s.chains.back();
        found->index = number - 1;
    }
    if (vector >= 0) found->vector = vector;
    found->magnitude = std::max(found->magnitude, static_cast<double>(std::abs(value)));
    return found;
}

void PatternPass::FinishChains(PhaseSetup& s) {
    s.chainClasses.clear();
    s.chainsMoveQ = false;
    s.chainsReadTan = false;
    if (s.chains.empty()) return;
    using C = ParameterClass;
    for (Chain& c : s.chains) {
        // A relative step of 1e-6 of the values moved: far above the
        // rounding of double precision, far below any curvature.
        c.step = 1e-6 * std::max(c.magnitude, 0.1);
        bool q = c.vector >= 0;
        for (double v : c.metric) q = q || v != 0.0;
        s.chainsMoveQ = s.chainsMoveQ || q;
    }
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(&s - phases_.data())];
    s.throughQ = !PreferredOrientationActive(s.correction) && s.models.strainModel == 0 && s.models.sizeModel == 0 &&
                 s.models.Str == 0 && s.models.ModS == 0 && !p.Magnetic() && !(tof_ && s.correction.Extinc > 0.0f);
    auto add = [&s](C c) { s.chainClasses.push_back(c); };
    add(C::kIntensity);
    add(C::kPosition);
    if (tof_) {
        for (C c : {C::kSigma2, C::kGamma, C::kAlpha, C::kBeta}) add(c);
        return;
    }
    // The widths and shape values the phase's profile reads, by its kind.
    switch (s.widths) {
        case WidthFamily::kGaussLorentz: add(C::kWidthG), add(C::kWidthL); break;
        case WidthFamily::kSplit:
            for (C c : {C::kWidth, C::kWidthRight, C::kEta, C::kEtaRight}) add(c);
            break;
        default:
            add(C::kWidth);
            switch (PeakShapeOf(s.code).shape) {
                case ShapeParameters::kEta: add(C::kEta); break;
                case ShapeParameters::kPearsonM: add(C::kPearsonM); break;
                case ShapeParameters::kTripled: add(C::kTripleB), add(C::kTripleDelta); break;
                default: break;
            }
            break;
    }
    // The asymmetry corrections read tan(theta) and tan(2theta); without
    // asymmetry in use (every parameter 0 and fixed) no point takes them.
    s.chainsReadTan = store_.model.AsyLim > 0.0f && s.asymmetryInUse;
    if (s.chainsReadTan) add(C::kLnTan), add(C::kLnTan2);
}

void PatternPass::PreparePhase(int phase) {
    PhaseSetup& s = phases_[static_cast<std::size_t>(phase)];
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(phase)];
    const Model& m = store_.model;
    s.code = p.Npr;
    s.widths = PeakShapeOf(p.Npr).widths;
    s.vector = PeakShapeOf(p.Npr).vector;
    s.factorFamily = tof_ ? WidthFamily::kTimeOfFlight : s.widths;
    s.models.strainModel = p.strainModel;
    s.models.sizeModel = p.sizeModel;
    s.models.Str = p.Str;
    s.models.ModS = p.ModS;
    s.models.laue = p.symmetry.Laue;
    s.models.axialVector = p.axialVector;
    s.models.plateletVector = p.plateletVector;
    s.models.shiftAxis = p.shiftAxis;
    for (int k = 1; k < kWidthSlots; ++k) s.values.slot[static_cast<std::size_t>(k)] = p.slots.Value(k);
    for (int i = 0; i < 6; ++i) s.values.cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    s.values.metric = p.reciprocalMetric;
    s.instrument.secondWavelengthWidths = m.secondWavelengthWidths;
    s.instrument.Sycos = m.GlobalValue(global_slot::kSycos);
    s.instrument.Sysin = m.GlobalValue(global_slot::kSysin);
    s.instrument.Dtt1 = m.GlobalValue(global_slot::kDtt1);
    s.CenNLAT = p.symmetry.IntensityFactor(p.Magnetic());
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    s.correction = CorrectionPhaseFromRecord(p, m.Nor, static_cast<float>(CellVolume(cell)), s.CenNLAT);
    s.scale = p.slots.Value(phase_slot::kScale);
    s.asymmetryInUse = false;
    for (const int slot : {phase_slot::kAsy1, phase_slot::kAsy2, phase_slot::kAsy3, phase_slot::kAsy4})
        if (p.slots.Value(slot) != 0.0f || p.slots.Code(slot) != 0.0f) s.asymmetryInUse = true;
    s.asy = {p.slots.Value(phase_slot::kAsy1), p.slots.Value(phase_slot::kAsy2), p.slots.Value(phase_slot::kAsy3),
             p.slots.Value(phase_slot::kAsy4)};
    s.volume = CellVolume(cell);
    std::copy(s.values.slot.begin(), s.values.slot.end(), s.valuesD.slot.begin());
    std::copy(s.values.cell.begin(), s.values.cell.end(), s.valuesD.cell.begin());
    std::copy(s.values.metric.begin(), s.values.metric.end(), s.valuesD.metric.begin());
    s.instrumentD = {s.instrument.secondWavelengthWidths, s.instrument.Sycos, s.instrument.Sysin, s.instrument.Dtt1};
    s.correctionD = CorrectionPhaseFromRecord<double>(p, m.Nor, s.volume, s.CenNLAT);
    s.correctionInstrumentD = CorrectionInstrumentFromModel<double>(m);

    s.entries.clear();
    s.chains.clear();
    s.chainClasses.clear();
    std::fill(s.cls.begin(), s.cls.end(), ParameterClass::kNone);
    if (!derive_) return;
    s.correctionRefined = CorrectionRefinementFrom(p, m, store_.parameters);
    for (int v = 0; v < kCorrectionParameters; ++v) {
        const int n = s.correctionRefined.number[static_cast<std::size_t>(v)];
        if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
    }
    for (int a = 0; a < p.Nat; ++a) {
        const AtomRecord& atom = store_.atoms[static_cast<std::size_t>(p.firstAtom + a)];
        for (int k = 1; k <= Limits::NAT_P; ++k) {
            const int n = atom.slots.Number(k);
            if (n >= 1 && n <= P_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
        }
    }
    // A user model's rigid-body parameters (its further parameters) move
    // the intensity through F2, as the atoms' do.
    if (p.Jbt == 4 || p.Jbt == -4)
        for (int k = phase_slot::kFurther; k < phase_slot::kFurther + p.Furth; ++k)
            if (const int n = p.slots.Number(k); n >= 1 && n <= P_)
                s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kIntensity;
    using C = ParameterClass;
    using S = Source;
    auto slot = [&](int k, Source src, C cls, int arg = -1) {
        AddEntry(s, p.slots.Number(k), p.slots.Code(k), src, arg < 0 ? k : arg, cls);
    };
    slot(phase_slot::kScale, S::kScale, C::kIntensity);
    // The cell slots hold a, b, c, alpha, beta, gamma; each moves the
    // reciprocal metric, and with it every reflection's Bragg angle.
    const auto dMetric = ReciprocalMetricDerivatives(cell);
    for (int t = 0; t < 6; ++t) {
        const float code = p.slots.Code(phase_slot::kCell + t);
        Chain* ch = ChainOf(s, p.slots.Number(phase_slot::kCell + t), -1, cell[static_cast<std::size_t>(t)]);
        if (ch == nullptr) continue;
        ch->cell[static_cast<std::size_t>(t)] += code;
        for (int c = 0; c < 6; ++c)
            ch->metric[static_cast<std::size_t>(c)] += code * dMetric[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
    }
    for (std::size_t v = 0; v < p.propagation.size(); ++v)
        for (std::size_t j = 0; j < 3; ++j) {
            Chain* ch = ChainOf(s, p.propagation[v].number[j], static_cast<int>(v), p.propagation[v].k[j]);
            if (ch != nullptr) ch->dk[j] += p.propagation[v].code[j];
        }
    if (Chain* ch = ChainOf(s, p.slots.Number(phase_slot::kShift1), -1, p.slots.Value(phase_slot::kShift1)))
        ch->shift1 += p.slots.Code(phase_slot::kShift1);
    if (tof_) {
        // Variance, Lorentzian width, rise and decay.
        for (int k : {phase_slot::kSig2, phase_slot::kSig1, phase_slot::kSig0, phase_slot::kZ1})
            slot(k, S::kSigmaSlot, C::kSigma2);
        for (int k = phase_slot::kStrain; k < phase_slot::kStrain + phase_slot::kStrainCount; ++k)
            slot(k, S::kSigmaSlot, C::kSigma2);
        for (int k : {phase_slot::kGam2, phase_slot::kGam1, phase_slot::kGam0, phase_slot::kLStr})
            slot(k, S::kGammaSlot, C::kGamma);
        for (int k = phase_slot::kSize; k < phase_slot::kSize + phase_slot::kSizeCount; ++k)
            slot(k, S::kGammaSlot, C::kGamma);
        for (int k = phase_slot::kHarmonics; k < phase_slot::kHarmonics + phase_slot::kHarmonicCount; ++k)
            slot(k, S::kGammaSlot, C::kGamma);
        slot(phase_slot::kAlph0, S::kOne, C::kAlpha);
        slot(phase_slot::kAlph1, S::kInvD, C::kAlpha);
        slot(phase_slot::kBeta0, S::kOne, C::kBeta);
        slot(phase_slot::kBeta1, S::kInvD4, C::kBeta);
        return;
    }
    // Gaussian-width slots: U V W, strain, GauSiz, the lambda2 set.
    auto gaussian = [](int k) {
        return InSlots(k, phase_slot::kU, phase_slot::kW) || InSlots(k, phase_slot::kStrain, phase_slot::kGauSiz) ||
               InSlots(k, phase_slot::kU2, phase_slot::kW2);
    };
    auto lorentzian = [](int k) {
        return k == phase_slot::kX || k == phase_slot::kY ||
               InSlots(k, phase_slot::kSize, phase_slot::kSize + phase_slot::kSizeCount - 1) ||
               InSlots(k, phase_slot::kHarmonics, phase_slot::kLastWidth);
    };
    for (int k = 1; k < kWidthSlots; ++k) {
        const bool g = gaussian(k), l = lorentzian(k);
        switch (s.code) {
            case ProfileCode::kCombinedPseudoVoigt:
                if (g) slot(k, S::kWidthHG, C::kWidthG);
                if (l) slot(k, S::kWidthHL, C::kWidthL);
                break;
            case ProfileCode::kSplitPseudoVoigt:
                if (InSlots(k, phase_slot::kU, phase_slot::kW) || InSlots(k, phase_slot::kU2, phase_slot::kW2) ||
                    k == phase_slot::kSHP1)
                    slot(k, S::kWidthHG, C::kWidth);
                if (InSlots(k, phase_slot::kUr, phase_slot::kWr) || k == phase_slot::kSHP2) slot(k, S::kWidthHR, C::kWidthRight);
                if (InSlots(k, phase_slot::kStrain, phase_slot::kGauSiz)) slot(k, S::kWidthHG2, C::kWidthBoth);
                break;
            default:
                if (g) slot(k, S::kWidthH, C::kWidth);
                break;
        }
    }
    switch (s.code) {
        case ProfileCode::kPseudoVoigt:
        case ProfileCode::kAxialDivergence:
        case ProfileCode::kSplitPseudoVoigt:
            slot(phase_slot::kShape1, S::kOne, C::kEta);
            slot(phase_slot::kX, S::kPk, C::kEta);
            if (s.code == ProfileCode::kSplitPseudoVoigt) {
                slot(phase_slot::kEtar, S::kOne, C::kEtaRight);
                slot(phase_slot::kXr, S::kPk, C::kEtaRight);
            }
            if (s.code == ProfileCode::kAxialDivergence) {
                slot(phase_slot::kSHP1, S::kOne, C::kAxialSL);
                slot(phase_slot::kSHP2, S::kOne, C::kAxialDL);
            }
            break;
        case ProfileCode::kPearsonVII:
            slot(phase_slot::kShape1, S::kOne, C::kPearsonM);
            slot(phase_slot::kX, S::kInvP100, C::kPearsonM);
            slot(phase_slot::kY, S::kInvP2, C::kPearsonM);
            break;
        case ProfileCode::kTripledPseudoVoigt:
            slot(phase_slot::kShape1, S::kOne, C::kEta);
            slot(phase_slot::kX, S::kOne, C::kTripleA);
            slot(phase_slot::kY, S::kOne, C::kTripleB);
            slot(phase_slot::kSHP1, S::kTanDeg, C::kTripleDelta);
            slot(phase_slot::kSHP2, S::kTan, C::kTripleB);
            break;
        default:
            break;
    }
    slot(phase_slot::kAsy1, S::kOne, C::kAsy1);
    slot(phase_slot::kAsy2, S::kOne, C::kAsy2);
    slot(phase_slot::kAsy3, S::kOne, C::kAsy3);
    slot(phase_slot::kAsy4, S::kOne, C::kAsy4);
}

void PatternPass::BeginCycle(const std::vector<int>& order, bool derivatives) {
    ModelStore& st = store_;
    order_ = &order;
    peaksKept_ = false;
    tof_ = st.model.Uni == 1;
    P_ = std::min(st.parameters.MAXS, static_cast<int>(Limits::MSZ));
    derive_ = derivatives && P_ > 0 && std::abs(st.model.Job) < 2;
    ++cycle_;
    st.calculated.records.resize(static_cast<std::size_t>(st.reflections.Total()));
    for (HeldReflection& r : held_) r.merged = -1;
    correctionInstrument_ = CorrectionInstrumentFromModel(st.model);
    lpSettings_ = LorentzSettingsFromModel(st.model);
    for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) PreparePhase(ph);

    // Global parameters: positions, and the background.
    const Model& m = st.model;
    backgroundSlots_.clear();
    if (derive_) {
        for (int ph = 0; ph < static_cast<int>(st.phases.size()); ++ph) {
            PhaseSetup& s = phases_[static_cast<std::size_t>(ph)];
            auto add = [&](int slot, Source src) {
                AddEntry(s, st.parameters.GlobalNumber(slot), m.GlobalCode(slot), src, slot, ParameterClass::kPosition);
            };
            add(global_slot::kZero, Source::kZero);
            if (tof_) {
                add(global_slot::kDtt2, Source::kD2);
                if (Chain* ch = ChainOf(s, st.parameters.GlobalNumber(global_slot::kDtt1), -1,
                                        m.GlobalValue(global_slot::kDtt1)))
                    ch->dtt1 += m.GlobalCode(global_slot::kDtt1);
            } else {
                add(global_slot::kSycos, Source::kSycos);
                add(global_slot::kSysin, Source::kSysin);
                if (Chain* ch = ChainOf(s, st.parameters.GlobalNumber(global_slot::kLambda), -1,
                                        m.GlobalValue(global_slot::kLambda)))
                    ch->lambda += m.GlobalCode(global_slot::kLambda);
            }
        }
        using namespace global_slot;
        for (int slot = kBackground; slot <= kLastUsed; ++slot) {
            const bool background = InSlots(slot, kBackground, kBackground + kBackgroundCount - 1) ||
                                    InSlots(slot, kDebyeCoefficient, kFileTransform + kFileTransformCount - 1) ||
                                    InSlots(slot, kBackground12, kBackground12 + kBackground12Count - 1);
            if (!background) continue;
            const int n = st.parameters.GlobalNumber(slot);
            if (n < 1 || n > P_) continue;
            backgroundSlots_.push_back(slot);
            for (PhaseSetup& s : phases_) s.cls[static_cast<std::size_t>(n - 1)] = ParameterClass::kBackground;
        }
    }
    int stride = 0;
    for (PhaseSetup& s : phases_) {
        FinishChains(s);
        stride = std::max(stride, static_cast<int>(s.chains.size() * s.chainClasses.size()));
    }
    // Sized on the first cycle that needs it; later cycles reuse it.
    chainStride_ = stride;
    const auto reflections = static_cast<std::size_t>(order.size());
    GrowFilled(heldK_, reflections * static_cast<std::size_t>(stride), 0.0f, st.run.threads);
    if (held_.size() < reflections) held_.resize(reflections);
    for (std::size_t j = 0; j < reflections; ++j) held_[j].merged = -1;
    if (derive_) GrowFilled(heldR_, reflections * Limits::MSZ, 0.0f, st.run.threads);
    for (PhaseSetup& s : phases_) {
        s.runs.clear();
        for (int n = 0; n < P_; ++n) {
            const ParameterClass c = s.cls[static_cast<std::size_t>(n)];
            // No reflection entry: the factor would multiply zeros; a chain
            // has its own entries.
            if (c == ParameterClass::kNone || c == ParameterClass::kBackground || c == ParameterClass::kChain) continue;
            if (!s.runs.empty() && s.runs.back().end == n && s.runs.back().cls == c) ++s.runs.back().end;
            else s.runs.push_back({n, n + 1, c});
        }
    }
    // One factor per phase and class of its runs.
    productRuns_.clear();
    int pairs = 0;
    for (PhaseSetup& s : phases_) {
        s.factors.clear();
        if (!derive_) continue;
        for (const PhaseSetup::Run& run : s.runs) {
            auto f = std::find_if(s.factors.begin(), s.factors.end(),
                                  [&run](const PhaseSetup::Factor& x) { return x.cls == run.cls; });
            if (f == s.factors.end()) f = s.factors.insert(s.factors.end(), PhaseSetup::Factor{run.cls, pairs++});
            productRuns_.push_back(ProductRun{f->pair, run.first, run.end});
        }
    }
    // The chains of each phase: one group, and one term per class of their
    // entries, with the phase's factor of that class.
    chainGroups_.clear();
    chainTerms_.clear();
    chainParameters_.clear();
    for (PhaseSetup& s : phases_) {
        if (!derive_ || s.chains.empty()) continue;
        const int group = static_cast<int>(chainGroups_.size());
        const int chains = static_cast<int>(s.chains.size());
        chainGroups_.push_back(ChainGroup{static_cast<int>(chainParameters_.size()), chains});
        for (const Chain& c : s.chains) chainParameters_.push_back(c.index);
        for (std::size_t i = 0; i < s.chainClasses.size(); ++i) {
            const ParameterClass cls = s.chainClasses[i];
            auto f = std::find_if(s.factors.begin(), s.factors.end(),
                                  [cls](const PhaseSetup::Factor& x) { return x.cls == cls; });
            if (f == s.factors.end()) f = s.factors.insert(s.factors.end(), PhaseSetup::Factor{cls, pairs++});
            chainTerms_.push_back(ChainTerm{group, f->pair, static_cast<int>(i) * chains});
        }
    }
    productPairs_ = pairs;
    // The longest run, when long enough, whose parameters no other run, no
    // chain and no background shares: its normal sums go over the
    // reflections' band.
    bandedFirst_ = bandedEnd_ = bandedPair_ = 0;
    const ProductRun* longest = nullptr;
    for (const ProductRun& r : productRuns_)
        if (r.end - r.first >= std::max(1, bandedLeast_) &&
            (longest == nullptr || r.end - r.first > longest->end - longest->first))
            longest = &r;
    if (longest != nullptr) {
        const auto inside = [longest](int n) { return n >= longest->first && n < longest->end; };
        bool alone = true;
        for (const ProductRun& r : productRuns_)
            if (&r != longest && r.first < longest->end && r.end > longest->first) alone = false;
        for (const int n : chainParameters_) alone = alone && !inside(n);
        for (const int slot : backgroundSlots_) alone = alone && !inside(st.parameters.GlobalNumber(slot) - 1);
        if (alone) {
            bandedFirst_ = longest->first;
            bandedEnd_ = longest->end;
            bandedPair_ = longest->pair;
        }
    }
    FillBackgroundSettings(st, backgroundSettings_);
    if (RecomputedEveryCycle(backgroundSettings_.model()))
        RecomputeBackground(backgroundSettings_, GlobalSlots(m.globalValue), st.pattern);
    if (derive_) {
        NormalEquations& e = st.normal;
        e.P = P_;
        // Only the P x P block and the first P entries of V are read.
        for (int i = 1; i <= P_; ++i) std::fill(&e.a(i, 1), &e.a(i, 1) + P_, 0.0f);
        std::fill(e.V.begin(), e.V.begin() + P_, 0.0f);
    }
}

void PatternPass::EndCycle() {
    for (const std::string& line : correctionWarnings_.lines) store_.log.LogLine(line);
    correctionWarnings_.lines.clear();
}

// ---- Reflection pass ----------------------------------------------------------------

void PatternPass::EvaluateReflection(int j) { EvaluateReflection(j, work_); }

void PatternPass::EvaluateReflection(int j, ReflectionWork& work) {
    const int total = static_cast<int>(order_->size());
    if (j < 0 || j >= total) {
        StopOutOfOrder(
                       text::Record().A(" => Reflection ").I(j + 1, 5).A(" outside the list of ").I(total, 5).A(" reflections").str());
    }
    if (tof_) ReflectionTof(j, work);
    else ReflectionAngle(j, work);
}

void PatternPass::EvaluateReflections(int reach) {
    [[maybe_unused]] constexpr int kChunk = 64;  // reflections a thread takes at a time
    int threads = 1;
#ifdef _OPENMP
    const int chunks = (reach + kChunk) / kChunk;
    threads = PassThreads(store_.run.threads, chunks);
    for (int ph = 0; ph < static_cast<int>(store_.phases.size()) && threads > 1; ++ph) {
        // A magnetic phase's chains move the phase itself for F^2.
        const bool movesPhase = derive_ && phases_[static_cast<std::size_t>(ph)].chainsMoveQ &&
                                store_.phases[static_cast<std::size_t>(ph)].Magnetic();
        if (movesPhase || !StructureFactorsReadOnly(store_, ph)) threads = 1;
    }
#endif
    if (threads < 2) {
        for (int j = 0; j <= reach; ++j) EvaluateReflection(j, work_);
        return;
    }
#ifdef _OPENMP
    while (static_cast<int>(reflectionWorkers_.size()) < threads)
        reflectionWorkers_.push_back(std::make_unique<ReflectionWork>());
    // Each chunk warns as the pass would at its first reflection.
    chunkWarnings_.assign(static_cast<std::size_t>(chunks), CorrectionWarnings{correctionWarnings_.nonPositiveFactor,
                                                                              correctionWarnings_.marchKeptPositive});
    reflectionStops_.assign(static_cast<std::size_t>(chunks), nullptr);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int c = 0; c < chunks; ++c) {
        ReflectionWork& work = *reflectionWorkers_[static_cast<std::size_t>(omp_get_thread_num())];
        work.warnings = &chunkWarnings_[static_cast<std::size_t>(c)];
        try {
            for (int j = c * kChunk; j <= std::min(reach, (c + 1) * kChunk - 1); ++j) EvaluateReflection(j, work);
        } catch (...) {
            reflectionStops_[static_cast<std::size_t>(c)] = std::current_exception();
        }
    }
    // The warnings in reflection order, each once (a chunk gives none given
    // before the pass), up to the first stop.
    std::vector<std::string>& lines = correctionWarnings_.lines;
    const std::size_t before = lines.size();
    for (int c = 0; c < chunks; ++c) {
        const CorrectionWarnings& w = chunkWarnings_[static_cast<std::size_t>(c)];
        for (const std::string& line : w.lines)
            if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), line) == lines.end())
                lines.push_back(line);
        correctionWarnings_.nonPositiveFactor = correctionWarnings_.nonPositiveFactor || w.nonPositiveFactor;
        correctionWarnings_.marchKeptPositive = correctionWarnings_.marchKeptPositive || w.marchKeptPositive;
        if (reflectionStops_[static_cast<std::size_t>(c)])
            std::rethrow_exception(reflectionStops_[static_cast<std::size_t>(c)]);
    }
#endif
}

namespace {
std::array<float, 3> ScatteringVector(const ReflectionRecord& r, const PhaseRecord& p, int& vector, float& sign);

// A reflection's scattering vector H (its propagation vector's index and
// sign with it) and 1/d^2 = H G* H^T.
struct Scattering {
    std::array<float, 3> H;
    float Q;
    int vector = 0;
    float sign = 1.0f;
};
Scattering ScatteringOf(const ReflectionRecord& r, const PhaseRecord& p) {
    Scattering out;
    out.H = ScatteringVector(r, p, out.vector, out.sign);
    out.Q = InverseDSquared<float>(p.reciprocalMetric, out.H[0], out.H[1], out.H[2]);
    return out;
}
}  // namespace

namespace {
StructureFactorReflection StructureFactorInput(const ReflectionRecord& r, float Q) {
    StructureFactorReflection sf;
    sf.hkl = {r.h, r.k, r.l};
    sf.vector = r.satellite;
    sf.s2 = Q / 4.0f;
    sf.partial = {r.Freal, r.Fimag};
    return sf;
}
}  // namespace

void PatternPass::StructureFactorOf(int j, const PhaseSetup& s, const ReflectionRecord& r, float Q,
                                    StructureFactorWorkspace& work, PassStructureFactor& kept) {
    const int phase = r.phase - 1;
    float* R = derive_ ? heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ : nullptr;
    const std::span<float> Rspan(R, static_cast<std::size_t>(derive_ ? P_ : 0));
    std::fill(Rspan.begin(), Rspan.end(), 0.0f);
    const StructureFactorReflection sf = StructureFactorInput(r, Q);
    StructureFactorOptions options;
    options.derivatives = derive_;
    options.cycle = cycle_;
    kept.out = {};
    kept.dF2ds2 = 0.0f;
    PhaseStructureFactor(store_, phase, sf, options, work, kept.out, Rspan);
    if (derive_ && s.chainsMoveQ && kept.out.computed && !store_.phases[static_cast<std::size_t>(phase)].Magnetic()) {
        // F^2 through the scattering factors and the displacement factors:
        // their slopes where the species take the nine coefficients, a
        // central difference in s^2 otherwise (relative step 2e-3, single
        // precision).
        if (PhaseStructureFactorSlopeInS2(store_, phase, sf, options, work, kept.dF2ds2)) return;
        const float h = 2e-3f * sf.s2;
        StructureFactorOptions plain = options;
        plain.derivatives = false;
        StructureFactorValues up, down;
        StructureFactorReflection moved = sf;
        // The atoms' sums over the operators do not move with s^2: re-summed
        // where the phase allows, evaluated whole otherwise.
        moved.s2 = sf.s2 + h;
        if (!PhaseStructureFactorAtS2(store_, phase, moved, plain, work, up))
            PhaseStructureFactor(store_, phase, moved, plain, work, up);
        moved.s2 = sf.s2 - h;
        if (!PhaseStructureFactorAtS2(store_, phase, moved, plain, work, down))
            PhaseStructureFactor(store_, phase, moved, plain, work, down);
        kept.dF2ds2 = (up.F2 - down.F2) / (2.0f * h);
    }
}

void PatternPass::StoreStructureFactor(int listIndex, PhaseSetup& s, const ReflectionRecord& r,
                                       const std::array<float, 3>& H, float Q, float sin2, float position,
                                       HeldReflection& held, float& I, float& F2raw, float& dF2ds2,
                                       ReflectionWork& work) {
    const auto j = static_cast<std::size_t>(held.merged);
    PassStructureFactor sfk;
    StructureFactorOf(held.merged, s, r, Q, work.sf, sfk);
    const StructureFactorValues& out = sfk.out;
    const std::span<float> Rspan(derive_ ? heldR_.data() + j * Limits::MSZ : nullptr,
                                 static_cast<std::size_t>(derive_ ? P_ : 0));
    ReflectionCalc& c = store_.calculated.records[static_cast<std::size_t>(listIndex)];
    c.F2 = out.computed ? out.F2 : r.F2;
    c.F2mag = out.F2mag;
    float F2 = c.F2;
    const CorrectionResult<float> k =
        tof_ ? CorrectionFactorTof(correctionInstrument_, s.correction, H, Q, Q / 4.0f, position, F2, derive_,
                                   *work.warnings)
             : CorrectionFactor(correctionInstrument_, s.correction, r.wavelength, H, Q, Q / 4.0f, sin2, F2, derive_,
                                *work.warnings);
    c.kappa = k.kappa;
    I = F2;
    F2raw = c.F2;
    dF2ds2 = 0.0f;
    work.chainF2Direct = false;
    PhaseRecord& phase = store_.phases[static_cast<std::size_t>(held.phase)];
    if (derive_ && s.chainsMoveQ && out.computed && phase.Magnetic()) {
        // The magnetic interaction vector reads the direction of H in the
        // cell's Cartesian frame, so F^2 follows each chain's own move of the
        // metric and the propagation vectors (relative step 1e-3, single
        // precision, the phase rebuilt from the store at each end).
        work.chainF2Direct = true;
        const StructureFactorReflection sf = StructureFactorInput(r, Q);
        StructureFactorOptions plain;
        plain.derivatives = false;
        plain.cycle = 0;
        const auto metric = phase.reciprocalMetric;
        for (std::size_t n = 0; n < s.chains.size(); ++n) {
            const Chain& ch = s.chains[n];
            const float h = static_cast<float>(1e-3 * std::max(ch.magnitude, 0.1));
            float ends[2] = {0.0f, 0.0f};
            for (int e = 0; e < 2; ++e) {
                const float by = e == 0 ? h : -h;
                for (std::size_t i = 0; i < 6; ++i) phase.reciprocalMetric[i] = metric[i] + by * static_cast<float>(ch.metric[i]);
                std::array<float, 3> kept{};
                if (ch.vector >= 0) {
                    auto& k = phase.propagation[static_cast<std::size_t>(ch.vector)].k;
                    kept = k;
                    for (std::size_t i = 0; i < 3; ++i) k[i] += by * static_cast<float>(ch.dk[i]);
                }
                StructureFactorReflection moved = sf;
                moved.s2 = ScatteringOf(r, phase).Q / 4.0f;
                StructureFactorValues value;
                PhaseStructureFactor(store_, held.phase, moved, plain, work.sf, value);
                ends[e] = value.F2;
                if (ch.vector >= 0) phase.propagation[static_cast<std::size_t>(ch.vector)].k = kept;
            }
            phase.reciprocalMetric = metric;
            work.chainF2[n] = (ends[0] - ends[1]) / (2.0f * h);
        }
    } else {
        dF2ds2 = sfk.dF2ds2;
    }
    if (derive_) {
        AddCorrectionEntries(k, s.correctionRefined, Rspan);
        ScaledValues(Rspan.data(), Rspan.size(), s.scale, Rspan.data());
    }
}

namespace {

// The scattering vector (h, k, l) of a main reflection, or (h, k, l) +- k_v of
// a satellite, with the satellite's vector index (0-based) and sign.
std::array<float, 3> ScatteringVector(const ReflectionRecord& r, const PhaseRecord& p, int& vector, float& sign) {
    std::array<float, 3> H{float(r.h), float(r.k), float(r.l)};
    if (r.satellite != 0) {
        vector = std::abs(r.satellite) - 1;
        sign = r.satellite > 0 ? 1.0f : -1.0f;
        const auto& kv = p.propagation[static_cast<std::size_t>(vector)].k;
        for (int i = 0; i < 3; ++i) H[static_cast<std::size_t>(i)] += sign * kv[static_cast<std::size_t>(i)];
    }
    return H;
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
PeakShape<T> AngleShape(ProfileCode code, const WidthSlots<T>& slot, T P, const ConstantWavelengthWidths<T>& w) {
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

}  // namespace

PatternPass::ReflectionStart PatternPass::StartReflection(int j) {
    const int li = (*order_)[static_cast<std::size_t>(j)];
    const ReflectionRecord& r = store_.reflections.reflections[static_cast<std::size_t>(li)];
    HeldReflection& held = held_[static_cast<std::size_t>(j)];
    held.merged = j;
    held.phase = r.phase - 1;
    const PhaseRecord& p = store_.phases[static_cast<std::size_t>(held.phase)];
    const Scattering scattering = ScatteringOf(r, p);
    PhaseSetup& s = phases_[static_cast<std::size_t>(held.phase)];
    ReflectionCalc& calc = store_.calculated.records[static_cast<std::size_t>(li)];
    return {li, r, held, s, p, calc, scattering.H, scattering.Q, scattering.vector, scattering.sign};
}

void PatternPass::ReflectionAngle(int j, ReflectionWork& work) {
    const auto [li, r, held, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = store_.model;

    // The widths and the Bragg angle.
    const float lambda = r.wavelength == 1 ? m.lambda1 : m.Lambda2;
    const ConstantWavelengthWidths<float> w =
        ConstantWavelengthWidth(s.code, s.models, s.values, WidthInput(r, H, Q, lambda, r.wavelength), s.instrument);
    if (w.status == WidthStatus::kBraggAngle) {
        // Out of reach at the present cell and wavelength: nothing this cycle.
        held.active = calc.active = false;
        return;
    }
    const float P = 2.0f * std::asin(w.sinTheta) * kDegrees + w.shift;
    if (w.status != WidthStatus::kOk) StopSquareWidth(P, r.phase);
    const float zero = m.GlobalValue(global_slot::kZero), sycos = m.GlobalValue(global_slot::kSycos),
                sysin = m.GlobalValue(global_slot::kSysin);
    const float half = 0.5f * P * kRadians;
    const bool vectorAbscissa = ScatteringVectorAbscissa(m.Uni);
    held.T = vectorAbscissa ? ScatteringVectorPosition(m.Uni, Q, zero) : SamplePosition(P, zero, sycos, sysin);
    held.tanTheta = w.tanTheta;
    held.tan2Theta = TanTwoTheta(P);
    // The asymmetry corrections are made for angles in degrees.
    held.asymmetry = P <= m.AsyLim && s.asymmetryInUse && !vectorAbscissa;
    held.active = calc.active = true;

    // Shape values of the reflection.
    PeakShape<float> shape = AngleShape(s.code, s.values.slot, P, w);
    shape.position = held.T;
    shape.axialAsymmetry = P <= m.AsyLim && !vectorAbscissa;
    shape.table = &m.numericalProfile;
    if (s.code == ProfileCode::kCombinedPseudoVoigt) held.combined = CombineWidths(w.HG, w.HL);
    // The shape is checked once here, not by the kernels at every point.
    CheckPeakShape(s.code, shape);
    held.shape = shape;

    calc.P = P;
    calc.H = w.H;
    calc.HG = w.HG;
    calc.HL = s.code == ProfileCode::kSplitPseudoVoigt ? w.HR : w.HL;
    calc.eta = s.code == ProfileCode::kPearsonVII ? shape.m : shape.eta;
    calc.etaR = shape.etaR;

    float I = 0.0f, F2 = 0.0f, dF2ds2 = 0.0f;
    StoreStructureFactor(li, s, r, H, Q, w.sinTheta * w.sinTheta, P, held, I, F2, dF2ds2, work);
    held.gamma = r.intensityFactor;
    held.SIG = s.scale * held.gamma * I;
    if (!derive_) return;
    held.dlnLP = PositionSlopeOfLP(r, w.sinTheta, w.cosTheta, 0.0);

    float* R = heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ;
    const float SI = s.scale * I;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kWidthH: v = w.dH[k]; break;
            case Source::kWidthHG: v = w.dHG[k]; break;
            case Source::kWidthHL: v = w.dHL[k]; break;
            case Source::kWidthHR: v = w.dHR[k]; break;
            case Source::kWidthHG2: v = 2.0f * w.HG * w.dHG[k]; break;
            case Source::kOne: v = 1.0f; break;
            case Source::kPk: v = P; break;
            case Source::kInvP100: v = 100.0f / P; break;
            case Source::kInvP2: v = 10000.0f / (P * P); break;
            case Source::kTan: v = w.tanTheta; break;
            case Source::kTanDeg: v = kDegrees * w.tanTheta; break;
            case Source::kZero: v = 1.0f; break;
            case Source::kSycos: v = vectorAbscissa ? 0.0f : std::cos(half); break;
            case Source::kSysin: v = vectorAbscissa ? 0.0f : std::sin(P * kRadians); break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
    if (!s.chains.empty()) ChainEntries(j, s, r, H, I, F2, dF2ds2, work);
}

void PatternPass::ReflectionTof(int j, ReflectionWork& work) {
    const auto [li, r, held, s, p, calc, H, Q, vector, sign] = StartReflection(j);
    const Model& m = store_.model;

    const float twoSinTh = m.GlobalValue(global_slot::kLambda);
    const float lambda = Q > 0.0f ? twoSinTh / std::sqrt(Q) : 0.0f;
    const TimeOfFlightWidths<float> w = TimeOfFlightWidth(s.models, s.values, WidthInput(r, H, Q, lambda, 1), s.instrument);
    if (w.status == WidthStatus::kBraggAngle) {
        held.active = calc.active = false;
        return;
    }
    const float dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
    const float d = w.d;
    const float t = dtt1 * d + w.shift;
    if (w.status != WidthStatus::kOk) {
        const bool gaussian = w.status != WidthStatus::kLorentzianNegative;
        const int first = gaussian ? phase_slot::kU : phase_slot::kUr;
        StopTimeOfFlightWidth(w.status, t, r.phase,
                              {p.slots.Value(first), p.slots.Value(first + 1), p.slots.Value(first + 2)});
    }
    const float dd = t / dtt1;
    held.T = TofPosition(t, dtt1, dtt2, m.GlobalValue(global_slot::kZero));
    held.active = calc.active = true;
    held.asymmetry = false;
    PeakShape<float> shape;
    shape.H = w.H;
    shape.sigma2 = w.sigma2;
    shape.gamma = w.gamma;
    const RiseAndDecay<float> ab = ExponentsAt(p.slots.Value(phase_slot::kAlph0), p.slots.Value(phase_slot::kAlph1),
                                               p.slots.Value(phase_slot::kBeta0), p.slots.Value(phase_slot::kBeta1), d);
    shape.alpha = ab.alpha;
    shape.beta = ab.beta;
    shape.position = held.T;
    held.shape = shape;
    held.combined = CombineWidths(2.0f * std::sqrt(w.sigma2), w.gamma);
    calc.P = t;
    calc.H = w.H;
    calc.HG = w.sigma2;
    calc.HL = w.gamma;
    calc.eta = w.eta;

    float I = 0.0f, F2 = 0.0f, dF2ds2 = 0.0f;
    const float sinTheta = 0.5f * twoSinTh;
    StoreStructureFactor(li, s, r, H, Q, sinTheta * sinTheta, t, held, I, F2, dF2ds2, work);
    held.gamma = r.intensityFactor;
    held.SIG = s.scale * held.gamma * I;
    if (!derive_) return;
    held.dlnLP = PositionSlopeOfLP(r, 0.0, 0.0, d);

    float* R = heldR_.data() + static_cast<std::size_t>(j) * Limits::MSZ;
    const float SI = s.scale * I;
    for (const Entry& e : s.entries) {
        float v = 0.0f;
        const auto k = static_cast<std::size_t>(e.slot);
        switch (e.source) {
            case Source::kScale: R[e.index] += e.multiplier * I; continue;
            case Source::kOne: v = 1.0f; break;
            case Source::kInvD: v = 1.0f / d; break;
            case Source::kInvD4: v = 1.0f / (d * d * d * d); break;
            case Source::kSigmaSlot: v = w.dSigma2[k]; break;
            case Source::kGammaSlot: v = w.dGamma[k]; break;
            case Source::kZero: v = 1.0f; break;
            // T = Dtt1 d + s + Zero + Dtt2 ((Dtt1 d + s)/Dtt1)^2.
            case Source::kD2: v = dd * dd; break;
            default: continue;
        }
        R[e.index] += e.multiplier * SI * v;
    }
    if (!s.chains.empty()) ChainEntries(j, s, r, H, I, F2, dF2ds2, work);
}

// ---- Chains --------------------------------------------------------------------------

float PatternPass::PositionSlopeOfLP(const ReflectionRecord& r, double sinTheta, double cosTheta, double d) const {
    const LorentzPolarisationSettings& lp = lpSettings_;
    if (!((!tof_ && lp.Ilo == 1) || CorrectsLorentzFactor(lp.correction))) return 0.0f;
    // The factor at the reflection's position, as the reflection update forms it.
    auto at = [&](double x) {
        return tof_ ? LorentzPolarisation<double>(lp, d, x) : LorentzPolarisation<double>(lp, sinTheta * sinTheta, cosTheta, x);
    };
    const double x = r.position, h = tof_ ? 1e-2 : 1e-4;
    const double up = at(x + h), down = at(x - h);
    if (!(up > 0.0 && down > 0.0)) return 0.0f;
    return static_cast<float>((std::log(up) - std::log(down)) / (2.0 * h));
}

PatternPass::ChainPoint PatternPass::EvaluateChain(const PhaseSetup& s, const ChainBase& b, const Chain* c,
                                                   double h) const {
    using C = ParameterClass;
    const Model& m = store_.model;
    const ReflectionRecord& r = *b.r;
    ChainPoint out;
    BroadeningPhase<double> values = s.valuesD;
    WidthInstrument<double> instrument = s.instrumentD;
    CorrectionPhase<double> correction = s.correctionD;
    CorrectionInstrument<double> correctionInstrument = s.correctionInstrumentD;
    std::array<double, 3> H = b.H;
    double lambda = b.lambda, dtt1 = m.GlobalValue(global_slot::kDtt1), volume = s.volume;
    if (c != nullptr) {
        for (std::size_t i = 0; i < 6; ++i) {
            values.cell[i] += h * c->cell[i];
            values.metric[i] += h * c->metric[i];
        }
        if (c->vector >= 0 && c->vector == b.vector)
            for (std::size_t i = 0; i < 3; ++i) H[i] += b.sign * h * c->dk[i];
        lambda *= 1.0 + h * c->lambda / b.lambda1;
        values.slot[phase_slot::kShift1] += h * c->shift1;
        dtt1 += h * c->dtt1;
        instrument.Dtt1 = correctionInstrument.Dtt1 = dtt1;
        // V = 1/sqrt(det G*): the volume follows the moved metric.
        const double det0 = ReciprocalDeterminant(s.valuesD.metric), det = ReciprocalDeterminant(values.metric);
        if (det0 > 0.0 && det > 0.0) volume *= std::sqrt(det0 / det);
    }
    correction.metric = values.metric;
    correction.volume = volume;
    const double Q = InverseDSquared<double>(values.metric, H[0], H[1], H[2]);
    // F^2 follows s^2 = Q/4 along its slope.
    double I = b.direct ? b.F2 + b.dF2dp * h : b.F2 + b.dF2ds2 * (Q - b.Q) / 4.0;
    CorrectionWarnings quiet{true, true};
    auto& q = out.q;
    auto at = [&q](C cls) -> double& { return q[static_cast<std::size_t>(cls)]; };
    const double zero = m.GlobalValue(global_slot::kZero);
    if (tof_) {
        const double twoSinTh = m.GlobalValue(global_slot::kTwoSinTheta);
        WidthReflection<double> in = WidthInput<double>(r, H, Q, twoSinTh / std::sqrt(Q), 1);
        if (m.Res != 0) {
            // The resolution file's terms at the position the update gives the reflection.
            const double d = 1.0 / std::sqrt(Q);
            const auto it = InstrumentalWidthsOf<double>(
                m.resolution, m.Res, 1, TofPosition(dtt1 * d, dtt1, double(m.GlobalValue(global_slot::kDtt2)), zero), 0.0,
                0.0);
            in.instrumentalG = it.g;
            in.instrumentalL = it.l;
        }
        const TimeOfFlightWidths<double> w = TimeOfFlightWidth<double>(s.models, values, in, instrument);
        if (w.status != WidthStatus::kOk) return out;
        const double d = w.d, t = dtt1 * d + w.shift;
        at(C::kPosition) = TofPosition(t, dtt1, double(m.GlobalValue(global_slot::kDtt2)), zero);
        at(C::kSigma2) = w.sigma2;
        at(C::kGamma) = w.gamma;
        const RiseAndDecay<double> ab = ExponentsAt(values.slot[phase_slot::kAlph0], values.slot[phase_slot::kAlph1],
                                                    values.slot[phase_slot::kBeta0], values.slot[phase_slot::kBeta1], d);
        at(C::kAlpha) = ab.alpha;
        at(C::kBeta) = ab.beta;
        out.lp = LorentzPolarisation<double>(lpSettings_, d, r.position);
        CorrectionFactorTof<double>(correctionInstrument, correction, H, Q, Q / 4.0, t, I, false, quiet);
    } else {
        WidthReflection<double> in = WidthInput<double>(r, H, Q, lambda, r.wavelength);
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
        const ConstantWavelengthWidths<double> w =
            ConstantWavelengthWidth<double>(s.code, s.models, values, in, instrument);
        if (w.status != WidthStatus::kOk) return out;
        const double P = 2.0 * std::asin(w.sinTheta) * (180.0 / std::numbers::pi) + w.shift;
        at(C::kPosition) = ScatteringVectorAbscissa(m.Uni)
                               ? ScatteringVectorPosition(m.Uni, Q, zero)
                               : SamplePosition<double>(P, zero, m.GlobalValue(global_slot::kSycos),
                                                        m.GlobalValue(global_slot::kSysin));
        const PeakShape<double> shape = AngleShape<double>(s.code, values.slot, P, w);
        at(C::kWidth) = shape.H;
        at(C::kWidthRight) = shape.HR;
        at(C::kWidthG) = w.HG;
        at(C::kWidthL) = w.HL;
        at(C::kEta) = shape.eta;
        at(C::kEtaRight) = shape.etaR;
        at(C::kPearsonM) = shape.m;
        at(C::kTripleB) = shape.b;
        at(C::kTripleDelta) = shape.delta;
        if (s.chainsReadTan) {
            at(C::kLnTan) = std::log(w.tanTheta);
            at(C::kLnTan2) = std::log(std::abs(TanTwoTheta(P)));
        }
        // The position read by the factor is held: its path is the position's.
        out.lp = LorentzPolarisation<double>(lpSettings_, sin2, w.cosTheta, r.position);
        CorrectionFactor<double>(correctionInstrument, correction, r.wavelength, H, Q, Q / 4.0, sin2, I, false, quiet);
    }
    at(C::kIntensity) = out.lp * I;
    out.ok = true;
    return out;
}

void PatternPass::ChainEntries(int j, const PhaseSetup& s, const ReflectionRecord& r, const std::array<float, 3>& H,
                               float I, float F2, float dF2ds2, const ReflectionWork& work) {
    const Model& m = store_.model;
    ChainBase b;
    b.r = &r;
    for (std::size_t i = 0; i < 3; ++i) b.H[i] = H[i];
    if (r.satellite != 0) {
        b.vector = std::abs(r.satellite) - 1;
        b.sign = r.satellite > 0 ? 1.0 : -1.0;
    }
    b.lambda = r.wavelength == 1 ? m.lambda1 : m.Lambda2;
    b.lambda1 = m.lambda1;
    b.F2 = F2;
    b.dF2ds2 = dF2ds2;
    b.Q = InverseDSquared<double>(s.valuesD.metric, b.H[0], b.H[1], b.H[2]);
    const std::size_t classes = s.chainClasses.size();
    float* K = heldK_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(chainStride_);
    const double SI = static_cast<double>(s.scale) * I;
    // A chain that moves the metric alone reaches such a phase's reflection
    // through Q: one difference in ln Q serves every cell parameter.
    auto metricOnly = [](const Chain& c) { return c.vector < 0 && c.lambda == 0.0 && c.shift1 == 0.0 && c.dtt1 == 0.0; };
    const double products[6] = {b.H[0] * b.H[0], b.H[1] * b.H[1], b.H[2] * b.H[2],
                                b.H[1] * b.H[2], b.H[0] * b.H[2], b.H[0] * b.H[1]};
    ChainPoint upQ, downQ;
    Chain lnQ;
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
        double scale = 1.0 / (2.0 * c.step);
        if (viaQ) {
            if (!haveQ) {
                upQ = EvaluateChain(s, b, &lnQ, lnQ.step);
                downQ = EvaluateChain(s, b, &lnQ, -lnQ.step);
                haveQ = true;
            }
            double dQ = 0.0;
            for (std::size_t i = 0; i < 6; ++i) dQ += c.metric[i] * products[i];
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
            for (std::size_t i = 0; i < classes; ++i) k[i * chains] = 0.0f;
            continue;
        }
        const double lp = 0.5 * (up.lp + down.lp);
        for (std::size_t i = 0; i < classes; ++i) {
            const ParameterClass cls = s.chainClasses[i];
            const double dq = (up.q[static_cast<std::size_t>(cls)] - down.q[static_cast<std::size_t>(cls)]) * scale;
            // Intensity: S d(LP I)/dp / LP, the factor carrying Gamma's LP.
            k[i * chains] = static_cast<float>(cls == ParameterClass::kIntensity ? s.scale * dq / lp : SI * dq);
        }
    }
}

// ---- Point pass ------------------------------------------------------------------------

ProfileValue<float> PatternPass::EvaluateProfile(ProfileCode code, float delta, const PeakShape<float>& shape) {
    return Profile(code, delta, shape);
}

ProfileValue<float> PatternPass::EvaluateProfile1982(ProfileCode code, float delta, const PeakShape<float>& shape,
                                                     float asy1, float tan2Theta) {
    return ProfileWithAsymmetry1982(code, delta, shape, asy1, tan2Theta);
}

PatternPass::PeakValue PatternPass::Peak(const HeldReflection& k, float delta, bool slopes) const {
    const Model& m = store_.model;
    const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
    PeakValue out;
    if (tof_) {
        if (s.widths == WidthFamily::kTimeOfFlight) {
            TimeOfFlightPeaks(k, &delta, 1, &out.v);
        } else if (slopes) {
            out.v = EvaluateProfile(s.code, delta, k.shape);
        } else {
            out.v.omega = ProfileOmega(s.code, delta, k.shape);
        }
        return out;
    }
    const float width = WidthAt(s.code, delta, k.shape);
    if (!InPeakWindow(delta, width, m.Wdt)) {
        out.inside = false;
        return out;
    }
    if (k.asymmetry && m.asymmetry1982) {
        out.v = EvaluateProfile1982(s.code, delta, k.shape, s.asy[0], k.tan2Theta);
    } else {
        if (slopes) out.v = EvaluateProfile(s.code, delta, k.shape);
        else out.v.omega = ProfileOmega(s.code, delta, k.shape);
        if (k.asymmetry) out.a = AsymmetryFactor1993(delta, width, s.asy, k.tanTheta, k.tan2Theta);
    }
    return out;
}

void PatternPass::TimeOfFlightPeaks(const HeldReflection& k, const float* delta, std::size_t n,
                                    ProfileValue<float>* out) {
    // The mixing of the reflection's widths was formed with it.
    const PeakShape<float>& p = k.shape;
    TimeOfFlightProfiles(delta, n, p.alpha, p.beta, p.sigma2, p.gamma, k.combined, out);
}

void PatternPass::AddPeakTerms(const HeldReflection& k, const float* x, std::size_t n, float scale, float* y,
                               float* kept, std::span<float> offsets, std::span<ProfileValue<float>> profiles) const {
    const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
    // As the last pass took them: with derivatives only the pseudo-Voigt
    // goes through the vector loop (the Gaussian and the Lorentzian through
    // the scalar profile with their slopes).
    const bool vector = derive_ ? s.vector == VectorProfile::kPseudoVoigt : s.vector != VectorProfile::kNone;
    if (!tof_ && !k.asymmetry && vector) {
        const float eta = s.vector == VectorProfile::kGaussian     ? 0.0f
                          : s.vector == VectorProfile::kLorentzian ? 1.0f
                                                                   : k.shape.eta;
        PseudoVoigtAddTo(x, n, k.T, k.shape.H, eta, store_.model.Wdt, scale, y, kept);
        return;
    }
    if (tof_ && s.widths == WidthFamily::kTimeOfFlight) {
        // In pieces of the scratch's length.
        for (std::size_t from = 0; from < n; from += offsets.size()) {
            const std::size_t m = std::min(offsets.size(), n - from);
            for (std::size_t p = 0; p < m; ++p) offsets[p] = x[from + p] - k.T;
            TimeOfFlightPeaks(k, offsets.data(), m, profiles.data());
            for (std::size_t p = 0; p < m; ++p) y[from + p] += scale * profiles[p].omega;
            if (kept != nullptr)
                for (std::size_t p = 0; p < m; ++p) kept[from + p] = profiles[p].omega;
        }
        return;
    }
    for (std::size_t p = 0; p < n; ++p) {
        const PeakValue peak = Peak(k, x[p] - k.T, false);
        const float value = peak.inside ? peak.a.A * peak.v.omega : 0.0f;
        if (peak.inside) y[p] += scale * value;
        if (kept != nullptr) kept[p] = value;
    }
}

float PatternPass::PeakAt(int j, int i) const {
    float value = 0.0f;
    PeaksAt(j, i, i, &value);
    return value;
}

void PatternPass::PeaksAt(int j, int first, int last, float* out) const {
    if (j < 0 || j >= static_cast<int>(held_.size())) {
        std::fill(out, out + (last - first + 1), 0.0f);
        return;
    }
    const KeptSpan kept = KeptOf(j);
    const HeldReflection& k = held_[static_cast<std::size_t>(j)];
    const bool evaluated = k.merged == j && k.active;
    // The points outside the kept values, or not evaluated by the pass (a
    // pass without derivatives keeps none), through the profile's vector
    // loop as the pass took them: 0 + 1 A Omega is A Omega to the bit.
    const auto evaluate = [&](int from, int to) {
        if (from > to) return;
        float* values = out + (from - first);
        const auto n = static_cast<std::size_t>(to - from + 1);
        std::fill_n(values, n, 0.0f);
        if (!evaluated) return;
        std::array<float, 64> offsets;
        std::array<ProfileValue<float>, 64> profiles;
        AddPeakTerms(k, &store_.pattern.X[static_cast<std::size_t>(from)], n, 1.0f, values, nullptr, offsets,
                     profiles);
    };
    // The kept values at once.
    const int low = std::max(first, kept.first), high = std::min(last, kept.last);
    if (low <= high &&
        !CopyValues(&peakValues_[kept.At(low)], static_cast<std::size_t>(high - low + 1), out + (low - first))) {
        evaluate(first, low - 1);
        evaluate(high + 1, last);
        return;
    }
    // Some not evaluated: every point, then the kept values over them.
    evaluate(first, last);
    for (int i = low; i <= high; ++i)
        if (const float value = peakValues_[kept.At(i)]; !std::isnan(value)) out[i - first] = value;
}

// The factors of class `cls` (Gamma_k d(A Omega)/dq) of a pseudo-Voigt peak
// without asymmetry, from its values and slopes at the worker's first n
// points inside its window, into out: the single-width family's factors
// with A = 1.
namespace {
// Where a pseudo-Voigt's shares take the factors of class `cls` (the
// position's with the term of a factor that reads the position: PSD,
// correction table); nullptr for the classes whose factors are 0 here (the
// other shapes' and the asymmetry's).
float** ShareColumn(PseudoVoigtShareOutputs& shares, ParameterClass cls) {
    using C = ParameterClass;
    switch (cls) {
    case C::kIntensity: return &shares.intensity;
    case C::kPosition: return &shares.position;
    case C::kWidth: return &shares.width;
    case C::kEta: return &shares.eta;
    default: return nullptr;
    }
}
}  // namespace

void PatternPass::PseudoVoigtFactors(ParameterClass cls, float G, float dlnLP, const PointWorker& w, std::size_t n,
                                     float* out) {
    PseudoVoigtShareOutputs shares;
    float** column = ShareColumn(shares, cls);
    if (column == nullptr) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    *column = out;
    shares.G = G;
    shares.dlnLP = dlnLP;
    SlopeShares(w.peakOmega.data(), w.peakDT.data(), w.peakDH.data(), w.peakDEta.data(), n, shares);
}

void PatternPass::PeakFactors(const HeldReflection& k, const PhaseSetup& s, const PeakValue& peak, float delta,
                              ClassFactors& g) const {
    using C = ParameterClass;
    const Model& m = store_.model;
    const ProfileValue<float>& v = peak.v;
    const Asymmetry1993<float>& a = peak.a;
    // Only the classes the products read must be 0 where nothing sets them.
    for (const PhaseSetup::Factor& f : s.factors) g[static_cast<std::size_t>(f.cls)] = 0.0f;
    const float G = k.gamma, A = a.A, O = v.omega, AO = A * O;
    At(g, C::kIntensity) = G * AO;
    At(g, C::kPosition) = G * (A * v.dT + O * a.dT);
    kPeakFactors[static_cast<std::size_t>(s.factorFamily)]({v, a, k.shape, k.combined, G, delta}, g);
    if (k.asymmetry && m.asymmetry1982) {
        At(g, C::kAsy1) = G * v.dAsy1;
    } else if (k.asymmetry) {
        At(g, C::kAsy1) = G * O * a.dAsy[0];
        At(g, C::kAsy2) = G * O * a.dAsy[1];
        At(g, C::kAsy3) = G * O * a.dAsy[2];
        At(g, C::kAsy4) = G * O * a.dAsy[3];
    }
    // A factor that reads the position (PSD, correction table) moves with it.
    At(g, C::kPosition) += G * AO * k.dlnLP;
    if (!s.chains.empty()) {
        // The chains' share of the asymmetry through tan(theta), tan(2theta).
        if (k.asymmetry && m.asymmetry1982) {
            // Howard's shift reads Asy1/tan(2theta).
            At(g, C::kLnTan2) = -G * s.asy[0] * v.dAsy1;
        } else if (k.asymmetry) {
            // A = 1 - (Asy1 Fa + Asy2 Fb)/tan(theta) - (Asy3 Fa + Asy4 Fb)/tan(2theta).
            At(g, C::kLnTan) = -G * O * (s.asy[0] * a.dAsy[0] + s.asy[1] * a.dAsy[1]);
            At(g, C::kLnTan2) = -G * O * (s.asy[2] * a.dAsy[2] + s.asy[3] * a.dAsy[3]);
        }
    }
}

float PatternPass::PointSum(int i, const PointRange& range, int onlyPhase) {
    const float x = store_.pattern.X[static_cast<std::size_t>(i)];
    float y = 0.0f;
    if (!range.Empty() && (range.first < 0 || range.last >= static_cast<int>(order_->size())))
        StopStaleReflection(i, range.first < 0 ? range.first : range.last);
    for (int j = range.first; j <= range.last; ++j) {
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(i, j);
        if (!k.active || (onlyPhase >= 0 && k.phase != onlyPhase)) continue;
        const PeakValue peak = Peak(k, x - k.T, false);
        const std::size_t kept = onlyPhase < 0 ? KeptPeak(j, i) : kNotKept;
        const float AO = peak.inside ? peak.a.A * peak.v.omega : 0.0f;
        if (kept != kNotKept) peakValues_[kept] = AO;
        if (peak.inside) y += k.SIG * AO;
    }
    return y;
}

void PatternPass::JoinBlock(PointWorker& w, int i, const PointRange& range) {
    DerivativeProducts* products = !productRuns_.empty() || !chainTerms_.empty() ? &w.products : nullptr;
    if (w.blockPoints == PointWorker::kBlock) SumBlock(w);
    float* row = w.accumulator.Row(w.blockPoints);
    if (products != nullptr && !range.Empty() && !products->Join(row, range.first, range.last)) {
        SumBlock(w);
        row = w.accumulator.Row(0);
        products->Join(row, range.first, range.last);
    }
    const auto b = static_cast<std::size_t>(w.blockPoints++);
    w.block[b] = {i, &range, row, products != nullptr && !range.Empty() ? products->JoinedRow() : -1};
    w.blockX[b] = store_.pattern.X[static_cast<std::size_t>(i)];
    w.blockY[b] = 0.0f;
    // The products are added before the accumulator reads the rows.
    if (w.blockPoints == w.accumulator.Free()) SumBlock(w);
}

void PatternPass::SumBlock(PointWorker& w) {
    const int count = w.blockPoints;
    if (count == 0) return;
    w.blockPoints = 0;
    DerivativeProducts* products = !productRuns_.empty() || !chainTerms_.empty() ? &w.products : nullptr;
    const int total = static_cast<int>(order_->size());
    // The points reflections reach, whether their ranges grow with them, and
    // whether their abscissas increase (then a peak's window holds an
    // interval of them).
    int reached = 0, lowest = total, highest = -1;
    bool growing = true, increasing = true;
    for (int b = 0; b < count; ++b) {
        const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
        const PointRange& r = *p.range;
        if (r.Empty()) continue;
        if (r.first < 0 || r.last >= total) StopStaleReflection(p.i, r.first < 0 ? r.first : r.last);
        if (reached > 0) {
            const PointWorker::BlockPoint& before = w.block[static_cast<std::size_t>(w.reached[reached - 1])];
            growing = growing && r.first >= before.range->first && r.last >= before.range->last;
            increasing = increasing && w.blockX[static_cast<std::size_t>(b)] >=
                                           w.blockX[static_cast<std::size_t>(w.reached[reached - 1])];
        }
        w.reached[static_cast<std::size_t>(reached++)] = b;
        lowest = std::min(lowest, r.first);
        highest = std::max(highest, r.last);
    }
    // Every point reached, with ranges that grow and numbers one after
    // another: the points of a window are then an interval of the block,
    // whose values are kept one after another.
    const bool consecutive =
        growing && reached == count && w.block[static_cast<std::size_t>(count - 1)].i - w.block[0].i == count - 1;
    const float wdt = store_.model.Wdt;
    ClassFactors g{};
    // The terms of reflections lowest ... highest, zero as the last block
    // left them.
    const std::size_t termRows = highest >= lowest ? static_cast<std::size_t>(highest - lowest + 1) : 0;
    if (w.terms.size() < termRows * PointWorker::kBlock) w.terms.resize(termRows * PointWorker::kBlock, 0.0f);
    w.termRows = termRows;
    const auto Term = [&w, lowest](int b, int j) -> float& {
        return w.terms[static_cast<std::size_t>(j - lowest) * PointWorker::kBlock + static_cast<std::size_t>(b)];
    };
    // Reflection j's peak at block point b: its share of the point's sum,
    // its kept value, its factors for the products.
    auto add = [&](int b, int j, const HeldReflection& k, const PhaseSetup& s, const PeakValue& peak, float delta,
                   std::size_t kept) {
        const float AO = peak.a.A * peak.v.omega;
        if (kept != kNotKept) peakValues_[kept] = AO;
        Term(b, j) = k.SIG * AO;
        if (products == nullptr) return;
        PeakFactors(k, s, peak, delta, g);
        const int productRow = w.block[static_cast<std::size_t>(b)].productRow;
        for (const PhaseSetup::Factor& f : s.factors)
            products->Set(f.pair, productRow, j, g[static_cast<std::size_t>(f.cls)]);
    };
    int low = 0, high = -1;  // with growing ranges, the reached points reflection j reaches
    for (int j = lowest; j <= highest; ++j) {
        // The block points reflection j reaches.
        const int* reaching = w.reached.data();
        int m = 0;
        if (growing) {
            while (w.block[static_cast<std::size_t>(w.reached[low])].range->last < j) ++low;
            while (high + 1 < reached && w.block[static_cast<std::size_t>(w.reached[high + 1])].range->first <= j) ++high;
            reaching += low;
            m = high - low + 1;
        } else {
            for (int c = 0; c < reached; ++c) {
                const PointRange& r = *w.block[static_cast<std::size_t>(w.reached[c])].range;
                if (j >= r.first && j <= r.last) w.candidates[static_cast<std::size_t>(m++)] = w.reached[c];
            }
            reaching = w.candidates.data();
        }
        if (m <= 0) continue;
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(w.block[static_cast<std::size_t>(reaching[0])].i, j);
        if (!k.active) continue;
        const PhaseSetup& s = phases_[static_cast<std::size_t>(k.phase)];
        const KeptSpan kept = KeptOf(j);
        if (tof_ && s.widths == WidthFamily::kTimeOfFlight) {
            // The peak has no window: its profile at every point it reaches, at once.
            for (int c = 0; c < m; ++c)
                w.offsets[static_cast<std::size_t>(c)] = w.blockX[static_cast<std::size_t>(reaching[c])] - k.T;
            TimeOfFlightPeaks(k, w.offsets.data(), static_cast<std::size_t>(m), w.profiles.data());
            PeakValue peak;
            for (int c = 0; c < m; ++c) {
                const int b = reaching[c];
                peak.v = w.profiles[static_cast<std::size_t>(c)];
                add(b, j, k, s, peak, w.offsets[static_cast<std::size_t>(c)],
                    kept.At(w.block[static_cast<std::size_t>(b)].i));
            }
            continue;
        }
        const bool vector = !tof_ && !k.asymmetry && s.vector == VectorProfile::kPseudoVoigt;
        int n = 0;              // the points inside the reflection's window
        bool interval = false;  // they are block points inside[0], inside[0] + 1, ...
        if (vector && increasing) {
            // (delta/H)^2 rounds monotonically in |delta|: the points inside
            // form an interval, found from its two ends.
            const auto outside = [&](int c) {
                const auto b = static_cast<std::size_t>(reaching[c]);
                if (InPeakWindow(w.blockX[b] - k.T, k.shape.H, wdt)) return false;
                if (const std::size_t at = kept.At(w.block[b].i); at != kNotKept) peakValues_[at] = 0.0f;
                return true;
            };
            int c0 = 0, c1 = m - 1;
            while (c0 <= c1 && outside(c0)) ++c0;
            while (c1 > c0 && outside(c1)) --c1;
            if (consecutive && c0 <= c1) {
                interval = true;
                n = c1 - c0 + 1;
                const int b0 = reaching[c0];
                // The ends; the points between only where they are read one by one.
                w.inside[0] = b0;
                w.inside[static_cast<std::size_t>(n - 1)] = b0 + n - 1;
                if (s.factorFamily != WidthFamily::kSingle)
                    for (int c = 1; c < n - 1; ++c) w.inside[static_cast<std::size_t>(c)] = b0 + c;
            } else {
                for (int c = c0; c <= c1; ++c) {
                    w.inside[static_cast<std::size_t>(n)] = reaching[c];
                    w.delta[static_cast<std::size_t>(n++)] = w.blockX[static_cast<std::size_t>(reaching[c])] - k.T;
                }
            }
        } else {
            for (int c = 0; c < m; ++c) {
                const int b = reaching[c];
                const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
                const float delta = w.blockX[static_cast<std::size_t>(b)] - k.T;
                if (vector) {
                    if (InPeakWindow(delta, k.shape.H, wdt)) {
                        w.inside[static_cast<std::size_t>(n)] = b;
                        w.delta[static_cast<std::size_t>(n++)] = delta;
                    } else if (const std::size_t at = kept.At(p.i); at != kNotKept) {
                        peakValues_[at] = 0.0f;
                    }
                    continue;
                }
                const PeakValue peak = Peak(k, delta, true);
                if (!peak.inside) {
                    if (const std::size_t at = kept.At(p.i); at != kNotKept) peakValues_[at] = 0.0f;
                    continue;
                }
                add(b, j, k, s, peak, delta, kept.At(p.i));
            }
        }
        if (n == 0) continue;
        const auto un = static_cast<std::size_t>(n);
        if (s.factorFamily == WidthFamily::kSingle && interval) {
            // The window's points, their kept values and their rows of
            // factors each lying together: the peak's shares of all at once.
            const auto b0 = static_cast<std::size_t>(w.inside[0]);
            const std::size_t at0 = kept.At(w.block[b0].i);
            const bool keptTogether = at0 != kNotKept && kept.At(w.block[b0 + un - 1].i) != kNotKept;
            const int row = w.block[b0].productRow;
            const bool together = w.block[b0 + un - 1].productRow - row == n - 1;
            if ((keptTogether || !peaksKept_) && (products == nullptr || together)) {
                PseudoVoigtShareOutputs shares;
                shares.terms = &Term(b0, j);
                shares.scale = k.SIG;
                if (keptTogether) shares.kept = peakValues_.data() + at0;
                shares.G = k.gamma;
                shares.dlnLP = k.dlnLP;
                if (products != nullptr) {
                    for (const PhaseSetup::Factor& f : s.factors) {
                        float* column = products->Factors(f.pair, j) + row;
                        if (float** to = ShareColumn(shares, f.cls)) *to = column;
                        else std::fill_n(column, un, 0.0f);
                    }
                }
                PseudoVoigtShares(w.blockX.data() + b0, un, k.T, k.shape.H, k.shape.eta, shares);
                continue;
            }
        }
        // The offsets of an interval, formed only now that they are read.
        if (interval) Offsets(w.blockX.data() + w.inside[0], un, k.T, w.delta.data());
        PseudoVoigtWithSlopes(w.delta.data(), un, k.shape.H, k.shape.eta,
                              {w.peakOmega.data(), w.peakDT.data(), w.peakDH.data(), w.peakDEta.data()});
        if (s.factorFamily == WidthFamily::kSingle) {
            // Without asymmetry (A = 1) the factors read the pseudo-Voigt's
            // values and slopes alone: each class's over the points at once.
            // Block point of the c-th point inside the window.
            const auto insidePoint = [&w, interval](std::size_t c) {
                return static_cast<std::size_t>(interval ? w.inside[0] + static_cast<int>(c) : w.inside[c]);
            };
            if (interval) {
                const auto b0 = static_cast<std::size_t>(w.inside[0]);
                ScaledValues(w.peakOmega.data(), un, k.SIG, &Term(b0, j));
                const std::size_t at0 = kept.At(w.block[b0].i);
                if (at0 != kNotKept && kept.At(w.block[b0 + un - 1].i) != kNotKept) {
                    std::copy_n(w.peakOmega.data(), un, peakValues_.begin() + static_cast<std::ptrdiff_t>(at0));
                } else if (peaksKept_) {
                    for (std::size_t c = 0; c < un; ++c)
                        if (const std::size_t at = kept.At(w.block[b0 + c].i); at != kNotKept)
                            peakValues_[at] = w.peakOmega[c];
                }
            } else {
                for (std::size_t c = 0; c < un; ++c) {
                    const auto b = static_cast<std::size_t>(w.inside[c]);
                    if (const std::size_t at = kept.At(w.block[b].i); at != kNotKept) peakValues_[at] = w.peakOmega[c];
                    Term(b, j) = k.SIG * w.peakOmega[c];
                }
            }
            if (products == nullptr) continue;
            // Points that follow one another in the block are rows that do:
            // their factors are written in place.
            const int row = w.block[static_cast<std::size_t>(w.inside[0])].productRow;
            const bool together = w.block[static_cast<std::size_t>(w.inside[un - 1])].productRow - row == n - 1;
            for (const PhaseSetup::Factor& f : s.factors) {
                float* column = products->Factors(f.pair, j);
                if (together) {
                    PseudoVoigtFactors(f.cls, k.gamma, k.dlnLP, w, un, column + row);
                    continue;
                }
                PseudoVoigtFactors(f.cls, k.gamma, k.dlnLP, w, un, w.factor.data());
                for (std::size_t c = 0; c < un; ++c) column[w.block[insidePoint(c)].productRow] = w.factor[c];
            }
            continue;
        }
        // Only the values the pseudo-Voigt gives change; the others (and the
        // asymmetry factor 1) stay as constructed.
        PeakValue peak;
        for (std::size_t c = 0; c < un; ++c) {
            peak.v.omega = w.peakOmega[c];
            peak.v.dT = w.peakDT[c];
            peak.v.dH = w.peakDH[c];
            peak.v.dEta = w.peakDEta[c];
            const int b = w.inside[c];
            add(b, j, k, s, peak, w.delta[c], kept.At(w.block[static_cast<std::size_t>(b)].i));
        }
    }
    // Each point's sum: its terms in the reflections' order.
    AddRowsAndClear(w.terms.data(), termRows, PointWorker::kBlock, static_cast<std::size_t>(count),
                    w.blockY.data());
    w.termRows = 0;
    // The rows completed (background, products) before the accumulator
    // reads them, then committed in point order.
    PatternData& d = store_.pattern;
    std::array<float, PointWorker::kBlock> weight{}, residual{};
    for (int b = 0; b < count; ++b) {
        const PointWorker::BlockPoint& p = w.block[static_cast<std::size_t>(b)];
        const float y = w.blockY[static_cast<std::size_t>(b)];
        const float B = StorePoint(p.i, y);
        BackgroundDerivatives(w, p.i, p.row);
        const auto u = static_cast<std::size_t>(p.i);
        weight[static_cast<std::size_t>(b)] = PointWeight(d.VARY[u]);
        residual[static_cast<std::size_t>(b)] = d.YOBS[u] - B - y;
    }
    if (products != nullptr) {
        products->Form(heldR_.data(), heldK_.data());
        if (w.bandedChunk) AddBandedBlock(w, count, weight.data(), residual.data());
        products->Clear();
    }
    for (int b = 0; b < count; ++b)
        w.accumulator.Commit(w.block[static_cast<std::size_t>(b)].row, weight[static_cast<std::size_t>(b)],
                             residual[static_cast<std::size_t>(b)]);
}

// The block's share of the band: its points' weights and residuals laid
// out by their rows in the products' block (rows no point joined take none).
void PatternPass::AddBandedBlock(PointWorker& w, int count, const float* weight, const float* residual) {
    DerivativeProducts& products = w.products;
    const int rows = products.BlockRows();
    if (rows == 0) return;
    const auto n = static_cast<std::size_t>(rows);
    std::fill_n(w.rowWeight.begin(), n, 0.0f);
    std::fill_n(w.rowRoot.begin(), n, 0.0f);
    std::fill_n(w.rowResidual.begin(), n, 0.0f);
    for (int b = 0; b < count; ++b) {
        const int r = w.block[static_cast<std::size_t>(b)].productRow;
        if (r < 0) continue;
        const auto u = static_cast<std::size_t>(r);
        w.rowWeight[u] = weight[b];
        w.rowRoot[u] = std::sqrt(weight[b]);
        w.rowResidual[u] = residual[b];
    }
    const int first = products.FirstReflection(), last = products.LastReflection();
    w.banded.AddBlock(products.Factors(bandedPair_, first), rows, first, last, products.BlockBase(),
                      w.rowWeight.data(), w.rowRoot.data(), w.rowResidual.data());
}

// Whether a chunk's points (first ... last) go over the band: they reach
// reflections, all within the list, and the band costs less and fits. A
// block holds at most kBlock points with reflections one after another: the
// most reflections a block reaches is the widest such window's, the mean
// over the windows stands for the blocks'.
bool PatternPass::BeginBandedChunk(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges) {
    const int total = static_cast<int>(order_->size());
    int count = 0, lowest = total, highest = -1;
    bool growing = true;
    for (int i = first; i <= last; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        // A range outside the list stops the pass as it reaches the point.
        if (r.first < 0 || r.last >= total) return false;
        if (count > 0) {
            const auto before = static_cast<std::size_t>(w.points[static_cast<std::size_t>(count - 1)]);
            growing = growing && r.first >= ranges[before].first && r.last >= ranges[before].last;
        }
        w.points[static_cast<std::size_t>(count++)] = i;
        lowest = std::min(lowest, r.first);
        highest = std::max(highest, r.last);
    }
    if (count == 0) return false;
    const auto range = [&](int c) -> const PointRange& {
        return ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(c)])];
    };
    int span = 0;
    double spans = 0.0;
    for (int c = 0; c < count; ++c) {
        const int end = std::min(count, c + PointWorker::kBlock);
        int low = range(c).first, high = range(end - 1).last;
        if (!growing) {
            for (int e = c; e < end; ++e) {
                low = std::min(low, range(e).first);
                high = std::max(high, range(e).last);
            }
        }
        span = std::max(span, high - low + 1);
        spans += high - low + 1;
    }
    if (!BandedNormalSums::Pays(bandedEnd_ - bandedFirst_, count, highest - lowest + 1, spans / count))
        return false;
    return w.banded.Begin(lowest, highest, span);
}

void PatternPass::BackgroundDerivatives(PointWorker& w, int i, float* D) const {
    if (backgroundSlots_.empty()) return;
    const Model& m = store_.model;
    BackgroundGradientAt(backgroundSettings_, GlobalSlots(m.globalValue), store_.pattern, i, w.background);
    for (const int slot : backgroundSlots_) {
        const int n = store_.parameters.GlobalNumber(slot);
        D[n - 1] += m.GlobalCode(slot) * w.background[static_cast<std::size_t>(slot - 1)];
    }
}

float PatternPass::StorePoint(int i, float y) const {
    PatternData& d = store_.pattern;
    const auto u = static_cast<std::size_t>(i);
    d.YCALC[u] = y;
    if (std::abs(store_.model.Job) >= 2) return 0.0f;
    const float B = BackgroundAt(backgroundSettings_, GlobalSlots(store_.model.globalValue), d, i);
    if (store_.model.Iwg == 1)
        d.VARY[u] = std::abs(d.Cnorm * (B + y) / static_cast<float>(d.NCOUNT[u]));
    return B;
}

bool PatternPass::PointsByReflection(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges) {
    // The points with reflections, and whether their ranges grow with them:
    // then the points a reflection reaches follow one another.
    int count = 0;
    for (int i = first; i <= last; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        if (count > 0) {
            const PointRange& before = ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(count - 1)])];
            if (r.first < before.first || r.last < before.last) return false;
        }
        w.points[static_cast<std::size_t>(count)] = i;
        w.x[static_cast<std::size_t>(count)] = store_.pattern.X[static_cast<std::size_t>(i)];
        w.y[static_cast<std::size_t>(count)] = 0.0f;
        ++count;
    }
    if (count == 0) return true;
    auto range = [&](int n) -> const PointRange& { return ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(n)])]; };
    const int total = static_cast<int>(order_->size());
    // The ranges grow with the points: the first reaches lowest, the last highest.
    if (range(0).first < 0) StopStaleReflection(w.points[0], range(0).first);
    if (range(count - 1).last >= total)
        StopStaleReflection(w.points[static_cast<std::size_t>(count - 1)], range(count - 1).last);
    int low = 0, high = -1;  // the points reflection j reaches
    for (int j = range(0).first; j <= range(count - 1).last; ++j) {
        while (range(low).last < j) ++low;
        while (high + 1 < count && range(high + 1).first <= j) ++high;
        if (high < low) continue;
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(w.points[static_cast<std::size_t>(low)], j);
        if (!k.active) continue;
        const auto n = static_cast<std::size_t>(high - low + 1);
        // The values kept for the final outputs: in place when the points
        // follow one another, else through the worker's scratch.
        float* kept = nullptr;
        const int firstPoint = w.points[static_cast<std::size_t>(low)];
        const bool together = w.points[static_cast<std::size_t>(high)] - firstPoint == high - low;
        if (peaksKept_) kept = together ? &peakValues_[KeptPeak(j, firstPoint)] : w.kept.data();
        AddPeakTerms(k, w.x.data() + low, n, k.SIG, w.y.data() + low, kept, w.offsets, w.profiles);
        if (peaksKept_ && !together)
            for (std::size_t p = 0; p < n; ++p)
                peakValues_[KeptPeak(j, w.points[static_cast<std::size_t>(low) + p])] = w.kept[p];
    }
    for (int n = 0; n < count; ++n) StorePoint(w.points[static_cast<std::size_t>(n)], w.y[static_cast<std::size_t>(n)]);
    return true;
}

void PatternPass::EvaluatePoint(int i, const PointRange& range) { StorePoint(i, PointSum(i, range, -1)); }

// A chunk's points go to one thread, whichever is free; its partial normal
// equations (the upper triangle and V) are kept apart and added to the whole
// in chunk order after the pass, and a stop met in a chunk is raised then,
// the first chunk's first.
void PatternPass::EvaluatePoints(const std::vector<PointRange>& ranges) {
    bandedChunks_ = 0;
    const int n = std::min(store_.pattern.NPTS, static_cast<int>(ranges.size()) - 1);
    if (n < 1) return;
    const bool everyPoint = RecomputedEveryCycle(backgroundSettings_.model());
    const bool banded = derive_ && bandedEnd_ > bandedFirst_;
    const int chunkPoints = banded ? kBandedChunkPoints : kChunkPoints;
    const int chunks = (n + chunkPoints - 1) / chunkPoints;
    const int threads = PassThreads(store_.run.threads, chunks);
    while (static_cast<int>(workers_.size()) < threads) workers_.push_back(std::make_unique<PointWorker>());
    for (int t = 0; t < threads; ++t) {
        PointWorker& w = *workers_[static_cast<std::size_t>(t)];
        w.products.Begin(productRuns_, productPairs_, chainGroups_, chainTerms_, chainParameters_, chainStride_);
        if (banded) w.banded.Configure(bandedFirst_, bandedEnd_, P_);
        w.bandedChunks = 0;
    }
    const std::size_t sums = derive_ ? static_cast<std::size_t>(P_) * (P_ + 1) / 2 + P_ : 0;
    GrowFilled(chunkSums_, sums * chunks, 0.0f, store_.run.threads);
    if (chunkStops_.size() < static_cast<std::size_t>(chunks)) chunkStops_.resize(static_cast<std::size_t>(chunks));
    // The chunks whose points reach the most reflections go first, so that
    // the last ones the threads take are short; their sums are added in
    // chunk order whichever order they run in.
    chunkWork_.assign(static_cast<std::size_t>(chunks), 0);
    for (int i = 1; i <= n; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        chunkWork_[static_cast<std::size_t>((i - 1) / chunkPoints)] += r.last - r.first + 1;
    }
    chunkOrder_.resize(static_cast<std::size_t>(chunks));
    std::iota(chunkOrder_.begin(), chunkOrder_.end(), 0);
    std::stable_sort(chunkOrder_.begin(), chunkOrder_.end(), [this](int a, int b) {
        return chunkWork_[static_cast<std::size_t>(a)] > chunkWork_[static_cast<std::size_t>(b)];
    });

    auto chunk = [&](PointWorker& w, int c) {
        chunkStops_[static_cast<std::size_t>(c)] = nullptr;
        try {
            // A pass that ended by a stop may have left a block and its terms.
            w.blockPoints = 0;
            std::fill_n(w.terms.begin(), w.termRows * PointWorker::kBlock, 0.0f);
            w.termRows = 0;
            const int first = c * chunkPoints + 1, last = std::min(n, (c + 1) * chunkPoints);
            w.bandedChunk = banded && BeginBandedChunk(w, first, last, ranges);
            if (derive_) {
                const int skipFirst = w.bandedChunk ? bandedFirst_ : 0, skipEnd = w.bandedChunk ? bandedEnd_ : 0;
                w.products.Skip(skipFirst, skipEnd);
                w.accumulator.Begin(P_, skipFirst, skipEnd);
            }
            const bool byReflection = !derive_ && PointsByReflection(w, first, last, ranges);
            for (int i = first; i <= last; ++i) {
                const PointRange& r = ranges[static_cast<std::size_t>(i)];
                if (r.excluded) continue;
                if (r.Empty()) {
                    // No reflection reaches the point: no Bragg part.
                    store_.pattern.YCALC[static_cast<std::size_t>(i)] = 0.0f;
                    if (!everyPoint) continue;
                } else if (byReflection) {
                    continue;
                }
                if (derive_) JoinBlock(w, i, r);
                else EvaluatePoint(i, r);
            }
            if (!derive_) return;
            SumBlock(w);
            w.accumulator.Flush();
            if (w.bandedChunk) {
                w.banded.Finish(heldR_.data(), Limits::MSZ, w.partial);
                ++w.bandedChunks;
            }
            // The upper triangle, as the accumulator fills it, then V.
            float* out = chunkSums_.data() + sums * static_cast<std::size_t>(c);
            for (int i = 1; i <= P_; ++i) out = std::copy(&w.partial.a(i, i), &w.partial.a(i, i) + (P_ - i + 1), out);
            std::copy(w.partial.V.begin(), w.partial.V.begin() + P_, out);
        } catch (...) {
            chunkStops_[static_cast<std::size_t>(c)] = std::current_exception();
        }
    };
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
#endif
    for (int c = 0; c < chunks; ++c) {
#ifdef _OPENMP
        chunk(*workers_[static_cast<std::size_t>(omp_get_thread_num())], chunkOrder_[static_cast<std::size_t>(c)]);
#else
        chunk(*workers_[0], chunkOrder_[static_cast<std::size_t>(c)]);
#endif
    }
    for (int t = 0; t < threads; ++t) bandedChunks_ += workers_[static_cast<std::size_t>(t)]->bandedChunks;
    for (int c = 0; c < chunks; ++c) {
        if (!chunkStops_[static_cast<std::size_t>(c)]) continue;
        // The chunks after a stop wrote what they reached: none of it is kept.
        if (peaksKept_) MarkAllPeaksNotEvaluated();
        std::rethrow_exception(chunkStops_[static_cast<std::size_t>(c)]);
    }
    if (!derive_) return;
    // Each entry takes the chunks' sums in chunk order; the rows of the
    // triangle (and V, as row P + 1) are shared among the threads.
    NormalEquations& whole = store_.normal;
    const int P = P_;
    [[maybe_unused]] const int rowThreads =
        PassThreadsFor(store_.run.threads, P + 1, static_cast<double>(sums) * chunks);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 8) num_threads(rowThreads)
#endif
    for (int i = 1; i <= P + 1; ++i) {
        // Row i starts after the rows 1 ... i-1 of P, P-1, ... entries.
        const std::size_t offset = static_cast<std::size_t>(i - 1) * P - static_cast<std::size_t>(i - 1) * (i - 2) / 2;
        const auto length = static_cast<std::size_t>(i <= P ? P - i + 1 : P);
        float* out = i <= P ? &whole.a(i, i) : whole.V.data();
        for (int c = 0; c < chunks; ++c)
            AddScaled(chunkSums_.data() + sums * static_cast<std::size_t>(c) + offset, length, 1.0f, out);
    }
}

namespace {
// The mark of a kept value the pass has not written.
constexpr float kNotEvaluated = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// Each reflection's kept values span the points whose ranges reach it.
void PatternPass::PreparePeakValues(const std::vector<PointRange>& ranges, int points) {
    const std::size_t reflections = order_->size();
    peakFirst_.assign(reflections, std::numeric_limits<int>::max());
    peakLast_.assign(reflections, -1);
    // The points the pass skips: left out, reached by no reflection, or
    // with a range outside the list (the pass stops there).
    const auto skipped = [&](int i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        return r.excluded || r.Empty() || r.first < 0 || r.last >= static_cast<int>(reflections);
    };
    // The points in increasing order: a reflection's first point is the
    // first that reaches it, its last the last. While the ranges grow with
    // the points only the reflections entering or leaving the open range
    // (the last one taken) are touched; after a range that does not grow,
    // every reflection of every range.
    PointRange open;
    int openPoint = 0;
    bool growing = true;
    for (int i = 1; i <= points; ++i) {
        if (skipped(i)) continue;
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (growing && !open.Empty() && (r.first < open.first || r.last < open.last)) {
            for (int j = open.first; j <= open.last; ++j) peakLast_[static_cast<std::size_t>(j)] = openPoint;
            growing = false;
        }
        if (!growing) {
            for (int j = r.first; j <= r.last; ++j) {
                const auto u = static_cast<std::size_t>(j);
                peakFirst_[u] = std::min(peakFirst_[u], i);
                peakLast_[u] = std::max(peakLast_[u], i);
            }
            continue;
        }
        for (int j = open.Empty() ? r.first : std::max(r.first, open.last + 1); j <= r.last; ++j)
            peakFirst_[static_cast<std::size_t>(j)] = i;
        for (int j = open.first; j <= std::min(open.last, r.first - 1); ++j)
            peakLast_[static_cast<std::size_t>(j)] = openPoint;
        open = r;
        openPoint = i;
    }
    if (growing)
        for (int j = open.first; j <= open.last; ++j) peakLast_[static_cast<std::size_t>(j)] = openPoint;
    peakOffset_.resize(reflections);
    std::size_t total = 0;
    for (std::size_t j = 0; j < reflections; ++j) {
        peakOffset_[j] = total;
        if (peakLast_[j] >= peakFirst_[j]) total += static_cast<std::size_t>(peakLast_[j] - peakFirst_[j] + 1);
    }
    // Not a number marks the values the pass does not write, and the values
    // the storage gains. While the ranges grow, every point of a
    // reflection's span that the pass takes reaches it, and the pass writes
    // the value there (0 outside the window): only the points it skips and
    // the reflections it did not evaluate are marked. Otherwise every value
    // is.
    const std::size_t marked = GrowFilled(peakValues_, total, kNotEvaluated, store_.run.threads);
    peakTotal_ = total;
    peaksKept_ = true;
    if (!growing) {
        FillOnThreads(peakValues_.data(), std::min(marked, total), kNotEvaluated, store_.run.threads);
        return;
    }
    // skippedBefore_[i]: the points skipped among 1 ... i - 1.
    skippedBefore_.resize(static_cast<std::size_t>(points) + 2);
    skippedBefore_[1] = 0;
    for (int i = 1; i <= points; ++i) {
        const auto u = static_cast<std::size_t>(i);
        skippedBefore_[u + 1] = skippedBefore_[u] + (skipped(i) ? 1 : 0);
    }
    for (std::size_t j = 0; j < reflections; ++j) {
        const int first = peakFirst_[j], last = peakLast_[j];
        if (last < first) continue;
        float* values = peakValues_.data() + peakOffset_[j];
        const HeldReflection& k = held_[j];
        if (k.merged != static_cast<int>(j) || !k.active) {
            std::fill_n(values, last - first + 1, kNotEvaluated);
            continue;
        }
        const bool skips =
            skippedBefore_[static_cast<std::size_t>(last) + 1] != skippedBefore_[static_cast<std::size_t>(first)];
        if (!skips) continue;
        for (int i = first; i <= last; ++i)
            if (skipped(i)) values[i - first] = kNotEvaluated;
    }
}

// Every kept value marked not evaluated, the marking shared among the
// threads.
void PatternPass::MarkAllPeaksNotEvaluated() {
    FillOnThreads(peakValues_.data(), peakTotal_, kNotEvaluated, store_.run.threads);
}

void PatternPass::Run(const std::vector<int>& order, const std::vector<PointRange>& ranges, bool derivatives) {
    BeginCycle(order, derivatives);
    // The last reflection a point reaches; a point reached by more than the
    // overlap limit stops the run before any point is summed.
    int reach = -1;
    for (int i = 1; i <= store_.pattern.NPTS && i < static_cast<int>(ranges.size()); ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        CheckPeakOverlap(i, r.last - r.first + 1, store_.model.Wdt);
        reach = std::max(reach, r.last);
    }
    reach = std::min(reach, static_cast<int>(order.size()) - 1);
    EvaluateReflections(reach);
    if (keepPeaks_) PreparePeakValues(ranges, std::min(store_.pattern.NPTS, static_cast<int>(ranges.size()) - 1));
    EvaluatePoints(ranges);
    EndCycle();
}

void PatternPass::PhaseOnly(int phase, const std::vector<int>& order, const std::vector<PointRange>& ranges) {
    BeginCycle(order, false);
    int next = 0;
    PatternData& d = store_.pattern;
    for (int i = 1; i <= d.NPTS; ++i) {
        const bool passed = i < static_cast<int>(ranges.size()) && !ranges[static_cast<std::size_t>(i)].excluded &&
                            !ranges[static_cast<std::size_t>(i)].Empty();
        if (!passed) {
            d.YCALC[static_cast<std::size_t>(i)] = 0.0f;
            continue;
        }
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        while (next <= r.last && next < static_cast<int>(order.size())) EvaluateReflection(next++);
        d.YCALC[static_cast<std::size_t>(i)] = PointSum(i, r, phase);
    }
}

}  // namespace pellamar
