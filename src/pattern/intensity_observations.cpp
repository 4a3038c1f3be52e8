/*
 * Reads one phase's integrated-intensity file into the phase's observation block and appends its
 * entries to the shared entry list. ReadIntegratedIntensities builds an ObservationReader, whose
 * Read runs a fixed order of steps. It resets the block, opens the file and reads the header and
 * propagation vectors. It then reads the data lines up to the terminator, drops an unclosed
 * trailing group and squares F input, then closes the file and writes the echo. Every fault
 * reports the file path and line_, which only Next advances. The reflection list's observation
 * count is raised and lowered in step with the entries. ObservationVariance and
 * ClusterLorentzPolarisation are free helpers that the reader and other code use.
 */
#include "pattern/intensity_observations.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "data/value_ranges.h"
#include "io/program_stop.h"
#include "crystal/hkl_enumeration.h"
#include "model/limits.h"
#include "model/model.h"
#include "model/phase_record.h"
#include "text/edit_descriptors.h"
#include "text/list_directed_input.h"

namespace pellamar {

namespace {

using text::Record;

// Sigmas below this are replaced by kZeroSigma in AddEntry, which keeps Iobs/sigma in the weighted
// sum finite.
constexpr float kSmallestSigma = 1.0e-8f;
constexpr float kZeroSigma = 0.001f;
// A read propagation-vector component that differs from the phase's by this much or more is
// reported.
constexpr float kVectorTolerance = 1.0e-4f;

// Reads the observation file of one phase: the file and its current line
// name every fault.
class ObservationReader {
public:
    // The reader keeps references to the model, the observation store, the phase's block (indexed
    // by model.index) and two file units, so all of them must outlive it.
    ObservationReader(const PhaseReflectionModel& model, IntensityObservations& intensities, RunFiles& files)
        : in_(model), intensities_(intensities), files_(files), phase_(model.index), p_(model.phase),
          block_(intensities.phases[static_cast<std::size_t>(model.index)]), file_(model.units[unit::kPhaseHkl]),
          listing_(model.units[unit::kListing]) {}

    void Read();

private:
    // It is declared [[noreturn]], so callers go on as if the fault ended the read.
    [[noreturn]] void Fault(const std::string& detail) {
        in_.log.LogLine(" => File " + file_.Path() + ", line " + std::to_string(line_) + ": " + detail);
        in_.log.FatalBox(" Error reading the integrated-intensity file " + file_.Path() + ", line " +
                            std::to_string(line_) + ": " + detail);
    }
    // A stop of the program's own text, with the file and the line after it.
    [[noreturn]] void Stop(std::string_view text, std::string_view what = {}) {
        in_.log.FatalBox(std::string(TrimRight(text)) + StopPlace(file_.Path(), line_, what));
    }
    // line_ counts only lines actually read, so it names the line that is at fault.
    bool Next(std::string& line) {
        if (!file_.ReadLine(line)) return false;
        ++line_;
        return true;
    }
    // One free-format record of the given kinds ("I", "F").
    std::vector<text::FieldValue> FreeRecord(std::string_view kinds, const char* what);
    // The value of item `label`, refused by the range table with the line.
    float Checked(double value, const char* label) {
        const std::string refusal = ValueRangeRefusal("integrated intensities", label, value);
        if (!refusal.empty()) Fault(refusal);
        return static_cast<float>(value);
    }
    void Header();
    void CheckFormat();
    void PropagationVectors();
    bool DataLine(const std::string& line);
    void AddEntry(const std::array<int, 3>& hkl, int vector, float Iobs, float sigma, int code,
                  const std::array<float, 3>& c);
    void SquareStructureFactors();
    void DropOpenGroup();
    void Echo();

