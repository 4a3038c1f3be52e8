/*
 * Builds and maintains each phase's block of reflections in a shared ReflectionList.
 * ReflectionSearchRange turns the pattern's limits into a range of s = 1/(2d). GenerateReflections
 * then enumerates indices over the Laue class, with satellites, or ReadReflections reads them from
 * the phase's hkl file. Both pass each candidate to PhaseReflections::Store, which places it for
 * each wavelength, sets its widths and intensity factor, and appends it. SetUpPhaseReflections
 * then sorts the block by position and multiplies in the multiplicity. Later cycles re-place the
 * stored records with UpdatePhaseReflections, and ImpossibleWidth finds the first record whose
 * widths cannot be formed.
 */
#include "pattern/reflection_list.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>

#include "crystal/cell.h"
#include "crystal/hkl_enumeration.h"
#include "crystal/space_group_symbol.h"
#include "crystal/symmetry_operators.h"
#include "data/resolution_file.h"
#include "model/phase_record.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/corrections.h"
#include "pattern/peak_widths.h"
#include "pattern/tof_profile.h"
#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

using text::Record;

constexpr double kDegrees = 180.0 / std::numbers::pi;


}  // namespace

// ---- Search range -------------------------------------------------------------

namespace {

// The d-spacing of a time of flight T = Zero + Dtt1 d + Dtt2 d^2 (the root
// that grows with T); beyond the largest time the quadratic reaches, the d of
// its maximum.
double TofSpacing(double T, double zero, double Dtt1, double Dtt2) {
    const double t = T - zero;
    // In the linear case d = (T - Zero)/Dtt1; a non-positive Dtt1 gives 0, which the caller reads
    // as no bound.
    if (Dtt2 == 0.0) return Dtt1 > 0.0 ? t / Dtt1 : 0.0;
    const double disc = Dtt1 * Dtt1 + 4.0 * Dtt2 * t;
    // A negative discriminant means T lies past the vertex of the quadratic, so the vertex's d is
    // returned.
    if (disc <= 0.0) return -Dtt1 / (2.0 * Dtt2);
    const double root = std::sqrt(disc);
    // This is the rationalised form 2t/(Dtt1 + sqrt(disc)) of the root, which avoids cancellation
    // for small Dtt2; e.g. Dtt1 = 1000, Dtt2 = 1, t = 2100 gives disc = 1008400, root about
    // 1004.19 and d about 2.096.
    return Dtt1 + root > 0.0 ? 2.0 * t / (Dtt1 + root) : -Dtt1 / (2.0 * Dtt2);
}

bool IsSecondWavelength(const Model& m) {
    // A second wavelength counts only when Lambda2 is set and differs from lambda1 by at least
    // 1e-6.
    return m.Lambda2 != 0.0f && std::abs(m.Lambda2 - m.lambda1) >= 1e-6f;
}

}  // namespace

SearchRange ReflectionSearchRange(const Model& m, const PatternData& pattern, const PhaseRecord& phase) {
    SearchRange r;
    const double zero = m.GlobalValue(global_slot::kZero);
    // In time of flight the largest time gives the smallest s and the smallest time the largest; a
    // d of 0 leaves sMin at 0 and sMax unbounded (1e30).
    if (m.Uni == 1) {
        // Dtt2 enters both ends, so that no reflection of the measured range is missed.
        const double dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
        const double dHigh = TofSpacing(pattern.THMAX, zero, dtt1, dtt2);
        const double dLow = TofSpacing(pattern.THMIN, zero, dtt1, dtt2);
        r.sMin = dHigh > 0.0 ? 0.5 / dHigh : 0.0;
        r.sMax = dLow > 0.0 ? 0.5 / dLow : 1e30;
        return r;
    }
    // Uni 2 places peaks at 2pi/d + zero and Uni 3 at 1/d + zero (see Place), so s = 1/(2d) is the
    // position times 1/(4pi) or 1/2; the zero widens both ends.
    if (m.Uni == 2 || m.Uni == 3) {
        const double f = m.Uni == 2 ? 1.0 / (4.0 * std::numbers::pi) : 0.5;
        r.sMin = std::max(0.0, (pattern.THMIN - std::abs(zero)) * f);
        r.sMax = (pattern.THMAX + std::abs(zero)) * f;
        return r;
    }
    const double lambda1 = m.lambda1;
    // The positions carry the zero and the displacement and transparency
    // shifts: the window of 2theta is widened by their largest size.
    const double shifts = std::abs(zero) + std::abs(m.GlobalValue(global_slot::kSycos)) +
                          std::abs(m.GlobalValue(global_slot::kSysin));
    const double low = std::max(0.0, pattern.THMIN - shifts);
    // sMin = sin(theta)/lambda1 at the lowest widened angle.
    r.sMin = std::sin(low / 2.0 / kDegrees) / lambda1;
    double margin = 0.0;
    // Except for Jbt +-2, the upper end is pushed further by 10 Wdt H^2, with H^2 = U tan^2 + V
    // tan + W taken at THMAX and clamped to [0, THMAX/2].
    if (phase.Jbt != 2 && phase.Jbt != -2) {
        const double t = std::tan(pattern.THMAX / 2.0 / kDegrees);
        const double H2 = phase.slots.Value(phase_slot::kU) * t * t + phase.slots.Value(phase_slot::kV) * t +
                          phase.slots.Value(phase_slot::kW);
        margin = std::clamp(10.0 * m.Wdt * H2, 0.0, pattern.THMAX / 2.0);
    }
    // Theta is capped at 90 degrees; e.g. THMAX 150, shifts 0.1 and margin 2 give theta 76.05.
    const double thetaMax = std::min((pattern.THMAX + shifts + margin) / 2.0, 90.0);
    r.sMax = std::sin(thetaMax / kDegrees) / lambda1;
    // The range was computed with lambda1. A longer Lambda2 reaches smaller s at the same angle,
    // so sMin shrinks by lambda1/Lambda2; a shorter one raises sMax by that ratio.
    if (IsSecondWavelength(m)) {
        if (m.Lambda2 > m.lambda1) r.sMin *= lambda1 / m.Lambda2;
        if (m.Lambda2 < m.lambda1) r.sMax *= lambda1 / m.Lambda2;
    }
    return r;
}

