/*
 * Writes the echo of the refinable global parameters and of each phase section to the listing, the
 * summary, or both through Both. Fixed-width Fortran-style edit descriptors keep every column
 * under its heading. Each function takes a 0-based phase index into store.phases and prints it
 * 1-based. The phase reader calls these functions in the order it reads the lines, so each echo
 * shows values already defaulted and checked. The atom echo and its caption share the widths set
 * by kAtomLead, F10.5 and I5, so WriteAtomHeading and WriteAtom must keep the same slot layout per
 * phase kind.
 */
#include "controlfile/phase_listing.h"

#include <cmath>
#include <cstdlib>

#include "controlfile/control_lines.h"
#include "crystal/symmetry_listing.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::FormatA;
using text::FormatE;
using text::FormatF;
using text::FormatI;
using text::Record;


// The index is 0-based and is not checked here; callers pass a phase already appended to
// store.phases.
PhaseRecord& PhaseAt(ModelStore& store, int phase) { return store.phases[static_cast<std::size_t>(phase)]; }

// Global slots first..last as values (Ew.d) and as codes (Fw.d).
std::string GlobalValues(const Model& m, int first, int last, int w, int d) {
    // Slot numbers are 1-based and slot s is stored at index s-1, so GlobalValues(m, 2, 7, 12, 6)
    // writes six E12.6 fields from indices 1 to 6.
    std::string text;
    for (int s = first; s <= last; ++s) text += FormatE(m.globalValue[static_cast<std::size_t>(s - 1)], w, d);
    return text;
}
std::string GlobalCodes(const Model& m, int first, int last, int w, int d) {
    std::string text;
    for (int s = first; s <= last; ++s) text += FormatF(m.globalCode[static_cast<std::size_t>(s - 1)], w, d);
    return text;
}
// Same slots as GlobalValues but in Fw.d, used for the transform coefficients a, b, c and d, which
// read better as plain numbers.
std::string GlobalFixed(const Model& m, int first, int last, int w, int d) {
    std::string text;
    for (int s = first; s <= last; ++s) text += FormatF(m.globalValue[static_cast<std::size_t>(s - 1)], w, d);
    return text;
}

// The columns of the atom echo: the label and the type, then values (F10.5)
// and integers (I5); the code lines carry "Codes: " in the columns of the
// label and the type.
constexpr int kAtomLead = 11;
// One blank, four columns of label, two blanks and four of type give exactly kAtomLead (11)
// columns, so the values start where the code lines start theirs.
std::string AtomLead(const AtomRecord& a) { return " " + PaddedText(a.label, 4) + "  " + PaddedText(a.type, 4); }
// Four blanks plus the word, cut or padded to 11 columns: Lead("Codes: ") fills the 11 columns
// exactly and Lead("") gives 11 blanks.
std::string Lead(std::string_view word) { return PaddedText(std::string(4, ' ') + std::string(word), kAtomLead); }

std::string SlotValues(const AtomRecord& a, std::initializer_list<int> slots) {
    std::string text;
    for (const int s : slots) text += FormatF(a.slots.Value(s), 10, 5);
    return text;
}
std::string SlotCodes(const AtomRecord& a, std::initializer_list<int> slots) {
    std::string text;
    for (const int s : slots) text += FormatF(a.slots.Code(s), 10, 2);
    return text;
}
// " Atom  Type" is 11 characters, so the padding only fixes the width. Real headings take 10
// columns and integer headings 5, matching the F10.5 and I5 fields of WriteAtom.
std::string Caption(std::initializer_list<std::string_view> reals, std::initializer_list<std::string_view> integers) {
    std::string text = PaddedText(" Atom  Type", kAtomLead);
    for (const auto r : reals) text += FormatA(r, 10);
    for (const auto i : integers) text += FormatA(i, 5);
    return text;
}

}  // namespace

// Example: "Fe3+x" at width 4 becomes "Fe3+" and "O" becomes "O" followed by three blanks. A width
// of 0 gives an empty string.
std::string PaddedText(std::string_view text, std::size_t width) {
    std::string padded(text.substr(0, std::min(text.size(), width)));
    padded.resize(width, ' ');
    return padded;
}

