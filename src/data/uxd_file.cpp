/*
 * Reads the first range of a UXD text scan. Header lines starting with '_' fill the experimental
 * conditions and the scan's start, step and count, and the lines after _COUNTS give the
 * intensities, eight to a line. Lines starting with ';', '*' or '/' carry a range number or a
 * source file name, and a range other than 1 ends the reading. ReadUxdFile then sets the pattern's
 * range and writes the conditions block to the listing and the summary. It turns each count into
 * an intensity whose variance is the count itself, raising near-zero counts to 1.
 */
#include "data/uxd_file.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "model/limits.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

// What the header tells about the measurement, for the listing block.
struct ExperimentalConditions {
    // Blank-filled to the widths of the format, so an item missing from the header prints as
    // blanks.
    std::string date = std::string(20, ' ');
    std::string sourceFile = std::string(8, ' ');
    std::string identifier = std::string(80, ' ');
    float runTime = 0.0f;
    std::string scanMode = std::string(8, ' ');
    std::string scanType = std::string(15, ' ');
    float countingTime = 0.0f;
    std::string rotation = " ";
    float omega = 0.0f, chi = 0.0f, phi = 0.0f, tr1 = 0.0f, tr2 = 0.0f;
    float KV = 0.0f, MA = 0.0f, HV = 0.0f, gain = 0.0f, LLD = 0.0f, ULD = 0.0f;
    std::string anode = "  ";
    float wav1 = 0.0f, wav2 = 0.0f, wav3 = 0.0f, waveRatio = 0.0f;
};

constexpr std::string_view kConditionsFormat =
    "(1X,'=> Experimental conditions:',/,4X,'Date of experiment: ',A20,/,4X,'Data from file:  ',A8,/,"
    "4X,'Data identifier: ',A80,/,4X,'Run time: ',F8.1,' for ',I5,' points   Step size = ',F6.3,/,"
    "4X,'Scan mode: ',A8,'/',A15,' Counting time:',F5.1,' secs/step  Sample rotation: ',A1,/,"
    "4X,'Angles: 2-theta= ',F8.3,2X,'omega= ',F8.3,2X,'chi= ',F8.3,2X,'phi= ',F8.3,/,"
    "16X,'tr1= ',F8.3,4X,'tr2= ',F8.3,/,4X,'Generator settings:',/,"
    "8X,'KV= ',F4.0,' kV MA= ',F4.0,' mA  HV= ',F4.0,'  Gain= ',F4.0,'  LLD= ',F5.3,' V  ULD= ',F5.3,' V',/,"
    "4X,'Wavelengths:',/,8X,'Anode=',A2,'  Wav1= ',F8.5,'  Wav2= ',F8.5,'  Wav3= ',F8.5,'  WaveRatio= ',F8.5,/)";

