/*
 * Reads the control file from the count of refined parameters, through every phase, to the
 * trailing limit and search lines, and fills ModelStore as it goes. ReadPhases drives the whole
 * sequence. It reads the count, then the global parameter lines and the pattern. For each phase it
 * then reads the header and symmetry, the atoms and the profile and cell block. Next it decodes
 * the codes and reads the constraints, and then sets up reflections and species. The trailing
 * lines and the final checks come last. Line layouts come from the LineDescription tables walked
 * by the ForEach...Line functions. The callbacks here tell lines apart by the address of their
 * description, and they settle or check each value right after its line is read, so later lines
 * and the listing echo see defaulted values. Any value the run cannot take ends the run through
 * the log's fatal box.
 */
#include "controlfile/phase_section.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controlfile/code_renumbering.h"
#include "controlfile/codewords.h"
#include "controlfile/control_line_reader.h"
#include "controlfile/control_lines.h"
#include "controlfile/pattern_setup.h"
#include "controlfile/phase_listing.h"
#include "controlfile/resolution_file_reader.h"
#include "controlfile/site_constraints.h"
#include "crystal/cell.h"
#include "crystal/scatterer_table.h"
#include "crystal/space_group_symbol.h"
#include "crystal/symmetry_listing.h"
#include "crystal/symmetry_operators.h"
#include "io/program_stop.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/intensity_observations.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// Column widths of the fixed-format text lines: the phase name, the space-group symbol and the
// text after it, and the text form of an operator. Time-reversal flags are read at most 24 per
// line.
constexpr std::size_t kNameLength = 70;
constexpr std::size_t kSymbolLength = 20;
constexpr std::size_t kSymbolTailLength = 10;
constexpr std::size_t kOperatorLineLength = 80;
constexpr int kTimeReversalPerLine = 24;


// A value the reading cannot take: its value line, then the stop box.
[[noreturn]] void Reject(ModelStore& store, std::string_view what, long long value, std::string_view box) {
    // The function never returns: the value line is written first, so the log shows what was read
    // before the box ends the run.
    store.log.LogValue(what, value, 0.0, 1);
    store.log.FatalBox(box);
}

// The next line that does not begin with "!" (each line read is counted);
// false at the end of the file.
bool ReadTextSkippingComments(ControlLineReader& reader, std::string& line) {
    // A line is skipped only when its first character is "!". An empty line is returned as it is.
    do {
        if (!reader.ReadText(line)) return false;
    } while (!line.empty() && line[0] == '!');
    return true;
}

// ---- The refinable global parameters ----

void ReadRefinedCount(ModelStore& store, ControlLineReader& reader) {
    // The resolution file is read before the count, whenever Res is not 0.
    if (store.model.Res != 0) ReadResolution(store);
    LineContext c{store};
    reader.Read(lines::kRefinedCount, c);
    int& P = store.parameters.MAXS;
    // A pattern calculation (|Job| above 1) refines nothing, so any count read is replaced by 0
    // before it is checked.
    if (std::abs(store.model.Job) > 1) P = 0;
    CheckRefinedParameterCount(store.log, store.units, P,
                               ControlFilePlace(store, "MAXS = " + std::to_string(P) + " refined parameters"));
    // The derivative storage allows up to 262 parameters, but every table of
    // the refinement holds MSZ: a count beyond them ends the run here.
    if (P < 0 || P > Limits::MSZ)
        Reject(store, " Number of refined parameters:", P, " The number of refined parameters must be 0 to 250 ");
    Listing(store, Record().A(" => Number of Least-Squares parameters varied: ").I(P, 5).str());
}