// ---- Building a phase's block ---------------------------------------------------

namespace {

// Everything the reflections of one phase need, set up once per phase.
class PhaseReflections {
public:
    // The per-cycle update (`building` false) needs no symmetry tables and
    // allocates nothing.
    PhaseReflections(const PhaseReflectionModel& model, bool building = true)
        : in_(model), m_(model.model), p_(model.phase), phase_(model.index),
          lp_(LorentzSettingsFromModel(model.model)) {
        // The Laue rotations feed the multiplicity and the full operator set feeds the absence
        // test; both are needed only while new reflections are stored.
        if (building) {
            laueGroup_ = LaueRotations(p_.symmetry);
            fullSet_ = pellamar::FullSet(p_.symmetry);
        }
        range_ = ReflectionSearchRange(m_, model.pattern, p_);
        profile_ = p_.Npr;
        tof_ = m_.Uni == 1;
        symmetryFactor_ = p_.symmetry.IntensityFactor(p_.Magnetic());
        models_.strainModel = p_.strainModel;
        models_.sizeModel = p_.sizeModel;
        models_.Str = p_.Str;
        models_.ModS = p_.ModS;
        models_.laue = p_.symmetry.Laue;
        models_.axialVector = p_.axialVector;
        models_.plateletVector = p_.plateletVector;
        models_.shiftAxis = p_.shiftAxis;
        // Slot 0 is left at its default; slots 1 onward are copied for the width models.
        for (int s = 1; s < kWidthSlots; ++s) phaseValues_.slot[static_cast<std::size_t>(s)] = p_.slots.Value(s);
        for (int i = 0; i < 6; ++i) phaseValues_.cell[static_cast<std::size_t>(i)] = p_.slots.Value(phase_slot::kCell + i);
        phaseValues_.metric = p_.reciprocalMetric;
        instrument_.secondWavelengthWidths = m_.secondWavelengthWidths;
        instrument_.Sycos = m_.GlobalValue(global_slot::kSycos);
        instrument_.Sysin = m_.GlobalValue(global_slot::kSysin);
        instrument_.Dtt1 = m_.GlobalValue(global_slot::kDtt1);
        wavelengths_ = 1;
        // Only angle-dispersive data use two wavelengths; time of flight never uses Lambda2.
        if (m_.Uni != 1 && IsSecondWavelength(m_)) wavelengths_ = 2;
        satelliteMultiplicity_ = SatelliteMultiplicityOne(p_) ? 1 : 2;
    }

    // The phase's block starts at the end of the list.
    void Begin() {
        // first_ is the list size before any append, so Finish can count the phase's records as
        // the difference.
        first_ = in_.reflections.Total();
        in_.reflections.first[static_cast<std::size_t>(phase_)] = first_;
    }

    const SearchRange& Range() const { return range_; }
    const std::vector<RotationMatrix>& LaueGroup() const { return laueGroup_; }
    const std::vector<SymOp>& FullSet() const { return fullSet_; }

    // The scattering vector of (h, k, l) and satellite +-v.
    std::array<double, 3> Vector(const std::array<int, 3>& hkl, int satellite) const {
        std::array<double, 3> H{double(hkl[0]), double(hkl[1]), double(hkl[2])};
        if (satellite != 0) {
            const auto& k = p_.propagation[static_cast<std::size_t>(std::abs(satellite) - 1)].k;
            const double sign = satellite > 0 ? 1.0 : -1.0;
            for (int i = 0; i < 3; ++i) H[i] += sign * k[static_cast<std::size_t>(i)];
        }
        return H;
    }

    double InverseD2(const std::array<double, 3>& H) const {
        return InverseDSquared<double>(p_.reciprocalMetric, H[0], H[1], H[2]);
    }

    // SQ = 1/d^2, so s^2 = SQ/4; the comparison uses squared bounds, so no square root is needed.
    bool InRange(double SQ) const {
        const double s2 = SQ / 4.0;
        return s2 >= range_.sMin * range_.sMin && s2 <= range_.sMax * range_.sMax;
    }

    // Values that a reflection file gives besides the indices.
    struct Given {
        int multiplicity = -1;  // -1: from the Laue class (main) or the satellite rule
        float value = 0.0f;     // Irf 2: F^2 or integrated intensity; Irf 1 with Sol 1: c_hkl
        float imaginary = 0.0f; // Irf 3
        bool fromFile = false;
    };

