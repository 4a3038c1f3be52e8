#include "controlfile/control_file_reader.h"

#include <cstdlib>
#include <string>

#include "controlfile/correction_file.h"
#include "controlfile/global_listing.h"
#include "controlfile/global_section.h"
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
    if (m.Cry != 0) m.ISTEP = m.Res = m.Dum = m.Nex = m.Nba = m.Npr = 0;
    if (m.Npr == 10) m.Npr = 9;
    if (m.Npr == 8) ReadShapeFile(store);
    if (m.Cor != 0) ReadCorrectionFile(store);
    if (m.Res != 0 && m.Npr != 7) {
        store.log.StopBox(" ===>>> Illegal use of resolution function!! ", 0);
        store.log.StopBox("        NPROF must be equal to 7!  ", 1);
    }
    m.asymmetry1982 = m.Nph < 0;
    m.Nph = std::abs(m.Nph);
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
    m.backgroundSign = m.Nba < 0 ? -1 : 1;
    m.Nba = std::abs(m.Nba);
    m.backgroundPointsFlag =
        (m.Nba == 1 && m.backgroundSign > 0) || ((m.Nba == 2 || m.Nba == 3) && m.backgroundSign < 0);
    m.agreementSwitch = m.Dum == 3 ? 1.0f : 0.0f;
    if (m.Nph == 0) m.Nph = 1;
    CheckBackgroundPoints(store.log, m.Nba);
    CheckExcludedRegions(store.log, m.Nex);
    CheckTableCount(store.log, "NPHT", m.Nph);
    m.Npr += 1;
}

void SettleOutputFlags(ModelStore& store) {
    Model& m = store.model;
    if (m.Cry == 2) {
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

void ReadInstrument(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    if (!HasInstrumentLine(m)) {
        m.Ratio = 0.0f;
        return;
    }
    if (IsTimeOfFlight(m)) {
        StoreTofInstrument(reader.Read<TofInstrumentLine>(), m);
        m.lambda1 = m.Lambda2 = m.Ratio = 1.0f;
    } else {
        StoreInstrument(reader.Read<InstrumentLine>(), m);
        m.secondWavelengthWidths = m.Ratio < 0.0f;
        m.Ratio = std::abs(m.Ratio);
    }
    WriteInstrument(store);
}

void ReadCycle(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    StoreCycle(reader.Read<CycleLine>(), m);
    if (m.Cry == 2 || std::abs(m.Job) > 1) m.NCY = 1;
    WriteCycle(store);
}

void ReadPairs(ControlLineReader& reader, int count, float* first, float* second) {
    for (int i = 0; i < count; ++i) {
        const PairLine pair = reader.Read<PairLine>();
        first[i] = pair.first;
        second[i] = pair.second;
    }
}

[[noreturn]] void TooManyTablePairs(ModelStore& store) {
    store.units[unit::kListing].WriteLine(" => Too many scattering factor entries");
    store.log.FatalBox(" Too many scattering factor entries ");
}

void StorePair(ModelStore& store, Species& s, float x, float f) {
    if (s.pairCount >= kMaxTablePairs) TooManyTablePairs(store);
    s.abscissas[static_cast<std::size_t>(s.pairCount)] = x;
    s.values[static_cast<std::size_t>(s.pairCount)] = f;
    ++s.pairCount;
}

void ReadScatteringEntry(ModelStore& store, ControlLineReader& reader, int number) {
    Model& m = store.model;
    const ScatteringEntryLine entry = reader.Read<ScatteringEntryLine>();
    Species& s = m.species(number);
    s = Species{};
    s.name = Key4(entry.name.value);
    s.Dfp = entry.Dfp;
    s.Dfpp = entry.Dfpp;
    s.entryType = entry.type;

    switch (ScatteringEntryTail(m, entry.type)) {
        case EntryTail::kNone:
            if (entry.type == 2) LookupXrayCoefficients(m.species, number, store.log);
            return;
        case EntryTail::kInterpolationTable:
            if (IsXrayJob(m) && entry.type == 0) s.name = LowerKey(s.name);
            // Pairs up to the end line; a table that fills its slots must
            // still end there, so that what is written reads back.
            for (;;) {
                const PairLine pair = reader.Read<PairLine>();
                if (IsInterpolationTableEnd(pair.first)) return;
                StorePair(store, s, pair.first, pair.second);
            }
        case EntryTail::kCoefficients:
            if (IsXrayJob(m) && entry.type == 0) s.name = LowerKey(s.name);
            for (;;) {
                const CoefficientLine line = reader.Read<CoefficientLine>();
                if (std::abs(line.v[2]) > 1.0e-6f) {
                    for (int i = 0; i < 9; ++i) s.values[static_cast<std::size_t>(i)] = line.v[i];
                    return;
                }
                if (IsCoefficientTableEnd(line.v[0])) {
                    FitFormFactor(m.species, number, s.pairCount, store.log);
                    return;
                }
                StorePair(store, s, line.v[0], line.v[1]);
            }
    }
}

void ReadScatteringEntries(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    const int entries = ScatteringEntryCount(m);
    bool anyTyped = false;
    for (int k = 1; k <= entries; ++k) {
        ReadScatteringEntry(store, reader, k);
        anyTyped = anyTyped || m.species(k).entryType != 0;
    }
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

    StoreMainFlags(reader.Read<MainFlagLine>(), m);
    SettleMainFlags(store);
    if (HasResolutionFileLine(m)) ReadResolutionFileName(store, reader);
    NormaliseMainFlags(store);
    WriteRunConditions(store);

    StoreOutputFlags(reader.Read<OutputFlagLine>(), m);
    SettleOutputFlags(store);
    WriteOutputOptions(store);
    if (m.Cry == 0 && m.Nph == 1) m.Ls3 = 0;

    ReadInstrument(store, reader);
    ReadCycle(store, reader);

    if (const int points = BackgroundPointLines(m); points > 0) {
        ReadPairs(reader, points, m.backgroundPosition.data(), m.backgroundIntensity.data());
        WriteBackgroundPoints(store);
    }
    if (const int regions = ExcludedRegionLines(m); regions > 0) {
        ReadPairs(reader, regions, m.excludedFrom.data(), m.excludedTo.data());
        WriteExcludedRegions(store);
    }
    if (m.Nsc != 0) ReadScatteringEntries(store, reader);
}

void ReadControlFile(ModelStore& store) {
    store.log.LogLine(" => Reading control file *.PCR ...");
    ControlLineReader reader(store);
    ReadGlobalSection(store, reader);
    ReadPhases(store, reader);
    // A job computes the structure factors of every phase it has read: a
    // model they cannot be computed for ends the run here, before any cycle.
    for (std::size_t phase = 0; phase < store.phases.size(); ++phase) {
        CheckStructureFactorModel(store, static_cast<int>(phase));
    }
}

}  // namespace pellamar