void ReadGlobalParameterLines(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    // Before the lines are read, slots 22 to 25 (indices 21 to 24) are set to the identity
    // transform a=1, b=c=d=0 with codes 0. A model that has no transform line then leaves the
    // background unchanged.
    const float transform[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        m.globalValue[static_cast<std::size_t>(21 + i)] = transform[i];
        m.globalCode[static_cast<std::size_t>(21 + i)] = 0.0f;
    }
    LineContext c{store};
    ForEachGlobalParameterLine(c, [&](const LineDescription& d, LineContext& context) {
        reader.Read(d, context);
        // For T.O.F. data, slot 26 is the detector angle, so its code is cleared and the angle is
        // never refined.
        if (&d == &lines::kGlobalParametersTof) {
            m.globalCode[25] = 0.0f;
        } else if (&d == &lines::kGlobalParameters) {
            // Otherwise, slot 26 is a wavelength. When its code is above 0.5 and its value above
            // 0.01, both wavelengths take that value.
            if (m.globalCode[25] > 0.5f && m.globalValue[25] > 0.01f) {
                m.lambda1 = m.Lambda2 = m.globalValue[25];
                Summary(store, " => Wavelength is refined");
                Listing(store, Record().A(" => Refined Wavelength: ").F(m.globalValue[25], 9, 6).F(m.globalCode[25], 8, 2).str());
            }
        } else if (&d == &lines::kMicroabsorption) {
            if (m.Ilo == 0 || m.Ilo == 3) {
                Summary(store, " => Microabsorption is refined");
                Record r;
                r.A(" => Microabsorption parameters P0,Cp,Tau: ");
                for (int s = 26; s <= 28; ++s)
                    r.F(m.globalValue[static_cast<std::size_t>(s)], 8, 4).F(m.globalCode[static_cast<std::size_t>(s)], 8, 2);
                Listing(store, r.str());
            }
        } else if (&d == &lines::kFourierWindow) {
            const std::string line =
                Record().A(" => Window for Fourier filtering :").F(store.phaseSection.fourierWindow, 8, 2).str();
            Listing(store, line);
            Summary(store, line);
        } else if (&d == &lines::kDebyeDistances) {
            // Debye distances below 1e-5 (slots 16 to 21) are replaced by 1, and a transform
            // factor a below 1e-10 also becomes 1. Near-zero values would otherwise wipe out the
            // term they scale.
            for (int s = 15; s <= 20; ++s)
                if (m.globalValue[static_cast<std::size_t>(s)] < 1.0e-5f) m.globalValue[static_cast<std::size_t>(s)] = 1.0f;
        } else if (&d == &lines::kBackgroundTransform) {
            if (m.globalValue[21] < 1.0e-10f) m.globalValue[21] = 1.0f;
        }
    });
    WriteGlobalParameters(store);
}

// ---- Phase header ----

void ReadPhaseName(ModelStore& store, ControlLineReader& reader, PhaseRecord& p) {
    std::string line;
    if (!ReadTextSkippingComments(reader, line)) store.log.FatalBox(" Error reading the phase name in *.PCR");
    // The name keeps at most the first 70 columns, with trailing blanks removed.
    p.name = std::string(TrimRight(line.substr(0, std::min(line.size(), kNameLength))));
}

void CheckPhaseFlags(ModelStore& store, const PhaseRecord& p) {
    if (!IsKnownJbt(p.Jbt)) Reject(store, " Jbt of the phase:", p.Jbt, " Illegal JBT value ");
    if (p.Nat < 0 || p.Dis < 0 || p.Mom < 0 || p.Furth < 0)
        Reject(store, " Nat, Dis, Mom or Furth of the phase:", std::min({p.Nat, p.Dis, p.Mom, p.Furth}),
               " A count of the phase flag line is negative ");
    // The atom table is shared by all phases, so the limit applies to the atoms already stored
    // plus this phase's Nat. The count of K vectors is doubled when the [-K] vectors are added.
    CheckTableCount(store.log, "NATS", static_cast<long long>(store.atoms.size()) + p.Nat,
                    ControlFilePlace(store, "Nat = " + std::to_string(p.Nat)));
    CheckTableCount(store.log, "NCONST", p.Dis, ControlFilePlace(store, "Dis = " + std::to_string(p.Dis)));
    CheckTableCount(store.log, "NCONST", p.Mom, ControlFilePlace(store, "Mom = " + std::to_string(p.Mom)));
    CheckTableCount(store.log, "NEQV", (p.augmented ? 2LL : 1LL) * p.Nvk,
                    ControlFilePlace(store, "Nvk = " + std::to_string(p.Nvk)));
    if (p.Furth > phase_slot::kMaxFurther)
        Reject(store, " Number of further parameters:", p.Furth, " Too many further parameters (slots 60 to 150) ");
}

// After the flag line.
void SettlePhaseFlags(ModelStore& store, int phase) {
    const Model& m = store.model;
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    CheckPhaseFlags(store, p);
    if (p.IntegratedIntensities()) store.phaseSection.integratedIntensityPhases = true;
    // When Cry is not 0, every phase that does not use integrated intensities is forced to Irf 4.
    if (m.Cry != 0 && !p.IntegratedIntensities()) p.Irf = 4;
    // Only the third component returned by PreferredOrientationDirection is stored; Pr1 and Pr2
    // keep the values read.
    p.Pr3 = PreferredOrientationDirection(p.Pr1, p.Pr2, p.Pr3)[2];
}

