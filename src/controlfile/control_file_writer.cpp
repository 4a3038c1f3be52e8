/*
 * Turns the model store back into control-file text and writes it out: the whole file for a run,
 * or the phase header and atom lines of each search solution. Layout strings such as
 * "3(F8.4,F8.2)" are expanded into single descriptors, and Items lays a line's values out by them.
 * Fields that overflow or that would round a value are widened, and the widening is reported on
 * the listing. Writer walks the line descriptions that the ForEach…Line helpers yield, section by
 * section, and picks the labels and layout of each line. EncodedCodes swaps every refinement code
 * for its encoded codeword only while the text is built, then puts the multipliers back.
 */
#include "controlfile/control_file_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "controlfile/atom_file.h"
#include "controlfile/codewords.h"
#include "controlfile/control_lines.h"
#include "controlfile/item_ranges.h"
#include "io/safe_replace.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// ---- Record layouts ----------------------------------------------------------------
// A layout such as "A4,1X,A4,2X,5F9.5,3I4" or "I3,1X,5(F4.2,1X),3F12.4",
// expanded into single descriptors.

struct Descriptor {
    char kind = 'X';  // I F E A X, or Q a quoted text
    // w is the column count, or for X the number of blanks; d is the count of decimals after '.',
    // and zero when the layout gives none.
    int w = 0, d = 0;
    std::string text;
};

// Reads an unsigned decimal count at pos and leaves pos just past its digits; with no digit there
// it returns 0 and pos stays put, so an "A" without a width gets w 0.
int Number(std::string_view f, std::size_t& pos) {
    int n = 0;
    while (pos < f.size() && std::isdigit(static_cast<unsigned char>(f[pos]))) n = n * 10 + (f[pos++] - '0');
    return n;
}

// Recursive descent over one level of the layout: it stops on a ')' without consuming it, and the
// caller steps over it. For example "I3,1X,5(F4.2,1X),3F12.4" gives I3, one blank, then F4.2 and a
// blank five times, then F12.4 three times: 15 descriptors in all.
std::vector<Descriptor> Expand(std::string_view f, std::size_t& pos) {
    std::vector<Descriptor> list;
    while (pos < f.size() && f[pos] != ')') {
        if (f[pos] == ',') {
            ++pos;
            continue;
        }
        // A leading count repeats the item that follows; without one the item occurs once.
        const bool counted = std::isdigit(static_cast<unsigned char>(f[pos])) != 0;
        const int count = counted ? Number(f, pos) : 1;
        if (f[pos] == '(') {
            ++pos;
            const std::vector<Descriptor> group = Expand(f, pos);
            // The inner Expand returned on this ')', so the outer walk must step over it before
            // the next item.
            ++pos;  // ')'
            for (int i = 0; i < count; ++i) list.insert(list.end(), group.begin(), group.end());
        } else if (f[pos] == '\'') {
            const std::size_t end = f.find('\'', pos + 1);
            // The quoted text is stored without its quotes as a Q descriptor, which Items copies
            // into the line without using a value.
            list.push_back(Descriptor{'Q', 0, 0, std::string(f.substr(pos + 1, end - pos - 1))});
            pos = end + 1;
        } else {
            Descriptor one;
            one.kind = static_cast<char>(std::toupper(static_cast<unsigned char>(f[pos++])));
            // For X the count is the width: "11X" becomes one descriptor of eleven blanks, not
            // eleven descriptors.
            if (one.kind == 'X') {
                one.w = count;
                list.push_back(one);
                continue;
            }
            one.w = Number(f, pos);
            if (pos < f.size() && f[pos] == '.') {
                ++pos;
                one.d = Number(f, pos);
            }
            for (int i = 0; i < count; ++i) list.push_back(one);
        }
    }
    return list;
}

// Starts the walk at the first character of the layout.
std::vector<Descriptor> Expand(std::string_view f) {
    std::size_t pos = 0;
    return Expand(f, pos);
}

// Decimals beyond a layout's that a single-precision value may need.
constexpr int kMaxExtraDecimals = 12;

// A text value counts as zero; an integer widens to double.
double RealOf(const text::Value& v) {
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* x = std::get_if<double>(&v)) return *x;
    return 0.0;
}
long long IntegerOf(const text::Value& v) {
    if (const auto* i = std::get_if<long long>(&v)) return *i;
    // llround takes the nearest integer, with halves away from zero (2.5 gives 3). NaN and
    // infinities give 0 rather than an undefined conversion.
    if (const auto* x = std::get_if<double>(&v)) return std::isfinite(*x) ? std::llround(*x) : 0;
    return 0;
}

// A text of a fixed-length variable in w columns: blank-filled on the right,
// its first w characters when longer.
std::string TextField(const text::Value& v, int w) {
    // A numeric value under an A descriptor is written as blanks.
    std::string s = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
    // With w 0 (an "A" without a width) the text is kept whole, at any length.
    if (w > 0) s.resize(static_cast<std::size_t>(w), ' ');
    return s;
}

// Whether a field reads back as the same single-precision value.
bool ReadsBack(const std::string& field, double value) {
    // Both sides are compared as float, so digits beyond single precision never force extra
    // decimals.
    const auto back = text::ReadRealField(field, 0);
    return back && static_cast<float>(*back) == static_cast<float>(value);
}

// A real by Fw.d or Ew.d; when those decimals would round the value, with as
// many more decimals (and columns) as it takes to read back the same.
std::string RealField(double value, const Descriptor& d) {
    // Each extra decimal also adds a column, so the integer part keeps the room the layout gave
    // it.
    auto format = [&](int more) {
        return d.kind == 'F' ? text::FormatF(value, d.w + more, d.d + more)
                             : text::FormatE(value, d.w + more, d.d + more);
    };
    std::string field = format(0);
    // A field already full of '*' is left for Items to widen, and a non-finite value gets no extra
    // decimals.
    if (!std::isfinite(value) || field.find('*') != std::string::npos) return field;
    // Example: 0.123456 by F8.4 gives "0.1235", which reads back differently. F9.5 gives 0.12346,
    // which still differs, and F10.6 gives 0.123456, which matches, so the loop stops there. After
    // twelve extra decimals it gives up and keeps the last field.
    for (int more = 1; more <= kMaxExtraDecimals && !ReadsBack(field, value); ++more) field = format(more);
    return field;
}

