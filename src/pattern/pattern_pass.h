// The calculated pattern of a refinement cycle and its derivatives. Two
// passes: the reflection pass evaluates one reflection (position, widths,
// F^2, corrections and the reflection's derivative vector R_k, one entry per
// refined parameter), the point pass sums the contributions
//   c_ik = S_p Gamma_k I_k A_ik Omega_ik
// of the reflections whose range covers point i, forms the point's
// derivative vector and adds the point to the normal equations.
//
// Every refined parameter belongs, for a reflection's phase, to one class
// named by the quantity it moves (intensity, position, a width, a mixing, an
// asymmetry parameter ...). R_k[n] holds S_p I_k dq/dp_n; the point pass
// multiplies it by Gamma_k d(A Omega)/dq, so nothing ever divides by a
// parameter or by Omega.
//
// The values that set a reflection's Bragg angle or d-spacing (the cell, the
// propagation vectors, the wavelength, the shift model, Dtt1) move many of
// these quantities at once: the position, the widths through theta or d, the
// mixing through the position, the asymmetry through tan(theta) and
// tan(2theta), the Lorentz-polarisation and correction factors and the
// scattering factors through sin(theta)/lambda. Such a parameter is a chain:
// once per reflection the pass differentiates every quantity the profile
// reads with respect to it (central differences of the reflection's
// double-precision evaluation, the structure factor through s^2), and the
// point pass adds sum_q (S_p I_k dq/dp) Gamma_k d(A Omega)/dq.
//
// The pass's source files, by what each does: point_ranges (which
// reflections reach a point), pass_setup (each phase's classes, entries
// and chains, once per cycle), reflection_pass (one reflection and its R_k),
// derivative_chains (the chains' differences), peak_values (the profiles
// at the points, kept or not), block_sums (the factors of each class and
// the rows' products into the normal equations), band_sums (the long runs
// over the reflections' band) and pattern_pass (the driver: chunks,
// threads, the sums in chunk order); pass_internals.h holds their shared
// types.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "io/message_log.h"
#include "model/model.h"
#include "model/normal_equations.h"
#include "model/parameter_vector.h"
#include "model/pattern_data.h"
#include "model/phase_record.h"
#include "model/reflection_calc.h"
#include "model/reflection_records.h"
#include "pattern/background.h"
#include "pattern/corrections.h"
#include "pattern/derivative_products.h"
#include "pattern/normal_accumulation.h"
#include "pattern/pass_threads.h"
#include "pattern/peak_widths.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/point_ranges.h"
#include "pattern/profile_functions.h"