// After the second flag line (More not 0).
void SettleSecondFlags(ModelStore& store, int phase) {
    Model& m = store.model;
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Sol 1 with Irf 1 turns off the global Fourier option Fou for the whole run.
    if (p.Sol == 1 && p.Irf == 1) m.Fou = 0;
    // Integrated intensities have no shift model, and a near-zero RMua defaults to 1.
    if (p.IntegratedIntensities()) {
        p.Sol = 0;
        if (p.RMua < 1.0e-5f) p.RMua = 1.0f;
    }
    if (!IsKnownSol(p.Sol)) Reject(store, " Sol of the phase:", p.Sol, " Illegal Sol value (0 or 1) ");
}

// After both flag lines, before the space group.
void FinishPhaseFlags(ModelStore& store, int phase) {
    const Model& m = store.model;
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // This runs when the space-group line is reached, because the second flag line may be absent.
    // In that case the phase takes the global job. A magnetic phase in an X-ray job (Jtyp 0)
    // becomes a neutron phase (Jtyp 1).
    if (!HasSecondFlagLine(p)) p.Jtyp = m.Job;
    if (p.Jtyp == 0 && p.Magnetic()) p.Jtyp = 1;
    // A near-zero Brind defaults to 1.
    if (p.Brind < 1.0e-15f) p.Brind = 1.0f;
    if (p.Dis != 0 || p.Mom != 0) store.phaseSection.constraints = true;

    WritePhaseJobEcho(store, phase);
    if (p.IntegratedIntensities()) {
        // Str is set to 0 for integrated intensities before it is checked, so that any value read
        // there is accepted.
        p.Str = 0;
        WriteIntegratedIntensityEcho(store, phase);
    }
    if (!IsKnownStr(p.Str)) Reject(store, " Str of the phase:", p.Str, " Illegal Str value (0 to 3) ");
}

void ReadSpaceGroupLine(ModelStore& store, ControlLineReader& reader, PhaseRecord& p) {
    std::string line;
    if (!ReadTextSkippingComments(reader, line)) {
        store.log.LogValue(" Please check your *.PCR file at line: ", reader.lineCounter, 0.0, 1);
        store.log.FatalBox("  Error reading the space group symbol");
    }
    // Columns 1 to 20 hold the symbol and the next ten columns hold its tail, padded with blanks.
    // A short line gives an all-blank tail.
    p.symbol = PaddedText(line, kSymbolLength);
    p.symbolTail = line.size() > kSymbolLength ? PaddedText(line.substr(kSymbolLength), kSymbolTailLength)
                                              : std::string(kSymbolTailLength, ' ');
    const std::size_t mag = p.symbolTail.find("Mag");
    // "Mag" marks magnetic symmetry only for the combined model (Jbt 10 or -10), and only when it
    // starts within the first eight columns of the tail. This means all three letters fit in the
    // ten columns.
    p.magneticSymmetry = (p.Jbt == 10 || p.Jbt == -10) && mag != std::string::npos && mag <= 7;
}

void CheckPhaseKind(ModelStore& store, int phase) {
    Model& m = store.model;
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Pattern matching uses no atoms, so Nat is set to 0 before any atom line is read.
    if (p.ProfileMatching()) p.Nat = 0;
    // Fixed-scale pattern matching sets Ias to 1 and makes Dum at least 1. It cannot run in a
    // pattern calculation.
    if (p.Jbt == 2 || p.Jbt == -2) {
        m.Ias = 1;
        if (m.Dum == 0) m.Dum = 1;
        if (std::abs(m.Job) > 1) store.log.FatalBox(" Pattern Matching does not work with JOBTYP>1 ");
    }
    if ((p.Jbt == 3 || p.Jbt == -3) && p.Irf != 2) {
        store.log.LogValue("  Illegal JBT and IRF for phase:", phase + 1, 0.0, 1);
        store.log.LogLine("  If iabs(JBT)=3 then IRF must be = 2");
        store.log.FatalBox(" Illegal JBT and IRF ");
    }
    if (p.Irf == 3) Listing(store, " => Reflection list & partial structure factors read from file");
    // A profile function other than the global one is reported only for phases that have a
    // profile.
    if (p.Npr != m.Npr && !p.IntegratedIntensities()) {
        const std::string line = Record()
                                     .A(" => The ")
                                     .I(FileNumber(p.Npr), 4)
                                     .A("th profile function was selected for phase no. ")
                                     .I(phase + 1, 2)
                                     .str();
        Listing(store, line);
        Summary(store, line);
    }
}