void WriteGlobalParameters(ModelStore& store) {
    const Model& m = store.model;
    // The first branch covers the polynomial models: slots 2 to 7, plus slots 30 to 35 when the
    // 12-term background is in use. Debye terms list three groups of six slots, starting at 2, 10
    // and 16. A background read from a file lists a, b, c and d from slots 22 to 25. Any other
    // model lists nothing here.
    if (m.Nba == 0 || HasBackground12(m)) {
        Listing(store, " => Background parameters and codes ==>");
        Listing(store, Record().A(" => Origin of polynomial at 2theta: ").FWidened(m.Bkpos, 8, 3).A(" degrees").str());
        Listing(store, GlobalValues(m, 2, 7, 12, 6));
        Listing(store, GlobalCodes(m, 2, 7, 12, 2));
        if (HasBackground12(m)) {
            Listing(store, GlobalValues(m, 30, 35, 12, 6));
            Listing(store, GlobalCodes(m, 30, 35, 12, 2));
        }
    } else if (HasDebyeTerms(m)) {
        const struct { const char* title; int first; } groups[] = {
            {" => Background Polynomial parameters and codes ==>", 2},
            {" => Background Bc(i) parameters and codes ==>", 10},
            {" => Background D(i) parameters and codes ==>", 16}};
        for (const auto& g : groups) {
            Listing(store, g.title);
            Listing(store, "");
            Listing(store, GlobalValues(m, g.first, g.first + 5, 12, 6));
            Listing(store, GlobalCodes(m, g.first, g.first + 5, 12, 2));
        }
    } else if (HasBackgroundTransform(m)) {
        Listing(store, "");
        Listing(store, " => Background read from file and transformed according to:");
        Listing(store, "    Back(2q) = a * BackRead[ (1+c)*2q+d ] + b");
        Listing(store, "");
        Listing(store, " => Background coefficients a,b,c,d and codes ==>");
        Listing(store, "");
        Listing(store, text::Blanks(10) + GlobalFixed(m, 22, 25, 12, 6));
        Listing(store, text::Blanks(10) + GlobalCodes(m, 22, 25, 12, 2));
    }
    // The value and the code of one slot, side by side in the same Fw.d.
    auto pair = [&](int slot, int w, int d) {
        return FormatF(m.globalValue[static_cast<std::size_t>(slot - 1)], w, d) +
               FormatF(m.globalCode[static_cast<std::size_t>(slot - 1)], w, d);
    };
    // For time of flight, slots 8 and 9 are the d-spacing-to-T.O.F. coefficients and index 25
    // (slot 26) is the detector angle, listed without a code. Otherwise slots 8 and 9 are the
    // displacement and transparency peak shifts.
    if (IsTimeOfFlightUnit(m)) {
        Listing(store, " => D-spacing to T.O.F. coefficient 1 and code: " + pair(8, 10, 3));
        Listing(store, " => D-spacing to T.O.F. coefficient 2 and code: " + pair(9, 10, 3));
        Listing(store, " => T.O.F. 2theta average detector angle      : " + FormatF(m.globalValue[25], 10, 3));
    } else {
        Listing(store, " => Displacement peak-shift parameter and code: " + pair(8, 8, 2));
        Listing(store, " => Transparency peak-shift parameter and code: " + pair(9, 8, 2));
    }
}

void WritePhaseBanner(ModelStore& store, int phase) {
    // A blank followed by 80 dashes frames the phase number and the name, whose trailing blanks
    // are removed.
    const std::string rule = " " + std::string(80, '-');
    Listing(store, rule);
    Listing(store, Record()
                       .A(" => Phase  No.")
                       .I(phase + 1, 2)
                       .X(6)
                       .A(TrimRight(PhaseAt(store, phase).name))
                       .str());
    Listing(store, rule);
}