    // Steps 4 to 6 of one (h, k, l) and satellite: the room in the list, then for
    // each wavelength the position, the range test, and the stored reflection.
    void Store(const std::array<int, 3>& hkl, int satellite, double SQ, const Given& given) {
        CheckReflectionListRoom(in_.log, in_.units, in_.reflections.Used());
        for (const int index : hkl) {
            if (std::abs(index) > kMaxReflectionIndex) {
                in_.log.LogLine(Record()
                                       .A(" => Reflection (")
                                       .I(hkl[0], 4)
                                       .I(hkl[1], 4)
                                       .I(hkl[2], 4)
                                       .A(") has an index beyond 127")
                                       .str());
                in_.log.FatalBox(" Reflection indices beyond 127: reduce the angular range ");
            }
        }
        // Each wavelength gets its own record, code and position; a wavelength whose position
        // falls outside the pattern is skipped without affecting the other.
        for (int w = 1; w <= wavelengths_; ++w) {
            ReflectionRecord r;
            r.phase = phase_ + 1;
            r.wavelength = w;
            r.h = hkl[0];
            r.k = hkl[1];
            r.l = hkl[2];
            r.satellite = satellite;
            r.code = PackReflectionCode(r.phase, w, r.h, r.k, r.l);
            // A multiplicity from the file takes precedence; otherwise main reflections take the
            // Laue-class count and satellites take 1 or 2 from SatelliteMultiplicityOne.
            if (given.multiplicity >= 0) r.multiplicity = given.multiplicity;
            else r.multiplicity = satellite == 0 ? Multiplicity(laueGroup_, hkl) : satelliteMultiplicity_;
            // For Irf +-1 the file's extra value becomes the shift coefficient, which TryWidths
            // passes to the width models.
            if (given.fromFile && std::abs(p_.Irf) == 1) r.shiftCoefficient = given.value;
            // Place must run before StructureFactor, because the profile-matching start value uses
            // the position, FWHM and intensity factor that Place sets.
            if (!Place(r, SQ, true)) continue;
            StructureFactor(r, given);
            in_.reflections.reflections.push_back(r);
        }
    }

    // The position, the widths and the intensity factor (symmetry factor times
    // LP) of r, whose indices, satellite and wavelength are set, at the
    // phase's present cell and the present global values. False when the
    // reflection cannot be observed or, while the list is built
    // (`building`), falls outside the pattern or is dropped by the PSD
    // filter; r keeps its old values then.
    bool Place(ReflectionRecord& r, double SQ, bool building) {
        // e.g. SQ = 0.25 gives d = 2 and s = 0.25; with lambda 1.5406 that is sin theta = 0.385.
        const double d = 1.0 / std::sqrt(SQ);
        const double s = 0.5 / d;
        const double lambda = r.wavelength == 1 ? m_.lambda1 : m_.Lambda2;
        double position = 0.0, sinTheta = 0.0, cosTheta = 1.0;
        if (!tof_) {
            sinTheta = lambda * s;
            // sin^2 theta at or above 1 cannot be reached at this wavelength, and at or below
            // 1e-10 the angle is too small; both reject before the record is touched.
            if (sinTheta * sinTheta >= 1.0 || sinTheta * sinTheta <= 1e-10) return false;
            cosTheta = std::sqrt(1.0 - sinTheta * sinTheta);
        }
        const double zero = m_.GlobalValue(global_slot::kZero);
        switch (m_.Uni) {
            case 1:
                position = m_.GlobalValue(global_slot::kDtt1) * d + m_.GlobalValue(global_slot::kDtt2) * d * d + zero;
                break;
            case 2: position = 2.0 * std::numbers::pi / d + zero; break;
            case 3: position = 1.0 / d + zero; break;
            default:
                // This is 2theta in degrees plus the zero, the Sycos cos theta term and the Sysin
                // sin 2theta term.
                position = 2.0 * std::asin(sinTheta) * kDegrees + zero + m_.GlobalValue(global_slot::kSycos) * cosTheta +
                           m_.GlobalValue(global_slot::kSysin) * 2.0 * sinTheta * cosTheta;
                break;
        }
        // The position is rounded to float first, so the range test sees the value that is stored.
        const float x = static_cast<float>(position);
        if (building) {
            // The test is written as a negated conjunction, so a NaN position also fails.
            if (!(x >= in_.pattern.THMIN && x <= in_.pattern.THMAX)) return false;
            std::string_view warning;
            // The PSD filter applies only to Uni 0; any warning it returns is logged whether or
            // not the reflection is kept.
            const bool kept = m_.Uni != 0 || psd_.Keep(lp_, x, warning);
            if (!warning.empty()) in_.log.LogLine(warning);
            if (!kept) return false;
        }
        r.position = x;
        // Instrumental widths are taken from the resolution data only when Res is set; otherwise
        // the record's instrumental terms are left as they are.
        if (m_.Res != 0) {
            const double t = sinTheta / cosTheta;  // 0 for time of flight
            const InstrumentalTerms it = InstrumentalWidths(m_.resolution, m_.Res, r.wavelength, x,
                                                            static_cast<float>(t * t), static_cast<float>(t));
            r.instrumentalG = it.g;
            r.instrumentalL = it.l;
        }
        Widths(r, {r.h, r.k, r.l}, r.satellite, SQ, static_cast<float>(lambda));
        float lp = 1.0f;
        // Time of flight takes LP from d, while angle-dispersive data take it from sin^2 theta and
        // cos theta.
        if (tof_) lp = LorentzPolarisation<float>(lp_, static_cast<float>(d), x);
        else lp = LorentzPolarisation<float>(lp_, static_cast<float>(sinTheta * sinTheta),
                                             static_cast<float>(cosTheta), x);
        // The multiplicity is not part of this factor; SetUpPhaseReflections and
        // UpdatePhaseReflections multiply it in after Place succeeds.
        r.intensityFactor = symmetryFactor_ * lp;
        return true;
    }