namespace pellamar {

// The quantity a refined parameter moves, for one phase.
enum class ParameterClass : unsigned char {
    kNone,         // moves nothing this phase's reflections see
    kIntensity,    // I_k (scale, atoms, corrections)
    kPosition,     // T_k
    kWidth,        // the profile's FWHM (left side of Npr 11)
    kWidthRight,   // right-side FWHM of Npr 11
    kWidthBoth,    // H_G^2 and H_R^2 alike (Npr 11 strain and GauSiz)
    kWidthG,       // Gaussian FWHM of Npr 7
    kWidthL,       // Lorentzian FWHM of Npr 7
    kEta,          // mixing (left side of Npr 11)
    kEtaRight,     // right-side mixing of Npr 11
    kPearsonM,     // Pearson VII exponent
    kTripleA,      // weights and offset of the tripled pseudo-Voigt
    kTripleB,
    kTripleDelta,
    kAxialSL,      // S/L and D/L of the axial divergence
    kAxialDL,
    kAsy1, kAsy2, kAsy3, kAsy4,
    kSigma2,       // time of flight: sigma^2, gamma, alpha, beta
    kGamma,
    kAlpha,
    kBeta,
    kBackground,   // background only: no reflection entry
    kChain,        // moves the Bragg angle or d: the reflection's chain entries
    kLnTan,        // quantities of chains only: ln tan(theta) and ln |tan(2theta)|
    kLnTan2,       // of the asymmetry corrections
    kCount
};
inline constexpr int kParameterClasses = static_cast<int>(ParameterClass::kCount);

// The points of a pass are taken in chunks of this many, each chunk with its
// own partial normal equations, added to the whole in chunk order: the sums
// do not depend on how many threads share the chunks, nor on which takes
// which.
inline constexpr int kChunkPoints = 512;
// With a long run of parameters summed over the reflections' band, chunks of
// this many: the reflections a chunk reaches should be many against those
// at one point, which its edges sum twice.
inline constexpr int kBandedChunkPoints = 4096;
// The shortest run of parameters summed over the reflections' band.
inline constexpr int kBandedRun = 64;

// What a pass reads and writes. It reads the model, the refined
// parameters' numbering and the reflections; it writes the calculated
// pattern (YCALC, and the background it recomputes), each reflection's
// calculated values and the normal equations. The phases and atoms are
// written only for a moment: a conical phase's set-up, the object atoms'
// angles, and the propagation vectors a chain moves and puts back. The
// thread count and the Fourier window are read at each pass.
struct PassRecords {
    const Model& model;
    std::vector<PhaseRecord>& phases;
    std::vector<AtomRecord>& atoms;
    const ParameterVector& parameters;
    const ReflectionList& reflections;
    PatternData& pattern;
    CalculatedReflections& calculated;
    NormalEquations& normal;
    MessageLog& log;     // the pass's warnings; a stop
    TextFile& listing;   // the object atoms' blocks
    const int& threads;  // threads sharing the points (0: every core)
    const float& fourierWindow;  // the Fourier-filtered background's window
};

class PatternPass {
public:
    // Sizes the workspaces that do not depend on the job (per-phase tables).
    // The records must outlive the pass.
    explicit PatternPass(const PassRecords& records);
    const PassRecords& Records() const { return in_; }
    ~PatternPass();
    PatternPass(const PatternPass&) = delete;
    PatternPass& operator=(const PatternPass&) = delete;

    // A whole pass over the pattern (with `derivatives` and refined
    // parameters and |Job| < 2, the normal equations too): the model's
    // values read and each phase prepared once, the analytic background
    // recomputed, every reflection up to the last a point reaches evaluated
    // in the merged order, then every point with a range (and, when the
    // background is recomputed every cycle, the points with an empty range,
    // whose Bragg part is 0). `order` is the merged order the ranges refer
    // to; it must outlive the pass. The points are shared among the
    // records' threads (0: every core); the results do not depend on how
    // many.
    void Run(const std::vector<int>& order, const std::vector<PointRange>& ranges, bool derivatives);

    // The steps of Run before and after the points, for measuring the
    // reflection pass alone: the model's values read, each phase prepared,
    // the normal equations zeroed and the reflections' tables sized; one
    // reflection of the merged order; the warnings of the pass logged.
    void BeginCycle(const std::vector<int>& order, bool derivatives);
    void EvaluateReflection(int j);
    void EndCycle();

    // The contribution of one phase (0-based) to every point, without
    // derivatives, into YCALC; points never passed get 0.
    void PhaseOnly(int phase, const std::vector<int>& order, const std::vector<PointRange>& ranges);

    // Keeps A Omega of every point and reflection the next passes (Run)
    // evaluate, for PeakAt to read instead of evaluating the profile again.
    void KeepPeaks(bool keep) { keepPeaks_ = keep; }
    // A Omega of reflection j (merged order) at point i as the last pass
    // evaluated it; 0 outside its peak window or when it was not reached.
    float PeakAt(int j, int i) const;
    // The same at points first ... last into out[0 ... last - first].
    void PeaksAt(int j, int first, int last, float* out) const;

    // The shortest run of parameters whose normal sums go over the
    // reflections' band (kBandedRun unless set; a run below it is summed
    // point by point).
    void SetBandedRun(int least) { bandedLeast_ = least; }
    // The chunks of points the last pass summed over the band.
    int BandedChunks() const { return bandedChunks_; }