// ---- Symmetry ----

void ReadTimeReversal(ControlLineReader& reader, PhaseRecord& p) {
    // One flag per operator, plus one more when Cen is not 1. Example: Nsym 48 with Cen 2 gives 49
    // flags, read as lines of 24, 24 and 1. Nsym 8 with Cen 1 gives one line of 8 flags.
    const int count = p.symmetry.Nsym + (p.symmetry.Cen != 1 ? 1 : 0);
    p.timeReversal.clear();
    while (static_cast<int>(p.timeReversal.size()) < count) {
        const int onLine = std::min(kTimeReversalPerLine, count - static_cast<int>(p.timeReversal.size()));
        const std::vector<text::FieldValue> items = reader.Read(std::string(static_cast<std::size_t>(onLine), 'i'));
        for (const auto& v : items) p.timeReversal.push_back(IntegerItem(v));
    }
}

// After the symmetry counts (Isy not 0).
void CheckSymmetryCounts(ModelStore& store, PhaseRecord& p) {
    SymmetryLines& s = p.symmetryLines;
    // Nsym is checked before any operator line is read, because it sets how many lines follow.
    if (s.Nsym < 0 || s.Nsym > Limits::NEQV)
        Reject(store, " Number of symmetry operators:", s.Nsym, " Too many symmetry operators (at most NEQV = 48) ");
    if (s.MagMat < 0) Reject(store, " MagMat:", s.MagMat, kTooManyMagneticMatrices);
    CheckMagneticMatrixSets(store.log, s.MagMat);
    // The text lines and matrix rows are emptied here, so only the lines that follow these counts
    // make up the operators.
    s.textLines.clear();
    s.matrixRows.clear();
}

void ReadOperatorText(ModelStore& store, ControlLineReader& reader, PhaseRecord& p) {
    std::string line;
    if (!ReadTextSkippingComments(reader, line))
        store.log.FatalBox(" End of the control file among the symmetry operators ");
    p.symmetryLines.textLines.push_back(line.substr(0, std::min(line.size(), kOperatorLineLength)));
}

// The operators read (Isy not 0) make the phase's symmetry.
void BuildSymmetryFromLines(ModelStore& store, PhaseRecord& p) {
    const SymmetryLines& s = p.symmetryLines;
    // Each operator takes one crystallographic row of 12 numbers, followed by MagMat magnetic rows
    // of 10 numbers. With MagMat 1, rows 0, 2 and 4 are crystallographic and rows 1, 3 and 5 are
    // magnetic.
    const int linesPerOperator = 1 + s.MagMat;
    OperatorInput input;
    input.Isy = p.Isy;
    input.Irf = p.Irf;
    input.Nsym = s.Nsym;
    input.Cen = s.Cen;
    input.Laue = s.Laue;
    input.MagMat = s.MagMat;
    input.textLines = s.textLines;
    for (std::size_t r = 0; r < s.matrixRows.size(); ++r) {
        const bool magneticRow = static_cast<int>(r) % linesPerOperator != 0;
        input.matrixRows.emplace_back(s.matrixRows[r].begin(), s.matrixRows[r].begin() + (magneticRow ? 10 : 12));
    }
    BuildSymmetryFromOperators(p.symbol, input, store.log, p.symmetry);
    // For an Irf below 1, other than -4, the symbol is also interpreted, on a copy, so that
    // p.symbol keeps the text that was read.
    if (p.Irf < 1 && p.Irf != -4) {
        std::string symbol = p.symbol;
        InterpretSymbol(symbol, 1, store.log, StopPlace(store.units[unit::kControl].Path(), 0, TrimRight(p.symbol)));
    }
}