std::string Field(const text::Value& v, const Descriptor& d) {
    switch (d.kind) {
        case 'I': return text::FormatI(IntegerOf(v), d.w);
        case 'F':
        case 'E': return RealField(RealOf(v), d);
        // A descriptors, and any other kind, write text by TextField.
        default: return TextField(v, d.w);
    }
}

// The same value in the least width that holds it.
std::string WideField(const text::Value& v, const Descriptor& d) {
    switch (d.kind) {
        // Width 0 asks FormatI for the least width, as for FormatF below.
        case 'I': return text::FormatI(IntegerOf(v), 0);
        case 'F': {
            const double x = RealOf(v);
            // The layout's decimals are kept; only the width is freed.
            std::string field = text::FormatF(x, 0, d.d);
            // The same read-back search as RealField, without the column limit.
            for (int more = 1; more <= kMaxExtraDecimals && !ReadsBack(field, x); ++more)
                field = text::FormatF(x, 0, d.d + more);
            return field;
        }
        // Only E fields reach this branch, because Items never widens A fields. d+12 columns leave
        // room for sign, mantissa and exponent.
        default: return text::FormatE(RealOf(v), d.d + 12, d.d);
    }
}

// ---- The writer --------------------------------------------------------------------

class Writer {
public:
    // commented_ is fixed once from commentFlag and decides, for the whole text, whether the label
    // lines of Comment appear. m_ is the store's model.
    Writer(ModelStore& store, const ControlFileWriting& writing)
        : store_(store), m_(store.model), writing_(writing), commented_(store.model.commentFlag != 0) {}

    // Builds the whole file in section order: global section, refinable global parameters, each
    // phase in store order, then the trailing lines. The text accumulates in text_, so a second
    // call would append to it again.
    std::string Text() {
        WriteGlobalSection();
        WriteGlobalParameters();
        for (int phase = 0; phase < static_cast<int>(store_.phases.size()); ++phase) WritePhase(phase);
        WriteTrailingLines();
        return text_;
    }

    // The header, symmetry and atom lines of a phase (the search files).
    void WritePhaseHeaderAndAtoms(int phase, float agreement) {
        // Same phase banner as WritePhase, but with the agreement passed in and without the dashed
        // rules around it.
        Comment("!");
        Comment(text::Record().A("!  Data for PHASE number: ").I(phase + 1, 3).A("  ==> Current R_Bragg: ")
                    .F(agreement, 8, 2).str());
        WritePhaseHeader(phase);
        WriteAtoms(phase);
    }
    // The text accumulated so far; WriteSearchSolutions reads it after its calls to
    // WritePhaseHeaderAndAtoms.
    const std::string& Written() const { return text_; }

private:
    // ---- Lines ----
    void Line(std::string_view s) {
        // Every line ends in '\n', including the last one.
        text_.append(s);
        text_ += '\n';
    }
    // A label of the commented layout only.
    void Comment(std::string_view s) {
        // In the bare layout the label is simply dropped, so reading must never depend on it.
        if (commented_) Line(s);
    }

    // The values by the layout, one line (and more when the values outrun
    // the descriptors), with `tail` after the last value.
    void Items(std::string_view what, const std::vector<text::Value>& values, std::string_view format,
               std::string_view tail = {}) {
        // The layout is expanded anew on every call.
        const std::vector<Descriptor> layout = Expand(format);
        std::string line;
        // Blanks from X are held back and only written before the next field or quoted text, so X
        // descriptors after the last value leave no trailing spaces.
        int blanks = 0;
        std::size_t v = 0;
        // t runs through the descriptors while v runs through the values. The loop ends when the
        // values are used up, either at a value descriptor or at the end of the layout.
        for (std::size_t t = 0;; ++t) {
            // With values left when the layout is used up, the line is ended and the layout starts
            // again from its first descriptor. For example, seven values by "6E12.5" give six
            // values on one line and the seventh on the next.
            if (t == layout.size()) {
                if (v == values.size()) break;
                Line(line);
                line.clear();
                blanks = 0;
                t = 0;
            }
            const Descriptor& d = layout[t];
            if (d.kind == 'X') {
                blanks += d.w;
                continue;
            }
            // Quoted texts after the last value are still written, up to the next value
            // descriptor.
            if (d.kind != 'Q' && v == values.size()) break;
            line.append(static_cast<std::size_t>(blanks), ' ');
            blanks = 0;
            if (d.kind == 'Q') {
                line += d.text;
                continue;
            }
            std::string field = Field(values[v], d);
            // An overflowed field is replaced by the value in the least width that holds it, after
            // one blank. For example, 12345.6 by F8.4 overflows and becomes " 12345.6000", and the
            // widening is reported.
            if (d.kind != 'A' && field.find('*') != std::string::npos) {
                field = " " + WideField(values[v], d);
                Warn(what, field);
            }
            // A field that fills its columns would join the one before it.
            if (!line.empty() && line.back() != ' ' && !field.empty() && field.front() != ' ') line += ' ';
            line += field;
            ++v;
        }
        // The tail follows only the last value, on the last line written.
        line += tail;
        Line(line);
    }

    void Warn(std::string_view what, const std::string& field) {
        // Without an open listing the widening happens silently.
        if (!store_.units.IsOpen(unit::kListing)) return;
        store_.units[unit::kListing].WriteLine(" => Warning: value too wide for its field in the new control file, " +
                                               std::string(what) + ": " + field);
    }

    // The line's name labels warnings, and its values come from the description for this context.
    void Items(const LineDescription& d, LineContext& c, std::string_view format, std::string_view tail = {}) {
        Items(d.name, d.Values(c), format, tail);
    }

    // ---- Global section ----