    bool Derivatives() const { return derive_; }
    int Parameters() const { return P_; }
    // The class of parameter n (1 ... P) for the reflections of a phase.
    ParameterClass ClassOf(int phase, int n) const;

private:
    // How one refined value feeds a reflection entry.
    enum class Source : unsigned char;
    struct Entry {
        int index;        // parameter number - 1
        float multiplier;
        Source source;
        int slot;         // width slot, cell product, vector component ...
    };
    struct PhaseSetup;
    struct HeldReflection;
    struct PointWorker;
    struct Chain;
    struct ChainBase;
    struct ChainPoint;
    struct ChainValues;

    // The points of `ranges`, chunk by chunk on the pass's threads.
    void EvaluatePoints(const std::vector<PointRange>& ranges);
    // The steps of EvaluatePoints. How the points 1 ... n are cut: chunks
    // of chunkPoints (longer where the band of the reflections is summed),
    // the threads that share them and the size of each chunk's sums.
    struct ChunkPlan {
        int n = 0, chunkPoints = 0, chunks = 0, threads = 1;
        bool banded = false, everyPoint = false;
        std::size_t sums = 0;
    };
    ChunkPlan PlanChunks(const std::vector<PointRange>& ranges) const;
    // The workers and the chunks' sums sized; the chunks ordered by the
    // work of their points, the longest first.
    void PrepareChunks(const ChunkPlan& plan, const std::vector<PointRange>& ranges);
    // The points of chunk c on worker w; with derivatives, the chunk's
    // sums (the upper triangle, then V) written to its place. A stop is
    // kept for the chunk.
    void EvaluateChunk(PointWorker& w, int c, const ChunkPlan& plan, const std::vector<PointRange>& ranges);
    // Each entry of the normal equations takes the chunks' sums in chunk order.
    void AddChunkSums(const ChunkPlan& plan);
    // Point i (1 ... NPTS) with its range, without derivatives.
    void EvaluatePoint(int i, const PointRange& range);
    // With derivatives, point i joins the worker's block of points (which
    // is summed first when the point cannot join it).
    void JoinBlock(PointWorker& w, int i, const PointRange& range);
    // The block's points summed reflection by reflection, each reflection's
    // profile with its slopes over the points it reaches as one vector loop
    // where its shape has one, the sums of each point still in the merged
    // order; then their rows completed and committed in point order.
    void SumBlock(PointWorker& w);
    // The steps of SumBlock. The reflections the block's points reach
    // (lowest ... highest), the points reached (w.reached), whether their
    // ranges grow with them, whether their abscissas increase (then a
    // peak's window holds an interval of them), and whether every point is
    // reached with numbers one after another (then a window's points are an
    // interval of the block).
    struct BlockSurvey {
        int reached = 0, lowest = 0, highest = -1;
        bool growing = true, increasing = true, consecutive = false;
    };
    BlockSurvey SurveyBlock(PointWorker& w, int count) const;
    // Each point's sum from its terms in the reflections' order; the rows
    // completed (background, products) and committed in point order.
    void CompleteBlock(PointWorker& w, int count, DerivativeProducts* products);
    void AddBandedBlock(PointWorker& w, int count, const float* weight, const float* residual);
    bool BeginBandedChunk(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges);
    // The Bragg part y of point i stored, with |Job| < 2 its background
    // formed (returned) and, for Iwg 1, its variance.
    float StorePoint(int i, float y) const;
    // Without derivatives, the points first ... last of a chunk reflection
    // by reflection: each reflection's profile over the points it reaches as
    // one vector loop where its shape has one, the sums of each point still
    // in the merged order. False (nothing done) when the ranges do not grow
    // with the points.
    // With onlyPhase >= 0 the points take that phase's peaks alone, into
    // YCALC, and keep no peak values.
    bool PointsByReflection(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges,
                            int onlyPhase = -1);
    void PreparePhase(int phase);
    // The steps of PreparePhase: the phase's values for the widths, the
    // corrections and their double-precision differences (its cell
    // returned); the parameters that move the intensity (corrections, atoms,
    // a user model's bodies); the chains of the cell, the propagation
    // vectors and the shift; the entries of the profile's slots for time of
    // flight, or for the widths, the shape and the asymmetry.
    CellParameters TakePhaseValues(PhaseSetup& s, const PhaseRecord& p) const;
    void ClassifyIntensityParameters(PhaseSetup& s, const PhaseRecord& p) const;
    void AddCellChains(PhaseSetup& s, const PhaseRecord& p, const CellParameters& cell);
    void AddTimeOfFlightEntries(PhaseSetup& s, const PhaseRecord& p);
    void AddWidthAndShapeEntries(PhaseSetup& s, const PhaseRecord& p);
    // The entry of phase slot k (its number and code) in class `cls`, the
    // slot's value read as `argument` when given.
    void AddSlotEntry(PhaseSetup& s, const PhaseRecord& p, int k, Source source, ParameterClass cls, int argument = -1);
    void AddEntry(PhaseSetup& s, int number, float multiplier, Source source, int slot, ParameterClass cls);
    // The chain of parameter `number` in the phase (made on first use; a
    // propagation-vector move needs a chain of its own vector), or nullptr.
    Chain* ChainOf(PhaseSetup& s, int number, int vector, float value);
    void FinishChains(PhaseSetup& s);
    // The steps of BeginCycle after the phases' preparation: the global
    // parameters' entries (the positions' slots and chains in every phase,
    // the background's slots); the reflections' kept values sized for the
    // chains' stride; each phase's parameters grouped in runs of one class;
    // one factor per phase and class with the product runs and the chains'
    // groups and terms; the run summed over the reflections' band; the
    // background recomputed and the normal equations zeroed.
    void AddGlobalEntries();
    void SizeHeldReflections(std::size_t reflections);
    void GroupParameterRuns();
    void PlanProducts();
    void ChooseBandedRun();
    void BeginSums();
    // What evaluating a reflection writes besides the reflection's own
    // tables: a structure-factor workspace, the warnings, and the chains'
    // dF^2/dp for a magnetic phase's reflection. One serves the pass on its
    // own, one each of its threads.
    struct ReflectionWork {
        StructureFactorWorkspace sf;
        CorrectionWarnings* warnings = nullptr;
        std::vector<float> chainF2 = std::vector<float>(Limits::MSZ, 0.0f);
        bool chainF2Direct = false;  // chainF2 holds this reflection's values
    };
    // The chain entries of reflection j: S_p I_k dq/dp for each chain and
    // each quantity q of the phase's chain classes.
    void ChainEntries(int j, const PhaseSetup& s, const ReflectionRecord& r, const std::array<float, 3>& H,
                      float I, float F2, float dF2ds2, const ReflectionWork& work);
    // The reflection's quantities in double precision with the chain's
    // values moved by h (no chain: as they stand).
    ChainPoint EvaluateChain(const PhaseSetup& s, const ChainBase& b, const Chain* c, double h) const;
    // The steps of EvaluateChain: the values moved h along chain c (c null:
    // as they are); the quantities at them for time of flight and for a
    // constant wavelength, from 1/d^2 = Q, the intensity I corrected in
    // place (false: an impossible width, out left as it is).
    ChainValues MoveAlongChain(const PhaseSetup& s, const ChainBase& b, const Chain* c, double h) const;
    bool TimeOfFlightChainPoint(const PhaseSetup& s, const ChainBase& b, const ChainValues& v, double Q, double& I,
                                ChainPoint& out) const;
    bool AngleChainPoint(const PhaseSetup& s, const ChainBase& b, const ChainValues& v, double Q, double& I,
                         ChainPoint& out) const;
    // The reflection at merged index j with its slot, phase and scattering
    // vector, the start of both reflection routines.
    struct ReflectionStart {
        int listIndex;
        const ReflectionRecord& r;
        HeldReflection& held;
        PhaseSetup& s;
        const PhaseRecord& p;
        ReflectionCalc& calc;
        std::array<float, 3> H;
        float Q;  // 1/d^2
        int vector;
        float sign;
    };
    ReflectionStart StartReflection(int j);
    void EvaluateReflection(int j, ReflectionWork& work);
    void ReflectionAngle(int j, ReflectionWork& work);
    void ReflectionTof(int j, ReflectionWork& work);
    // Reflections 0 ... reach, shared among the threads in chunks when
    // their structure factors only read the model; the warnings and a stop
    // come out as the reflections in order would give them.
    void EvaluateReflections(int reach);
    // A reflection's structure factor as the reflection pass reads it: the
    // values, and dF^2/ds^2 when a chain of a nuclear phase moves 1/d^2
    // (the derivatives of F^2 go to its row of R).
    struct PassStructureFactor {
        StructureFactorValues out;
        float dF2ds2 = 0.0f;
    };
    // Phase `phase` (from 0) as its structure factor reads it.
    StructureFactorModel PhaseModel(int phase);
    void StructureFactorOf(int j, const PhaseSetup& s, const ReflectionRecord& r, float Q,
                           StructureFactorWorkspace& work, PassStructureFactor& kept);
    // I = kappa F^2 of the reflection, with F^2 alone and, when a chain of
    // the phase moves 1/d^2, dF^2/ds^2.
    void StoreStructureFactor(int listIndex, PhaseSetup& s, const ReflectionRecord& r,
                              const std::array<float, 3>& H, float Q, float sin2, float position, HeldReflection& held,
                              float& I, float& F2, float& dF2ds2, ReflectionWork& work);
    // dln(LP)/dT of a reflection whose factor reads its position (the PSD
    // geometry, a correction table); 0 otherwise.
    float PositionSlopeOfLP(const ReflectionRecord& r, double sinTheta, double cosTheta, double d) const;
    // The Bragg part of point i without derivatives (onlyPhase >= 0: that
    // phase's reflections only).
    float PointSum(int i, const PointRange& range, int onlyPhase);
    // The profile and its asymmetry factor of one reflection at x - T = delta.
    struct PeakValue {
        ProfileValue<float> v;
        Asymmetry1993<float> a;
        bool inside = true;  // within the peak window
    };
    // Without `slopes` only Omega (and A) are formed.
    PeakValue Peak(const HeldReflection& k, float delta, bool slopes) const;
    // y[p] += scale A Omega of reflection k at the n abscissas x[p] where
    // its peak reaches them, each shape's profile as one vector loop where
    // it has one (a time-of-flight profile in pieces of the scratch's
    // length): the pass without derivatives and the values it did not keep.
    // With `kept`, A Omega (0 outside the window) also to kept[p].
    void AddPeakTerms(const HeldReflection& k, const float* x, std::size_t n, float scale, float* y, float* kept,
                      std::span<float> offsets, std::span<ProfileValue<float>> profiles) const;
    // A time-of-flight reflection's profile (time-of-flight widths) at n
    // offsets from its centre, as Peak gives it one at a time.
    static void TimeOfFlightPeaks(const HeldReflection& k, const float* delta, std::size_t n,
                                  ProfileValue<float>* out);
    // The factors of one class of a pseudo-Voigt peak without asymmetry
    // over the worker's points inside its window.
    static void PseudoVoigtFactors(ParameterClass cls, float G, float dlnLP, const PointWorker& w, std::size_t n,
                                   float* out);
    // Gamma_k d(A Omega)/dq at a point for the classes q whose factors the
    // phase's products read.
    void PeakFactors(const HeldReflection& k, const PhaseSetup& s, const PeakValue& peak, float delta,
                     std::array<float, kParameterClasses>& g) const;
    void BackgroundDerivatives(PointWorker& w, int i, float* D) const;
    // The one place that calls the profile kernels; the shape was checked
    // once per reflection by CheckPeakShape.
    static ProfileValue<float> EvaluateProfile(ProfileCode code, float delta, const PeakShape<float>& shape);
    static ProfileValue<float> EvaluateProfile1982(ProfileCode code, float delta, const PeakShape<float>& shape,
                                                   float asy1, float tan2Theta);