void WritePhaseJobEcho(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    // Jvi = 11 (clusters of overlapped reflections) writes no file of its
    // own, so it gets no line that would promise one.
    const char* drawing = p.Jvi == 1   ? " => Schakal File (*.sch) is output for phase:"
                          : p.Jvi == 2 ? " => STRUPLO File (*.sch) is output for phase:"
                                       : nullptr;
    if (drawing) Both(store, Record().A(drawing).I(phase + 1, 2).str());
    // The data type is echoed only when the phase's job differs from the global one. A Jtyp other
    // than -1, 0 or 1 gets the heading line alone.
    if (p.Jtyp != store.model.Job) {
        Both(store, Record().A(" => Different job for phase: ").I(phase + 1, 2).str());
        if (p.Jtyp == 0) Both(store, "    X-ray diffraction data");
        if (p.Jtyp == 1) Both(store, "    Neutron diffraction data");
        if (p.Jtyp == -1) Both(store, "    Neutron T.O.F. diffraction data");
    }
}

void WriteIntegratedIntensityEcho(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    Both(store, Record().A(" => Integrated intensities as observations for phase: ").I(phase + 1, 2).str());
    if (p.Irf == -4) Both(store, "    Partial Structure Factors, Fp=A+iB, read from file");
}

// Each Jbt maps to one heading. A negative Jbt differs from its positive pair only for the
// magnetic and combined models, whose negative form uses spherical components.
void WritePhaseKind(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    std::string kind;
    switch (p.Jbt) {
        case 0: kind = " => Crystal Structure Refinement"; break;
        case 4: case -4: kind = " => Structural model provided by user"; break;
        case 1: kind = " => Magnetic Structure Refinement"; break;
        case -1: kind = " => Magnetic Structure Refinement (Spherical)"; break;
        case 10: kind = " => Crystal+Magnetic Structure Refinement"; break;
        case -10: kind = " => Crystal+Magnetic(Spherical) Structure Refinement"; break;
        case 5: case -5: kind = " => Magnetic model provided by user"; break;
        case 2: case -2: kind = " => Pattern Matching (fixed scale)"; break;
        case 3: case -3: kind = " => Pattern Matching (variable scale)"; break;
        default: break;
    }
    Listing(store, kind);
    // The summary line adds "for phase:" and puts a blank before it only when the heading does not
    // already end in one.
    Summary(store, Record()
                       .A(kind)
                       .A(kind.back() == ' ' ? "for phase:" : " for phase:")
                       .I(phase + 1, 2)
                       .str());
    // Only for a magnetic phase with Hel 1.
    if (p.Hel == 1 && p.Magnetic()) {
        Listing(store, " => Fourier coefficients: S=1/2 (m1 u+ i m2 v), with u.v=0");
        Listing(store, "    ( -> M3(imag) or Phi(imag) is calculated to satisfy u.v=0 )");
    }
    // For pattern matching, a positive Jbt reads integrated intensities and a negative one reads
    // F(H)^2.
    if (p.ProfileMatching())
        Listing(store, p.Jbt > 0 ? " => Input data: Integrated Intensities" : " => Input data: F(H)^2");
}

void WritePhaseCounts(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    Listing(store, Record().A(" => Number of atoms: ").I(p.Nat, 4).str());
    Listing(store, Record().A(" => Number   of   distance    constraints: ").I(p.Dis, 4).str());
    Listing(store, Record().A(" => Number of magnetic moment constraints: ").I(p.Mom, 4).str());
    Listing(store, Record().A(" => Preferred orientation vector: ").F(p.Pr1, 8, 4).F(p.Pr2, 8, 4).F(p.Pr3, 8, 4).str());
    Listing(store, "");
    // With the [-K] vectors added, the count listed is 2 Nvk, computed as long long so that the
    // doubling cannot overflow.
    if (p.augmented) {
        Listing(store, " => The list of [K] vectors has been augmented with [-K]");
        Listing(store, "");
        Listing(store, Record().A(" => Number of propagation vectors [K]+[-K] = ").I(2LL * p.Nvk, 3).str());
    } else {
        Listing(store, Record().A(" => Number of propagation vectors [K] = ").I(p.Nvk, 3).str());
    }
}