// The line after its first character, upper case, at most 128 characters,
// addressed by columns from 1; columns past its end are blank.
class Rest {
public:
    explicit Rest(std::string_view line) {
        // Drops the marker character. Callers skip empty lines, for which substr(1) would throw.
        text_ = std::string(line.substr(1, 128));
        for (char& c : text_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string Columns(int first, int width) const {
        std::string field;
        // A start outside the text gives a blank field: on "ABC", Columns(2,4) gives "BC" and two
        // blanks.
        if (first >= 1 && static_cast<std::size_t>(first - 1) < text_.size()) {
            field = text_.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(width));
        }
        field.resize(static_cast<std::size_t>(width), ' ');
        return field;
    }
    char At(int column) const { return Columns(column, 1)[0]; }
    // The text from column `first` up to the character before the first
    // `stop` found in columns first ... last (all of them when none is).
    std::string UpTo(int first, int last, char stop) const {
        const std::string span = Columns(first, last - first + 1);
        // When the stop is absent, find gives npos and the whole span is kept.
        return span.substr(0, span.find(stop));
    }

private:
    std::string text_;
};

std::string Fit(std::string text, std::size_t width) {
    // The text is cut or padded with blanks to exactly width.
    text.resize(width, ' ');
    return text;
}

// The scan the header announces.
struct Scan {
    int npts = 0;
    float thmin = 0.0f;
    float step = 0.0f;
};

// One field of columns first ... first+width-1 read as a real number.
float RealField(DataFileInput& in, const Rest& rest, int first, int width) {
    const std::string field = rest.Columns(first, width);
    const auto v = text::ReadRealField(field, 0);
    // A field that does not read goes to in.Fail with the field quoted.
    if (!v) in.Fail(ReadFailure::kDataBoxes, false, "\"" + field + "\" is not a number");
    return static_cast<float>(*v);
}

// The _STEP... items: counting time, step size, scan mode, number of steps.
void ReadStepItem(DataFileInput& in, const Rest& rest, ExperimentalConditions& e, Scan& scan) {
    // Keys are matched after upper-casing. For "_STEPSIZE=0.02", columns 1-8 are "STEPSIZE",
    // column 9 is '=' and the value starts at column 10.
    const std::string which = rest.Columns(1, 8);
    if (which == "STEPTIME") {
        e.countingTime = RealField(in, rest, 10, 5);
    } else if (which == "STEPSIZE") {
        scan.step = RealField(in, rest, 10, 8);
    } else if (which == "STEPMODE") {
        const char mode = rest.At(10);
        // Any mode letter other than C counts as a step scan, padded to the 15 columns of the
        // format.
        e.scanType = mode == 'C' ? "continuous scan" : "step scan      ";
    } else if (which == "STEPCOUN") {
        // "STEPCOUNT=" fills columns 1-10, so the number starts at column 11.
        const std::string field = rest.Columns(11, 5);
        const auto v = text::ReadIntegerField(field);
        if (!v) in.Fail(ReadFailure::kDataBoxes, false, "\"" + field + "\" is not an integer");
        scan.npts = static_cast<int>(*v);
    }
}

// One header item (a line beginning with '_' other than _COUNTS), keyed by
// its first three letters.
void ReadHeaderItem(DataFileInput& in, const Rest& rest, ExperimentalConditions& e, Scan& scan, PatternData& p) {
    const auto real = [&](int first, int width) { return RealField(in, rest, first, width); };
    // Only three letters decide the item, so "X= " includes its trailing blank.
    const std::string key = rest.Columns(1, 3);
    if (key == "SAM") {
        // In "_SAMPLE='name'", column 8 holds the opening quote, so the name is read from column 9
        // up to the closing quote.
        e.identifier = Fit(rest.UpTo(9, 120, '\''), 80);
    } else if (key == "DAT") {
        e.date = rest.Columns(15, 20);
    } else if (key == "RUN") {
        e.runTime = real(9, 8);
    } else if (key == "WL1") {
        e.wav1 = real(5, 8);
    } else if (key == "WL2") {
        e.wav2 = real(5, 8);
    } else if (key == "WL3") {
        e.wav3 = real(5, 8);
    } else if (key == "WLR") {
        e.waveRatio = real(9, 8);
    } else if (key == "ANO") {
        e.anode = rest.Columns(7, 2);
    } else if (key == "DRI") {
        e.scanMode = Fit(rest.UpTo(8, 15, '\''), 8);
    } else if (key == "STE") {
        ReadStepItem(in, rest, e, scan);
    } else if (key == "2TH") {
        // "2THETA=" takes seven columns, so the scan start is read from column 8.
        scan.thmin = real(8, 8);
    } else if (key == "THE") {
        e.omega = real(7, 8);
    } else if (key == "KHI") {
        e.chi = real(5, 8);
    } else if (key == "PHI") {
        e.phi = real(5, 8);
    } else if (key == "X= ") {
        e.tr1 = real(3, 8);
    } else if (key == "Y= ") {
        e.tr2 = real(3, 8);
    } else if (key == "KV=") {
        e.KV = real(4, 3);
    } else if (key == "MA=") {
        e.MA = real(4, 3);
    } else if (key == "HV=") {
        e.HV = real(4, 4);
    } else if (key == "GAI") {
        e.gain = real(6, 3);
    } else if (key == "LLD") {
        e.LLD = real(5, 5);
    } else if (key == "ULD") {
        e.ULD = real(5, 5);
    } else if (key == "ROT") {
        e.rotation = std::string(1, rest.At(10));
    } else if (key == "TEM") {
        // The only header item written straight into the pattern.
        p.Tsample = real(13, 3);
    }
}

// The counts after _COUNTS: eight of eight columns a line; a field that does
// not read or the end of the file ends them. Gives the number read.
int ReadCounts(DataFileInput& in, TextFile& listing, int npts, PatternData& p) {
    // A count over IDSZ is reported before any count is stored.
    if (npts > Limits::IDSZ) ReportTooManyPoints(in.log(), listing, Limits::IDSZ, npts);
    int countsRead = 0;
    std::string line;
    while (countsRead < npts && in.NextLine(line)) {
        for (int k = 0; k < 8 && countsRead < npts; ++k) {
            std::string field;
            // Columns past the end of the line give an empty field.
            if (static_cast<std::size_t>(8 * k) < line.size()) field = line.substr(8 * static_cast<std::size_t>(k), 8);
            const auto v = text::ReadRealField(field, 0);
            // A field that does not read, such as a blank one on a short last line, ends the
            // counts and keeps those already read.
            if (!v) return countsRead;
            // Pre-increment, so the first count lands in YOBS[1].
            p.YOBS[++countsRead] = static_cast<float>(*v);
        }
    }
    return countsRead;
}

// The header of the first range, then its counts. Gives the number of counts
// read, or -1 when no _COUNTS line was met.
int ReadFirstRange(DataFileInput& in, TextFile& listing, ExperimentalConditions& e, Scan& scan, PatternData& p) {
    std::string line;
    while (in.NextLine(line)) {
        // Empty lines are skipped, which also keeps Rest from an empty line.
        if (line.empty()) continue;
        const char c = line[0];
        const Rest rest(line);
        if (c == ';' || c == '*' || c == '/') {
            if (rest.Columns(2, 5) == "RANGE") {
                // A range other than 1 met before _COUNTS ends the reading with -1.
                if (rest.At(9) != '1') return -1;  // only the first range is read
            } else {
                // Any other comment line overwrites the source name with its text up to the first
                // '.', so the last such line wins.
                e.sourceFile = Fit(rest.UpTo(2, 20, '.'), 8);
            }
            continue;
        }
        if (c != '_') continue;
        // A line whose key is "COU" but not COUNTS falls through to ReadHeaderItem, which ignores
        // it.
        if (rest.Columns(1, 3) == "COU" && rest.Columns(1, 6) == "COUNTS") return ReadCounts(in, listing, scan.npts, p);
        ReadHeaderItem(in, rest, e, scan, p);
    }
    return -1;
}

void WriteConditions(const ExperimentalConditions& e, const PatternData& p, TextFile& listing, TextFile& summary) {
    const std::vector<text::Value> block{
        e.date, e.sourceFile, e.identifier, static_cast<double>(e.runTime), static_cast<long long>(p.NPTS),
        static_cast<double>(p.STEP), e.scanMode, e.scanType, static_cast<double>(e.countingTime), e.rotation,
        static_cast<double>(p.THMIN), static_cast<double>(e.omega), static_cast<double>(e.chi),
        static_cast<double>(e.phi), static_cast<double>(e.tr1), static_cast<double>(e.tr2),
        static_cast<double>(e.KV), static_cast<double>(e.MA), static_cast<double>(e.HV),
        static_cast<double>(e.gain), static_cast<double>(e.LLD), static_cast<double>(e.ULD), e.anode,
        static_cast<double>(e.wav1), static_cast<double>(e.wav2), static_cast<double>(e.wav3),
        static_cast<double>(e.waveRatio)};
    for (const std::string& record : text::FormatRecords(kConditionsFormat, block)) {
        // Each record is passed through PrintableText before it goes to both files.
        listing.WriteLine(text::PrintableText(record));
        summary.WriteLine(text::PrintableText(record));
    }
}

}  // namespace

