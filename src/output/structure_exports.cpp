/*
 * Builds the refined structure as text records for outside programs: an instruction file, a
 * density-map template and a structure-plot file. Each Records function reads one phase's cell,
 * symmetry, atoms and species from the store and returns one string per line. The Write functions
 * choose the phase, join the lines and hand the text to ReplaceFileSafely under the trimmed
 * control code with each file's extension. The instruction file numbers its atoms by position in
 * the PhaseSpecies list, so its SFAC, UNIT and atom records all follow that one list.
 */
#include "output/structure_exports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "controlfile/phase_listing.h"
#include "crystal/rotation_translation.h"
#include "crystal/scattering_tables.h"
#include "io/message_log.h"
#include "io/safe_replace.h"
#include "output/structure_cif.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

std::string WithoutTrailingBlanks(std::string_view text) { return std::string(TrimRight(text)); }

// Every record ends with a newline, the last included; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& records) {
    std::string contents;
    for (const std::string& r : records) contents += r + '\n';
    return contents;
}

// The stored control code may carry padding blanks, which would otherwise end up in the middle of
// the file name before the extension.
std::string ControlCode(const ModelStore& store) { return WithoutTrailingBlanks(store.files.controlCode); }

// The cell occupies six consecutive slots starting at kCell, so i runs from 0 to 5.
float CellValue(const PhaseRecord& p, int i) { return p.slots.Value(phase_slot::kCell + i); }

text::Record CellRecord(const char* key, const PhaseRecord& p) {
    text::Record r;
    r.A(key);
    for (int i = 0; i < 6; ++i) r.F(CellValue(p, i), 10, 4);
    return r;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A centring translation as the drawing program's DUPL text, "1/2+X, Y, 1/2+Z".
std::string CentringText(const TranslationVector& c) {
    static const char* kAxes[3] = {"X", "Y", "Z"};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) text += ", ";
        // A zero component means no shift on that axis, so only the axis letter is written.
        const int t = ModuloDenominator(c[i]);
        if (t != 0) {
            // Reduces the fraction by the gcd: a component of half the denominator is written as
            // "1/2+".
            const int g = std::gcd(t, kTranslationDenominator);
            text += std::to_string(t / g) + "/" + std::to_string(kTranslationDenominator / g) + "+";
        }
        text += kAxes[i];
    }
    // Pads to at least 19 characters; a longer text is kept whole, never cut.
    text.resize(std::max<std::size_t>(text.size(), 19), ' ');
    return text;
}

// The chemical species of the phase's atoms in the order they first appear.
std::vector<int> PhaseSpecies(const ModelStore& store, const PhaseRecord& p) {
    std::vector<int> list;
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const int s = store.atoms[static_cast<std::size_t>(a)].species;
        // Species below 1 are left out, and each species is listed once, so its position here is
        // its SFAC number.
        if (s >= 1 && std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
    }
    return list;
}

// The chemical element of a species, as its first atom's type names it
// ("CA+2" gives "Ca"): the label by which programs of that kind know it.
std::string ElementSymbol(const ModelStore& store, const PhaseRecord& p, int species) {
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        if (atom.species != species) continue;
        std::string symbol = CifTypeSymbol(atom.type, false);
        // Keeps the leading letters of the CIF symbol, so "Ca2+" gives "Ca" and "Pb" stays "Pb".
        const auto end = std::find_if(symbol.begin(), symbol.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) == 0; });
        return std::string(symbol.begin(), end);
    }
    // Reached only when no atom of the phase has this species; the model's species name is used
    // instead.
    return store.model.species(species).name;
}

}  // namespace

// Returns -1 when no phase has atoms, and the Write functions then write nothing.
int ExportPhase(const ModelStore& store) {
    for (std::size_t p = 0; p < store.phases.size(); ++p)
        if (store.phases[p].Nat > 0) return static_cast<int>(p);
    return -1;
}

int LatticeCode(const SymmetrySet& set) {
    int code = 1;
    switch (set.lattice) {
        case 'I': code = 2; break;
        case 'R': code = 3; break;
        case 'F': code = 4; break;
        case 'A': code = 5; break;
        case 'B': code = 6; break;
        case 'C': code = 7; break;
        // P and any letter not listed above share code 1.
        default: code = 1; break;
    }
    // Cen == 2 marks the centrosymmetric case, which keeps the code positive.
    return set.Cen == 2 ? code : -code;
}