    void Finish() {
        in_.reflections.count[static_cast<std::size_t>(phase_)] = in_.reflections.Total() - first_;
    }

public:
    // The widths of r at 1/d^2 = SQ into the record, or the status of an
    // impossible width (the record's widths are then left as they were).
    WidthStatus TryWidths(ReflectionRecord& r, double SQ, float lambda, bool store) const {
        WidthReflection<float> in;
        in.r.hkl = {r.h, r.k, r.l};
        const std::array<double, 3> H = Vector(in.r.hkl, r.satellite);
        in.r.H = {static_cast<float>(H[0]), static_cast<float>(H[1]), static_cast<float>(H[2])};
        in.r.satellite = r.satellite != 0;
        in.r.SQ = static_cast<float>(SQ);
        // For time of flight the width models receive the TwoSinTheta global times d in place of a
        // wavelength.
        in.r.lambda = tof_ ? m_.GlobalValue(global_slot::kTwoSinTheta) * static_cast<float>(1.0 / std::sqrt(SQ)) : lambda;
        in.r.shiftCoefficient = r.shiftCoefficient;
        in.wavelength = r.wavelength;
        in.instrumentalG = r.instrumentalG;
        in.instrumentalL = r.instrumentalL;
        if (tof_) {
            const TimeOfFlightWidthValues<float> w = TimeOfFlightWidthOnly(models_, phaseValues_, in, instrument_);
            // Time of flight stores only on kOk, whereas the constant-wavelength branch below also
            // stores on kBraggAngle.
            if (w.status != WidthStatus::kOk || !store) return w.status;
            r.fwhm = w.H;
            r.HG = w.sigma2;
            r.HL = w.gamma;
            r.eta = w.eta;
            return w.status;
        }
        const ConstantWavelengthWidthValues<float> w =
            ConstantWavelengthWidthOnly(profile_, models_, phaseValues_, in, instrument_);
        if (w.status == WidthStatus::kBraggAngle || w.status == WidthStatus::kOk) {
            if (!store) return w.status;
            r.fwhm = w.H;
            r.HG = w.HG;
            r.HL = w.HL;
            r.HR = w.HR;
            r.eta = w.eta;
        }
        return w.status;
    }

    // The status of r's widths at the present values, without changing it;
    // for time of flight also of the rise and decay of its exponentials.
    WidthStatus WidthsAt(ReflectionRecord r) const {
        // A non-positive or NaN 1/d^2 reports kBraggAngle, which ImpossibleWidth accepts.
        const double SQ = InverseD2(Vector({r.h, r.k, r.l}, r.satellite));
        if (!(SQ > 0.0)) return WidthStatus::kBraggAngle;
        const WidthStatus status = TryWidths(r, SQ, r.wavelength == 1 ? m_.lambda1 : m_.Lambda2, false);
        if (!tof_ || status != WidthStatus::kOk) return status;
        const RiseAndDecay<float> ab =
            ExponentsAt(p_.slots.Value(phase_slot::kAlph0), p_.slots.Value(phase_slot::kAlph1),
                        p_.slots.Value(phase_slot::kBeta0), p_.slots.Value(phase_slot::kBeta1),
                        static_cast<float>(1.0 / std::sqrt(SQ)));
        // Time-of-flight widths that are otherwise valid still fail when either exponential
        // coefficient at this d is not positive.
        return ab.alpha > 0.0f && ab.beta > 0.0f ? status : WidthStatus::kExponentNotPositive;
    }

private:
    void Widths(ReflectionRecord& r, const std::array<int, 3>&, int, double SQ, float lambda) {
        const WidthStatus status = TryWidths(r, SQ, lambda, true);
        // For a time-of-flight failure other than kBraggAngle, the report carries the three slots
        // starting at kU, or at kUr when the Lorentzian width is the negative one.
        if (tof_ && status != WidthStatus::kOk && status != WidthStatus::kBraggAngle) {
            const bool gaussian = status != WidthStatus::kLorentzianNegative;
            const int first = gaussian ? phase_slot::kU : phase_slot::kUr;
            StopTimeOfFlightWidth(status, r.position, phase_ + 1,
                                  {p_.slots.Value(first), p_.slots.Value(first + 1), p_.slots.Value(first + 2)});
        }
        // A non-positive Gaussian or right-hand width is reported through
        // StopSquareWidthAtGeneration in either geometry.
        if (status == WidthStatus::kGaussianNotPositive || status == WidthStatus::kRightNotPositive)
            StopSquareWidthAtGeneration(r.position, phase_ + 1);
    }