void WriteAtomHeading(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    Listing(store, "");
    Listing(store, " => Initial parameters ==>");
    // The captions must match WriteAtom row for row: a user model has 16 parameters in two rows of
    // eight. The combined model and the magnetic models have two rows, the second one for moment
    // components. A plain structure has one row with In, Fin and N_t.
    if (p.UserModel()) {
        Listing(store, Caption({"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}, {}));
        Listing(store, Caption({"P9", "P10", "P11", "P12", "P13", "P14", "P15", "P16"}, {}));
    } else if (p.Jbt == 10 || p.Jbt == -10) {
        Listing(store, Caption({"X", "Y", "Z", "Biso", "Occ"}, {"Mag", "Vek", "Icod"}));
        // A positive Jbt 10 labels the moment in Cartesian components and a negative one in
        // spherical components.
        Listing(store, p.Jbt > 0 ? Caption({"Rx", "Ry", "Rz", "Ix", "Iy", "Iz", "MagPh"}, {})
                                 : Caption({"Rm", "Rphi", "Rtheta", "Im", "Iphi", "Itheta", "MagPh"}, {}));
    } else if (p.Magnetic()) {
        Listing(store, p.Jbt == 1    ? Caption({"X", "Y", "Z", "Biso", "Occ", "Rx", "Ry", "Rz"}, {"Mag", "Vek"})
                       : p.Jbt == -1 ? Caption({"X", "Y", "Z", "Biso", "Occ", "Rm", "Rphi", "Rtheta"}, {"Mag", "Vek"})
                                     : Caption({"X", "Y", "Z", "Biso", "Occ", "Mom", "beta", "Phase"}, {"Mag", "Vek"}));
        Listing(store, p.Jbt == -1 ? Caption({"Im", "Iphi", "Itheta", "beta11", "beta22", "beta33", "MagPh"}, {})
                                   : Caption({"Ix", "Iy", "Iz", "beta11", "beta22", "beta33", "MagPh"}, {}));
    } else {
        Listing(store, Caption({"X", "Y", "Z", "Biso", "Occ"}, {"In", "Fin", "N_t"}));
    }
}

void WriteAtom(ModelStore& store, int phase, int atom) {
    const PhaseRecord& p = PhaseAt(store, phase);
    const AtomRecord& a = store.atoms[static_cast<std::size_t>(atom)];
    // The atom echo is chosen by the same tests as WriteAtomHeading, in the same order, so each
    // echo falls under its caption. Under each value row a "Codes:" row gives the refinement codes
    // of the same slots in F10.2.
    if (p.UserModel()) {
        Listing(store, AtomLead(a) + SlotValues(a, {1, 2, 3, 4, 5, 6, 7, 8}));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {1, 2, 3, 4, 5, 6, 7, 8}));
        Listing(store, Lead("") + SlotValues(a, {9, 10, 11, 12, 13, 14, 15, 16}));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {9, 10, 11, 12, 13, 14, 15}));
    } else if (p.Jbt == 10 || p.Jbt == -10) {
        Listing(store, AtomLead(a) + SlotValues(a, {1, 2, 3, 4, 5}) + FormatI(a.Mag, 5) + FormatI(a.Vek, 5) +
                           FormatI(a.N_t, 5));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {1, 2, 3, 4, 5}));
        if (a.N_t == 1 || a.N_t == 3) {
            Listing(store, Lead("") + SlotValues(a, {6, 7, 8, 9, 10, 11, 12}));
            Listing(store, Lead("Codes: ") + SlotCodes(a, {6, 7, 8, 9, 10, 11, 12}));
        }
        if (a.N_t == 2 || a.N_t == 3) {
            Listing(store, Lead("Betas: ") + SlotValues(a, {13, 14, 15, 16, 17, 18}));
            Listing(store, Lead("Codes: ") + SlotCodes(a, {13, 14, 15, 16, 17, 18}));
        }
    } else if (p.Magnetic()) {
        Listing(store, AtomLead(a) + SlotValues(a, {1, 2, 3, 4, 5, 6, 7, 8}) + FormatI(a.Mag, 5) + FormatI(a.Vek, 5));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {1, 2, 3, 4, 5, 6, 7, 8}));
        // The second magnetic row skips slot 12. The magnetic phase and its code come from their
        // own atom fields, not from the slot table.
        Listing(store, Lead("") + SlotValues(a, {9, 10, 11, 13, 14, 15}) + FormatF(a.MagPh, 10, 5));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {9, 10, 11, 13, 14, 15}) + FormatF(a.MagPhCode, 10, 2));
    } else {
        Listing(store, AtomLead(a) + SlotValues(a, {1, 2, 3, 4, 5}) + FormatI(a.In, 5) + FormatI(a.Fin, 5) +
                           FormatI(a.N_t, 5));
        Listing(store, Lead("Codes: ") + SlotCodes(a, {1, 2, 3, 4, 5}));
        // In a plain structure, N_t of +2 or -2 adds the betas in slots 13 to 18. N_t of +4 or -4
        // adds 14 form-factor slots, 19 to 32, in two rows of seven. Any other N_t lists no extra
        // rows.
        if (a.N_t == 2 || a.N_t == -2) {
            Listing(store, Lead("Betas: ") + SlotValues(a, {13, 14, 15, 16, 17, 18}));
            Listing(store, Lead("Codes: ") + SlotCodes(a, {13, 14, 15, 16, 17, 18}));
        } else if (a.N_t == 4 || a.N_t == -4) {
            Listing(store, Lead("Formf: ") + SlotValues(a, {19, 20, 21, 22, 23, 24, 25}));
            Listing(store, Lead("Codes: ") + SlotCodes(a, {19, 20, 21, 22, 23, 24, 25}));
            Listing(store, Lead("Formf: ") + SlotValues(a, {26, 27, 28, 29, 30, 31, 32}));
            Listing(store, Lead("Codes: ") + SlotCodes(a, {26, 27, 28, 29, 30, 31, 32}));
        }
    }
}

