#include "controlfile/control_lines.h"
#include "controlfile/item_ranges.h"

#include <gtest/gtest.h>

#include "controlfile/control_file_run.h"

namespace pellamar {
namespace {

std::string JoinedLabels(const LineDescription& line) {
    std::string text;
    for (const LineItem& item : line.items) text += (text.empty() ? "" : " ") + std::string(item.label);
    return text;
}

// A real in the least width and the fewest decimals that read back as the
// same float.
std::string ShortestReal(double value) {
    for (int d = 0;; ++d) {
        const std::string field = text::FormatF(value, 0, d);
        const auto back = text::ReadRealField(field, 0);
        if (d == 12 || (back && static_cast<float>(*back) == static_cast<float>(value))) return field;
    }
}

// A plain formatter: each item after one blank, in its least width.
std::string Written(const std::vector<text::Value>& values) {
    text::Record record;
    for (const text::Value& v : values) {
        record.X(1);
        if (const auto* i = std::get_if<long long>(&v)) record.I(*i, 0);
        else if (const auto* x = std::get_if<double>(&v)) record.A(ShortestReal(*x));
        else record.A(std::get<std::string>(v));
    }
    return record.str() + "\n";
}

TEST(ControlLines, ItemPatternsOfTheGlobalLines) {
    EXPECT_EQ(lines::kMainFlags.Pattern(), std::string(17, 'i'));
    EXPECT_EQ(lines::kOutputFlags.Pattern(), std::string(17, 'i'));
    EXPECT_EQ(lines::kInstrument.Pattern(), "fffffffff");
    EXPECT_EQ(lines::kInstrumentTof.Pattern(), "ffi");
    EXPECT_EQ(lines::kCycle.Pattern(), "iffffffffff");
    EXPECT_EQ(lines::kBackgroundPoint.Pattern(), "ff");
    EXPECT_EQ(lines::kExcludedRegion.Pattern(), "ff");
    EXPECT_EQ(lines::kScatteringEntry.Pattern(), "4ffi");
    EXPECT_EQ(lines::kTablePair.Pattern(), "ff");
    EXPECT_EQ(lines::kCoefficients.Pattern(), "fffffffff");
}

TEST(ControlLines, LabelsAreThoseTheWriterPutsInItsCommentLines) {
    EXPECT_EQ(JoinedLabels(lines::kMainFlags), "Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor");
    EXPECT_EQ(JoinedLabels(lines::kOutputFlags), "Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana");
    EXPECT_EQ(JoinedLabels(lines::kInstrument), "lambda1 Lambda2 Ratio Bkpos Wdt Cthm muR AsyLim Rpolarz");
    EXPECT_EQ(JoinedLabels(lines::kCycle), "NCY Eps R_at R_an R_pr R_gl Thmin Step Thmax PSD Sent0");
}

// What the reader stores gives back the lines as they were written.
TEST(ControlLines, ReadLinesGiveBackTheFileValues) {
    testing::ControlFileRun run;
    run.Write("xray.pcr", testing::ControlFixture("xray.pcr"));
    ASSERT_TRUE(run.Read("xray"));
    LineContext c{run.store};
    const auto main = lines::kMainFlags.Values(c);
    const std::vector<long long> file = {0, 5, -2, -4, 2, 3, 1, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(main.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(std::get<long long>(main[i]), file[i]) << i;
    const auto instrument = lines::kInstrument.Values(c);
    EXPECT_EQ(std::get<double>(instrument[2]), -0.5);              // Ratio
    EXPECT_EQ(std::get<double>(instrument[0]), double{1.54056f});  // lambda1
    const auto output = lines::kOutputFlags.Values(c);
    EXPECT_EQ(std::get<long long>(output[10]), 4);  // Ins
    EXPECT_EQ(std::get<long long>(output[7]), 1);   // Ls3
    const auto cycle = lines::kCycle.Values(c);
    EXPECT_EQ(std::get<long long>(cycle[0]), 5);         // NCY
    EXPECT_EQ(std::get<double>(cycle[8]), 120.0);        // Thmax
}

// A writer needs nothing but a line's description: its items, written in
// order by any layout wide enough, read back to the same values, signs and
// file numbers included.
TEST(ControlLines, ItemsWrittenFromADescriptionReadBackTheSame) {
    struct Case {
        const LineDescription* line;
        int entry, index;
    };
    const Case cases[] = {
        {&lines::kMainFlags, 0, 0},       {&lines::kOutputFlags, 0, 0},     {&lines::kInstrument, 0, 0},
        {&lines::kInstrumentTof, 0, 0},   {&lines::kCycle, 0, 0},           {&lines::kBackgroundPoint, 0, 3},
        {&lines::kExcludedRegion, 0, 1},  {&lines::kScatteringEntry, 2, 0}, {&lines::kTablePair, 2, 5},
        {&lines::kCoefficients, 1, 0},    {&lines::kGlobalParameters, 0, 0}, {&lines::kMicroabsorption, 0, 0},
    };
    // Distinct values of both signs for every item, set through the line's
    // own accessors (so that the store holds them in its own form).
    testing::ControlFileRun source;
    for (const Case& k : cases) {
        LineContext c{source.store};
        c.entry = k.entry;
        c.index = k.index;
        std::vector<text::FieldValue> values;
        for (std::size_t i = 0; i < k.line->items.size(); ++i) {
            text::FieldValue v;
            const int sign = i % 4 < 2 ? 1 : -1;  // Nph, Nba and Ratio negative
            if (k.line->items[i].kind == 'i') {
                v.kind = 'I';
                v.integer = sign * static_cast<long long>(i + 2);
                // A flag bound to the values of its meaning takes one of them.
                for (const long long inRange : {static_cast<long long>(i % 2) + 1, 1LL, 0LL})
                    if (!ItemRangeProblem(*k.line, k.line->items[i], v).empty()) v.integer = inRange;
            } else if (k.line->items[i].kind == 'f') {
                v.real = sign * (0.375 + static_cast<double>(i) * 10.25);
            } else {
                v.kind = 'A';
                v.text = "Ab";
            }
            values.push_back(v);
        }
        k.line->Assign(c, values);
    }
    EXPECT_TRUE(source.store.model.asymmetry1982);
    EXPECT_EQ(source.store.model.backgroundSign, -1);
    EXPECT_TRUE(source.store.model.secondWavelengthWidths);
    EXPECT_EQ(source.store.model.Npr, ProfileCode::kModifiedLorentzian15);

    std::string file;
    for (const Case& k : cases) {
        LineContext c{source.store};
        c.entry = k.entry;
        c.index = k.index;
        file += Written(k.line->Values(c));
    }

    testing::ControlFileRun target;
    target.Write("lines.pcr", file);
    target.store.files.controlCode = "lines";
    OpenRunFile(target.store.files, target.store.units, target.store.log, 1);
    ControlLineReader reader(target.store);
    for (const Case& k : cases) {
        LineContext written{source.store}, read{target.store};
        written.entry = read.entry = k.entry;
        written.index = read.index = k.index;
        reader.Read(*k.line, read);
        EXPECT_EQ(k.line->Values(read), k.line->Values(written)) << k.line->name;
    }
    const Model& a = source.store.model;
    const Model& b = target.store.model;
    EXPECT_EQ(b.Npr, a.Npr);
    EXPECT_EQ(b.asymmetry1982, a.asymmetry1982);
    EXPECT_EQ(b.backgroundSign, a.backgroundSign);
    EXPECT_EQ(b.secondWavelengthWidths, a.secondWavelengthWidths);
    EXPECT_EQ(b.species(3).name, "Ab  ");
}

// Walks the global section after the title as a writer does, giving each
// line's description (none for the end line of a table) and items in file
// order: every line of the list, each entry's table after the entry.
template <class Emit>
void WalkGlobalSection(ModelStore& store, Emit&& emit) {
    LineContext c{store};
    ForEachGlobalSectionLine(c, [&](const LineDescription& d, LineContext& line) {
        emit(&d, d.Values(line));
        if (&d != &lines::kScatteringEntry) return;
        switch (ScatteringEntryTail(store.model, line.Entry().entryType)) {
            case EntryTail::kNone:
                break;
            case EntryTail::kInterpolationTable:
                for (line.index = 0; line.index < line.Entry().pairCount; ++line.index)
                    emit(&lines::kTablePair, lines::kTablePair.Values(line));
                emit(nullptr, std::vector<text::Value>{text::Value{double{kTableEnd}}});
                break;
            case EntryTail::kCoefficients:
                emit(&lines::kCoefficients, lines::kCoefficients.Values(line));
                break;
        }
    });
}

// The list of lines and their descriptions are all that a writer needs
// besides its layouts and label lines: a global section written from them
// reads back to the same store.
TEST(ControlLines, GlobalSectionWrittenByWalkingItsLinesReadsBackTheSame) {
    struct Case {
        const char* code;
        const char* extraFile;  // copied beside the control file
    };
    const Case cases[] = {{"xray", nullptr}, {"neutron", "neutron.cor"}, {"tof", "cor.cor"}, {"integrated", nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        testing::ControlFileRun first;
        first.Write(std::string(k.code) + ".pcr", testing::ControlFixture(std::string(k.code) + ".pcr"));
        if (k.extraFile) first.Write(k.extraFile, testing::ControlFixture(k.extraFile));
        ASSERT_TRUE(first.Read(k.code)) << first.LastBox();

        // The title, the lines, the resolution-file name after the main flags.
        std::string file = first.store.model.title + "\n";
        WalkGlobalSection(first.store, [&](const LineDescription* d, const std::vector<text::Value>& values) {
            file += Written(values);
            if (d == &lines::kMainFlags && HasResolutionFileLine(first.store.model))
                file += first.store.files.resolutionFile + "\n";
        });

        testing::ControlFileRun second;
        second.Write(std::string(k.code) + ".pcr", file);
        if (k.extraFile) second.Write(k.extraFile, testing::ControlFixture(k.extraFile));
        ASSERT_TRUE(second.Read(k.code)) << second.LastBox();
        EXPECT_EQ(second.store.model.title, first.store.model.title);
        EXPECT_EQ(second.store.files.resolutionFile, first.store.files.resolutionFile);
        std::vector<std::vector<text::Value>> before, after;
        WalkGlobalSection(first.store, [&](const LineDescription*, const auto& values) { before.push_back(values); });
        WalkGlobalSection(second.store, [&](const LineDescription*, const auto& values) { after.push_back(values); });
        EXPECT_EQ(after, before);
    }
}

TEST(ControlLines, GlobalLinesPresentByCondition) {
    Model m;
    EXPECT_TRUE(HasInstrumentLine(m));
    EXPECT_FALSE(HasResolutionFileLine(m));
    m.Nba = 5;
    EXPECT_EQ(BackgroundPointLines(m), 5);
    m.backgroundPointsFlag = true;
    EXPECT_EQ(BackgroundPointLines(m), 0);
    m.Cry = 1;
    m.Nex = 3;
    EXPECT_FALSE(HasInstrumentLine(m));
    EXPECT_EQ(ExcludedRegionLines(m), 0);

    struct Case {
        int Job, Nsc, type;
        EntryTail tail;
    };
    const Case cases[] = {
        {1, 1, 0, EntryTail::kNone},          {-3, -1, 0, EntryTail::kNone},
        {0, 1, 2, EntryTail::kNone},          {1, -1, 2, EntryTail::kNone},
        {0, -1, 0, EntryTail::kInterpolationTable}, {1, -1, 1, EntryTail::kInterpolationTable},
        {0, 2, 0, EntryTail::kCoefficients},  {3, 2, 1, EntryTail::kCoefficients},
    };
    for (const auto& c : cases) {
        Model e;
        e.Job = c.Job;
        e.Nsc = c.Nsc;
        EXPECT_EQ(ScatteringEntryTail(e, c.type), c.tail) << c.Job << " " << c.Nsc << " " << c.type;
    }
    EXPECT_TRUE(IsInterpolationTableEnd(-100.0f));
    EXPECT_TRUE(IsInterpolationTableEnd(-100.00005f));
    EXPECT_FALSE(IsInterpolationTableEnd(-100.5f));
    EXPECT_TRUE(IsCoefficientTableEnd(-100.5f));
    EXPECT_FALSE(IsCoefficientTableEnd(-99.9f));
}

}  // namespace
}  // namespace pellamar
