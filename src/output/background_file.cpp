/*
 * Builds the records of the background or difference file and writes them to disk.
 * BackgroundFileRecords chooses the title and the value at each point from Ppl, then lays the
 * records out in one of two ways: for a constant step, a header and rows of rounded counts;
 * otherwise, one x-value pair per point. WriteBackgroundFile opens the run file only to learn its
 * path, then replaces the whole file at once.
 */
#include "output/background_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "io/message_log.h"
#include "io/run_files.h"
#include "io/safe_replace.h"
#include "io/units.h"
#include "output/final_pattern.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {
constexpr int kBackgroundFileOption = 12;
}  // namespace

std::vector<std::string> BackgroundFileRecords(const ModelStore& store, int Ppl) {
    std::vector<std::string> out;
    // A Ppl outside 2 to 4 gives no records, and WriteBackgroundFile then writes nothing.
    if (Ppl < 2 || Ppl > 4) return out;
    const PatternData& d = store.pattern;
    std::string title;
    switch (Ppl) {
        case 2: title = "  Background of: " + std::string(TrimRight(store.files.dataCode)); break;
        case 3: title = "  Difference of: " + std::string(TrimRight(store.files.controlCode)); break;
        default: title = "  Diff+Back of: " + std::string(TrimRight(store.files.controlCode)); break;
    }
    auto value = [&](int i) {
        const auto u = static_cast<std::size_t>(i);
        switch (Ppl) {
            case 2: return d.BACKG[u];
            case 3: return d.YOBS[u] - d.YCALC[u] - d.BACKG[u];
            default: return d.YOBS[u] - d.YCALC[u];
        }
    };
    // The header holds THMIN, STEP and THMAX (F12.4 each), then the title. Each value is rounded
    // to an I8 count, ten to a line, and the last line is flushed when shorter. For example, NPTS
    // = 25 gives lines of 10, 10 and 5 counts.
    if (d.CONSTEP == 1) {
        out.push_back(text::Record().F(d.THMIN, 12, 4).F(d.STEP, 12, 4).F(d.THMAX, 12, 4).A(title).str());
        text::Record line;
        // Points are 1-based, from 1 to NPTS.
        for (int i = 1; i <= d.NPTS; ++i) {
            line.I(RoundedCount(value(i)), 8);
            if (i % 10 == 0 || i == d.NPTS) {
                out.push_back(line.str());
                line = text::Record();
            }
        }
    } else {
        // A variable step gives the title alone, then x and the value (F14.4 each, unrounded) for
        // every point.
        out.push_back(title);
        for (int i = 1; i <= d.NPTS; ++i)
            out.push_back(text::Record().F(d.X[static_cast<std::size_t>(i)], 14, 4).F(value(i), 14, 4).str());
    }
    return out;
}

void WriteBackgroundFile(ModelStore& store) {
    const std::vector<std::string> records = BackgroundFileRecords(store, store.model.Ppl);
    if (records.empty()) return;
    // The file set names the file; the unit is closed again at once, so that
    // the old contents (perhaps the background just read) stay until the new
    // file is complete.
    OpenRunFile(store.files, store.units, store.log, kBackgroundFileOption);
    const std::string path = store.units[unit::kBackground].Path();
    store.units.Close(unit::kBackground);
    std::string contents;
    for (const std::string& r : records) contents += r + '\n';
    ReplaceFileSafely(path, contents, store.log);
}

}  // namespace pellamar