    void WriteGlobalSection() {
        // The title is padded or cut to exactly 70 columns.
        std::string title = m_.title;
        title.resize(70, ' ');
        // A "COMM" prefix in front of the title marks a file written in the commented layout.
        Line(commented_ ? "COMM" + title : title);
        if (commented_)
            Line("! Files => DAT-file: " + std::string(TrimRight(store_.files.dataCode)) +
                 ",  PCR-file: " + std::string(TrimRight(store_.files.controlCode)));
        // The descriptions that ForEachGlobalSectionLine yields decide which lines exist and in
        // what order; GlobalLine only adds labels and picks formats.
        LineContext c{store_};
        ForEachGlobalSectionLine(c, [&](const LineDescription& d, LineContext& line) { GlobalLine(d, line); });
    }

    void GlobalLine(const LineDescription& d, LineContext& c) {
        // Chooses between the two cycle layouts below.
        const bool tof = IsTimeOfFlight(m_);
        // Lines are told apart by the address of their LineDescription object, not by name.
        if (&d == &lines::kMainFlags) {
            Comment("!Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor");
            Items(d, c, "17I4");
            // The resolution-file name gets a line of its own, straight after the main flags, only
            // when HasResolutionFileLine says so.
            if (HasResolutionFileLine(m_)) Line(store_.files.resolutionFile);
            Comment("!");
        } else if (&d == &lines::kOutputFlags) {
            Comment("!Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana");
            Items(d, c, "17I4");
            Comment("!");
        } else if (&d == &lines::kInstrumentTof) {
            // This label is written in both layouts, unlike the constant-wavelength instrument
            // label.
            Line("!  Bkpos      Wdt    Iabscor ");
            Items(d, c, "F12.3,F8.4,I6");
        } else if (&d == &lines::kInstrument) {
            Comment("! lambda1 Lambda2    Ratio   Bkpos    Wdt    Cthm     muR   AsyLim   Rpolarz");
            Items(d, c, "2F9.6,5F8.4,F8.2,1X,F9.4");
            Comment("!");
        } else if (&d == &lines::kCycle) {
            // The values are copied so that the time-of-flight case can drop the trailing items.
            std::vector<text::Value> values = d.Values(c);
            if (tof) {
                // The time-of-flight line holds no PSD and Sent0.
                values.resize(9);
                Line("!NCY Eps R_at R_an R_pr R_gl    TOF-min      <Step>       TOF-max ");
                // 1 + 5 + 3 = 9 values, which matches the resize above.
                Items(d.name, values, "I3,1X,5(F4.2,1X),3F12.4");
            } else {
                Comment("!NCY Eps R_at R_an R_pr R_gl     Thmin       Step       Thmax    PSD    Sent0");
                // 1 + 5 + 3 + 2 = 11 values.
                Items(d.name, values, "I3,1X,5(F4.2,1X),3F11.4,2F7.3");
            }
            Comment("!");
        } else if (&d == &lines::kBackgroundPoint) {
            // c.index numbers the points: the label goes before the first point and "! " after the
            // last one.
            if (c.index == 0) Comment("!  2Theta/TOF   Background");
            Items(d, c, "2(1X,F12.3)");
            if (c.index + 1 == BackgroundPointLines(m_)) Comment("! ");
        } else if (&d == &lines::kExcludedRegion) {
            if (c.index == 0) Comment("! Excluded regions (LowT  HighT)");
            Items(d, c, "2F12.2");
            if (c.index + 1 == ExcludedRegionLines(m_)) Comment("! ");
        } else if (&d == &lines::kScatteringEntry) {
            // Scattering entries are counted by c.entry; the label precedes only the first entry.
            if (c.entry == 0) Comment("! Additional scattering factors ");
            Items(d, c, "A4,1X,F8.3,1X,F8.3,I4");
            WriteEntryTable(c);
        }
    }

    void WriteEntryTable(LineContext& c) {
        // What follows an entry line depends on the entry's type: nothing, a table of pairs, or
        // one line of coefficients.
        switch (ScatteringEntryTail(m_, c.Entry().entryType)) {
            case EntryTail::kNone:
                return;
            case EntryTail::kInterpolationTable:
                // c.index is reused as the pair number and is set back to 0 afterwards.
                for (c.index = 0; c.index < c.Entry().pairCount; ++c.index)
                    Items(lines::kTablePair, c, "F8.3,1X,F12.5");
                c.index = 0;
                // This fixed line closes the table after the last pair.
                Line("  -100.0");
                return;
            case EntryTail::kCoefficients:
                // Nine F12.5 fields with blanks between them, so all nine coefficients fit on one
                // line.
                Items(lines::kCoefficients, c, "8(F12.5,1X),F12.5");
                return;
        }
    }

    // ---- Refinable global parameters ----

    void WriteGlobalParameters() {
        LineContext c{store_};
        Comment("!");
        // The tail makes the count line describe itself in both layouts.
        Items(lines::kRefinedCount, c, "I8", "    !Number of refined parameters");
        // Without global parameter lines, the count is the last line of this section.
        if (!HasGlobalParameterLines(m_)) return;
        ForEachGlobalParameterLine(c, [&](const LineDescription& d, LineContext& line) { GlobalParameterLine(d, line); });
    }

    void GlobalParameterLine(const LineDescription& d, LineContext& c) {
        if (&d == &lines::kGlobalParametersTof) {
            Comment("!");
            Comment("!    Zero    Code      Dtt1    Code      Dtt2    Code    2sinTh   ");
            // The code of 2sinTh and MORE are read on this line: written, so
            // that the microabsorption line that MORE calls for reads back.
            Items(d, c, "3(F10.3,F8.2),F10.7,F8.2,I4");
        } else if (&d == &lines::kGlobalParameters) {
            Comment("!");
            Comment("!  Zero    Code    Sycos    Code   Sysin    Code  Lambda     Code MORE");
            // Nine values: three value-and-code pairs, Lambda and its code, then MORE as an
            // integer.
            Items(d, c, "3(F8.4,F8.2),F9.6,F8.2,I4");
        } else if (&d == &lines::kMicroabsorption) {
            Comment("!");
            Comment("! Microabsorption coefficients  ");
            Comment("!   P0    Cod_P0    Cp   Cod_Cp     Tau  Cod_Tau");
            Items(d, c, "3(F8.4,F8.2)");
        } else if (&d == &lines::kFourierWindow) {
            // This "!" is written in both layouts.
            Line("!");
            Items(d, c, "F10.2", "    Window for Fourier filtering");
        } else if (&d == &lines::kBackgroundValues) {
            Comment("!   Background coefficients/codes");
            // Six values per line; Items continues on further lines when there are more.
            Items(d, c, "6E12.5");
        } else if (&d == &lines::kBackground12Values || &d == &lines::kDebyeDistances) {
            Items(d, c, "6E12.5");
        } else if (&d == &lines::kDebyeValues) {
            Comment("!  Additional background coefficients/codes");
            Items(d, c, "6E12.5");
        } else if (&d == &lines::kBackgroundCodes || &d == &lines::kBackground12Codes ||
                   &d == &lines::kDebyeCodes || &d == &lines::kDebyeDistanceCodes) {
            // The code lines use F fields, because codes are written after EncodedCodes has
            // encoded them.
            Items(d, c, "6F12.3");
        } else if (&d == &lines::kBackgroundTransform) {
            Comment("!   Background Tranf_coefficients/codes");
            Items(d, c, "4F14.5");
        } else if (&d == &lines::kBackgroundTransformCodes) {
            Items(d, c, "4F14.5");
        }
    }