    // The given squared structure factor of a reflection file, or the starting
    // value of a profile-matching phase: |YOBS - BACKG| at the nearest point
    // times the FWHM, over the scale and the intensity factor. A scale or an
    // intensity factor of 0 counts as 1.
    void StructureFactor(ReflectionRecord& r, const Given& given) {
        const float scale = p_.slots.Value(phase_slot::kScale);
        // Zero or non-finite divisors are replaced by 1, so these factors never produce a division
        // by zero here.
        auto safe = [](float v) { return v != 0.0f && std::isfinite(v) ? v : 1.0f; };
        if (given.fromFile) {
            const int irf = std::abs(p_.Irf);
            if (irf == 2) {
                r.F2 = given.value;
                // For Jbt 2 or 3 the given value is divided by scale, intensity factor and
                // multiplicity; other phases keep it unchanged as F^2.
                if (p_.Jbt == 2 || p_.Jbt == 3)
                    r.F2 = given.value / (safe(scale) * safe(r.intensityFactor) * safe(float(r.multiplicity)));
            } else if (irf == 3) {
                r.Freal = given.value;
                r.Fimag = given.imaginary;
                r.F2 = given.value * given.value + given.imaginary * given.imaginary;
            }
            return;
        }
        // Without a file value, only profile-matching phases (Jbt +-2) get a start value; all
        // others keep the record's F2.
        if (p_.Jbt != 2 && p_.Jbt != -2) return;
        const PatternData& pd = in_.pattern;
        // X is indexed from 1 and must hold NPTS + 1 entries; an empty pattern leaves F2
        // unchanged.
        if (pd.NPTS < 1 || pd.X.size() < static_cast<std::size_t>(pd.NPTS + 1)) return;
        const int i = NearestPoint(r.position);
        const float y = std::abs(pd.YOBS[static_cast<std::size_t>(i)] - pd.BACKG[static_cast<std::size_t>(i)]);
        // The intensity factor does not yet include the multiplicity; e.g. a net count of 500,
        // FWHM 0.1, scale 2 and factor 5 give F2 = 500 * 0.1 / 10 = 5.
        r.F2 = y * r.fwhm / (safe(scale) * safe(r.intensityFactor));
    }

    int NearestPoint(float x) const {
        const PatternData& pd = in_.pattern;
        // The search covers X[1..NPTS]; a position past the last point maps to NPTS, and one below
        // X[1] maps to 1.
        const auto begin = pd.X.begin() + 1, end = pd.X.begin() + 1 + pd.NPTS;
        auto it = std::lower_bound(begin, end, x);
        if (it == end) return pd.NPTS;
        int i = static_cast<int>(it - pd.X.begin());
        // The nearer neighbour wins and the lower one wins a tie; e.g. X = 10.00, 10.02 with x =
        // 10.005 gives the point at 10.00.
        if (i > 1 && std::abs(pd.X[static_cast<std::size_t>(i - 1)] - x) <= std::abs(pd.X[static_cast<std::size_t>(i)] - x))
            --i;
        return i;
    }

    const PhaseReflectionModel& in_;
    const Model& m_;
    const PhaseRecord& p_;
    int phase_;
    std::vector<RotationMatrix> laueGroup_;
    std::vector<SymOp> fullSet_;
    LorentzPolarisationSettings lp_;
    PsdReflectionFilter psd_;
    SearchRange range_;
    ProfileCode profile_ = ProfileCode::kGaussian;
    bool tof_ = false;
    float symmetryFactor_ = 1.0f;
    BroadeningModels models_;
    BroadeningPhase<float> phaseValues_;
    WidthInstrument<float> instrument_;
    int wavelengths_ = 1;
    int satelliteMultiplicity_ = 2;
    int first_ = 0;
};

// Satellite vectors already generated, compared within 1e-4 in each component
// (a vector and its opposite count as the same).
class SatelliteSet {
public:
    // Both v and -v are checked; two vectors within 1e-4 of each other can round into adjacent
    // thousandth buckets, so all 27 neighbouring keys are searched.
    bool Seen(const std::array<double, 3>& v) const {
        for (const double sign : {1.0, -1.0}) {
            const std::array<double, 3> u{sign * v[0], sign * v[1], sign * v[2]};
            const Key key = KeyOf(u);
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    for (int c = -1; c <= 1; ++c) {
                        const auto it = buckets_.find({key[0] + a, key[1] + b, key[2] + c});
                        if (it == buckets_.end()) continue;
                        for (const auto& w : it->second)
                            if (std::abs(w[0] - u[0]) < 1e-4 && std::abs(w[1] - u[1]) < 1e-4 &&
                                std::abs(w[2] - u[2]) < 1e-4)
                                return true;
                    }
        }
        return false;
    }
    // Only v itself is stored; the sign loop in Seen covers its opposite.
    void Add(const std::array<double, 3>& v) { buckets_[KeyOf(v)].push_back(v); }

private:
    using Key = std::array<long long, 3>;
    static Key KeyOf(const std::array<double, 3>& v) {
        // Each component is rounded to a thousandth, e.g. (0.5, 0.1234, 0) gives the key (500,
        // 123, 0).
        return {std::llround(v[0] * 1e3), std::llround(v[1] * 1e3), std::llround(v[2] * 1e3)};
    }
    std::map<Key, std::vector<std::array<double, 3>>> buckets_;
};

// With Pref1 above 99 only the reflections along the preferred-orientation
// vector (rounded to integers) are kept: an index is 0 where the component is
// 0 and a multiple of the component otherwise.
bool AlongPreferredOrientation(const PhaseRecord& p, const std::array<int, 3>& hkl) {
    const std::array<float, 3> Pr = PreferredOrientationDirection(p.Pr1, p.Pr2, p.Pr3);
    const long P[3] = {std::lround(Pr[0]), std::lround(Pr[1]), std::lround(Pr[2])};
    for (int i = 0; i < 3; ++i) {
        // e.g. with the rounded direction (0, 0, 2), h and k must be 0 and l even, so (0, 0, 4)
        // passes and (0, 0, 3) fails.
        if (P[i] == 0 ? hkl[static_cast<std::size_t>(i)] != 0 : hkl[static_cast<std::size_t>(i)] % P[i] != 0) return false;
    }
    return true;
}

bool CentringAllows(const CentringSet& centring, const std::array<int, 3>& h) {
    for (const TranslationVector& t : centring)
        if ((h[0] * t[0] + h[1] * t[1] + h[2] * t[2]) % kTranslationDenominator != 0) return false;
    return true;
}

bool HasPropagationVector(const PropagationVector& v) {
    // Components below 1e-5 in size count as zero, and an all-zero vector counts as no propagation
    // vector.
    return !(std::abs(v.k[0]) < 1e-5f && std::abs(v.k[1]) < 1e-5f && std::abs(v.k[2]) < 1e-5f);
}

}  // namespace