void ReadUxdFile(DataFileInput& in, TextFile& listing, TextFile& summary, PatternData& p) {
    ExperimentalConditions e;
    Scan scan;
    const int countsRead = ReadFirstRange(in, listing, e, scan, p);
    if (countsRead < 0) in.InputError("no \"_COUNTS\" line in the first range of the UXD file");
    // Only fewer counts than announced can happen, because ReadCounts stops at npts.
    if (countsRead < scan.npts) {
        listing.WriteLine(" => Only " + std::to_string(countsRead) + " of the " + std::to_string(scan.npts) +
                          " counts announced could be read");
        scan.npts = countsRead;
    }

    p.NPTS = scan.npts;
    p.THMIN = scan.thmin;
    p.STEP = scan.step;
    // For example, THMIN 10 with 501 points and step 0.02 ends at 20.
    p.THMAX = p.THMIN + static_cast<float>(p.NPTS - 1) * p.STEP;
    WriteConditions(e, p, listing, summary);
    // Runs before near-zero counts are raised to 1, so a pattern of only zero counts is still
    // caught.
    CheckSomeCountPositive(p, in);
    for (int i = 1; i <= p.NPTS; ++i) {
        // Counts below 1e-5, including zero and negative ones, become 1, so every variance below
        // is positive.
        if (p.YOBS[i] < 1.0e-5f) p.YOBS[i] = 1.0f;
        p.NCOUNT[i] = 1;
        // The variance is the count itself, as for counting statistics.
        p.VARY[i] = p.YOBS[i];
    }
}

}  // namespace pellamar