    // ---- Phase header and symmetry ----

    void WritePhase(int phase) {
        // An 80-column rule: "!" followed by 79 dashes.
        const std::string rule = "!" + std::string(79, '-');
        Comment(rule);
        Comment(text::Record().A("!  Data for PHASE number: ").I(phase + 1, 3).A("  ==> Current R_Bragg: ")
                    .F(store_.agreement.RB[static_cast<std::size_t>(phase)], 8, 2).str());
        Comment(rule);
        // Header, atoms, profile block, constraints: the order in which a phase's lines follow one
        // another.
        WritePhaseHeader(phase);
        WriteAtoms(phase);
        WriteProfileBlock(phase);
        WriteConstraints(phase);
    }

    void WritePhaseHeader(int phase) {
        LineContext c{store_, phase};
        ForEachPhaseHeaderLine(c, [&](const LineDescription& d, LineContext& line) { HeaderLine(d, line); });
        const PhaseRecord& p = c.Phase();
        // A phase with Isy below zero gets a closing "!" in both layouts.
        if (p.Isy < 0) Line("!");
    }

    void HeaderLine(const LineDescription& d, LineContext& c) {
        const PhaseRecord& p = c.Phase();
        const SymmetryLines& s = p.symmetryLines;
        if (&d == &lines::kPhaseName) {
            std::string name = p.name;
            // The phase name is padded or cut to 70 columns, like the title.
            name.resize(70, ' ');
            Line(name);
            Comment("!");
        } else if (&d == &lines::kPhaseFlags) {
            Comment("!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More");
            // Index 7 is the Irf column in the label above: Nat, Dis, Mom, Pr1, Pr2, Pr3, Jbt,
            // Irf.
            std::vector<text::Value> flags = d.Values(c);
            // A pattern-matching phase goes on from the reflection file of this run.
            if ((p.Jbt == 2 || p.Jbt == -2) && writing_.reflectionFilesWritten) flags[7] = 2LL;
            // 3 + 3 + 5 + 1 + 3 = 15 values, one per label column.
            Items(d.name, flags, "3I4,3F4.1,5I4,F12.2,3I4");
            Comment("!");
        } else if (&d == &lines::kSecondFlags) {
            Comment("!Jvi Jdi Hel Sol Mom Ter  Brind   RMua    RMub    RMuc   Jtyp");
            Items(d, c, "6I4,4F8.4,I4");
            Comment("!");
        } else if (&d == &lines::kSpaceGroup) {
            std::string symbol = p.symbol;
            symbol.resize(20, ' ');
            // The symbol fills 20 columns, then the marker text that depends on whether the phase
            // has magnetic symmetry.
            Line(symbol + (p.magneticSymmetry ? " Magnetic symmetry below" : "     <--Space group symbol"));
        } else if (&d == &lines::kTimeReversal) {
            Comment("! Time Reversal Operations on Crystal Space Group");
            // Each time-reversal entry becomes an integer value, with 24 per line.
            Items(d.name, std::vector<text::Value>(p.timeReversal.begin(), p.timeReversal.end()), "24I3");
        } else if (&d == &lines::kSymmetryCounts) {
            Comment("!Nsym Cen Laue MagMat");
            Items(d, c, "4I4");
            // The operator labels appear only when operators follow on lines of their own (Isy
            // above zero) and there are operators or magnetic matrices to label.
            if (p.Isy > 0 && s.Nsym != 0)
                Comment("!S11 S12 S13     T1        S21 S22 S23     T2    S31 S32 S33       T3");
            if (p.Isy > 0 && s.MagMat != 0) Comment("!M11 M12 M13  M21 M22 M23  M31 M32 M33     Ph");
        } else if (&d == &lines::kOperatorText) {
            // Operators given as text are copied verbatim from what was read, by their index.
            Line(s.textLines[static_cast<std::size_t>(c.index)]);
        } else if (&d == &lines::kOperatorMatrix) {
            Items(d, c, "3(3I4,F12.6)");
        } else if (&d == &lines::kMagneticMatrix) {
            // Every row read is written: the magnetic rows of any phase that has them.
            Items(d, c, "9I4,F12.6");
        }
    }

    // ---- Atoms ----

