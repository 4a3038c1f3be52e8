/*
 * Reads the instrumental resolution file into the model's resolution data, echoes it to the
 * listing, then checks the widths the parameters imply. ReadResolution opens the file and refuses
 * an unusable kind. It reads the title, then passes one AuxiliaryInput to ReadTable for kind 4 or
 * to ReadParameters otherwise. After the file is closed, CheckTermsOverTheRange samples the
 * parametric widths across the job's range. Errors found while reading stop the run through
 * input.Fail, and later ones through the log's PlainStop naming the file path.
 */
#include "controlfile/resolution_file_reader.h"

#include <cmath>
#include <string>

#include "controlfile/auxiliary_input.h"
#include "data/resolution_file.h"
#include "controlfile/control_lines.h"
#include "data/value_ranges.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr int kResolutionOption = 13;

// The value of item `label` of the file's `where`, refused by the range
// table naming the file and the line it was read on.
void CheckRange(AuxiliaryInput& input, std::string_view where, std::string_view label, float value) {
    const std::string refusal = ValueRangeRefusal(where, label, value);
    if (!refusal.empty()) input.Fail(refusal);
}

void ReadTable(ModelStore& store, AuxiliaryInput& input, ResolutionData& d) {
    // The range table checks the positions under "TOF" for time-of-flight data or Uni 1, and under
    // "2theta" otherwise.
    const std::string_view position = IsTimeOfFlight(store.model) || store.model.Uni == 1 ? "TOF" : "2theta";
    int n = 0;
    input.BeginRead();
    input.NextInteger(n);
    // The count is refused before the vectors are sized from it, so a bad n never allocates.
    if (n < 1 || n > ResolutionData::kMaxPoints) {
        input.Fail("the resolution table must have 1 to " + std::to_string(ResolutionData::kMaxPoints) +
                   " points, not " + std::to_string(n));
    }
    d.T.assign(static_cast<std::size_t>(n), 0.0f);
    // G and L copy T's zero-filled size, so the three vectors always hold n entries indexed
    // together.
    d.G = d.T;
    d.L = d.T;
    // The triples begin on a new record after the count.
    input.BeginRead();
    for (std::size_t j = 0; j < d.T.size(); ++j) {
        input.NextReal(d.T[j]);
        CheckRange(input, "resolution table", position, d.T[j]);
        // Checked as read, so that the message names the point's own line.
        if (j > 0 && !(d.T[j] > d.T[j - 1])) {
            // The negated comparison also refuses an equal position, such as 20.0 after 20.0, and
            // a NaN.
            input.Fail("the positions of the resolution table must increase: point " + std::to_string(j + 1) +
                       " at " + text::FormatG(d.T[j], 12, 5) + " after " + text::FormatG(d.T[j - 1], 12, 5));
        }
        input.NextReal(d.G[j]);
        CheckRange(input, "resolution table", "Gaussian-HW", d.G[j]);
        input.NextReal(d.L[j]);
        CheckRange(input, "resolution table", "Lorentzian-HW", d.L[j]);
    }
    Listing(store, "");
    Listing(store, "    2-Theta    Gaussian-HW   Lorentzian-HW");
    Listing(store, "");
    for (std::size_t j = 0; j < d.T.size(); ++j) {
        Listing(store, text::Record().F(d.T[j], 12, 4).X(2).F(d.G[j], 12, 6).X(3).F(d.L[j], 12, 6).str());
    }
    Listing(store, " ");
}

void ReadParameters(ModelStore& store, AuxiliaryInput& input, ResolutionData& d) {
    static constexpr std::string_view kLabels[] = {"U-inst", "V-inst", "W-inst", "X-inst", "Y-inst", "Z-inst"};
    // Each set starts a new record, and value i of a set is checked under kLabels[i].
    for (auto& set : d.parameters) {
        input.BeginRead();
        for (std::size_t i = 0; i < set.size(); ++i) {
            input.NextReal(set[i]);
            CheckRange(input, "resolution parameters", kLabels[i], set[i]);
        }
    }
    Listing(store, "");
    Listing(store, "   U-inst    V-inst     W-inst     X-inst     Y-inst     Z-inst");
    for (const auto& set : d.parameters) {
        text::Record r;
        for (float v : set) r.F(v, 10, 5).X(1);
        Listing(store, r.str());
    }
    Listing(store, "");
}

