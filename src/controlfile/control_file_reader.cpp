#include "controlfile/control_file_reader.h"

#include <cstdlib>
#include <string>

#include "controlfile/correction_file.h"
#include "controlfile/global_listing.h"
#include "controlfile/control_line_reader.h"
#include "controlfile/control_lines.h"
#include "controlfile/phase_section.h"
#include "controlfile/shape_file.h"
#include "crystal/form_factor_fit.h"
#include "crystal/scattering_tables.h"
#include "crystal/scatterer_table.h"
#include "model/limits.h"
#include "pattern/phase_structure_factors.h"

namespace pellamar {

namespace {

constexpr int kTitleLength = 70;
constexpr int kMaxTablePairs = Limits::N_form - 1;  // pairs of one scattering-factor table

void ReadTitle(ModelStore& store) {
    Model& m = store.model;
    std::string line;
    if (!store.units[unit::kControl].ReadLine(line)) store.log.StopBox("  Error reading the *.PCR at the first line", 1);
    const std::string head = line.substr(0, 4);
    if (head == "COMM") m.commentFlag = 1;
    const std::size_t first = head == "COMM" || head == "FREE" ? 4 : 0;
    m.title = first < line.size() ? line.substr(first, kTitleLength - first) : std::string();
    m.title = std::string(TrimRight(m.title));
}

// Steps that follow the main flag line, before anything else is read.
void SettleMainFlags(ModelStore& store) {
    Model& m = store.model;
    CheckSpeciesCount(store.log, ScatteringEntryCount(m));
    if (m.Cry != 0) {
        m.ISTEP = m.Res = m.Dum = m.Nex = m.Nba = 0;
        m.backgroundSign = 1;
        m.Npr = ProfileCode::kGaussian;
    }
    if (m.Npr == ProfileCode::kTimeOfFlight2) m.Npr = ProfileCode::kTimeOfFlight;
    if (m.Npr == ProfileCode::kNumerical) ReadShapeFile(store);
    if (m.Cor != 0) ReadCorrectionFile(store);
    if (m.Res != 0 && m.Npr != ProfileCode::kCombinedPseudoVoigt) {
        store.log.StopBox(" ===>>> Illegal use of resolution function!! ", 0);
        store.log.StopBox("        NPROF must be equal to 7!  ", 1);
    }
}

void ReadResolutionFileName(ModelStore& store, ControlLineReader& reader) {
    std::string line;
    do {
        if (!reader.ReadText(line)) store.log.StopBox(" Error reading the name of resolution file", 1);
    } while (!line.empty() && line[0] == '!');
    store.files.resolutionFile = line.substr(0, 255);
}

// The normalisations that need no further line, then the limits.
void NormaliseMainFlags(ModelStore& store) {
    Model& m = store.model;
    m.backgroundPointsFlag =
        (m.Nba == 1 && m.backgroundSign > 0) || ((m.Nba == 2 || m.Nba == 3) && m.backgroundSign < 0);
    m.agreementSwitch = m.Dum == 3 ? 1.0f : 0.0f;
    if (m.Nph == 0) m.Nph = 1;
    CheckBackgroundPoints(store.log, m.Nba, ControlFilePlace(store, "Nba = " + std::to_string(m.Nba)));
    CheckExcludedRegions(store.log, m.Nex, ControlFilePlace(store, "Nex = " + std::to_string(m.Nex)));
    CheckTableCount(store.log, "NPHT", m.Nph, ControlFilePlace(store, "Nph = " + std::to_string(m.Nph)));
}

void SettleOutputFlags(ModelStore& store) {
    Model& m = store.model;
    if (m.Search()) {
        m.Hkl = m.Sho = m.Ana = m.Ls3 = m.Ls2 = m.Ls1 = m.Mat = m.Ppl = m.Ipr = 0;
        m.Ioc = 1;
    }
    if (store.run.sequential == 1) {
        // Each job of a series rewrites the control file in place and appends
        // its results to the ".rpa" file; nothing else is written.
        if (m.Rpa == 0) m.Rpa = 1;
        m.Ana = m.Fou = m.Hkl = m.Prf = m.Syo = m.Ls3 = m.Ls2 = m.Ls1 = m.Mat = m.Ioc = m.Ppl = m.Ipr = m.Sym = 0;
        m.Pcr = m.Sho = 1;
    }
    // The Fourier-filtered background starts from the ".bac" file of the
    // previous run, so that file must be written.
    if (m.Nba == 2 && m.backgroundSign < 0) m.Ppl = 2;
    if (m.Sym > 0) OpenRunFile(store.files, store.units, store.log, 3);
    if (m.Rpa > 0) OpenRunFile(store.files, store.units, store.log, 4);
}

[[noreturn]] void TooManyTablePairs(ModelStore& store) {
    store.units[unit::kListing].WriteLine(" => Too many scattering factor entries");
    store.log.FatalBox(" Too many scattering factor entries ");
}

// Stores the first two values of a line read as the next pair of the table
// of entry c.entry.
void StorePair(ModelStore& store, LineContext& c, const std::vector<text::FieldValue>& values) {
    Species& s = c.Entry();
    if (s.pairCount >= kMaxTablePairs) TooManyTablePairs(store);
    c.index = s.pairCount;
    lines::kTablePair.Assign(c, values);
    ++s.pairCount;
}

// The lines that follow the line of entry c.entry. They are read before they
// are stored: their first values tell a pair from the end line, or from the
// nine coefficients.
void ReadEntryTable(ModelStore& store, ControlLineReader& reader, LineContext& c) {
    Model& m = store.model;
    Species& s = c.Entry();
    const int number = c.entry + 1;
    switch (ScatteringEntryTail(m, s.entryType)) {
        case EntryTail::kNone:
            if (s.entryType == 2) LookupXrayCoefficients(m.species, number, store.log);
            return;
        case EntryTail::kInterpolationTable:
            if (IsXrayJob(m) && s.entryType == 0) s.name = LowerKey(s.name);
            // Pairs up to the end line; a table that fills its slots must
            // still end there, so that what is written reads back.
            for (;;) {
                const std::vector<text::FieldValue> line = reader.Read(lines::kTablePair.Pattern());
                if (IsInterpolationTableEnd(RealItem(line[0]))) return;
                StorePair(store, c, line);
            }
        case EntryTail::kCoefficients:
            if (IsXrayJob(m) && s.entryType == 0) s.name = LowerKey(s.name);
            for (;;) {
                const std::vector<text::FieldValue> line = reader.Read(lines::kCoefficients.Pattern());
                if (IsCoefficientLine(RealItem(line[2]))) {
                    lines::kCoefficients.Assign(c, line);
                    return;
                }
                if (IsCoefficientTableEnd(RealItem(line[0]))) {
                    FitFormFactor(m.species, number, s.pairCount, store.log);
                    return;
                }
                StorePair(store, c, line);
            }
    }
}

// After the last entry.
void SettleScatteringEntries(ModelStore& store) {
    Model& m = store.model;
    const int entries = ScatteringEntryCount(m);
    bool anyTyped = false;
    for (int k = 1; k <= entries; ++k) anyTyped = anyTyped || m.species(k).entryType != 0;
    if (!IsXrayJob(m) && !anyTyped) {
        // Scattering lengths only: no form factor, no f''.
        for (int k = 1; k <= entries; ++k) {
            m.species(k).values.fill(0.0f);
            m.species(k).Dfpp = 0.0f;
        }
    }
    WriteScatteringEntries(store);
}

}  // namespace

void ReadGlobalSection(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    ReadTitle(store);

    // Each line is settled and echoed as soon as it is read, since the
    // conditions of the lines after it see the settled values.
    LineContext c{store};
    ForEachGlobalSectionLine(c, [&](const LineDescription& d, LineContext& line) {
        if (&d == &lines::kScatteringEntry) line.Entry() = Species{};
        reader.Read(d, line);
        if (&d == &lines::kMainFlags) {
            SettleMainFlags(store);
            if (HasResolutionFileLine(m)) ReadResolutionFileName(store, reader);
            NormaliseMainFlags(store);
            WriteRunConditions(store);
        } else if (&d == &lines::kOutputFlags) {
            SettleOutputFlags(store);
            WriteOutputOptions(store);
            if (m.Cry == 0 && m.Nph == 1) m.Ls3 = 0;
            if (!HasInstrumentLine(m)) m.Ratio = 0.0f;
        } else if (&d == &lines::kInstrument || &d == &lines::kInstrumentTof) {
            if (&d == &lines::kInstrumentTof) m.lambda1 = m.Lambda2 = m.Ratio = 1.0f;
            WriteInstrument(store);
        } else if (&d == &lines::kCycle) {
            if (m.Search() || std::abs(m.Job) > 1) m.NCY = 1;
            WriteCycle(store);
        } else if (&d == &lines::kBackgroundPoint) {
            if (line.index + 1 == BackgroundPointLines(m)) WriteBackgroundPoints(store);
        } else if (&d == &lines::kExcludedRegion) {
            if (line.index + 1 == ExcludedRegionLines(m)) WriteExcludedRegions(store);
        } else if (&d == &lines::kScatteringEntry) {
            ReadEntryTable(store, reader, line);
            if (line.entry + 1 == ScatteringEntryCount(m)) SettleScatteringEntries(store);
        }
    });
}

void ReadControlFile(ModelStore& store) {
    store.log.LogLine(" => Reading control file *.PCR ...");
    ControlLineReader reader(store);
    ReadGlobalSection(store, reader);
    ReadPhases(store, reader);
    // A job computes the structure factors of every phase it has read: a
    // model they cannot be computed for ends the run here, before any cycle.
    for (std::size_t phase = 0; phase < store.phases.size(); ++phase) {
        CheckStructureFactorModel(PhaseAtomsOf(store, static_cast<int>(phase)), store.model.species, store.log);
    }
}

}  // namespace pellamar