    void WriteAtomLabels(const PhaseRecord& p) {
        const int first = p.firstAtom;
        // Tests the phase's own atoms, which sit consecutively in store_.atoms from firstAtom.
        auto anyAtom = [&](auto&& test) {
            for (int i = 0; i < p.Nat; ++i)
                if (test(store_.atoms[static_cast<std::size_t>(first + i)])) return true;
            return false;
        };
        // The label set follows the atom model: user model, Jbt ±10, the other magnetic kinds, and
        // nuclear.
        if (p.UserModel()) {
            Comment("!Atom Typ      p1       p2       p3      p4      p5      p6     p7     p8");
            Comment("!     p9        p10     p11      p12       p13      p14      p15     p16");
        } else if (p.Jbt == 10 || p.Jbt == -10) {
            Comment("!Atom Typ    Mag Vek      X         Y         Z       Biso      Occ    N_type");
            Comment("!Line below:Codes");
            Comment(p.Jbt < 0 ? "!     Rm      Rphi   Rtheta        Im       Rphi     Rtheta      MagPh"
                              : "!     Rx       Ry        Rz        Ix        Iy        Iz      MagPh");
            Comment("!Line below:Codes or...");
            Comment("!    beta11   beta22   beta33   beta12   beta13   beta23  /Line below:Codes");
        } else if (p.Magnetic()) {
            const std::string first4 = "!Atom Typ  Mag Vek    X      Y      Z    ";
            if (p.Jbt == 1) {
                Comment(first4 + "   Biso   Occ      Rx      Ry      Rz");
                Comment("!     Ix     Iy     Iz    beta11  beta22  beta33   MagPh");
            } else if (p.Jbt == -1) {
                Comment(first4 + "   Biso   Occ      Rm      Rphi  Rtheta");
                Comment("!     Im   Iphi   Itheta  beta11  beta22  beta33   MagPh");
            } else {
                Comment(first4 + "   Biso   Occ      Mom     beta   Phase");
                Comment("!   Phi & Theta  of Cone-axis + unused params");
            }
        } else {
            Comment("!Atom Typ       X        Y        Z     Biso      Occ     In Fin N_t  /Codes");
            // The beta label is written only when some atom has N_t ±2.
            if (anyAtom([](const AtomRecord& a) { return a.N_t == 2 || a.N_t == -2; }))
                Comment("!    beta11   beta22   beta33   beta12   beta13   beta23  /Codes");
        }
    }

    void WriteAtoms(int phase) {
        const PhaseRecord& p = store_.phases[static_cast<std::size_t>(phase)];
        // Phases without atom lines, or with no atoms, write nothing here, not even labels.
        if (!HasAtoms(p) || p.Nat == 0) return;
        WriteAtomLabels(p);
        for (int i = 0; i < p.Nat; ++i) {
            // The context carries the atom's index in store_.atoms, not its number within the
            // phase.
            LineContext c{store_, phase, p.firstAtom + i};
            ForEachAtomLine(c, [&](const LineDescription& d, LineContext& line) { AtomLine(d, line); });
        }
    }

    void AtomLine(const LineDescription& d, LineContext& c) {
        struct Layout {
            const LineDescription* line;
            const char* format;
            const char* tail;
        };
        // Built once; each atom line description maps to its format and tail. A line with no entry
        // here writes nothing.
        static const Layout layouts[] = {
            {&lines::kNuclearAtom, "A4,1X,A4,2X,5F9.5,3I4", ""},
            {&lines::kNuclearCodes, "11X,5F9.2", ""},
            {&lines::kBetas, "2X,6F9.5", ""},
            {&lines::kBetaCodes, "2X,6F9.2", ""},
            {&lines::kFormFactors1, "2X,7F9.5", ""},
            {&lines::kFormFactorCodes1, "2X,7F9.2", ""},
            {&lines::kFormFactors2, "2X,7F9.5", ""},
            {&lines::kFormFactorCodes2, "2X,7F9.2", ""},
            {&lines::kUserAtom, "A4,1X,A4,2X,5F9.5,3F8.3", ""},
            {&lines::kUserCodes1, "11X,5F9.2,3F8.2", ""},
            {&lines::kUserValues2, "2X,8F9.5", ""},
            {&lines::kUserCodes2, "2X,7F9.2", ""},
            {&lines::kCombinedAtom, "A4,1X,A4,3X,I4,1X,I2,1X,5F10.5,I5", ""},
            {&lines::kCombinedCodes, "20X,5F10.2", ""},
            {&lines::kCombinedMoments, "7F10.5", " <-MagPar"},
            {&lines::kCombinedMomentCodes, "7F10.2", ""},
            {&lines::kCombinedBetas, "6F10.5", " <-Betas"},
            {&lines::kCombinedBetaCodes, "6F10.2", ""},
            {&lines::kMagneticAtom, "A4,1X,A4,I3,1X,I2,1X,5F8.5,3F8.3", ""},
            {&lines::kMagneticCodes1, "16X,8F8.2", ""},
            {&lines::kMagneticValues2, "6F8.3,F8.5", ""},
            {&lines::kMagneticCodes2, "7F8.2", ""},
        };
        // The form-factor label precedes only the first form-factor line, and only in the
        // commented layout.
        if (&d == &lines::kFormFactors1) Comment("! Form-factor refinable parameters");
        for (const Layout& l : layouts)
            if (l.line == &d) return Items(d, c, l.format, l.tail);
    }

    // ---- Profile and cell block ----

    void WriteProfileBlock(int phase) {
        LineContext c{store_, phase};
        ForEachProfileLine(c, [&](const LineDescription& d, LineContext& line) { ProfileLine(d, line); });
    }

    // With generalised strain or size (Str not 0) the items of those sets on
    // the scale and width lines are written as zeros: their own blocks follow.
    std::vector<text::Value> ProfileValues(const LineDescription& d, LineContext& c) {
        // Copied, so that zeroing here never touches the stored values.
        std::vector<text::Value> values = d.Values(c);
        // With Str 0 every value is written as stored.
        if (c.Phase().Str == 0) return values;
        if (&d == &lines::kScale || &d == &lines::kScaleCodes)
            for (const int i : {3, 4, 5}) values[static_cast<std::size_t>(i)] = 0.0;
        if (&d == &lines::kWidths || &d == &lines::kWidthCodes)
            for (const int i : {5, 6}) values[static_cast<std::size_t>(i)] = 0.0;
        return values;
    }

    // The lines of the profile block whose layout is the same in every job:
    // their label lines (written in both layouts, and only in the commented
    // one), the format and the tail.
    struct ProfileLayout {
        const LineDescription* line;
        std::string_view format;
        std::string_view labels = {};   // lines separated by '\n'
        std::string_view comment = {};  // the commented layout only
        std::string_view tail = {};
    };