void GenerateReflections(const PhaseReflectionModel& model) {
    const PhaseRecord& p = model.phase;
    TextFile& listing = model.units[unit::kListing];
    const SymmetrySet& set = p.symmetry;
    listing.WriteLine("");
    listing.WriteLine(" => Laue symmetry " + LaueName(set.Laue) + " will be used for HKL generation");
    if (p.Isy != 0 && p.Irf == 0) {
        listing.WriteLine(" => A new file with relevant HKLs for the present model will be written");
        listing.WriteLine("    because isym=1");
    } else if (p.Irf < 0) {
        listing.WriteLine(" => (hkl) progenitors generated from space group symbol");
        listing.WriteLine("    " + std::string(TrimRight(set.symbol)));
        listing.WriteLine("     will be written");
    }
    // Laue codes outside 1..14, or unique axis 4, stop the run before anything is stored.
    if (set.Laue < 1 || set.Laue > 14 || set.uniqueAxis == 4)
        model.log.FatalBox(" Illegal SP symb:if cubic, set 3 instead of -3");

    PhaseReflections builder(model);
    builder.Begin();
    const SearchRange& range = builder.Range();
    // For an orthogonal cell, 2 sMax a = a/dmin is the largest index, e.g. sMax 0.5 and a = 10
    // give hmax 10; phases with propagation vectors double the bound.
    const int factor = p.Nvk > 0 ? 4 : 2;
    const auto bound = [&](int slot) {
        return static_cast<int>(std::lround(factor * range.sMax * p.slots.Value(phase_slot::kCell + slot)));
    };
    const int hmax = bound(0), kmax = bound(1), lmax = bound(2);
    // Nvk is capped at the number of stored propagation vectors, so every index into p.propagation
    // stays in range.
    const int Nvk = std::min(p.Nvk, static_cast<int>(p.propagation.size()));
    // Irf -1 with propagation vectors stores satellites only.
    const bool mains = !(p.Irf == -1 && Nvk > 0);
    const bool orientationOnly = p.slots.Value(phase_slot::kPref1) > 99.0f;
    SatelliteSet seen;
    const PhaseReflections::Given none;

    auto satellites = [&](const std::array<int, 3>& hkl) {
        for (int v = 1; v <= Nvk; ++v) {
            for (const int sign : {1, -1}) {
                const std::array<double, 3> H = builder.Vector(hkl, sign * v);
                // The set is shared across all hkl, so a satellite vector reached from two index
                // triples, or as the opposite of a stored one, is kept only once.
                if (seen.Seen(H)) continue;
                const double SQ = builder.InverseD2(H);
                if (!builder.InRange(SQ)) continue;
                seen.Add(H);
                builder.Store(hkl, sign * v, SQ, none);
            }
        }
    };

    // The satellites of the origin first.
    for (int v = 1; v <= Nvk; ++v) {
        // The origin has no main reflection; a zero propagation vector is skipped because its
        // satellite would be the origin itself.
        if (!HasPropagationVector(p.propagation[static_cast<std::size_t>(v - 1)])) continue;
        for (const int sign : {1, -1}) {
            const std::array<double, 3> H = builder.Vector({0, 0, 0}, sign * v);
            if (seen.Seen(H)) continue;
            const double SQ = builder.InverseD2(H);
            if (!builder.InRange(SQ)) continue;
            seen.Add(H);
            builder.Store({0, 0, 0}, sign * v, SQ, none);
        }
    }

    // The monoclinic unique axis is passed to the enumeration; other Laue classes pass 0.
    const int axis = set.Laue == laue::kMonoclinic ? MonoclinicAxis(set) : 0;
    ForEachReflectionClass(set.Laue, axis, hmax, kmax, lmax, [&](int h, int k, int l) {
        const std::array<int, 3> hkl{h, k, l};
        // A main reflection must pass centring, range, the optional orientation filter and the
        // absence test; satellites of every visited hkl are still tried when the main reflection
        // is rejected.
        if (mains && CentringAllows(set.centring, hkl)) {
            const double SQ = builder.InverseD2({double(h), double(k), double(l)});
            if (builder.InRange(SQ) && (!orientationOnly || AlongPreferredOrientation(p, hkl)) &&
                !IsAbsent(builder.FullSet(), hkl))
                builder.Store(hkl, 0, SQ, none);
        }
        if (Nvk > 0) satellites(hkl);
    });
    builder.Finish();
}