void WriteProfileModels(ModelStore& store, int phase) {
    const PhaseRecord& p = PhaseAt(store, phase);
    // A phase that uses integrated intensities has no profile, so it gets no strain, size or shift
    // headings.
    if (p.IntegratedIntensities()) return;
    // Indexed by the strain model from 0 to 12. Entries 0 and 12 are null, so those two models
    // list no heading.
    static const char* const kStrain[] = {
        nullptr,
        " => Orth. strain in a tetragonal lattice ",
        " => Strain along a-axis ",
        " => Strain along [110] in a monoclinic P112/m lattice ",
        " => Strain along [1,1,0] and [1,-1,0] in a P112/m lattice ",
        " => Strain along a and/or b in an orthorrombic lattice ",
        " => Strain along a, b and c in an orthorrombic lattice ",
        " => Uniaxial strain along a direction [S1,S2,S3] ",
        " => Strain adapted for hexagonal lattices   ",
        " => Strain adapted for compounds LaNi5-like. Formula by:  ",
        " => Strain adapted for Orthogonal lattices   ",
        " => Strain in Monoclinic lattices (001-> 2-fold axis)",
        nullptr};
    // Indexed by size models 0 to 16. Model -1 cannot index the table, so it gets its own heading
    // at the point of use, and model 0 (no size effect) is excluded before indexing.
    static const char* const kSize[] = {
        nullptr,
        " => Platelet-like size effect: Lorentzian FWHM",
        " => Only 00L reflections are broadened by size",
        " => Only 0K0 reflections are broadened by size",
        " => Only H00 reflections are broadened by size",
        " => Only HK0 reflections are broadened by size",
        " => Only H0L reflections are broadened by size",
        " => Only 0KL reflections are broadened by size",
        " => Only satellites are broadened by size effects",
        " => Only h=2n+1,k=2m+1 are broadened by size effects",
        " => Only (H0L) wiht H+L=2n are broadened by size effects",
        " => Only (HKL) with H<>K are broadened by size effects",
        " => Only (HKL) with h=2n+1 are broadened by size effects",
        " => Only (HKL) with h=2n, k=2n+1 are broadened by size effects",
        " => Only (HKL) with h=2n+1 or k=2m+1 and l=2n+1 ",
        " => Lorentzian broadening for Monoclinic with b-axis up to",
        " => Trigonal Anisotropic Broadening using Spherical Harmonics up"};
    // The strain heading is listed only for Str 0 and the size heading only for Str 0 or 1. The
    // IsKnown tests keep each index inside its table before the lookup.
    if (p.Str == 0 && IsKnownStrainModel(p.strainModel) && kStrain[p.strainModel]) {
        Listing(store, kStrain[p.strainModel]);
        // Model 7 is the uniaxial strain, so its direction vector follows the heading. In the same
        // way, size models 1 and -1 list their platelet or needle vector.
        if (p.strainModel == 7)
            Listing(store, Record()
                               .A("    Axial vector: ")
                               .F(p.axialVector[0], 8, 4)
                               .F(p.axialVector[1], 8, 4)
                               .F(p.axialVector[2], 8, 4)
                               .str());
    }
    if (p.Str <= 1 && p.sizeModel != 0 && IsKnownSizeModel(p.sizeModel)) {
        Listing(store, p.sizeModel == -1 ? " => Needle-like size effect: Lorentzian FWHM" : kSize[p.sizeModel]);
        if (p.sizeModel == 1 || p.sizeModel == -1)
            Listing(store, Record()
                               .A("    Platelet-Needle vector: ")
                               .F(p.plateletVector[0], 8, 4)
                               .F(p.plateletVector[1], 8, 4)
                               .F(p.plateletVector[2], 8, 4)
                               .str());
    }
    if (p.Sol == 1) {
        // Shift models 1, -1 and above 4 share the uniaxial heading and 2 has its own. Any other
        // non-zero model, and any non-zero ModA, is listed as having no model available.
        if (p.ModS == 1 || p.ModS == -1 || p.ModS > 4)
            Listing(store, " => Uniaxial shifts along a direction [S1,S2,S3] ");
        else if (p.ModS == 2)
            Listing(store, " =>  Shift of Bragg reflections of the form (Ishif= 2):");
        else if (p.ModS != 0)
            Listing(store, " ==> Sorry, no shift model available! ");
        if (p.ModA != 0) Listing(store, " ==> Sorry, no hkl-dependent asymmetry model is available! ");
    }
}