std::vector<std::string> InstructionFileRecords(const ModelStore& store, int phase, const UpdateRecord* record) {
    const Model& m = store.model;
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    std::vector<std::string> out;
    out.push_back(text::Record().A("TITL ").A(PaddedText(p.name, 66)).str());
    text::Record cell;
    cell.A("CELL ").F(m.lambda1, 8, 4);
    for (int i = 0; i < 6; ++i) cell.F(CellValue(p, i), 10, 4);
    out.push_back(cell.str());
    // Z: the formula units of the general position; the deviations of the
    // cell from the last cycle.
    text::Record zerr;
    zerr.A("ZERR ").I(p.symmetry.Multiplicity(), 4);
    for (int i = 0; i < 6; ++i) {
        // The deviation stays 0 when there is no record or the record has no entry for this phase.
        float sigma = 0.0f;
        if (record != nullptr && static_cast<std::size_t>(phase) < record->phases.size())
            sigma = record->phases[static_cast<std::size_t>(phase)][phase_slot::kCell + i - 1].sigma;
        zerr.F(sigma, 10, 4);
    }
    out.push_back(zerr.str());
    out.push_back(text::Record().A("LATT ").I(LatticeCode(p.symmetry), 3).str());
    // The identity is implied by the instruction file's convention.
    for (std::size_t s = 1; s < p.symmetry.operators.size(); ++s)
        out.push_back(text::Record().A("SYMM ").A(PaddedText(Upper(OperatorText(p.symmetry.operators[s].op)), 35)).str());
    // This order fixes both the SFAC records and the species number written on each atom record
    // below.
    const std::vector<int> species = PhaseSpecies(store, p);
    for (int s : species) {
        const Species& sp = m.species(s);
        text::Record first;
        first.A("SFAC ").A(PaddedText(ElementSymbol(store, p, s), 4)).X(1);
        // A field wider by one than 9F8.4 keeps coefficients of 100 and more
        // apart from the one before them for a reader of blank-separated values.
        for (int i = 0; i < 9; ++i) first.F(sp.values[static_cast<std::size_t>(i)], 9, 4);
        first.A(" =");
        out.push_back(first.str());
        // f', f'', the absorption coefficient and the bonding radius (left
        // to the program that reads the file), and the atomic mass, which
        // the long form of the record requires as its last value.
        const std::string element = ElementSymbol(store, p, s);
        out.push_back(text::Record()
                          .X(6)
                          .F(sp.Dfp, 8, 4)
                          .F(sp.Dfpp, 8, 4)
                          .F(0.0, 8, 4)
                          .F(1.0, 8, 4)
                          .F(AtomicMass(element).value_or(0.0f), 10, 4)
                          .str());
    }
    // Atoms per cell: the program's occupancy is already the site's share
    // of the general position.
    std::vector<float> count(species.size(), 0.0f);
    // Multiplicity of the general position; an occupancy of 0.5 in a group of multiplicity 8
    // counts 4 atoms.
    const float general = static_cast<float>(p.symmetry.Multiplicity());
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto it = std::find(species.begin(), species.end(), atom.species);
        // Atoms whose species is not in the list are not counted.
        if (it != species.end()) count[static_cast<std::size_t>(it - species.begin())] += atom.slots.Value(atom_slot::kOcc) * general;
    }
    text::Record unit;
    unit.A("UNIT ");
    // Counts are rounded to the nearest integer, so 3.9996 is written as 4.
    for (float c : count) unit.I(std::lround(c), 4);
    out.push_back(unit.str());
    // HKLF ends the instructions that such a program reads (Sheldrick,
    // SHELXL manual): it comes after the atoms, just before END.
    for (const char* fixed : {"OMIT  ", "L.S.  3 ", "WGHT  0.000 ", "FMAP  2  -3  28  60  0 ",
                              "GRID -2  -2  -2   2   2   2", "FVAR  1.0"})
        out.emplace_back(fixed);
    // Each atom's label, its 1-based SFAC number (0 when its species is not in the list), then x,
    // y, z, occupancy and Biso in F12.5.
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto it = std::find(species.begin(), species.end(), atom.species);
        text::Record r;
        r.A(PaddedText(atom.label, 4)).X(1).I(it == species.end() ? 0 : it - species.begin() + 1, 2).X(1);
        for (int s : {atom_slot::kX, atom_slot::kY, atom_slot::kZ, atom_slot::kOcc, atom_slot::kBiso})
            r.F(atom.slots.Value(s), 12, 5);
        out.push_back(r.str());
    }
    out.emplace_back("HKLF 3");
    out.emplace_back("END  ");
    return out;
}