// The header and symmetry lines of the phase, each settled and echoed as it
// is read. The operator lines are read for every kind of phase, so that what
// the writer writes for Isy not 0 always reads back.
void ReadPhaseHeader(ModelStore& store, ControlLineReader& reader, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    LineContext c{store, phase};
    ForEachPhaseHeaderLine(c, [&](const LineDescription& d, LineContext& line) {
        // Each line is matched to its handler by the address of its description.
        if (&d == &lines::kPhaseName) {
            ReadPhaseName(store, reader, p);
            WritePhaseBanner(store, phase);
        } else if (&d == &lines::kPhaseFlags) {
            reader.Read(d, line);
            SettlePhaseFlags(store, phase);
        } else if (&d == &lines::kSecondFlags) {
            reader.Read(d, line);
            SettleSecondFlags(store, phase);
        } else if (&d == &lines::kSpaceGroup) {
            FinishPhaseFlags(store, phase);
            ReadSpaceGroupLine(store, reader, p);
            WritePhaseKind(store, phase);
            CheckPhaseKind(store, phase);
            WritePhaseCounts(store, phase);
            // Without operator lines (Isy 0), the symmetry is built from the symbol alone, at this
            // point. With Isy not 0, it is built after all operator lines have been read.
            if (p.Isy == 0) {
                std::string symbol = p.symbol;
                BuildSymmetryFromSymbol(symbol, store.log, p.symmetry, ControlFilePlace(store, TrimRight(p.symbol)));
            }
        } else if (&d == &lines::kTimeReversal) {
            ReadTimeReversal(reader, p);
        } else if (&d == &lines::kSymmetryCounts) {
            reader.Read(d, line);
            CheckSymmetryCounts(store, p);
        } else if (&d == &lines::kOperatorText) {
            ReadOperatorText(store, reader, p);
        } else {
            // Any other description is a matrix row. An empty row is appended before the read, so
            // that there is one row per matrix line read.
            p.symmetryLines.matrixRows.emplace_back();
            reader.Read(d, line);
        }
    });
    if (p.Isy != 0) BuildSymmetryFromLines(store, p);
    // The symmetry file is written only when Sym is 1 and its unit is open. ReadTrailingLines
    // closes that unit after the last phase.
    if (store.model.Sym == 1 && store.units.IsOpen(unit::kSym)) WriteSymFile(p.symmetry, store.units);
}

// ---- Atoms ----

bool MagneticAtom(const PhaseRecord& p, const AtomRecord& a) {
    // In the combined model, an atom is magnetic only when N_t is 1 or 3, the same test WriteAtom
    // uses to list moments. In any other model, every atom of a magnetic phase counts as magnetic.
    if (p.Jbt == 10 || p.Jbt == -10) return a.N_t == 1 || a.N_t == 3;
    return p.Magnetic();
}

void ReadAtoms(ModelStore& store, ControlLineReader& reader, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // firstAtom is set even when the phase has no atom lines, so later loops over firstAtom + i
    // stay aligned with the shared atom table.
    p.firstAtom = static_cast<int>(store.atoms.size());
    if (!HasAtoms(p)) return;
    WriteAtomHeading(store, phase);
    for (int i = 0; i < p.Nat; ++i) {
        // The atom is appended before its lines are read, so the reader fills the record at index
        // firstAtom + i.
        store.atoms.emplace_back();
        LineContext c{store, phase, p.firstAtom + i};
        ForEachAtomLine(c, [&](const LineDescription& d, LineContext& context) { reader.Read(d, context); });
        WriteAtom(store, phase, c.atom);
    }
    // The counts are recomputed over every phase read so far, not only this one. Pattern-matching
    // phases count no atoms, and the size test stops at atoms not yet stored.
    int magnetic = 0;
    int nonMagnetic = 0;
    for (const PhaseRecord& q : store.phases) {
        for (int i = 0; i < (q.ProfileMatching() ? 0 : q.Nat); ++i) {
            const std::size_t a = static_cast<std::size_t>(q.firstAtom + i);
            if (a >= store.atoms.size()) break;
            (MagneticAtom(q, store.atoms[a]) ? magnetic : nonMagnetic) += 1;
        }
    }
    CheckMagneticAtoms(store.log, magnetic, nonMagnetic,
                       StopPlace(store.units[unit::kControl].Path(), 0,
                                 std::to_string(magnetic) + " magnetic and " + std::to_string(nonMagnetic) +
                                     " other atoms"));
}

// ---- Profile and cell block ----

