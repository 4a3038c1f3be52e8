#include "run/template_file.h"

#include <optional>

#include "controlfile/control_file_writer.h"

namespace pellamar {

namespace {

std::string Padded(const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, ' ');
    return padded;
}

char FirstCharacter(MessageLog& log) {
    const std::optional<std::string> typed = log.ui().ReadTypedLine();
    if (!typed) return ' ';
    const auto first = typed->find_first_not_of(' ');
    return first == std::string::npos ? ' ' : (*typed)[first];
}

// The excluded regions a template holds without writing them (Nex stays 0):
// they are there for the user who sets Nex.
void HoldExcludedRegions(Model& m, float low, float high) {
    m.excludedFrom[0] = 0.0f;
    m.excludedTo[0] = low;
    m.excludedFrom[1] = high;
    m.excludedTo[1] = 180.0f;
}

}  // namespace

PhaseRecord& AddTemplatePhase(ModelStore& store, const std::string& name, const std::string& symbol) {
    PhaseRecord& p = store.phases.emplace_back();
    store.model.Nph = static_cast<int>(store.phases.size());
    p.name = name;
    p.symbol = symbol;
    p.firstAtom = static_cast<int>(store.atoms.size());
    // The phase's peak shape is written as the global one: the field of a
    // phase that names none would read back as an invalid shape.
    p.Npr = store.model.Npr;
    SetTemplateCell(p, 1.0f, 1.0f, 1.0f, 90.0f, 90.0f, 90.0f);
    return p;
}

AtomRecord& AddTemplateAtom(ModelStore& store, const std::string& label, const std::string& type, float x,
                            float y, float z, float Biso, float Occ) {
    AtomRecord& a = store.atoms.emplace_back();
    a.label = Padded(label, 4);
    a.type = Padded(type, 4);
    a.slots.Value(atom_slot::kX) = x;
    a.slots.Value(atom_slot::kY) = y;
    a.slots.Value(atom_slot::kZ) = z;
    a.slots.Value(atom_slot::kBiso) = Biso;
    a.slots.Value(atom_slot::kOcc) = Occ;
    ++store.phases.back().Nat;
    return a;
}

void SetTemplateCell(PhaseRecord& phase, float a, float b, float c, float alpha, float beta, float gamma) {
    const float cell[6] = {a, b, c, alpha, beta, gamma};
    for (int j = 0; j < 6; ++j) phase.slots.Value(phase_slot::kCell + j) = cell[j];
}

// The peak extent, the origin of the background polynomial and the angle
// below which the asymmetry correction applies: at 0 (as a reset store holds
// them) no peak is drawn and the job stops on the background and on the
// asymmetry, so a template sets the usual values.
void SetRunnableInstrument(Model& m) {
    m.Wdt = 10.0f;
    m.Bkpos = 40.0f;
    m.AsyLim = 50.0f;
}

void SetCopperKalpha(Model& m) {
    m.lambda1 = 1.54056f;
    m.Lambda2 = 1.54439f;
    m.Ratio = 0.5f;
}

// The X-ray template names no wavelength, range or cell, and both leave the
// cell angles at 0: those get the usual values too, so that the template
// reads back and calculates a pattern as written.
void LoadXrayTemplate(ModelStore& store) {
    Model& m = store.model;
    m.title = "  Template File 'STARTING.PCR': CALCULATION PATTERN OF CEO2  ";
    m.Job = 2;
    m.Dum = 1;
    m.GlobalValue(global_slot::kBackground) = 200.0f;
    HoldExcludedRegions(m, 3.0f, 175.0f);
    // Cu Ka1 and Ka2 and a range inside the held regions.
    SetCopperKalpha(m);
    SetRunnableInstrument(m);
    m.Thmin = 10.0f;
    m.Step = 0.02f;
    m.Thmax = 150.0f;
    PhaseRecord& p = AddTemplatePhase(store, " CeO2 (X-ray diffraction) Cu-Kalpha", "F m 3 m");
    // CeO2, fluorite type: a = 5.411 A (ICDD 34-394).
    SetTemplateCell(p, 5.411f, 5.411f, 5.411f, 90.0f, 90.0f, 90.0f);
    p.slots.Value(phase_slot::kScale) = 1.0e-5f;
    p.slots.Value(phase_slot::kU) = 0.00783f;
    p.slots.Value(phase_slot::kV) = -0.00788f;
    p.slots.Value(phase_slot::kW) = 0.00943f;
    p.slots.Value(phase_slot::kAsy1) = 0.021f;
    p.slots.Value(phase_slot::kShape1) = 0.45f;
    AddTemplateAtom(store, "Ce", "CE", 0.0f, 0.0f, 0.0f, 0.39f, 0.125f);
    AddTemplateAtom(store, "O", "O", 0.25f, 0.25f, 0.25f, 0.96f, 0.25f);
}