    // Returns whether the line was one of the fixed table's lines and has been written;
    // ProfileLine handles the others.
    bool FixedProfileLine(const LineDescription& d, LineContext& c) {
        static const ProfileLayout layouts[] = {
            {&lines::kScaleFactors, "6E11.4",
             "!  Scale Factors \n!  Sc1       Sc2        Sc3        Sc4        Sc5        Sc6"},
            {&lines::kScaleFactorCodes, "6F10.2"},
            {&lines::kExtinction, "7F10.4",
             "!  Extinction Parameters \n!    Ext1      Ext2      Ext3      Ext4      Ext5      Ext6      Ext7"},
            {&lines::kExtinctionCodes, "7F10.2"},
            {&lines::kRightWidthCodes, "5F10.2"},
            {&lines::kCellCodes, "6F11.5"},
            {&lines::kUnusedParameters, "5F8.5", "!  Not yet used parameters"},
            {&lines::kUnusedParameterCodes, "5F8.2"},
            {&lines::kOrientationAsymmetryCodes, "6F8.2"},
            {&lines::kSecondWavelengthWidths, "3F10.5", "!Additional U,V,W parameters for Lambda2", {},
             "   <--  U2,V2,W2 for lambda(2) "},
            {&lines::kSecondWavelengthWidthCodes, "3F10.5"},
            {&lines::kAsymmetryShiftCodes, "3F10.2"},
            {&lines::kShiftAxis, "3F8.4", {}, {}, "             Shift-cos(1) or Shift-sin(-1) axis"},
            {&lines::kPlateletVector, "3F8.4", {}, {}, "             Platelet-Needle vector (Size)"},
            {&lines::kAxialVector, "3F8.4", {}, {}, "             Axial vector for microstrains"},
            {&lines::kHarmonicCodes1, "6F11.6"},
            {&lines::kFiveStrain, "5F14.5", {}, "! 5 additional strain parameters (Istrainmodel>8)"},
            {&lines::kFiveStrainCodes, "5F14.5"},
            {&lines::kPropagationCodes, "3F12.6"},
            {&lines::kAdditionalStrain1, "5E14.5", {}, "! Additional strain parameters:"},
            {&lines::kAdditionalStrain2, "5E14.5"},
            {&lines::kAdditionalStrainCodes1, "5F14.5"},
            {&lines::kAdditionalStrainCodes2, "5F14.5"},
            {&lines::kGeneralisedSizeCodes, "6F12.4"},
        };
        for (const ProfileLayout& l : layouts) {
            if (l.line != &d) continue;
            // Label lines are split on '\n' and each written as a line of its own, in both
            // layouts.
            for (std::string_view rest = l.labels; !rest.empty();) {
                const std::size_t end = rest.find('\n');
                Line(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            }
            if (!l.comment.empty()) Comment(l.comment);
            // Values go through ProfileValues, so Str still zeroes the strain and size items here.
            Items(d.name, ProfileValues(d, c), l.format, l.tail);
            return true;
        }
        return false;
    }

    // The lines whose labels or format depend on the job: time of flight or
    // not, the bare or the commented layout, the peak shape, the size model,
    // the line's place in a list.
    void ProfileLine(const LineDescription& d, LineContext& c) {
        // The fixed table is tried first, so a line listed there never reaches the branches below.
        if (FixedProfileLine(d, c)) return;
        const PhaseRecord& p = c.Phase();
        const bool tof = IsTimeOfFlightUnit(m_);
        // The bare layout applies only outside time of flight; time-of-flight files get the wide
        // formats even without comments.
        const bool bare = !commented_ && !tof;
        auto items = [&](std::string_view format, std::string_view tail = {}) {
            Items(d.name, ProfileValues(d, c), format, tail);
        };
        if (&d == &lines::kScale) {
            if (tof) Line("!  Scale       Extinc      Bov     Str1     Str2     Str3    Strain-Model");
            else Comment("!  Scale       Shape1      Bov     Str1     Str2     Str3    Strain-Model");
            // The bare scale line uses narrower fields and a self-describing tail; the other
            // layouts widen each real by one column and the model integer to I8.
            if (bare) items("E12.5,5F8.4,I4", "   Scale ETA Bov Strain");
            else items("E12.5,5F9.4,I8");
        } else if (&d == &lines::kScaleCodes) {
            items(bare ? "F12.5,5F8.2" : "F12.5,5F9.2");
        } else if (&d == &lines::kWidths) {
            if (tof) {
                Line("!    Sig-2     Sig-1     Sig-0       Xt        Yt        Z1     Z0     Size-Model");
                items("7F10.3,I4");
            } else if (bare) {
                items("3F8.5,4F8.4,I4", "  U V W X Y Siz12");
            } else {
                // The label names left-side widths for the split pseudo-Voigt profile.
                Comment(p.Npr == ProfileCode::kSplitPseudoVoigt ? "!      Ul       Vl        Wl         Xl        Y       GauSiz   LorSiz Size-Model"
                                          : "!      U        V         W          X         Y       GauSiz   LorSiz Size-Model");
                items("7F10.5,I4");
            }
        } else if (&d == &lines::kWidthCodes) {
            items(bare ? "7F8.2" : "7F10.2");
        } else if (&d == &lines::kRightWidths) {
            if (tof) {
                Line("!    Gam-2     Gam-1     Gam-0     LStr       LSiz  ");
                items("5F10.3");
            } else {
                Line("!      Ur       Vr        Wr       Etar0       Xr   ");
                items("5F10.5");
            }
        } else if (&d == &lines::kCell) {
            const std::string_view label = "!     a          b         c        alpha      beta       gamma";
            // Integrated-intensity and time-of-flight phases always get the cell label; the bare
            // layout puts a tail on the line instead.
            if (p.IntegratedIntensities() || tof) {
                Line(label);
                items("6F11.6");
            } else if (bare) {
                items("6F11.6", " CELL PARAMS");
            } else {
                Comment(label);
                items("6F11.6");
            }
        } else if (&d == &lines::kOrientationAsymmetry) {
            if (tof) Line("!  Pref1  Pref2   alph0    beta0   alph1   beta1");
            else Comment("!  Pref1  Pref2   Asy1    Asy2    Asy3     Asy4");
            // Only the bare layout gets the tail.
            items("6F8.5", bare ? "    O1 O2 A-SYMTRY PARAMS" : "");
        } else if (&d == &lines::kExtraShape) {
            Line(tof ? "!Absorption correction parameters" : "!Additional Shape parameters");
            items("2(F10.5,F8.2)", tof ? "            ABS: ABSCOR1  ABSCOR2" : "            SHAPE: SHP1 CSHP1 & SHP2 CSHP2");
        } else if (&d == &lines::kAsymmetryShifts) {
            Comment("!     AsyP    Shift1    Shift2  ModA ModS");
            // The tail is written only without comments, standing in for the label.
            items("3F10.5,2I5", commented_ ? "" : "                    ASYM, SHIFTS");
        } else if (&d == &lines::kHarmonics1) {
            // Size model 15 labels a different set of harmonics from the other models.
            Line(p.sizeModel == 15 ? "!   Y00        Y22+        Y22-       Y20         Y44+      Y44-"
                                   : "!   Y00        Y20         Y40        Y43-        Y60       Y63 ");
            items("6F11.6");
        } else if (&d == &lines::kHarmonics2 || &d == &lines::kHarmonicCodes2) {
            std::vector<text::Value> values = d.Values(c);
            if (&d == &lines::kHarmonics2) Line(p.sizeModel == 15 ? "!   Y42+       Y42-        Y40" : "!   Y66+ ");
            // Size model 16 has one harmonic more than six: Y66+ alone.
            if (p.sizeModel == 16) values.resize(1);
            Items(d.name, values, "3F11.6");
        } else if (&d == &lines::kPropagationVector) {
            if (c.index == 0) Comment("! Propagation vectors: ");
            // The tail numbers the vector from 1 in two columns, so the third vector ends in " 3".
            items("3F12.7", "          Propagation Vector " + text::FormatI(c.index + 1, 2));
        } else if (&d == &lines::kFurtherParameter) {
            if (c.index == 0) Comment("! Further parameters: ");
            items("A4,F14.6,F14.6");
        } else if (&d == &lines::kGeneralisedSize) {
            // A label appears only for Str 2 or 3; other Str values write the line without one.
            if (p.Str == 2) Comment("! Generalized size parameters:");
            if (p.Str == 3) Comment("! Generalized strain+size parameters:");
            items("6E12.4");
        }
    }

    // ---- Constraints ----

    void WriteConstraints(int phase) {
        LineContext c{store_, phase};
        // Any constraint line that is not a distance constraint is written as a moment constraint.
        ForEachConstraintLine(c, [&](const LineDescription& d, LineContext& line) {
            if (&d == &lines::kDistanceConstraint) {
                if (line.index == 0) Comment("! Soft distance constraints:");
                Items(d, line, "2(A4,1X),I3,5(1X,F10.5)");
            } else {
                if (line.index == 0) Comment("! Soft moment constraints:");
                Items(d, line, "A2,F8.3,F8.5");
            }
        });
    }

    // ---- After the last phase ----

    void WriteTrailingLines() {
        LineContext c{store_};
        // Hard limits are written only when Nre is not 0, one line per entry of limitLines;
        // c.index is set back to 0 afterwards.
        if (m_.Nre != 0) {
            Comment("! Hard limits for selected parameters:");
            for (c.index = 0; c.index < static_cast<int>(store_.parameters.limitLines.size()); ++c.index)
                Items(lines::kHardLimit, c, "I4,2F12.4");
            c.index = 0;
        }
        if (m_.Search()) {
            Comment("! Nconfg   Nsolu  Num_Ref  Nscalef");
            Items(lines::kSearchControl, c, "4I8");
        }
        // The line-printer plot values come from writing_, not from the model.
        if (m_.Ppl == 1) {
            Line("! Iscale    Idif ");
            Items("line-printer plot", {static_cast<long long>(writing_.Iscale), static_cast<long long>(writing_.Idif)},
                  "2I8");
        }
        // The saved angular range is written only when Rpa is 2.
        if (m_.Rpa == 2) {
            Line("!  2Th1    2Th2  ");
            Items("saved range", {double{writing_.twoTheta1}, double{writing_.twoTheta2}}, "2F8.2");
        }
    }

    // The store the text is built from; its codes are encoded while a Writer runs inside
    // ControlFileText or WriteSearchSolutions.
    ModelStore& store_;
    Model& m_;
    // A copy, so the writer keeps the run's writing settings even if the caller's object goes
    // away.
    ControlFileWriting writing_;
    bool commented_;
    // Everything written so far, which Text and Written return.
    std::string text_;
};

// The codes of the store encoded from their parameter numbers and
// multipliers while the file is written; the multipliers come back after.
class EncodedCodes {
public:
    // Saves each code in visiting order and replaces it with the codeword encoded from its
    // parameter number and multiplier.
    explicit EncodedCodes(ModelStore& store) : store_(store) {
        Visit([&](float& code, int number) {
            saved_.push_back(code);
            code = Codeword{number, code}.Encode();
        });
    }
    // Puts the codes back in the same visiting order. This needs the store to have the same
    // phases, atoms and propagation vectors as when the object was built.
    ~EncodedCodes() {
        std::size_t i = 0;
        Visit([&](float& code, int) { code = saved_[i++]; });
    }
    // Copying would restore the codes twice from one saved list.
    EncodedCodes(const EncodedCodes&) = delete;
    EncodedCodes& operator=(const EncodedCodes&) = delete;

private:
    template <class F>
    void Visit(F&& f) {
        // Visits the global codes first, then for each phase its slots and propagation vectors,
        // then the slots of every atom. The constructor and destructor depend on this order being
        // the same both times.
        for (std::size_t s = 0; s < store_.model.globalCode.size(); ++s)
            f(store_.model.globalCode[s], store_.parameters.globalNumber[s]);
        for (PhaseRecord& p : store_.phases) {
            // Slots are numbered from 1 to MPAR, as are the atom slots up to NAT_P.
            for (int s = 1; s <= Limits::MPAR; ++s) f(p.slots.Code(s), p.slots.Number(s));
            for (PropagationVector& v : p.propagation)
                for (std::size_t i = 0; i < 3; ++i) f(v.code[i], v.number[i]);
        }
        for (AtomRecord& a : store_.atoms)
            for (int s = 1; s <= Limits::NAT_P; ++s) f(a.slots.Code(s), a.slots.Number(s));
    }