void ReadProfileBlock(ModelStore& store, ControlLineReader& reader, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Each propagation vector and each further-parameter name gets its entry before the block is
    // read, so the lines can fill them by index.
    p.propagation.assign(static_cast<std::size_t>(p.Nvk), PropagationVector{});
    p.furtherNames.assign(static_cast<std::size_t>(p.Furth), std::string());
    LineContext c{store, phase};
    ForEachProfileLine(c, [&](const LineDescription& d, LineContext& context) {
        reader.Read(d, context);
        // The strain model is checked right after the scale line and the size model right after
        // the widths line, each before any later use of the model.
        if (&d == &lines::kScale && !IsKnownStrainModel(p.strainModel))
            Reject(store, " Strain model of the phase:", p.strainModel, " Illegal strain model (0 to 12) ");
        if (&d == &lines::kWidths && !IsKnownSizeModel(p.sizeModel))
            Reject(store, " Size model of the phase:", p.sizeModel, " Illegal size model (-1 to 16) ");
    });
    // Fixed-scale pattern matching never refines the scale, so a non-zero code is logged and
    // cleared.
    if ((p.Jbt == 2 || p.Jbt == -2) && p.slots.Code(phase_slot::kScale) != 0.0f) {
        store.log.LogValue(" Scale factor fixed for phase:", phase + 1, 0.0, 1);
        p.slots.Code(phase_slot::kScale) = 0.0f;
    }
    // For the combined pseudo-Voigt, any negative X or Y is set to 0.001 and reported once.
    if (p.Npr == ProfileCode::kCombinedPseudoVoigt && (p.slots.Value(phase_slot::kX) < 0.0f || p.slots.Value(phase_slot::kY) < 0.0f)) {
        if (p.slots.Value(phase_slot::kX) < 0.0f) p.slots.Value(phase_slot::kX) = 0.001f;
        if (p.slots.Value(phase_slot::kY) < 0.0f) p.slots.Value(phase_slot::kY) = 0.001f;
        store.log.LogLine(" Input X and/or Y parameters negative!");
        store.log.LogLine("                (value fixed at 0.001)");
    }
    WriteProfileModels(store, phase);

    // The cell constraints are applied after the listing, and any of their output goes to the
    // listing unit.
    ConstrainCell(store.phases[static_cast<std::size_t>(phase)], store.log, &store.units[unit::kListing]);
}

// ---- Constraints ----

void ReadConstraints(ModelStore& store, ControlLineReader& reader, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    p.distances.assign(static_cast<std::size_t>(p.Dis), DistanceConstraint{});
    p.moments.assign(static_cast<std::size_t>(p.Mom), MomentConstraint{});
    // Distance operators are numbered within the table that WriteDistanceConstraint reads from: 24
    // operations for the hexagonal family and 48 otherwise.
    const int operations = p.symmetry.HexagonalFamily() ? 24 : 48;
    LineContext c{store, phase};
    ForEachConstraintLine(c, [&](const LineDescription& d, LineContext& line) {
        if (&d == &lines::kDistanceConstraint) {
            // The title is written once, before the first constraint of its kind.
            if (line.index == 0) WriteDistanceTitle(store, phase);
            reader.Read(d, line);
            const int it = p.distances[static_cast<std::size_t>(line.index)].operatorNumber;
            if (it < 1 || it > operations)
                Reject(store, " Operator number of a distance constraint:", it,
                       " A distance constraint names no symmetry operation ");
            WriteDistanceConstraint(store, phase, line.index);
        } else {
            if (line.index == 0) WriteMomentTitle(store, phase);
            reader.Read(d, line);
            WriteMomentConstraint(store, phase, line.index);
        }
    });
}

// ---- Reflections and species ----

void SetUpReflections(ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // The integrated-intensity observations join here.
    if (p.Irf == 0 || p.Irf == -1) {
        store.log.LogLine(" => Generating reflections ");
        SetUpPhaseReflections(PhaseReflectionModelOf(store, phase), store.files);
    } else if (p.Irf == 1 || p.Irf == 2 || p.Irf == -2 || p.Irf == 3 || p.Irf == -3) {
        store.log.LogLine(" => Reading reflections ");
        SetUpPhaseReflections(PhaseReflectionModelOf(store, phase), store.files);
    } else if (p.IntegratedIntensities()) {
        ReadIntegratedIntensities(PhaseReflectionModelOf(store, phase), store.intensities, store.files);
    } else {
        store.log.FatalBox(" Illegal IRF value ");
    }
}