void LoadNeutronTemplate(ModelStore& store) {
    Model& m = store.model;
    m.title = "  Template File 'STARTING.PCR': HO2BANIO5-LOW TEMPERATURE  ";
    m.Job = 3;
    m.Dum = 0;
    m.Thmin = 10.0f;
    m.Step = 0.1f;
    m.Thmax = 90.0f;
    m.lambda1 = 2.52f;
    m.Lambda2 = 2.52f;
    m.Ratio = 1.0f;
    m.Cthm = 0.0f;
    SetRunnableInstrument(m);
    m.GlobalValue(global_slot::kBackground) = 7000.0f;
    HoldExcludedRegions(m, 10.0f, 90.0f);
    PhaseRecord& p = AddTemplatePhase(store, " Ho2BaNiO5-Low temperature", "I -1");
    p.Jbt = 10;
    p.Isy = -1;
    p.symmetryLines.Nsym = 4;
    p.symmetryLines.Cen = 1;
    p.symmetryLines.Laue = 1;
    p.symmetryLines.MagMat = 1;
    p.symmetryLines.textLines = {"SYMM    X,Y,Z",   "MSYM    U,V,W,0.0",  "SYMM   -X,Y,-Z", "MSYM    U,V,W,0.0",
                                 "SYMM   -X,-Y,-Z", "MSYM    U,V,W,0.0 ", "SYMM    X,-Y,Z",  "MSYM    U,V,W,0.0"};
    p.Nvk = 1;
    p.propagation.push_back(PropagationVector{.k = {0.5f, 0.0f, 0.5f}});
    p.slots.Value(phase_slot::kScale) = 930.0f;
    p.slots.Value(phase_slot::kBov) = 0.45f;
    p.slots.Value(phase_slot::kU) = 1.63075f;
    p.slots.Value(phase_slot::kV) = -1.07796f;
    p.slots.Value(phase_slot::kW) = 0.35968f;
    p.slots.Value(phase_slot::kAsy1) = 0.02f;
    p.slots.Value(phase_slot::kShape1) = 0.03f;
    SetTemplateCell(p, 3.754824f, 5.733367f, 11.27448f, 90.0f, 90.0f, 90.0f);
    AddTemplateAtom(store, "Ba", "BA", 0.5f, 0.5f, 0.0f, 0.0f, 0.125f);
    AtomRecord& ho = AddTemplateAtom(store, "Ho", "JHO3", 0.5f, 0.0f, 0.2026f, 0.0f, 0.25f);
    ho.Mag = 1;
    ho.N_t = 1;
    ho.slots.Value(atom_slot::kMoment) = 0.123f;
    ho.slots.Value(atom_slot::kMoment + 2) = 8.9f;
    AtomRecord& ni = AddTemplateAtom(store, "Ni", "MNI2", 0.0f, 0.0f, 0.0f, 0.0f, 0.125f);
    ni.Mag = 1;
    ni.N_t = 1;
    ni.slots.Value(atom_slot::kMoment) = 0.6f;
    ni.slots.Value(atom_slot::kMoment + 1) = -1.3f;
    AddTemplateAtom(store, "O1", "O", 0.0f, 0.24367f, 0.14909f, 0.0f, 0.25f);
    AddTemplateAtom(store, "O1p", "O", 0.0f, 0.24367f, -0.14909f, 0.0f, 0.25f);
    AddTemplateAtom(store, "O2", "O", 0.5f, 0.0f, 0.0f, 0.0f, 0.125f);
}

void WriteTemplateControlFile(ModelStore& store) {
    ControlFileWriting writing;
    writing.Iscale = 0;
    writing.Idif = 0;
    WriteControlFileOfRun(store, writing);
}

void MakeTemplate(ModelStore& store) {
    MessageLog& log = store.log;
    store.model.commentFlag = 1;
    log.LogLine(" => Create standard template (s=<cr>) or detailed *.pcr (d): ");
    const char kind = FirstCharacter(log);
    if (kind == 'd' || kind == 'D') log.FatalBox(" Sorry!, option not available yet.");
    log.LogLine(" => Options: ");
    log.LogLine("              (1) Simple X-ray powder diffraction ");
    log.LogLine("              (2) Neutrons + magnetic structure");
    log.LogLine(" => Enter option: ");
    if (FirstCharacter(log) == '1') {
        LoadXrayTemplate(store);
    } else {
        LoadNeutronTemplate(store);
    }
    WriteTemplateControlFile(store);
}

}  // namespace pellamar