// The instrument adds to the widths, never takes from them: the terms of the
// parametric kinds (the table's values are checked as read) must be finite
// and not negative over the job's range, for both wavelengths.
void CheckTermsOverTheRange(ModelStore& store, const std::string& path) {
    const Model& m = store.model;
    // Kind 4 is skipped. An empty, reversed or non-finite range is also skipped, since its sample
    // points would be meaningless.
    if (m.Res == 4 || !(m.Thmax > m.Thmin) || !std::isfinite(m.Thmax - m.Thmin)) return;
    const bool tof = IsTimeOfFlight(m) || m.Uni == 1;
    // This is half a degree in radians, so tan(x * kHalfDegree) is tan(theta) for x in degrees
    // 2theta; x = 90 gives tan(45°) = 1.
    constexpr float kHalfDegree = 0.5f * 3.14159265f / 180.0f;
    constexpr int kSteps = 200;
    for (int k = 1; k <= 2; ++k) {
        for (int i = 0; i <= kSteps; ++i) {
            // There are kSteps + 1 evenly spaced points including both ends; Thmin 10 and Thmax
            // 110 give steps of 0.5.
            const float x = m.Thmin + (m.Thmax - m.Thmin) * static_cast<float>(i) / kSteps;
            // At 0 and 180 degrees tan(theta) is zero or infinite, so those points are left out.
            if (!tof && !(x > 0.0f && x < 180.0f)) continue;
            // Time-of-flight data pass 0 as tan(theta) and as its square.
            const float t = tof ? 0.0f : std::tan(x * kHalfDegree);
            const InstrumentalTerms w = InstrumentalWidths(m.resolution, m.Res, k, x, t * t, t);
            if (std::isfinite(w.g) && std::isfinite(w.l) && w.g >= 0.0f && w.l >= 0.0f) continue;
            // The first failing point stops the run, naming the wavelength k and the position.
            store.log.PlainStop(" => Input error in file " + path + ": the parameters of lambda" + std::to_string(k) +
                                " give the instrument a negative or infinite width at " + NumberText(x) +
                                " (Gaussian term " + NumberText(w.g) + ", Lorentzian term " + NumberText(w.l) + ")");
        }
    }
}

}  // namespace

void ReadResolution(ModelStore& store) {
    const Model& m = store.model;
    ResolutionData& d = store.model.resolution;
    // The data are reset, so nothing from an earlier read survives a shorter file.
    d = ResolutionData{};
    OpenRunFile(store.files, store.units, store.log, kResolutionOption);
    TextFile& file = store.units[unit::kResolution];
    AuxiliaryInput input(file, store.log);
    const std::string kind = " => Resolution file " + file.Path() + ": the resolution function IRESOL=" +
                             std::to_string(m.Res);
    // The kind is checked after opening, so the message can name the file's path.
    if (m.Res < 1 || m.Res > 4) store.log.PlainStop(kind + " is not one of 1 to 4");
    if (m.Uni == 1 && !ResolutionServesTimeOfFlight(m.Res))
        store.log.PlainStop(kind + " needs tan(theta) and cannot serve time-of-flight data (use 3 or 4)");
    std::string title;
    if (!file.ReadLine(title)) input.Fail("end of file");
    d.title = title.substr(0, 40);
    Listing(store, " => Instrumental Resolution read from file: " + file.Path());
    // The title as a text of 40 characters: padded with blanks on the right.
    Listing(store, " => Title of data: " + d.title + std::string(40 - d.title.size(), ' '));
    Listing(store, "");
    Listing(store, text::Record().A(" => The resolution function is IRESOL:").I(m.Res, 4).str());
    Listing(store, "    Input resolution parameters:");
    if (m.Res == 4) ReadTable(store, input, d);
    else ReadParameters(store, input, d);
    // The file is closed before the range check, which reads only the model.
    store.units.Close(unit::kResolution);
    CheckTermsOverTheRange(store, file.Path());
}

}  // namespace pellamar