void AssignPhaseSpecies(ModelStore& store, int phase) {
    const Model& m = store.model;
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Pattern-matching phases have no atoms, so they get no species.
    if (p.ProfileMatching()) return;
    SpeciesPhaseInput input;
    input.Job = m.Job;
    input.lambda1 = m.lambda1;
    input.Jtyp = p.Jtyp;
    input.Jbt = p.Jbt;
    input.Irf = p.Irf;
    // The wavelength of an integrated-intensity file joins with those files.
    input.intensityWavelength =
        p.IntegratedIntensities() ? store.intensities.phases[static_cast<std::size_t>(phase)].wavelength : 0.0f;
    input.entryCount = std::abs(m.Nsc);
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
        // Atom types are cut or padded to four columns. The results come back in the same order,
        // so the i-th result belongs to atom firstAtom + i.
        input.atoms.push_back(SpeciesAtomInput{PaddedText(a.type, 4), a.N_t});
    }
    SpeciesAssignment result;
    AssignSpecies(input, store.model.species, result, store.log);
    for (int i = 0; i < p.Nat; ++i) {
        AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
        a.species = result.species[static_cast<std::size_t>(i)];
        a.magneticSpecies = result.magneticSpecies[static_cast<std::size_t>(i)];
    }
    // The object count is kept per phase and also added to a running total for all phases.
    store.phaseSection.objectSpecies[static_cast<std::size_t>(phase)] = result.objectCount;
    store.phaseSection.speciesObjects += result.objectCount;
}

void ReadPhase(ModelStore& store, ControlLineReader& reader, int phase) {
    store.log.LogValue(" Reading parameters for phase:", phase + 1, 0.0, 1);
    // The record is appended before any line is read, so store.phases[phase] is valid for every
    // step. The codes are decoded only after the profile block, when all of the phase's slots have
    // been read, and before the constraints.
    store.phases.emplace_back();
    ReadPhaseHeader(store, reader, phase);
    ReadAtoms(store, reader, phase);
    ReadProfileBlock(store, reader, phase);
    DecodeAtomCodes(store, phase);
    DecodePhaseCodes(store, phase);
    ReadConstraints(store, reader, phase);
    SetUpReflections(store, phase);
    AssignPhaseSpecies(store, phase);
}

// ---- After the last phase ----

void ReadTrailingLines(ModelStore& store, ControlLineReader& reader) {
    Model& m = store.model;
    if (store.units.IsOpen(unit::kSym)) store.units.Close(unit::kSym);
    DecodeGlobalCodes(store);
    // Limit lines are read only when Nre is not 0. In a search run, MAXS becomes the largest
    // parameter number k named on those lines, replacing the count read earlier.
    if (m.Nre != 0) ReadParameterLimits(store, reader);
    if (m.Search()) {
        int largest = 0;
        for (const LimitLine& l : store.parameters.limitLines) largest = std::max(largest, l.k);
        store.parameters.MAXS = largest;
        ReadSearchControl(store, reader);
    }
    // When codes are being renumbered, the run stops here, before any check of the codes.
    if (store.run.renumberCodes) {
        RenumberCodes(store);  // the holes are what the reading is for: no check
        return;
    }
    FixCodesBeyondRefinedCount(store);
    store.log.LogLine(" => End of preliminary calculations !");
    // Site constraints, the numbering check and the variance repair apply only to fits without a
    // search. The numbering check is also skipped for a joint pattern. Room for reflections is
    // checked for every fit, but not for a pattern calculation.
    if (std::abs(m.Job) < 2) {
        if (!m.Search()) {
            ApplySiteConstraints(store);
            if (!store.run.jointPattern) CheckParameterNumbering(store);
            RepairZeroVariance(store);
        }
        CheckRoomForReflections(store, store.reflections.Total(), store.reflections.observations);
    }
}

}  // namespace

void ReadPhases(ModelStore& store, ControlLineReader& reader) {
    ReadRefinedCount(store, reader);
    // The global parameter lines and the pattern they describe are read only when the model has
    // those lines.
    if (HasGlobalParameterLines(store.model)) {
        ReadGlobalParameterLines(store, reader);
        PreparePattern(store);
    }
    // Reserving Nph entries avoids reallocating phases while they are appended one by one.
    store.phases.reserve(static_cast<std::size_t>(store.model.Nph));
    for (int phase = 0; phase < store.model.Nph; ++phase) ReadPhase(store, reader, phase);
    ReadTrailingLines(store, reader);
}

}  // namespace pellamar