void WriteDistanceTitle(ModelStore& store, int phase) {
    const std::string title = Record().A(" => Constraints on distances for phase").I(phase + 1, 3).str();
    Listing(store, "");
    Listing(store, title);
    Listing(store, "");
    Summary(store, title);
}

// The pair goes to both outputs. The symmetry operation applied to the second atom goes only to
// the listing, which is why the summary points to *.OUT.
void WriteDistanceConstraint(ModelStore& store, int phase, int index) {
    const PhaseRecord& p = PhaseAt(store, phase);
    const DistanceConstraint& d = p.distances[static_cast<std::size_t>(index)];
    Both(store, Record()
                    .A("    Distance between ")
                    .A(PaddedText(d.label1, 4))
                    .A(" and ")
                    .A(PaddedText(d.label2, 4))
                    .A(" is ")
                    .F(d.distance, 9, 5)
                    .A(" with standard error: ")
                    .F(d.sigma, 9, 5)
                    .str());
    // The operator number picks the rotation from the hexagonal or the other operator table.
    // ReadConstraints has already checked it against that table's size (24 or 48).
    const bool hex = p.symmetry.HexagonalFamily();
    Listing(store, " -> The following operation will be applied to the second atom:");
    Listing(store, "    ITnum  Rotation part       Associated Translation");
    Listing(store, Record()
                       .A("     (")
                       .I(d.operatorNumber, 2)
                       .A(") ")
                       .A(RotationPartText(ItRotation(d.operatorNumber, hex), hex))
                       .A(" + {")
                       .F(d.translation[0], 8, 4)
                       .F(d.translation[1], 8, 4)
                       .F(d.translation[2], 8, 4)
                       .A("}")
                       .str());
    Summary(store, "    (See output file *.OUT for symmetry details)");
}

void WriteMomentTitle(ModelStore& store, int phase) {
    const std::string title = Record().A(" => Constraints on magnetic moments for phase").I(phase + 1, 3).str();
    Listing(store, "");
    Listing(store, title);
    Listing(store, "");
    Summary(store, title);
}

void WriteMomentConstraint(ModelStore& store, int phase, int index) {
    const MomentConstraint& c = PhaseAt(store, phase).moments[static_cast<std::size_t>(index)];
    // The label is cut or padded to two columns.
    Both(store, Record()
                    .A("    Moment of ")
                    .A(PaddedText(c.label, 2))
                    .A(" is ")
                    .F(c.moment, 8, 3)
                    .A(" with standard error: ")
                    .F(c.sigma, 8, 5)
                    .str());
    Listing(store, "");
}

}  // namespace pellamar
