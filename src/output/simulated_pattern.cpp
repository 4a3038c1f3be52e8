/*
 * Turns the final pattern into simulated data files. AddCountingNoise overwrites yobs in place
 * with Poisson deviates drawn from the uniform source, and both writers read yobs, so noise must
 * be added before writing to get noisy output. SimulatedPatternRecords builds the ".sim" records,
 * and XySigmaText builds the ".xys" text that WriteXySigmaFile passes to ReplaceFileSafely.
 */
#include "output/simulated_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "io/safe_replace.h"
#include "text/edit_descriptors.h"

namespace pellamar {

void AddCountingNoise(FinalPattern& pattern, int NPTS, UniformSource& uniform) {
    // yobs is indexed 1 ... NPTS; element 0 is never touched.
    for (int i = 1; i <= NPTS; ++i) {
        float& y = pattern.yobs[static_cast<std::size_t>(i)];
        y = static_cast<float>(PoissonDeviate(y, uniform));
    }
}

std::vector<std::string> SimulatedPatternRecords(const ModelStore& store, const FinalPattern& pattern) {
    const PatternData& d = store.pattern;
    std::vector<std::string> out;
    // Header record: three F14.4 fields, two blanks, then the title cut to 40 characters.
    out.push_back(
        text::Record().F(d.THMIN, 14, 4).F(d.STEP, 14, 4).F(d.THMAX, 14, 4).X(2).A(Title70(store.model), 40).str());
    text::Record line;
    for (int i = 1; i <= d.NPTS; ++i) {
        line.I(RoundedCount(pattern.yobs[static_cast<std::size_t>(i)]), 10);
        // A record is flushed after every eighth count and at the last point, so a short final
        // record is kept: NPTS = 20 gives records of 8, 8 and 4 counts.
        if (i % 8 == 0 || i == d.NPTS) {
            out.push_back(line.str());
            line = text::Record();
        }
    }
    return out;
}

std::string XySigmaText(const ModelStore& store, const FinalPattern& pattern, bool noisy) {
    const PatternData& d = store.pattern;
    const std::string code(TrimRight(store.files.controlCode));
    const bool tof = store.model.Job < 0;
    std::string title(TrimRight(Title70(store.model)));
    // For an all-blank title, find_first_not_of gives npos, and min clamps it to the size, which
    // erases the whole string.
    title.erase(0, std::min(title.find_first_not_of(' '), title.size()));
    std::string contents = "XYDATA\nTITLE " + title + "\n! Calculated pattern of " + code + ".pcr, " +
                           (noisy ? "with counting noise" : "without noise") +
                           "\n! sigma: the square root of the intensity, at least 1\n! " +
                           (tof ? "TOF (microseconds)" : "2theta (degrees)") + ", intensity, sigma\n!\n";
    // A pattern's many lines (41 characters each) straight into the text.
    contents.reserve(contents.size() + 41 * static_cast<std::size_t>(std::max(d.NPTS, 0)));
    for (int i = 1; i <= d.NPTS; ++i) {
        const float y = pattern.yobs[static_cast<std::size_t>(i)];
        // A count below 1 (0.25, 0 or negative) gets sigma 1; 16 gets 4.
        const float sigma = std::sqrt(std::max(y, 1.0f));
        // Field widths 12 + 16 + 12 plus the newline make the 41 characters reserved above.
        text::AppendF(contents, d.X[static_cast<std::size_t>(i)], 12, 4);
        text::AppendF(contents, y, 16, 4);
        text::AppendF(contents, sigma, 12, 4);
        contents += '\n';
    }
    return contents;
}

void WriteXySigmaFile(ModelStore& store, const FinalPattern& pattern, bool noisy) {
    ReplaceFileSafely(std::string(TrimRight(store.files.controlCode)) + ".xys", XySigmaText(store, pattern, noisy),
                      store.log, SafeReplaceOptions{.keepBackup = false});
}

}  // namespace pellamar