    PassRecords in_;
    const std::vector<int>* order_ = nullptr;
    bool derive_ = false;
    bool tof_ = false;
    int P_ = 0;
    std::vector<PhaseSetup> phases_;
    // Every reflection of the merged order: its values, its derivative
    // vector (MSZ entries) and its chain entries (chainStride_, class by class:
    // each class's entries of all the chains together), kept for the
    // whole pass and read by the points; grown, never shrunk.
    std::vector<HeldReflection> held_;
    PassFloats heldR_;
    PassFloats heldK_;
    int chainStride_ = 0;
    LorentzPolarisationSettings lpSettings_;
    std::vector<ProductRun> productRuns_;
    int productPairs_ = 0;
    // The run summed over the reflections' band: its parameters (0-based,
    // first ... end-1) and factor pair; end == first for none.
    int bandedLeast_ = kBandedRun;
    int bandedFirst_ = 0, bandedEnd_ = 0, bandedPair_ = 0;
    int bandedChunks_ = 0;
    // The chains of each phase in the products: a group per phase, a term per
    // class of its entries, their parameters.
    std::vector<ChainGroup> chainGroups_;
    std::vector<ChainTerm> chainTerms_;
    std::vector<int> chainParameters_;
    // One per thread of the point pass; the sums and the stop of each chunk.
    std::vector<std::unique_ptr<PointWorker>> workers_;
    PassFloats chunkSums_;
    std::vector<std::exception_ptr> chunkStops_;
    std::vector<long long> chunkWork_;  // peak values a chunk's points reach
    std::vector<int> chunkOrder_;       // the order the threads take the chunks
    // The kept peaks: reflection j's values at points peakFirst_[j] ... on,
    // from peakOffset_[j] in peakValues_ (not a number: not evaluated).
    bool keepPeaks_ = false;
    bool peaksKept_ = false;
    std::vector<int> peakFirst_, peakLast_;
    std::vector<std::size_t> peakOffset_;
    std::size_t peakTotal_ = 0;        // the values kept this pass
    std::vector<int> skippedBefore_;   // by point: the points before it the pass skips
    void MarkAllPeaksNotEvaluated();
    PassFloats peakValues_;
    void PreparePeakValues(const std::vector<PointRange>& ranges, int points);
    static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);
    // One reflection's kept values: point i's at base + i - first.
    struct KeptSpan {
        int first = 1, last = 0;
        std::size_t base = 0;
        std::size_t At(int i) const {
            return i >= first && i <= last ? base + static_cast<std::size_t>(i - first) : kNotKept;
        }
    };
    KeptSpan KeptOf(int j) const {
        const auto u = static_cast<std::size_t>(j);
        return peaksKept_ ? KeptSpan{peakFirst_[u], peakLast_[u], peakOffset_[u]} : KeptSpan{};
    }
    std::size_t KeptPeak(int j, int i) const { return KeptOf(j).At(i); }
    std::vector<int> backgroundSlots_;  // refined background slots
    BackgroundSettings backgroundSettings_;
    CorrectionInstrument<float> correctionInstrument_;
    CorrectionWarnings correctionWarnings_;
    ReflectionWork work_;  // the pass's own
    std::vector<std::unique_ptr<ReflectionWork>> reflectionWorkers_;  // one per thread
    std::vector<CorrectionWarnings> chunkWarnings_;
    std::vector<std::exception_ptr> reflectionStops_;
    int cycle_ = 0;
};

}  // namespace pellamar