    ModelStore& store_;
    // The saved multipliers, one per visited code.
    std::vector<float> saved_;
};

}  // namespace

// The codes stay encoded until the full text has been built. The destructor then restores the
// multipliers on return, and also when writing throws.
std::string ControlFileText(ModelStore& store, const ControlFileWriting& writing) {
    EncodedCodes encoded(store);
    return Writer(store, writing).Text();
}

void WriteControlFile(ModelStore& store, const std::filesystem::path& destination, const ControlFileWriting& writing) {
    // The whole text is built before the destination is touched.
    ReplaceFileSafely(destination, ControlFileText(store, writing), store.log);
}

// Pcr 1 writes back under the control code with ".pcr", Pcr 2 writes a ".new" file beside it, and
// any other value means no file, shown by an empty path.
std::filesystem::path ControlFileDestination(const ModelStore& store) {
    const std::string code(TrimRight(store.files.controlCode));
    switch (store.model.Pcr) {
        case 1: return code + ".pcr";
        case 2: return code + ".new";
        default: return {};
    }
}

void WriteControlFileOfRun(ModelStore& store, const ControlFileWriting& writing) {
    const std::filesystem::path destination = ControlFileDestination(store);
    // Nothing is written when Pcr asks for no control file.
    if (destination.empty()) return;
    // A new control file that its own reader would refuse would end the next
    // run at its start: the last model that the reader accepts, the one read
    // at the start of this run, is kept instead.
    if (const std::string problem = RefinedModelProblem(store); !problem.empty()) {
        // The warning goes to the log always, and to the listing only when it is open.
        const std::string lines[] = {
            " => Warning: the refined model breaks a rule of the control-file reader: " + problem,
            " => The new control file " + destination.string() + " holds the model read at the start of the run"};
        for (const std::string& line : lines) {
            store.log.LogLine(line);
            if (store.units.IsOpen(unit::kListing)) store.units[unit::kListing].WriteLine(line);
        }
        // The path the control unit was opened from; the copy is taken from it.
        const std::string read = store.units[unit::kControl].Path();
        std::error_code same;
        // With the error code, equivalent returns false on error, for example when the destination
        // does not exist yet, so the copy goes ahead. When both name the same file, as with Pcr 1
        // over the file read, it already holds that model.
        if (read.empty() || std::filesystem::equivalent(read, destination, same)) return;
        std::ifstream in(read, std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reads the whole file as bytes and writes it out only when the read did not fail.
        if (!in.bad()) ReplaceFileSafely(destination, contents, store.log);
        return;
    }
    // Only a model that passes the reader's rules is written, and only then are the atom files
    // written.
    WriteControlFile(store, destination, writing);
    // Beside the new control file, the atom file of each phase that asks for one.
    for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase) WriteAtomFile(store, phase);
}