// ---- Reflection files ------------------------------------------------------------

namespace {

[[noreturn]] void FileError(MessageLog& log, const std::string& detail) {
    log.LogLine(" => " + detail);
    log.FatalBox(" Error reading the (hkl)-file of the phase ");
}

}  // namespace

void ReadReflections(const PhaseReflectionModel& model, RunFiles& files) {
    const PhaseRecord& p = model.phase;
    const int phase = model.index;
    TextFile& listing = model.units[unit::kListing];
    listing.WriteLine("");
    listing.WriteLine(" => Given Laue symmetry " + LaueName(p.symmetry.Laue) + " Indices are read from file");
    OpenRunFile(files, model.units, model.log, 6, 0, phase + 1);
    TextFile& file = model.units[unit::kPhaseHkl];
    long lineNumber = 0;
    const text::LineSource next = [&](std::string& line) {
        if (!file.ReadLine(line)) return false;
        ++lineNumber;
        return true;
    };
    std::string title, second;
    // The first two lines are titles and are never parsed.
    if (!next(title) || !next(second)) FileError(model.log, "The two title lines are missing");
    const int Nvk = std::min(p.Nvk, static_cast<int>(p.propagation.size()));

    if (Nvk > 0) {
        std::string line;
        std::vector<text::FieldValue> values;
        std::string error;
        // With propagation vectors, a header line carries their count in columns 32-34, and that
        // count must equal Nvk.
        if (!next(line) || !text::ReadRecord(line, "(31X,I3)", values, error) || values[0].integer != Nvk) {
            model.log.LogLine("=> Header:" + title);
            model.log.FatalBox(" Wrong number of k-vectors!! ");
        }
        bool differ = false;
        for (int i = 0; i < Nvk; ++i) {
            std::vector<text::FieldValue> v(4);
            int read = 0;
            // Each vector line gives its number and three components; a difference of 0.001 or
            // more from the model's vector only triggers a warning, and the model's values stay in
            // use.
            if (text::ReadList(next, "IFFF", v, read, error) != text::ListStatus::kOk)
                FileError(model.log, "Propagation vector " + std::to_string(i + 1) + ": " + error);
            const long long n = v[0].integer;
            if (n < 1 || n > Nvk)
                FileError(model.log, "Propagation vector number " + std::to_string(n) + " outside 1 to " +
                                     std::to_string(Nvk));
            const auto& k = p.propagation[static_cast<std::size_t>(n - 1)].k;
            for (int c = 0; c < 3; ++c)
                if (std::abs(v[static_cast<std::size_t>(c + 1)].real - k[static_cast<std::size_t>(c)]) >= 0.001) differ = true;
        }
        if (differ) model.log.LogLine(" Warning! difference between read and supplied K-vectors:");
    }

    // Record layout: h k l, then the satellite number when Nvk > 0, then the multiplicity, then
    // one real for Irf 1 with Sol 1 or for Irf 2, or two reals for Irf 3.
    std::string kinds = Nvk > 0 ? "IIIII" : "IIII";
    const int irf = std::abs(p.Irf);
    if (irf == 1 && p.Sol == 1) kinds += "F";
    if (irf == 2) kinds += "F";
    if (irf == 3) kinds += "FF";

    PhaseReflections builder(model);
    builder.Begin();
    while (true) {
        std::vector<text::FieldValue> v(kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i) v[i].kind = kinds[i];
        int read = 0;
        std::string error;
        const long before = lineNumber + 1;
        const text::ListStatus status = text::ReadList(next, kinds, v, read, error);
        if (status == text::ListStatus::kEndOfFile) break;  // the end of the file ends the list
        if (status == text::ListStatus::kBadValue)
            FileError(model.log, "Line " + std::to_string(before) + ": " + error);
        const std::array<long long, 3> index{v[0].integer, v[1].integer, v[2].integer};
        for (const long long n : index)
            if (std::abs(n) > kMaxReflectionIndex)
                FileError(model.log, "Line " + std::to_string(before) + ": index " + std::to_string(n) +
                                     " beyond 127");
        const std::array<int, 3> hkl{int(index[0]), int(index[1]), int(index[2])};
        std::size_t item = 3;
        int satellite = 0;
        if (Nvk > 0) {
            const long long n = v[item++].integer;
            if (std::abs(n) > Nvk)
                FileError(model.log, "Line " + std::to_string(before) + ": propagation vector " + std::to_string(n) +
                                     " outside -" + std::to_string(Nvk) + " to " + std::to_string(Nvk));
            satellite = static_cast<int>(n);
        }
        PhaseReflections::Given given;
        given.fromFile = true;
        // The multiplicity is clamped to 0..2^20 before the int cast; because it is never -1, file
        // reflections never take the Laue-class count.
        given.multiplicity = static_cast<int>(std::clamp<long long>(v[item++].integer, 0, 1 << 20));
        if (item < kinds.size()) given.value = static_cast<float>(v[item++].real);
        if (item < kinds.size()) given.imaginary = static_cast<float>(v[item++].real);
        // The origin without a satellite is skipped, since its 1/d^2 is 0.
        if (hkl == std::array<int, 3>{0, 0, 0} && satellite == 0) continue;
        const double SQ = builder.InverseD2(builder.Vector(hkl, satellite));
        // Lines outside the search range are dropped without a message.
        if (!builder.InRange(SQ)) continue;
        builder.Store(hkl, satellite, SQ, given);
    }
    builder.Finish();
    model.units.Close(unit::kPhaseHkl);
}