    const PhaseReflectionModel& in_;
    IntensityObservations& intensities_;
    RunFiles& files_;
    int phase_;
    const PhaseRecord& p_;
    ObservationPhase& block_;
    TextFile& file_;
    TextFile& listing_;
    long line_ = 0;
    std::string format_;
    int vectors_ = 0;  // propagation vectors of the phase
    std::vector<RotationMatrix> laue_;
};

// Each field's kind tells ReadList how to read it. Reading through Next lets a record span several
// lines while line_ keeps count.
std::vector<text::FieldValue> ObservationReader::FreeRecord(std::string_view kinds, const char* what) {
    std::vector<text::FieldValue> v(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) v[i].kind = kinds[i];
    int read = 0;
    std::string error;
    const text::LineSource next = [this](std::string& line) { return Next(line); };
    const text::ListStatus status = text::ReadList(next, kinds, v, read, error);
    if (status == text::ListStatus::kEndOfFile) Fault(std::string("the file ends before ") + what);
    if (status != text::ListStatus::kOk) Fault(std::string(what) + ": " + error);
    return v;
}

// The data lines hold h, k, l, [vector,] Iobs, sigma, code and up to three
// reals: the format line must read them with I and F (E, G, D) descriptors.
void ObservationReader::CheckFormat() {
    std::vector<text::FieldValue> values;
    std::string error;
    // Reading an empty line through the format yields one field per I, F, E, G or D descriptor,
    // which gives the kinds checked below.
    if (format_.empty() || !text::ReadRecord("", format_, values, error))
        Fault("the format line \"" + format_ + "\" is not a format of I, F, E, G, D and X descriptors" +
              (error.empty() ? std::string() : ": " + error));
    const std::string kinds = std::string(vectors_ > 0 ? "IIII" : "III") + "FFI";
    bool fits = values.size() >= kinds.size() && values.size() <= kinds.size() + 3;
    for (std::size_t i = 0; fits && i < values.size(); ++i)
        fits = values[i].kind == (i < kinds.size() ? kinds[i] : 'F');
    if (!fits)
        Fault("the format line \"" + format_ + "\" does not read h, k, l," + (vectors_ > 0 ? " vector," : "") +
              " Iobs, sigma (reals), code (integer) and at most three reals");
}

void ObservationReader::Header() {
    std::string title, format;
    if (!Next(title) || !Next(format)) Fault("the title and format lines are missing");
    // Title and format are cut to 60 characters, and the format loses its outer blanks. An
    // all-blank format becomes empty and fails CheckFormat.
    title = title.substr(0, 60);
    format_ = std::string(TrimRight(format.substr(0, 60)));
    const std::size_t start = format_.find_first_not_of(' ');
    format_ = start == std::string::npos ? std::string() : format_.substr(start);
    CheckFormat();
    const std::vector<text::FieldValue> v = FreeRecord("FII", "the wavelength line");
    block_.wavelength = Checked(v[0].real, "wavelength");
    if (v[1].integer != 0 && v[1].integer != 1) Fault("the structure-factor flag is not 0 or 1");
    // The kind runs from 0 to kPowderClusters.
    if (v[2].integer < 0 || v[2].integer > kPowderClusters) Fault("the data kind is not 0, 1 or 2");
    block_.kind = static_cast<int>(v[2].integer);
    // Cluster data (kind above 1) is never squared, whatever the flag says.
    block_.structureFactors = block_.kind > 1 ? 0 : static_cast<int>(v[1].integer);
    TextFile& out = listing_;
    out.WriteLine(" => Header of the Integrated Intensity file:");
    out.WriteLine(" -> Title: " + title);
    out.WriteLine(" -> Format of data: " + format_);
    out.WriteLine(Record().A(" -> Wavelength : ").F(block_.wavelength, 8, 4).str());
    // The polarisation line is present only for cluster data of a phase with Jtyp 0.
    if (block_.kind > 1 && p_.Jtyp == 0) {
        const std::vector<text::FieldValue> k = FreeRecord("FF", "the polarisation line");
        block_.K = Checked(k[0].real, "cos2(2theta_monok)");
        block_.P = Checked(k[1].real, "polarisation constant");
        out.WriteLine(" -> X-ray Powder data:");
        out.WriteLine(Record().A("                     cos2(2theta_monok)=").F(block_.K, 8, 4).str());
        out.WriteLine(Record().A("                  Polarization constant=").F(block_.P, 8, 4).str());
    }
    const char* type = block_.kind == kPowderClusters ? " Powder integrated intensities of peak-clusters"
                       : block_.structureFactors == 1 ? " F and Sig(F) have been converted to F2, Sig(F2)"
                                                      : " F2 and Sig(F2) have been input";
    out.WriteLine(std::string(" -> Type of data: ") + type);
}

void ObservationReader::PropagationVectors() {
    if (p_.Nvk == 0) return;
    const std::vector<text::FieldValue> n = FreeRecord("I", "the number of propagation vectors");
    // The count in the file must equal the phase's vector count exactly.
    if (n[0].integer != vectors_)
        Stop(" Wrong number of k-vectors!! ", std::to_string(n[0].integer) + " read, " + std::to_string(vectors_) +
                                                  " in the phase");
    for (int j = 1; j <= vectors_; ++j) {
        const std::vector<text::FieldValue> v = FreeRecord("IFFF", "a propagation vector");
        const auto& k = p_.propagation[static_cast<std::size_t>(j - 1)].k;
        for (int c = 0; c < 3; ++c) {
            const float read = Checked(v[static_cast<std::size_t>(c + 1)].real, "propagation-vector component");
            // A mismatch is only logged, once per vector, and reading goes on.
            if (std::abs(read - k[static_cast<std::size_t>(c)]) >= kVectorTolerance) {
                in_.log.LogValue(" Difference between read and supplied K-vectors: ", v[0].integer, 0.0, 1);
                break;
            }
        }
    }
}

// False at the line that ends the data (h, k, l and vector all 0).
bool ObservationReader::DataLine(const std::string& line) {
    std::vector<text::FieldValue> v;
    std::string error;
    // CheckFormat has already fixed the kind and order of the fields, so the positional reads
    // below match the format.
    if (!text::ReadRecord(line, format_, v, error)) Fault(error);
    std::size_t i = 0;
    std::array<int, 3> hkl{};
    for (int& n : hkl) {
        const long long value = v[i++].integer;
        if (std::abs(value) > kMaxReflectionIndex) Fault("index " + std::to_string(value) + " beyond 127");
        n = static_cast<int>(value);
    }
    int vector = 0;
    if (vectors_ > 0) {
        const long long value = v[i++].integer;
        if (value < 0 || value > vectors_)
            Fault("propagation vector " + std::to_string(value) + " outside 0 to " + std::to_string(vectors_));
        vector = static_cast<int>(value);
    }
    // h, k, l and vector all zero end the data, and the line itself is not stored.
    if (hkl == std::array<int, 3>{0, 0, 0} && vector == 0) return false;
    const float Iobs = Checked(v[i++].real, "Iobs");
    const float sigma = Checked(v[i++].real, "sigma");
    const long long code = v[i++].integer;
    if (code < 0 || code > 1000000) Fault("the code " + std::to_string(code) + " is out of range");
    std::array<float, 3> c{};
    // c1 is the correction factor X of single-crystal data read as F^2 or F.
    const bool correction = block_.kind < kPowderClusters && p_.Irf != -4;
    // Reals the format does not hold stay 0.
    for (std::size_t j = 0; j < c.size() && i < v.size(); ++j)
        c[j] = Checked(v[i++].real, j == 0 && correction ? "X (c1)" : "c1, c2, c3");
    AddEntry(hkl, vector, Iobs, sigma, static_cast<int>(code), c);
    return true;
}

void ObservationReader::AddEntry(const std::array<int, 3>& hkl, int vector, float Iobs, float sigma, int code,
                                 const std::array<float, 3>& c) {
    ReflectionList& list = in_.reflections;
    const int n = list.observations + 1;
    // The count is checked with this entry included, before the entry is counted or stored.
    CheckIntegratedIntensityCount(in_.log, in_.units, n + list.Total(), StopPlace(file_.Path(), line_));
    list.observations = n;
    ReflectionRecord r;
    r.phase = phase_ + 1;
    r.wavelength = 1;
    r.h = hkl[0];
    r.k = hkl[1];
    r.l = hkl[2];
    r.code = PackReflectionCode(r.phase, 1, hkl[0], hkl[1], hkl[2]);
    r.satellite = vector;
    r.Iobs = Iobs;
    // Codes 1 to 6 select a scale index; any other code uses index 1.
    r.scaleIndex = code >= 1 && code <= 6 ? code : 1;
    r.sigma = sigma < kSmallestSigma ? kZeroSigma : sigma;
    // Only entries with Iobs >= RMub * sigma enter the sums and Nobs. With RMub 3 and sigma 10,
    // Iobs 30 counts and 29 does not. Negative Iobs never passes when RMub and sigma are positive.
    if (p_.RMub * r.sigma <= r.Iobs) {
        block_.sumF2 += r.Iobs;
        block_.sumF2w += (r.Iobs / r.sigma) * (r.Iobs / r.sigma);
        ++block_.Nobs;
    }
    std::array<double, 3> H{double(hkl[0]), double(hkl[1]), double(hkl[2])};
    // For a satellite, H is h, k, l plus the phase's own vector.
    if (vector > 0)
        for (int i = 0; i < 3; ++i) H[static_cast<std::size_t>(i)] += p_.propagation[static_cast<std::size_t>(vector - 1)].k[static_cast<std::size_t>(i)];
    const double SQ = InverseDSquared<double>(p_.reciprocalMetric, H[0], H[1], H[2]);
    // Since 1/d^2 = 4 s^2, s = sqrt(SQ/4); the max clamps a rounding-negative SQ to zero.
    r.sinThetaOverLambda = static_cast<float>(std::sqrt(std::max(0.0, 0.25 * SQ)));
    // With Irf -4, c1 and c2 are taken as the real and imaginary parts of F.
    if (p_.Irf == -4) {
        r.Freal = c[0];
        r.Fimag = c[1];
    }
    if (block_.kind < kPowderClusters) {
        r.correction = c[0];
        r.position = c[1];
        r.intensityFactor = c[2];
        r.multiplicity = 1;
    } else {
        // Without vectors the multiplicity comes from the Laue rotations. With vectors the code
        // field is the multiplicity and the scale index falls back to 1.
        if (vectors_ == 0) {
            r.multiplicity = Multiplicity(laue_, hkl);
        } else {
            r.multiplicity = code;
            r.scaleIndex = 1;
        }
        // The Lorentz factor divides by sin^2(theta), so s = 0 cannot be used.
        if (r.sinThetaOverLambda <= 0.0f) Fault("a cluster at sin(theta) = 0");
        const bool xray = p_.Jtyp == 0 || std::abs(p_.Jtyp) == 2;
        const double L = ClusterLorentzPolarisation(r.sinThetaOverLambda, block_.wavelength, xray, block_.K, block_.P);
        r.correction = static_cast<float>(p_.symmetry.IntensityFactor(p_.Magnetic()) * r.multiplicity * L);
    }
    intensities_.entries.push_back(r);
}

// F and sigma(F) given: each F >= 0 becomes F^2 with sigma(F^2) = 2 F sigma(F)
// and the sums restart on the squares; the sum read so far was one of F.
void ObservationReader::SquareStructureFactors() {
    const Model& m = in_.model;
    // During reading the sums gathered F values, so sumF2 is moved into sumF and the squared sums
    // restart.
    block_.sumF = block_.sumF2;
    block_.sumF2 = 0.0f;
    block_.sumF2w = 0.0f;
    for (int i = block_.first; i < block_.first + block_.count; ++i) {
        ReflectionRecord& r = intensities_.entries[static_cast<std::size_t>(i)];
        // Negative entries are left unsquared.
        if (r.Iobs < 0.0f) continue;
        const float F = r.Iobs;
        r.Iobs = F * F;
        // Example: F = 10 with sigma 0.5 becomes F^2 = 100 with sigma 10.
        r.sigma = 2.0f * F * r.sigma;
        if (p_.RMub * r.sigma > r.Iobs) continue;
        double v = ObservationVariance(m.Iwg, r.sigma, r.Iobs);
        // When RMuc is above 0.9 the variance is scaled by the previous chi^2.
        if (p_.RMuc > 0.9f) v *= block_.chi2Previous;
        block_.sumF2 += r.Iobs;
        // A non-positive variance adds no weight, which avoids a division by zero.
        if (v > 0.0) block_.sumF2w += static_cast<float>(double(r.Iobs) * r.Iobs / v);
    }
}

// A file that ends inside a group (its last entries negative) would leave
// those entries compared with nothing: they are dropped with a warning.
void ObservationReader::DropOpenGroup() {
    auto& entries = intensities_.entries;
    int open = 0;
    // count > 0 confines the popping to this phase's entries, even when an earlier phase's entries
    // end with negative Iobs.
    while (block_.count > 0 && entries.back().Iobs < 0.0f) {
        entries.pop_back();
        --block_.count;
        // The reflection list's observation count drops with each dropped entry, so it stays equal
        // to the stored entries.
        --in_.reflections.observations;
        ++open;
    }
    if (open == 0) return;
    const std::string line = " => Warning: the last group of " + file_.Path() + " is not closed: " +
                             std::to_string(open) + " entries dropped";
    listing_.WriteLine(line);
    in_.log.LogLine(line);
}

void ObservationReader::Echo() {
    // For F^2 input, sumF is rebuilt as the sum of sqrt(F^2) over the entries that pass the same
    // threshold.
    if (block_.structureFactors == 0) {
        block_.sumF = 0.0f;
        for (int i = block_.first; i < block_.first + block_.count; ++i) {
            const ReflectionRecord& r = intensities_.entries[static_cast<std::size_t>(i)];
            if (p_.RMub * r.sigma <= r.Iobs) block_.sumF += std::sqrt(r.Iobs);
        }
    }
    // Sums that overflow their fields are no result: a sigma far too small
    // for its intensity (0 is taken as 0.001) weighs it beyond any other.
    for (const float sum : {block_.sumF, block_.sumF2, block_.sumF2w}) {
        // Each sum must be finite and below 1e10 in magnitude; any other value stops the run.
        if (std::isfinite(sum) && std::abs(sum) < 1.0e10f) continue;
        in_.log.FatalBox(" Weighted sums of the integrated intensities too large" +
                            StopPlace(file_.Path(), 0,
                                      "SumF2 " + NumberText(block_.sumF2) + ", SumF2w " + NumberText(block_.sumF2w) +
                                          ": sigmas too small for the intensities"));
    }
    TextFile& out = listing_;
    out.WriteLine(Record().A(" -> Reflections included only when F2>").F(p_.RMub, 4, 1).A("* sF2").str());
    out.WriteLine(Record().A(" -> Nobserv (I>n*sigma): ").I(block_.Nobs, 6).str());
    out.WriteLine(Record().A(" -> SumF:").F(block_.sumF, 12, 1).A(" SumF2:").F(block_.sumF2, 12, 1).A(" SumF2w:")
                      .F(block_.sumF2w, 12, 1).str());
}

void ObservationReader::Read() {
    // Resetting the block first keeps a repeated read from adding to old sums.
    block_ = ObservationPhase{};
    // Taking the minimum keeps every index into propagation in range. A negative Nvk gives no
    // vector column.
    vectors_ = std::min(p_.Nvk, static_cast<int>(p_.propagation.size()));
    laue_ = LaueRotations(p_.symmetry);
    OpenRunFile(files_, in_.units, in_.log, 6, 0, phase_ + 1);
    Header();
    PropagationVectors();
    // first is taken after the header, so block_.first..first+count-1 are exactly this phase's
    // entries.
    block_.first = static_cast<int>(intensities_.entries.size());
    std::string line;
    // Reading stops at the terminator line or at end of file; a file without a terminator is
    // accepted.
    while (Next(line) && DataLine(line)) {}
    block_.count = static_cast<int>(intensities_.entries.size()) - block_.first;
    DropOpenGroup();
    // Squaring comes after DropOpenGroup, so dropped entries are never squared.
    if (block_.structureFactors == 1) SquareStructureFactors();
    in_.units.Close(unit::kPhaseHkl);
    // F2mag gains one zero slot for each new entry.
    intensities_.F2mag.resize(intensities_.entries.size(), 0.0f);
    Echo();
}

}  // namespace

double ObservationVariance(int Iwg, double sigma, double value) {
    const double w = Iwg;
    // Iwg 0 gives (1)(2)(0.5) sigma^2 = sigma^2, Iwg 1 gives value, and Iwg 2 gives -2(-1)(0.5) =
    // 1.
    return (1.0 - w) * (2.0 - w) * 0.5 * sigma * sigma + w * (2.0 - w) * value - w * (1.0 - w) * 0.5;
}

double ClusterLorentzPolarisation(double s, double wavelength, bool xray, double K, double P) {
    // sin^2(theta) = (s lambda)^2.
    const double sin2 = s * s * wavelength * wavelength;
    // abs keeps the root real when sin2 rounds just above 1.
    const double cosTheta = std::sqrt(std::abs(1.0 - sin2));
    double L = 1.0 / (2.0 * sin2 * cosTheta);
    if (xray) {
        const double c = (1.0 - 2.0 * sin2) * (1.0 - 2.0 * sin2);
        L *= P <= 0.0 ? 1.0 + K * c : P * c + (1.0 - P);
    }
    return L;
}

void ReadIntegratedIntensities(const PhaseReflectionModel& model, IntensityObservations& intensities,
                               RunFiles& files) {
    // The reader exists only for this call.
    ObservationReader reader(model, intensities, files);
    reader.Read();
}

}  // namespace pellamar