std::vector<std::string> DensityTemplateRecords(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // The sign of Fou is ignored, and only 4 selects the format with fo, fc and phase; any other
    // value gets the A, B, fo format.
    const int Fou = std::abs(store.model.Fou);
    std::vector<std::string> out{"  ! Template file to be used with the program DENSMAP", "  ! Title of the job",
                                 text::Record().A("Titl  ").A(PaddedText(p.name, 68)).str(), "", "  ! Cell parameters"};
    text::Record cell;
    cell.A("Cell  ");
    for (int i = 0; i < 6; ++i) cell.F(CellValue(p, i), 10, 4);
    out.push_back(cell.str());
    out.emplace_back("");
    out.emplace_back("  ! Atoms in the asymmetric unit ");
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        text::Record r;
        r.A("Atom").X(2).A(PaddedText(atom.label, 4)).X(2);
        for (int s = atom_slot::kX; s <= atom_slot::kZ; ++s) r.F(atom.slots.Value(s), 10, 5);
        out.push_back(r.str());
    }
    // The template names control code + ".fou" as its reflection file and takes the space group
    // from the phase symbol.
    for (const std::string& line :
         {std::string(), std::string("  ! Space group symbol"), "Spgr " + WithoutTrailingBlanks(p.symbol), std::string(),
          std::string("  ! Type of Fourier synthesis "), std::string("Fourier Fobs "), std::string(),
          std::string("  ! Name of the Fourier-reflection file"), "File  fou " + ControlCode(store) + ".fou",
          std::string(), std::string("  ! Format of the Fourier-reflection file"),
          std::string(Fou == 4 ? "Form    h k l fo fc phase" : "Form    h k l   A  B  fo "), std::string(),
          std::string("  ! Standard output binary file"), std::string("File   bin"), std::string(),
          std::string("  ! Peak search "), std::string("Scan  5"), std::string(), std::string("  ! End of file"),
          std::string("End ")})
        out.push_back(line);
    return out;
}

std::vector<std::string> StructurePlotRecords(const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    std::vector<std::string> out;
    // The first block gives atoms, operators and extra copies for the drawing; the second, from
    // the repeated TITL onward, gives the polyhedral view.
    out.push_back(text::Record().A("TITL ").A(PaddedText(p.name, 70)).str());
    out.push_back("Remark: " + WithoutTrailingBlanks(p.symbol));
    out.push_back(CellRecord("CELL ", p).str());
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        text::Record r;
        // Label and type are trimmed, so these fields are separated by single blanks rather than
        // by fixed columns.
        r.A("ATOM").X(1).A(WithoutTrailingBlanks(atom.label)).X(1).A(WithoutTrailingBlanks(atom.type));
        for (int s = atom_slot::kX; s <= atom_slot::kZ; ++s) r.F(atom.slots.Value(s), 10, 5);
        out.push_back(r.str());
    }
    for (const SymmetryOperator& s : p.symmetry.operators) {
        const std::array<float, 3> t = s.Translation();
        text::Record r;
        r.A("SYMM ");
        // For each axis, the translation in F12.6 is followed by that row of the rotation matrix
        // as three I4 fields.
        for (int i = 0; i < 3; ++i) {
            r.F(t[static_cast<std::size_t>(i)], 12, 6);
            for (int j = 0; j < 3; ++j) r.I(s.op.R[i][j], 4);
        }
        out.push_back(r.str());
    }
    // A centrosymmetric group adds one copy through the inversion, written as 1-X,1-Y,1-Z.
    if (p.symmetry.Cen == 2) out.emplace_back("DUPL  1-X,1-Y,1-Z");
    // Each centring translation after the first entry becomes a DUPL record.
    for (std::size_t c = 1; c < p.symmetry.centring.size(); ++c)
        out.push_back("DUPL " + CentringText(p.symmetry.centring[c]));
    for (const char* line : {"BOX    0.05  0.05  0.05", "ADD", "END"}) out.emplace_back(line);
    // The second block repeats title and cell but names the group by its symbol instead of listing
    // operators.
    out.push_back(text::Record().A("TITL ").A(PaddedText(p.name, 70)).str());
    out.push_back(CellRecord("CELL ", p).str());
    out.push_back("SPGR " + WithoutTrailingBlanks(p.symbol));
    for (const char* line : {"FORM 4", "VIEW 1 0 0", "XYZR  -0.2 1.2 -0.2 1.2 -0.20 1.20", "OCTA 90 10 2.1 0.1",
                             "TETR 109 10 1.7 0.36", "SHAD -1 ", "BZRR 3.25 !Put here the correct information",
                             "PARA 1 1 1 1 1 1 1 3.3", "END"})
        out.emplace_back(line);
    return out;
}

void WriteInstructionFile(ModelStore& store, const UpdateRecord* record) {
    const int phase = ExportPhase(store);
    if (phase < 0) return;
    // The cell deviations come from `record`; a null record writes zeros in ZERR.
    ReplaceFileSafely(ControlCode(store) + ".ins", Joined(InstructionFileRecords(store, phase, record)), store.log);
}

void WriteDensityTemplate(ModelStore& store) {
    const int phase = ExportPhase(store);
    if (phase < 0) return;
    ReplaceFileSafely(ControlCode(store) + ".inp", Joined(DensityTemplateRecords(store, phase)), store.log);
}

// Takes no ExportPhase check, so the caller must pass a valid phase; the file number is phase + 1,
// so phase 0 writes control code + "1.sch".
void WriteStructurePlotFile(ModelStore& store, int phase) {
    ReplaceFileSafely(ControlCode(store) + std::to_string(phase + 1) + ".sch",
                      Joined(StructurePlotRecords(store, phase)), store.log);
}

}  // namespace pellamar