namespace {

// Sets the searched parameters of the phase's atoms to the solution: the
// first slot that carries a searched parameter k takes its value, and every
// later slot of the phase carrying k moves by its multiplier times the shift
// that the first one made.
void SetSearchedParameters(ModelStore& store, int phase, const SearchSolution& solution) {
    // Phases without atom lines have no searched atom parameters.
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    if (!HasAtoms(p)) return;
    // Indexed by parameter number 1 to MSZ, and created anew on each call, so each phase settles
    // its parameters independently.
    std::vector<bool> settled(Limits::MSZ + 1, false);
    std::vector<float> shift(Limits::MSZ + 1, 0.0f);
    for (int i = 0; i < p.Nat; ++i) {
        AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
        for (int s = 1; s <= Limits::NAT_P; ++s) {
            const int k = a.slots.Number(s);
            // Only parameters with a limit flag, the searched ones, are set; slots with no number
            // or a number out of range are left alone.
            if (k <= 0 || k > Limits::MSZ || store.parameters.limitFlag[static_cast<std::size_t>(k)] == 0) continue;
            const auto kk = static_cast<std::size_t>(k);
            if (!settled[kk]) {
                // Parameter k takes entry k−1 of the solution. When the solution is shorter, the
                // slot keeps its value and the shift is 0.
                const float value = kk - 1 < solution.values.size() ? solution.values[kk - 1] : a.slots.Value(s);
                shift[kk] = value - a.slots.Value(s);
                a.slots.Value(s) = value;
                settled[kk] = true;
            } else {
                // Here Code holds the multiplier, since codes are encoded only later, while the
                // text is written. For example, a first slot moved from 0.10 to 0.14 gives a shift
                // of 0.04, and a later slot with multiplier −1 moves by −0.04.
                a.slots.Value(s) += a.slots.Code(s) * shift[kk];
            }
        }
    }
}

}  // namespace

void WriteSearchSolutions(ModelStore& store, std::span<const SearchSolution> solutions) {
    constexpr int kMaxSolutionFiles = 9;
    // The file count is capped by the search setting, by nine, and by the solutions actually
    // supplied.
    const int count = std::min({store.search.solutions, kMaxSolutionFiles, static_cast<int>(solutions.size())});
    const std::string code(TrimRight(store.files.controlCode));
    // Solutions are applied from the last to the first, so the store ends up holding solution 1.
    for (int s = count; s >= 1; --s) {
        const SearchSolution& solution = solutions[static_cast<std::size_t>(s - 1)];
        for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase)
            SetSearchedParameters(store, phase, solution);
        std::string text;
        {
            EncodedCodes encoded(store);
            // Default writing settings, since only phase headers and atoms are written here.
            Writer writer(store, ControlFileWriting{});
            for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase)
                writer.WritePhaseHeaderAndAtoms(phase, static_cast<std::size_t>(phase) < solution.phaseAgreement.size()
                                                           ? solution.phaseAgreement[static_cast<std::size_t>(phase)]
                                                           : solution.agreement);
            text = writer.Written();
        }
        // Files are named after the control code with ".so1" to ".so9", and no backup of a
        // previous file is kept.
        ReplaceFileSafely(code + ".so" + std::to_string(s), text, store.log, {.keepBackup = false});
    }
}

}  // namespace pellamar