// ---- Sorting and the phase's set-up -------------------------------------------------

void SortReflections(ReflectionList& list, int phase) {
    // Only the phase's own block [first, first + count) is sorted; other phases' records keep
    // their places.
    const auto first = list.reflections.begin() + list.first[static_cast<std::size_t>(phase)];
    const auto last = first + list.count[static_cast<std::size_t>(phase)];
    // A stable sort: the result of the exchange sort that swaps neighbours
    // only when the second lies strictly lower.
    std::stable_sort(first, last,
                     [](const ReflectionRecord& a, const ReflectionRecord& b) { return a.position < b.position; });
}

void SetUpPhaseReflections(const PhaseReflectionModel& model, RunFiles& files) {
    const PhaseRecord& p = model.phase;
    const int phase = model.index;
    // Irf 0 and -1 generate, while Irf 1, +-2 and +-3 read from file; any other value leaves the
    // list untouched and skips the multiplicity step.
    if (p.Irf == 0 || p.Irf == -1) {
        GenerateReflections(model);
    } else if (p.Irf == 1 || std::abs(p.Irf) == 2 || std::abs(p.Irf) == 3) {
        ReadReflections(model, files);
    } else {
        return;
    }
    ReflectionList& list = model.reflections;
    SortReflections(list, phase);
    const int first = list.first[static_cast<std::size_t>(phase)];
    const int count = list.count[static_cast<std::size_t>(phase)];
    for (int i = first; i < first + count; ++i) {
        ReflectionRecord& r = list.reflections[static_cast<std::size_t>(i)];
        // The multiplicity is multiplied in once here, after Place has stored symmetry factor
        // times LP.
        r.intensityFactor *= static_cast<float>(r.multiplicity);
    }
}

void UpdatePhaseReflections(const PhaseReflectionModel& model) {
    const int phase = model.index;
    // No symmetry tables are built, and the records keep their indices and order; the block is not
    // re-sorted even if positions move.
    PhaseReflections builder(model, false);
    ReflectionList& list = model.reflections;
    const int first = list.first[static_cast<std::size_t>(phase)];
    const int count = list.count[static_cast<std::size_t>(phase)];
    for (int i = first; i < first + count; ++i) {
        ReflectionRecord& r = list.reflections[static_cast<std::size_t>(i)];
        const double SQ = builder.InverseD2(builder.Vector({r.h, r.k, r.l}, r.satellite));
        // Place rebuilds the factor from scratch, so the multiplicity is applied again only on
        // success; a failed Place returns before touching the record, so its old factor stays.
        if (builder.Place(r, SQ, false)) r.intensityFactor *= static_cast<float>(r.multiplicity);
    }
}

bool ImpossibleWidth(const PhaseReflectionModel& model, float& position, WidthStatus& status) {
    const int phase = model.index;
    PhaseReflections builder(model, false);
    const ReflectionList& list = model.reflections;
    const int first = list.first[static_cast<std::size_t>(phase)];
    const int count = list.count[static_cast<std::size_t>(phase)];
    for (int i = first; i < first + count; ++i) {
        const ReflectionRecord& r = list.reflections[static_cast<std::size_t>(i)];
        status = builder.WidthsAt(r);
        // kBraggAngle is tolerated; the first other non-OK status ends the scan and reports that
        // reflection's position.
        if (status == WidthStatus::kOk || status == WidthStatus::kBraggAngle) continue;
        position = r.position;
        return true;
    }
    // status is reset to kOk when every reflection passes or the block is empty.
    status = WidthStatus::kOk;
    return false;
}

// True when symbolTail contains a lone Y or y bounded by spaces or the ends of the string; e.g. "X
// Y" qualifies and "XY" does not.
bool SatelliteMultiplicityOne(const PhaseRecord& phase) {
    const std::string& tail = phase.symbolTail;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] != 'Y' && tail[i] != 'y') continue;
        const bool before = i == 0 || tail[i - 1] == ' ';
        const bool after = i + 1 == tail.size() || tail[i + 1] == ' ';
        if (before && after) return true;
    }
    return false;
}

}  // namespace pellamar
