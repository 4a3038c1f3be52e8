/*
 * Reads the first bank of a GSAS powder file into a PatternData and writes the heading and the
 * BANK items to the listing. FindBankLine looks for a line starting with BANK among at most seven
 * heading lines. ReadBankHeading splits that line into words and reads each one in place, and
 * CheckDataType accepts only the type and binning combinations the readers handle. ReadGsasFile
 * then sets NPTS from NCHAN and passes control to the STD, ESD or ALT reader, which fill the
 * 1-based tables through in.Groups and set the grid bounds and Cnorm. VARY always ends as a
 * variance, though ESD and ALT hold a sigma in it first.
 */
#include "data/gsas_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "text/list_directed_input.h"
#include "text/printable_text.h"

namespace pellamar {

namespace {

using text::FieldValue;

// The words of columns 5-80 of the BANK line, separated by blanks.
std::vector<std::string> BankWords(const std::string& line) {
    // Columns 5-80 are offsets 4 to 79; substr stops at the end of a shorter line, and a line of
    // four characters or fewer yields no words.
    std::string columns = line.size() > 4 ? line.substr(4, 76) : std::string();
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < columns.size()) {
        while (i < columns.size() && (columns[i] == ' ' || columns[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < columns.size() && columns[i] != ' ' && columns[i] != '\t') ++i;
        // Trailing blanks leave i equal to start, so no empty word is pushed.
        if (i > start) words.push_back(columns.substr(start, i - start));
    }
    return words;
}

// One word read free-format as an item of `kind` ('I' or 'F'); `value`
// keeps its value for a null item.
void ReadWord(DataFileInput& in, const std::string& word, char kind, FieldValue& value) {
    bool given = false;
    // The source hands the word over once and then reports the end, so ReadList sees the word as
    // its whole input and cannot read past it.
    const text::LineSource source = [&](std::string& out) {
        if (given) return false;
        given = true;
        out = word;
        return true;
    };
    // Seeding the list with the caller's value is what lets a null item leave that value
    // unchanged.
    std::vector<FieldValue> values{value};
    int itemsRead = 0;
    std::string error;
    const text::ListStatus status = text::ReadList(source, std::string(1, kind), values, itemsRead, error);
    // Any status other than kOk is reported as an input error naming the word and the kind
    // expected.
    if (status != text::ListStatus::kOk) {
        in.InputError("the BANK line item \"" + word + "\" is not " + (kind == 'I' ? "an integer" : "a real number"));
    }
    value = values[0];
}

// Words shorter than 8 characters are kept whole; ReadBankHeading pads them to 8 afterwards.
std::string Word8(const std::string& word) { return word.substr(0, 8); }

std::string Trimmed(const std::string& text) {
    // Only blanks are trimmed, not tabulations; an all-blank text gives an empty string.
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

float Real(const FieldValue& v) { return static_cast<float>(v.real); }

std::string Repeated(int k, std::string_view group) { return "(" + std::to_string(k) + std::string(group) + ")"; }

// YOBS is floored at 0.001 so a zero intensity cannot divide by zero: YOBS 0 with VARY 4
// contributes 4000. With no points the ratio is 1.
float MeanRatio(const PatternData& p) {
    float sum = 0.0f;
    for (int i = 1; i <= p.NPTS; ++i) sum += p.VARY[i] / std::max(p.YOBS[i], 0.001f);
    return p.NPTS > 0 ? sum / static_cast<float>(p.NPTS) : 1.0f;
}

// The items of the BANK line.
struct BankHeading {
    FieldValue ibank, nchan, nrec;
    std::string bintyp = std::string(8, ' ');
    // A BANK line without a ninth word keeps this padded STD; bintyp stays blank and so fails the
    // CONST check for STD and ESD data.
    std::string dattyp = "STD     ";
    FieldValue bcoef[4];
};

// The heading lines up to the BANK line (at most 7), echoed to the listing.
std::string FindBankLine(DataFileInput& in, TextFile& listing) {
    listing.WriteLine("");
    listing.WriteLine(" => Heading of GSAS file:");
    for (int k = 0; k < 7; ++k) {
        std::string line;
        if (!in.NextLine(line)) break;
        // Padding to 80 columns keeps the compare on columns 1-4 valid for lines shorter than four
        // characters.
        line.resize(80, ' ');
        listing.WriteLine("    " + text::PrintableText(Trimmed(line)));
        if (line.compare(0, 4, "BANK") == 0) return line;
    }
    // Reached after seven lines without BANK or when the file ends sooner.
    in.log().PlainStop(" => Error in the input GSAS-file: BANK not found!" +
                       StopPlace(in.FileName(), in.LineNumber(), "no line of the first 7 begins with BANK"));
}

BankHeading ReadBankHeading(DataFileInput& in, TextFile& listing, const std::string& bankLine) {
    const std::vector<std::string> words = BankWords(bankLine);
    listing.WriteLine(text::Record().A(" => Number of items read in BANK line: ").I(static_cast<long long>(words.size()), 2).str());
    BankHeading h;
    // Coefficients missing from the BANK line stay 0.
    for (FieldValue& b : h.bcoef) b.real = 0.0;
    const std::size_t n = words.size();
    // Words map by position: for "BANK 1 2000 200 CONST 1000 5 0 0 STD", IBANK is 1, NCHAN 2000,
    // NREC 200, BINTYP CONST, BCOEF 1000, 5, 0, 0 and DATTYP STD.
    if (n > 0) ReadWord(in, words[0], 'I', h.ibank);
    if (n > 1) ReadWord(in, words[1], 'I', h.nchan);
    if (n > 2) ReadWord(in, words[2], 'I', h.nrec);
    if (n > 3) h.bintyp = Word8(words[3]);
    for (std::size_t k = 0; k < 4; ++k) {
        if (n > 4 + k) ReadWord(in, words[4 + k], 'F', h.bcoef[k]);
    }
    if (n > 8) h.dattyp = Word8(words[8]);
    // Fixed 8-column texts keep the listing aligned; CheckDataType compares the trimmed forms.
    h.bintyp.resize(8, ' ');
    h.dattyp.resize(8, ' ');

    listing.WriteLine(text::Record().A(" -> IBANK,NCHAN,NREC: ").I(h.ibank.integer, 5).I(h.nchan.integer, 5).I(h.nrec.integer, 5).str());
    listing.WriteLine(" -> BINTYP          : " + h.bintyp);
    listing.WriteLine(text::Record()
                          .A(" -> COEFFS          : ")
                          .F(h.bcoef[0].real, 14, 3)
                          .F(h.bcoef[1].real, 14, 3)
                          .F(h.bcoef[2].real, 14, 3)
                          .F(h.bcoef[3].real, 14, 3)
                          .str());
    listing.WriteLine(" -> DATTYP          : " + h.dattyp);
    return h;
}

// Stops on a data type or binning this reader does not take.
void CheckDataType(MessageLog& log, const std::string& type, const std::string& binning) {
    // The comparisons are exact and case-sensitive; a longer word cut to 8 characters, such as
    // CONSTANT, never matches.
    if (type != "STD" && type != "ESD" && type != "ALT") {
        log.PlainStop(" => Only DATTYP=STD, ESD or ALT is allowed");
    }
    if ((type == "STD" || type == "ESD") && binning != "CONST") {
        log.PlainStop(type == "STD" ? " => Only BINTYP=CONST is allowed for standard data"
                                    : " => Only BINTYP=CONST is allowed for ESD data");
    }
    if (type == "ALT" && binning != "RALF" && binning != "CONST") {
        log.PlainStop(" => Only BINTYP=RALF or CONST is allowed for ALT data");
    }
}

// Constant steps starting at BCOEF1/100 with the step BCOEF2/100.
void SetConstantSteps(float bcoef1, float bcoef2, PatternData& p) {
    // BCOEF1 and BCOEF2 are in hundredths: 1000 and 5 give THMIN 10 and STEP 0.05, and with NPTS
    // 2000 THMAX is 10 + 1999 * 0.05 = 109.95. NPTS must be set before the call.
    p.CONSTEP = 1;
    p.THMIN = bcoef1 / 100.0f;
    p.STEP = bcoef2 / 100.0f;
    p.THMAX = p.THMIN + static_cast<float>(p.NPTS - 1) * p.STEP;
}

// STD: (count of detectors, intensity) pairs, 10 a line.
void ReadStandardData(DataFileInput& in, float bcoef1, float bcoef2, PatternData& p) {
    SetConstantSteps(bcoef1, bcoef2, p);
    // Groups reads NPTS items of two fields, ten a line, with the layout for k items from
    // Repeated; the callback gets a 0-based index, hence the +1 into the 1-based tables.
    in.Groups(p.NPTS, 10, [](int k) { return Repeated(k, "(I2,F6.0)"); }, 2, ReadFailure::kInputError,
              [&](int i, const FieldValue* f) {
                  // The count is kept within -99..99, the range of an I2 field, before narrowing
                  // to int.
                  p.NCOUNT[i + 1] = static_cast<int>(std::clamp<long long>(f[0].integer, -99, 99));
                  p.YOBS[i + 1] = Real(f[1]);
              });
    // This check must come before counts are floored at 1 below, after which every count would be
    // positive.
    CheckSomeCountPositive(p, in);
    for (int i = 1; i <= p.NPTS; ++i) {
        // Flooring keeps YOBS/NCOUNT from dividing by zero: YOBS 120 with NCOUNT 4 gives VARY 30.
        if (p.YOBS[i] < 1.0e-5f) p.YOBS[i] = 1.0f;
        if (p.NCOUNT[i] < 1) p.NCOUNT[i] = 1;
        p.VARY[i] = p.YOBS[i] / static_cast<float>(p.NCOUNT[i]);
        p.X[i] = p.THMIN + static_cast<float>(i - 1) * p.STEP;
    }
    p.Cnorm = 1.0f;
}

// ESD: (intensity, sigma) pairs, 5 a line.
void ReadEsdData(DataFileInput& in, float bcoef1, float bcoef2, PatternData& p) {
    SetConstantSteps(bcoef1, bcoef2, p);
    in.Groups(p.NPTS, 5, [](int k) { return Repeated(k, "(F8.0,F8.0)"); }, 2, ReadFailure::kInputError,
              [&](int i, const FieldValue* f) {
                  // The second field is a standard deviation; its square is stored as the
                  // variance.
                  const float sigma = Real(f[1]);
                  p.YOBS[i + 1] = Real(f[0]);
                  p.VARY[i + 1] = sigma * sigma;
              });
    for (int i = 1; i <= p.NPTS; ++i) p.X[i] = p.THMIN + static_cast<float>(i - 1) * p.STEP;
    p.Cnorm = MeanRatio(p);
}

// RALF: counts per bin become counts per unit time, the bins widening with
// the time of flight; the last channel only closes the bin before it.
void RalfCountsPerTime(DataFileInput& in, PatternData& p) {
    const int channelCount = p.NPTS;
    // The loop stops one short of the last channel because each bin width needs the next channel's
    // time.
    for (int i = 1; i < channelCount; ++i) {
        const float width = p.X[i + 1] - p.X[i];
        // The negated comparison also stops the run on a NaN width.
        if (!(width > 0.0f)) {
            in.log().LogLine(" => Intensity file: the time of flight of channel " + std::to_string(i + 1) +
                             " does not exceed that of channel " + std::to_string(i));
            in.log().FatalBox(std::string(TrimRight(kPositionsNotIncreasing)) +
                              StopPlace(in.FileName(), 0, "channel " + std::to_string(i + 1)));
        }
        // Intensity and sigma are both scaled by 1000/width before squaring: a width of 2.5 turns
        // YOBS 50 into 20000 and sigma 5 into 2000, so VARY is 4,000,000.
        p.YOBS[i] = 1000.0f * p.YOBS[i] / width;
        const float sigma = 1000.0f * p.VARY[i] / width;
        p.VARY[i] = sigma * sigma;
    }
    // The last channel carries no bin of its own and is dropped.
    p.NPTS = channelCount - 1;
}

// ALT: (time of flight x 32, intensity, sigma) triplets, 4 a line.
void ReadAltData(DataFileInput& in, TextFile& listing, bool ralf, float bcoef1, float bcoef2, PatternData& p) {
    if (ralf) {
        // RALF bins widen with the time of flight, so the positions are the ones read, not a
        // constant grid.
        p.CONSTEP = 0;
        listing.WriteLine(" => Input Data for format RALF are internally modified");
        listing.WriteLine(" => The format of the triplets TOF,Y,Sigma is read as");
        listing.WriteLine("                FMT = 4(F8.0,F7.4,F5.4)");
        listing.WriteLine("    The input TOF is divided by 32 and then ");
        listing.WriteLine("    Intensities and Standard deviations are trasformed as:");
        listing.WriteLine("          Ycorr(i)=1000*Yread(i)/(TOF(i+1)-TOF(i))");
        listing.WriteLine("          Scorr(i)=1000*Sread(i)/(TOF(i+1)-TOF(i))");
    } else {
        p.CONSTEP = 1;
    }
    in.Groups(p.NPTS, 4, [](int k) { return Repeated(k, "(F8.0,F7.4,F5.4)"); }, 3, ReadFailure::kInputError,
              [&](int i, const FieldValue* f) {
                  // The time of flight is read in units of 1/32 and divided by 32 here.
                  p.X[i + 1] = Real(f[0]) / 32.0f;
                  p.YOBS[i + 1] = Real(f[1]);
                  p.VARY[i + 1] = Real(f[2]);  // sigma for now
              });
    if (ralf) {
        RalfCountsPerTime(in, p);
        p.Cnorm = MeanRatio(p);
        p.THMIN = bcoef1 / 32.0f;
        p.STEP = bcoef2 / 32.0f;
        // THMAX is the last kept position, after RalfCountsPerTime has dropped the final channel.
        p.THMAX = p.X[p.NPTS];
        return;
    }
    for (int i = 1; i <= p.NPTS; ++i) p.VARY[i] = p.VARY[i] * p.VARY[i];
    p.Cnorm = MeanRatio(p);
    // Unlike the RALF branch, the coefficients are taken as given, without dividing by 32.
    p.THMIN = bcoef1;
    p.STEP = bcoef2;
    p.THMAX = p.X[p.NPTS];
}

}  // namespace

void ReadGsasFile(int /*Job*/, DataFileInput& in, TextFile& listing, int capacity, PatternData& p) {
    // ReadBankHeading parses the line FindBankLine returns, so the heading is read first.
    const BankHeading h = ReadBankHeading(in, listing, FindBankLine(in, listing));
    const std::string type = Trimmed(h.dattyp);
    const std::string binning = Trimmed(h.bintyp);
    CheckDataType(in.log(), type, binning);
    // The channel count is checked before anything goes into the tables.
    const long long channels = h.nchan.integer;
    if (channels > capacity) ReportTooManyPoints(in.log(), listing, capacity, channels);
    if (channels < 2) ReportTooFewPoints(in.log(), channels, in.FileName());
    // NPTS is set only from a count that passed both checks, and every reader below takes its
    // point count from it.
    p.NPTS = static_cast<int>(channels);

    const float bcoef1 = Real(h.bcoef[0]);
    const float bcoef2 = Real(h.bcoef[1]);
    // CheckDataType leaves only STD, ESD and ALT, so the final branch is ALT with binning RALF or
    // CONST.
    if (type == "STD") ReadStandardData(in, bcoef1, bcoef2, p);
    else if (type == "ESD") ReadEsdData(in, bcoef1, bcoef2, p);
    else ReadAltData(in, listing, binning == "RALF", bcoef1, bcoef2, p);
}

}  // namespace pellamar
