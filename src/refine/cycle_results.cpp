/*
 * Writes one refinement cycle's results. Unless the caller already did it, the model is first
 * updated from the shifts of the normal equations. Then each phase gets its atoms, betas, objects,
 * generated atoms, restraints, moments and phase parameters, followed by the global parameters,
 * out-of-limit parameters, agreement factors, per-phase Bragg R values and serial correlation. One
 * Writer, set up once from the cycle number, routes each line to the listing, summary, ".rpa" file
 * or screen. The writers read the slot values after the update, and the shifts and sigmas that the
 * update left in the UpdateRecord, so the update has to come first.
 */
#include "refine/cycle_results.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "controlfile/control_lines.h"
#include "crystal/thermal_ellipsoid.h"
#include "io/units.h"
#include "model/model_store.h"
#include "pattern/correction_model_inputs.h"
#include "pattern/fourier_filter.h"
#include "pattern/object_form_factors.h"
#include "pattern/peak_shapes.h"
#include "pattern/rigid_bodies.h"
#include "refine/serial_correlation.h"
#include "text/edit_descriptors.h"
#include "text/esd_notation.h"
#include "text/widened_records.h"

namespace pellamar {

namespace {

using text::Record;

// The routing flags are fixed in WriteCycleResults. Each method drops its line when its flag is
// off.
struct Writer {
    ModelStore& store;
    bool L;  // listing
    bool F;  // final
    // True only for the final output with Rpa > 0, as set when the Writer is built.
    bool rpa;
    void Listing(const std::string& line) const {
        if (L) store.units[unit::kListing].WriteLine(line);
    }
    void Summary(const std::string& line) const {
        if (F) store.units[unit::kSummary].WriteLine(line);
    }
    void Rpa(const std::string& line) const {
        if (rpa) store.units[unit::kRpa].WriteLine(line);
    }
    // Screen lines ignore the flags and are always written.
    void Screen(const std::string& line) const { store.log.WriteRaw(line); }
    void ListingRecords(const std::vector<std::string>& lines) const {
        for (const auto& l : lines) Listing(l);
    }
    void SummaryRecords(const std::vector<std::string>& lines) const {
        for (const auto& l : lines) Summary(l);
    }
};

// A fixed-length text as a CHARACTER variable of that length holds it.
std::string Padded(const std::string& s, std::size_t n) {
    // Truncates to n characters, then pads with blanks. Padded("", 4) gives four blanks, which the
    // continuation rows use in place of the label.
    std::string r = s.substr(0, std::min(s.size(), n));
    r.resize(n, ' ');
    return r;
}

// The listed deviation of atom parameters 1 to 8: a value of 1 or more means
// nothing and is shown as 0.999999.
float AtomSigma(int slot, float sigma) { return slot <= 8 && sigma >= 1.0f ? 0.999999f : sigma; }

// A leading blank and then n dashes, so Dashes(87) is 88 characters long.
std::string Dashes(int n) { return " " + std::string(static_cast<std::size_t>(n), '-'); }

// ---- Atoms ----------------------------------------------------------------------


std::string AtomColumns() {
    Record r;
    r.A(" Atom");
    const char* names[5] = {"x", "y", "z", "B", "occ."};
    for (int i = 0; i < 5; ++i) {
        // x, y, z and B share one caption pattern (value, d-, s-). The first gets 6 blanks after "
        // Atom" and the rest get 7, while "occ." has its own spacing.
        if (i < 4) {
            r.X(i == 0 ? 6 : 7).A(names[i]).X(7).A(std::string("d") + names[i]).X(6).A(std::string("s") + names[i]);
        } else {
            r.X(6).A("occ.").X(4).A("docc.").X(3).A("socc.");
        }
    }
    return r.str();
}

// The user model's P1 ... P8 in the shape of the atom columns, four to a line.
std::string UserColumns(int first) {
    // first == 1 starts with " Atom" and first == 5 with blanks, so the two lines head P1-P4 and
    // P5-P8 of the eight-slot user listing.
    Record r;
    r.A(first == 1 ? " Atom" : "     ");
    for (int j = first; j < first + 4; ++j) {
        const std::string name = "P" + std::to_string(j);
        r.X(j == first ? 6 : 7).A(name).X(7).A("d" + name).X(6).A("s" + name);
    }
    return r.str();
}

void WriteAtoms(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const bool user = p.UserModel();
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto& ss = record.atoms[static_cast<std::size_t>(a)];
        const std::string name = Padded(atom.label, 4);
        Record listing, summary, values, sigmas;
        listing.X(1).A(name).X(2);
        summary.X(1).A(name).X(1);
        values.A("ATOM ").A(name);
        sigmas.A("SIGM     ");
        // User models list slots 1-8, the others x, y, z, B and occ. (slots 1-5).
        for (int s = 1; s <= (user ? 8 : 5); ++s) {
            const float v = atom.slots.Value(s);
            const float sigma = AtomSigma(s, ss[s - 1].sigma);
            // After slot 4 of a user model the listing line is written and a new one begins with 7
            // blanks, so the eight values sit four per line under UserColumns(1) and
            // UserColumns(5).
            if (user && s == 5) {
                w.Listing(listing.str());
                listing = Record();
                listing.X(7);
            }
            // Widened, not asterisks, when a poorly determined value outgrows its field.
            listing.FWidened(v, 8, 5).FWidened(ss[s - 1].shift, 8, 5).FWidened(sigma, 8, 5).X(1);
            if (s <= 3 || user) {
                // The esd is printed as an integer in units of the value's last decimal, truncated
                // by the cast. With the 3-decimal form below, sigma 0.25 prints as (250).
                summary.FWidened(v, 8, 5).A("(").IWidened(static_cast<long long>(sigma * 100000.0f), 4).A(")").X(1);
            } else {
                summary.FWidened(v, 6, 3).A("(").IWidened(static_cast<long long>(sigma * 1000.0f), 3).A(")").X(1);
            }
            // The ".rpa" records carry only the first five slots, even for user models.
            if (s <= 5) {
                values.F(v, 10, 5);
                sigmas.F(sigma, 10, 5);
            }
        }
        // Species and N_t follow the five values in the ATOM record.
        values.I(atom.species, 3).I(atom.N_t, 3);
        w.Listing(listing.str());
        w.Summary(summary.str());
        w.Rpa(values.str());
        w.Rpa(sigmas.str());
    }
}

// The dimensions, angles and densities of the phase's object atoms: in the
// listing value, shift and deviation, in the summary value(esd).
void WriteObjects(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    bool header = false;
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        // Only atoms whose species is an object are listed here.
        if (!store.model.species.IsObject(atom.species)) continue;
        const auto labels = ObjectParameterLabels(ObjectKindOf(store.model.species(std::abs(atom.species)).name));
        // An object kind with no parameter labels writes nothing.
        if (labels.empty()) continue;
        // The headings are written once, before the first object atom that has labels, and not at
        // all when there is no such atom.
        if (!header) {
            w.Listing("");
            w.Listing(" => Object parameters, shifts, and standard deviations");
            w.Summary(" ==> OBJECT PARAMETERS:");
            header = true;
        }
        const auto& ss = record.atoms[static_cast<std::size_t>(a)];
        const std::string name = Padded(atom.label, 4);
        Record summary;
        summary.X(1).A(name);
        for (const ObjectParameterLabel& l : labels) {
            const float v = atom.slots.Value(l.slot);
            // Label slots are 1-based, hence the index l.slot - 1.
            const ShiftSigma& r = ss[static_cast<std::size_t>(l.slot - 1)];
            w.Listing(Record()
                          .X(1)
                          .A(name)
                          .X(2)
                          .A(Padded(l.label, 7))
                          .FWidened(v, 12, 6)
                          .FWidened(r.shift, 12, 6)
                          .FWidened(r.sigma, 12, 6)
                          .str());
            // Each label adds label=value(esd) to one summary line per atom.
            summary.X(2).A(l.label).A("=").A(text::ValueWithEsd(v, r.sigma));
        }
        w.Summary(summary.str());
    }
}

// The atoms a user model's bodies generate, as fractional coordinates with
// the esds propagated from the covariance of the refined parameters, and the
// equivalent B (the body's TLS displacement and the atom's Biso).
void WriteGeneratedAtoms(const Writer& w, const ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    std::vector<GeneratedAtom> atoms;
    // The esds of the generated atoms are propagated from the normal equations' matrix A (row
    // length kSide, P parameters in use).
    GenerateAtomsWithEsds(PhaseAtomsOf(store, phase), ScatteringEntriesOf(store), store.normal.A.data(),
                          NormalEquations::kSide, store.normal.P, atoms);
    CellParameters cell{};
    // The phase's cell goes to ThermalEllipsoid for the equivalent B below.
    for (int i = 0; i < phase_slot::kCellCount; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    const std::string heading = " Name Body      x        sx         y        sy         z        sz      Beq";
    // The same block is written twice, first to the listing and then to the summary. Each pass is
    // still dropped by the Writer when its flag is off.
    for (const bool summary : {false, true}) {
        const auto out = [&](const std::string& line) { summary ? w.Summary(line) : w.Listing(line); };
        out("");
        out(" => Atoms generated by the rigid bodies:");
        out(heading);
        for (const GeneratedAtom& g : atoms) {
            const AtomRecord& a = store.atoms[static_cast<std::size_t>(g.atom)];
            Record r;
            r.X(1).A(Padded(a.label, 4)).I(g.body, 4);
            for (int k = 0; k < 3; ++k)
                r.FWidened(static_cast<float>(g.x[static_cast<std::size_t>(k)]), 10, 5)
                    .FWidened(static_cast<float>(g.sx[static_cast<std::size_t>(k)]), 10, 5);
            // Beq is the equivalent B of the body's beta plus the atom's own Biso.
            const double Beq = ThermalEllipsoid(g.beta, cell).Beq + a.slots.Value(atom_slot::kBiso);
            r.FWidened(static_cast<float>(Beq), 9, 4);
            out(r.str());
        }
    }
}

// The principal axes of an atom's thermal ellipsoid, after its betas.
void WriteThermalEllipsoid(const Writer& w, const ThermalEllipsoidAxes& e) {
    w.Listing("");
    // For a non-positive-definite U only the warning is written: no eigenvalues, B or angles.
    if (!e.positiveDefinite) {
        w.Listing("   -> Matrix U non-positive definite! ");
        return;
    }
    w.Listing("    U-Eigen Value (A**2) ----      Eigen vector(Orth. syst.)");
    for (int j = 0; j < 3; ++j) {
        Record r;
        r.X(5).F(e.eigenvalue[j], 10, 5).A("          ----");
        for (int i = 0; i < 3; ++i) r.X(1).F(e.vector[j][i], 10, 5);
        w.Listing(r.str());
    }
    w.Listing("");
    w.Listing(Record().A("    Isotropic temperature factor B(A**2): ").F(e.Beq, 8, 4).str());
    w.Listing("");
    w.Listing("     R.M.S. in ANGSTROMS ------       Angles with A, B, C");
    for (int j = 0; j < 3; ++j) {
        Record r;
        r.F(e.rms[j], 10, 5).A("          ----");
        for (int k = 0; k < 3; ++k) r.X(1).F(e.angles[j][k], 10, 3);
        w.Listing(r.str());
    }
    w.Listing(" ");
}

void WriteBetas(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // header(0) heads B11, B22 and B33; header(3) heads B12, B13 and B23.
    auto header = [](int first) {
        static const char* names[6] = {"B11", "B22", "B33", "B12", "B13", "B23"};
        Record r;
        r.A(" Atom");
        for (int i = first; i < first + 3; ++i)
            r.X(7).A(names[i]).X(6).A(std::string("D") + names[i]).X(6).A(std::string("S") + names[i]);
        return r.str();
    };
    w.Listing("");
    w.Listing(header(0));
    w.Listing(header(3));
    w.Summary("=>   Anisotropic Betas*1E04");
    w.Summary("Name      B11     B22     B33     B12     B13     B23  ");
    w.Summary("         sB11    sB22    sB33    sB12    sB13    sB23  ");
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto& ss = record.atoms[static_cast<std::size_t>(a)];
        // Two listing lines per atom, three betas each, with the label only on the first.
        for (int half = 0; half < 2; ++half) {
            Record r;
            r.X(1).A(Padded(half == 0 ? atom.label : "", 4));
            for (int s = atom_slot::kBeta + 3 * half; s < atom_slot::kBeta + 3 * half + 3; ++s)
                r.F(atom.slots.Value(s), 10, 6).F(ss[s - 1].shift, 10, 6).F(ss[s - 1].sigma, 10, 6);
            w.Listing(r.str());
        }
        // The ellipsoid goes only to the listing, and only for atoms AtomHasBetas accepts.
        if (w.L && AtomHasBetas(p, atom)) {
            AnisotropicBetas beta{};
            for (int i = 0; i < 6; ++i) beta[static_cast<std::size_t>(i)] = atom.slots.Value(atom_slot::kBeta + i);
            WriteThermalEllipsoid(w, ThermalEllipsoid(beta, cell));
        }
        Record values, sigmas;
        values.A(Padded(atom.label, 4)).X(1);
        sigmas.X(5);
        for (int s = atom_slot::kBeta; s < atom_slot::kBeta + 6; ++s) {
            // The summary shows betas times 1E04 with one decimal, so 0.00123 prints as 12.3.
            values.F(atom.slots.Value(s) * 1.0e4f, 8, 1);
            sigmas.F(ss[s - 1].sigma * 1.0e4f, 8, 1);
        }
        w.Summary(values.str());
        w.Summary(sigmas.str());
    }
}

// Three moment components from atom slot `first` on: value, shift and esd to
// the listing, value(esd) to the summary, and the ".rpa" value and SIGM records.
// A value(sigma) pair of the summary in bracket notation, right-aligned in
// 12 columns (wider when it needs more).
void AppendValueWithEsd(Record& r, double value, float sigma) {
    // Right-aligns the pair in 12 columns with at least one blank. A 9-character pair gets 3
    // blanks; a pair of 12 or more gets a single blank.
    const std::string pair = text::ValueWithEsd(value, sigma, 3);
    r.X(std::max(1, 12 - static_cast<int>(pair.size()))).A(pair);
}

// Appends slots first ... first + 2 to four records at once: the listing triples, the summary
// value(esd), and the ".rpa" values and sigmas.
void AppendMomentComponents(const AtomRecord& atom, const std::array<ShiftSigma, Limits::NAT_P>& ss, int first,
                            Record& listing, Record& summary, Record& values, Record& sigmas) {
    for (int s = first; s < first + 3; ++s) {
        listing.F(atom.slots.Value(s), 8, 3).F(ss[s - 1].shift, 8, 3).F(ss[s - 1].sigma, 8, 3);
        AppendValueWithEsd(summary, atom.slots.Value(s), ss[s - 1].sigma);
        values.F(atom.slots.Value(s), 10, 5);
        sigmas.F(ss[s - 1].sigma, 10, 5);
    }
}

// Column captions of value-shift-sigma triples in fields of 8, each caption
// ending one column before its field does.
void TripleCaptions(Record& r, const std::string& name) {
    const int n = static_cast<int>(name.size());
    r.X(8 - n).A(name).X(7 - n).A("d" + name).X(6 - n).A("s" + name);
}

// Conical phases carry user-defined magnetic parameters instead of moment
// components: P6 moment, P7 cone half-angle, P8 phase, and P9, P10 the cone
// axis (atom slots 6 to 11).
void WriteConeParameters(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Two caption lines, P6-P8 and P9-P11, matching the two halves written per atom below.
    for (int half = 0; half < 2; ++half) {
        Record columns;
        columns.A(half == 0 ? " Atom" : "     ");
        for (int j = 0; j < 3; ++j) TripleCaptions(columns, "P" + std::to_string(6 + 3 * half + j));
        w.Listing(columns.str());
    }
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto& ss = record.atoms[static_cast<std::size_t>(a)];
        // The summary gathers both halves of an atom on one line, while the listing and ".rpa" get
        // one line per half.
        Record summary;
        summary.X(1).A(Padded(atom.label, 4)).X(1);
        for (int half = 0; half < 2; ++half) {
            // Half 0 takes the three slots from kMoment into a MOMR record, and half 1 the next
            // three into MOMI.
            const int first = atom_slot::kMoment + 3 * half;
            Record listing, values, sigmas;
            listing.X(1).A(Padded(half == 0 ? atom.label : "", 4)).X(1);
            values.A(half == 0 ? "MOMR " : "MOMI ").A(Padded(atom.label, 4));
            sigmas.A("SIGM     ");
            AppendMomentComponents(atom, ss, first, listing, summary, values, sigmas);
            w.Listing(listing.str());
            w.Rpa(values.str());
            w.Rpa(sigmas.str());
        }
        w.Summary(summary.str());
    }
}

void WriteMoments(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Spherical components (negative Jbt): moment, phi, theta; the moment's
    // length is then the first of them.
    const bool spherical = p.Jbt < 0;
    // Jbt 10 and -10 also list the refined moment phase; other magnetic forms list the phase as
    // read.
    const bool combined = p.Jbt == 10 || p.Jbt == -10;
    std::array<double, 6> cell{};
    for (int i = 0; i < 6; ++i) cell[i] = p.slots.Value(phase_slot::kCell + i);
    w.Listing("");
    w.Listing(" => Magnetic moment parameters, shifts, and standard deviations");
    w.Summary("==> MAGNETIC MOMENT PARAMETERS:");
    // Conical phases (Jbt 5 or -5) write their cone parameters after the common headings and skip
    // the component columns.
    if (p.Jbt == 5 || p.Jbt == -5) {
        WriteConeParameters(w, store, phase, record);
        return;
    }
    Record columns;
    columns.A(" Atom");
    for (const char* c : spherical ? std::array<const char*, 3>{"Mom", "Ph", "Tet"}
                                   : std::array<const char*, 3>{"Mx", "My", "Mz"})
        TripleCaptions(columns, c);
    columns.X(7).A("M").X(6).A("sM").X(3).A("MPhas").X(2).A("dMPhas").X(2).A("sMPhas");
    w.Listing(columns.str());
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto& ss = record.atoms[static_cast<std::size_t>(a)];
        for (int part = 0; part < 2; ++part) {
            // Part 0 takes the real components from kMoment, part 1 the imaginary ones from
            // kImaginary.
            const int first = part == 0 ? atom_slot::kMoment : atom_slot::kImaginary;
            if (part == 1) w.Listing("-> Imaginary components");
            double length = 0.0, deviation = 0.0;
            if (spherical) {
                // With spherical components the first slot is the moment itself, so its absolute
                // value and its own sigma serve as length and deviation.
                length = std::fabs(atom.slots.Value(first));
                deviation = ss[first - 1].sigma;
            } else {
                // The moment's length and its deviation from those of the
                // components (uncorrelated propagation).
                std::array<double, 3> m{}, g{};
                for (int j = 0; j < 3; ++j) m[j] = atom.slots.Value(first + j);
                // MomentLength also fills g, whose entries weight each component's sigma in the
                // variance. For example, g = (1, 0, 0) with a sigma of 0.1 on the first component
                // gives a deviation of 0.1.
                length = MomentLength(cell, m, g);
                double variance = 0.0;
                for (int j = 0; j < 3; ++j)
                    variance += g[j] * g[j] * ss[first + j - 1].sigma * ss[first + j - 1].sigma;
                deviation = std::sqrt(variance);
            }
            // A non-finite length only warns on the screen; the line is still written.
            if (!std::isfinite(length)) w.Screen(" Something is going wrong in magnetic moment!");
            Record listing, summary, values, sigmas;
            listing.X(1).A(Padded(atom.label, 4)).X(1);
            summary.X(1).A(Padded(atom.label, 4)).X(1);
            // The ".rpa" tag depends on part and form: SPHR or SPHI for spherical, MOMR or MOMI
            // for the others.
            values.A(part == 0 ? (spherical ? "SPHR " : "MOMR ") : (spherical ? "SPHI " : "MOMI "))
                .A(Padded(atom.label, 4));
            sigmas.A("SIGM     ");
            AppendMomentComponents(atom, ss, first, listing, summary, values, sigmas);
            listing.F(length, 8, 3).F(deviation, 8, 3);
            // The deviation is held, and scaled, in single precision like every other.
            AppendValueWithEsd(summary, length, static_cast<float>(deviation));
            // The moment-phase columns appear only on the real-part line.
            if (part == 0) {
                // The combined form refines its moment phase in slot 12; the
                // magnetic form keeps the phase as read.
                if (combined) {
                    listing.F(atom.slots.Value(atom_slot::kMagneticPhase), 8, 3)
                        .F(ss[atom_slot::kMagneticPhase - 1].shift, 8, 3)
                        .F(ss[atom_slot::kMagneticPhase - 1].sigma, 8, 3);
                } else {
                    listing.F(atom.MagPh, 8, 3).F(0.0, 8, 3).F(0.0, 8, 3);
                }
            }
            w.Listing(listing.str());
            w.Summary(summary.str());
            w.Rpa(values.str());
            w.Rpa(sigmas.str());
        }
    }
}

// ---- Restraints ----------------------------------------------------------------

void WriteSlackBlock(const Writer& w, const char* kind, const char* difference, int n, float weighted,
                     float squares, float chi2s, float S2) {
    // With n = 0 the per-restraint mean and the rms are both 0, not a division by zero. weighted 4
    // with n 2 gives 2; squares 8 with n 2 gives an rms of 2.
    const float perRestraint = n > 0 ? weighted / static_cast<float>(n) : 0.0f;
    const float SM = chi2s * weighted;
    const float rms = n > 0 ? std::sqrt(squares / static_cast<float>(n)) : 0.0f;
    const std::string name = std::string(kind);
    const std::vector<std::string> lines = {
        " => Slack Constraints(" + name + "):",
        Record().A("         Sum{W(").A(difference).A(")**2}/").I(n, 2).A(" =").E(perRestraint, 12, 3).X(4)
            .A(" SM/S2 =").F(S2 != 0.0f ? SM / S2 : 0.0f, 12, 5).str(),
        Record().A("    SM=Chi2*Sum{W(").A(difference).A(")**2} =").E(SM, 12, 3).str(),
        Record().A("    S2=     Sum{w(yobs-ycal)**2} =").E(S2, 12, 3).str(),
        Record().A("   Rms=Sqrt{Sum[").A(difference).A("]**2/").I(n, 2).A("}=").F(rms, 10, 4).str()};
    // Each line goes to both the listing and the summary.
    for (const auto& l : lines) {
        w.Listing(l);
        w.Summary(l);
    }
}

void WriteRestraints(const Writer& w, ModelStore& store, int phase, const RestraintResults& results) {
    // A phase with no entry in the results writes no restraints.
    if (static_cast<std::size_t>(phase) >= results.phases.size()) return;
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const PhaseRestraints& r = results.phases[static_cast<std::size_t>(phase)];
    // S2 is the weighted residual over all points, the denominator of SM/S2.
    const float S2 = store.agreementSums.all.residual;
    if (!p.distances.empty()) {
        w.Listing(" => Distance constraints:      Dobs     Dcalc  diff/sigma");
        // The loop runs to the shorter of the two lists and shows only applied restraints. Dobs
        // 2.00, Dcalc 1.98 and sigma 0.01 give a diff/sigma of 2.0; a zero sigma gives 0.
        for (std::size_t i = 0; i < p.distances.size() && i < r.distances.size(); ++i) {
            const RestraintValue& v = r.distances[i];
            if (!v.applied) continue;
            w.Listing(Record().A("    (").A(Padded(p.distances[i].label1, 4)).A(" - ").A(Padded(p.distances[i].label2, 4))
                          .A("):       ").F(v.observed, 10, 5).F(v.calculated, 10, 5)
                          .F(v.sigma != 0.0f ? (v.observed - v.calculated) / v.sigma : 0.0f, 12, 5).str());
        }
        // The slack block is written even when none of the distances was applied.
        WriteSlackBlock(w, "dist", "Dobs-Dcal", r.distanceCount, r.distanceWeighted, r.distanceSquares, results.chi2s, S2);
    }
    if (!p.moments.empty()) {
        w.Listing(" => Moment constraints:        Mobs     Mcalc  diff/sigma");
        for (std::size_t i = 0; i < p.moments.size() && i < r.moments.size(); ++i) {
            const RestraintValue& v = r.moments[i];
            if (!v.applied) continue;
            w.Listing(Record().A("    (").A(Padded(p.moments[i].label, 4)).A("):       ").F(v.observed, 10, 5)
                          .F(v.calculated, 10, 5)
                          .F(v.sigma != 0.0f ? (v.observed - v.calculated) / v.sigma : 0.0f, 12, 5).str());
        }
        // The moment block uses the same chi2s and S2 as the distance block.
        WriteSlackBlock(w, "mag", "Mobs-Mcal", r.momentCount, r.momentWeighted, r.momentSquares, results.chi2s, S2);
    }
}

// ---- Phase parameters ----------------------------------------------------------

// The phase block as listed: its texts and number widths, and the slots whose
// value-shift-sigma triples fill it in order.
const char* const kConstantWavelengthBlock =
    "(/' => Overall scale factor: ',3F14.9/' => Eta(p-Voigt) or m(Pearson VII): ',3F10.6/' => Overall tem. factor: "
    "',3f10.6/' => Halfwidth parameters: ',/,3(5X,3F10.6,/),' => Cell parameters: ',/,6(4x,3F11.6,/),' => Preferred "
    "orientation: ',/,2(5X,3F10.6,/),' => Asymmetry parameters: ',/,4(5X,3F10.6,/),' => X and Y parameters: "
    "',/,2(5X,3F10.6,/),' => Strain parameters: ',/,3(5x,3F10.6,/),' => Size   parameters: ',2(/5x,3F10.6) )";
// Same layout as the constant-wavelength block, with time-of-flight texts. Both are filled from
// kBlockSlots in the same order.
const char* const kTimeOfFlightBlock =
    "(/' => Overall scale factor: ',3F14.9/' => T.O.F. extinct. parameter : ',3F10.6/' => Overall tem. factor: "
    "',3f10.6/' => T.O.F. FWHM: sig2,sig1,sig0: ',/,3(5X,3F10.6,/),' => Cell parameters: ',/,6(4x,3F11.6,/),' => "
    "Preferred orientation: ',/,2(5X,3F10.6,/),' => T.O.F. shape a0,b0,a1,b1: ',/,4(5X,3F10.6,/),' => Xtof and Ytof "
    "parameters: ',/,2(5X,3F10.6,/),' => Strain parameters s2,s1,s0: ',/,3(5X,3F10.6,/),' => Size   parameters "
    "z1,z0: ',2(/5X,3F10.6) )";
// The slots of the block, in the order of its lines.
constexpr int kBlockSlots[] = {
    phase_slot::kScale, phase_slot::kShape1, phase_slot::kBov,   phase_slot::kU,      phase_slot::kV,
    phase_slot::kW,     phase_slot::kCell,   phase_slot::kCell + 1, phase_slot::kCell + 2, phase_slot::kCell + 3,
    phase_slot::kCell + 4, phase_slot::kCell + 5, phase_slot::kPref1, phase_slot::kPref2, phase_slot::kAsy1,
    phase_slot::kAsy2,  phase_slot::kAsy3,   phase_slot::kAsy4,  phase_slot::kX,      phase_slot::kY,
    phase_slot::kStr1,  phase_slot::kStr1 + 1, phase_slot::kStr1 + 2, phase_slot::kGauSiz, phase_slot::kLorSiz};

const char* const kSplitBlock = "(' => SPLIT PV PARAMS. (UR,VR,WR,ET0R,XR): ',5(/5X,3F10.6))";
const char* const kTimeOfFlightRightBlock =
    "(/' => T.O.F. FWHM: GAM2,GAM1,GAM0: ',/,3(5X,3F10.6,/),' => STRAIN PARAMETER  LSTR : ',/,(5X,3F10.6,/) )";

// The summary form of a block: the same texts with value and sigma pairs.
std::string PairFormat(std::string format) {
    // Each "3F" becomes "2F", so "3F14.9" turns into "2F14.9" while group counts such as "3("
    // stay. Advancing past each replacement lets the search continue.
    for (std::size_t at = 0; (at = format.find("3F", at)) != std::string::npos; ++at) format[at] = '2';
    for (std::size_t at = 0; (at = format.find("3f", at)) != std::string::npos; ++at) format[at] = '2';
    return format;
}

// A block of the given format over consecutive slots: triples to the
// listing, value and sigma pairs to the summary.
void FormattedBlock(const Writer& w, const PhaseRecord& p, const std::array<ShiftSigma, Limits::MPAR>& ss,
                    const std::string& format, std::span<const int> slots) {
    // The triples (value, shift, sigma) and pairs (value, sigma) follow slot order, which the
    // format's descriptors consume in turn.
    std::vector<text::Value> triples, pairs;
    for (int s : slots) {
        const double v = p.slots.Value(s);
        triples.insert(triples.end(), {v, static_cast<double>(ss[s - 1].shift), static_cast<double>(ss[s - 1].sigma)});
        pairs.insert(pairs.end(), {v, static_cast<double>(ss[s - 1].sigma)});
    }
    // A diverging parameter is shown whole, after a blank, not as asterisks.
    w.ListingRecords(text::FormatRecordsWidened(format, triples));
    // The summary uses the same texts with two numbers per slot.
    w.SummaryRecords(text::FormatRecordsWidened(PairFormat(format), pairs));
}

// A labelled block of single slots, one value-shift-sigma line each.
void FormattedBlock(const Writer& w, const PhaseRecord& p, const std::array<ShiftSigma, Limits::MPAR>& ss,
                    const std::string& format, int first, int last) {
    // Slot first goes to index 0. The span covers last - first + 1 entries, so last - first must
    // stay below MPAR.
    std::array<int, Limits::MPAR> slots{};
    for (int s = first; s <= last; ++s) slots[static_cast<std::size_t>(s - first)] = s;
    FormattedBlock(w, p, ss, format, std::span<const int>(slots.data(), static_cast<std::size_t>(last - first + 1)));
}

// How the numbers of a block of single slots are written.
struct SlotFormat {
    // Defaults to F10.6; exponent switches to Ew.d.
    int w = 10, d = 6;
    bool exponent = false;
};

void Number(Record& r, double value, SlotFormat f) {
    if (f.exponent) {
        r.E(value, f.w, f.d);
    } else {
        r.F(value, f.w, f.d);
    }
}

// A labelled block of single slots: value, shift and sigma on one line each
// in the listing, value and sigma in the summary.
void SlotBlock(const Writer& w, const PhaseRecord& p, const std::array<ShiftSigma, Limits::MPAR>& ss,
               const char* label, std::span<const int> slots, SlotFormat f = {}) {
    // The label heads both the listing and the summary block.
    w.Listing(label);
    w.Summary(label);
    for (int s : slots) {
        Record listing, summary;
        listing.X(5);
        summary.X(5);
        Number(listing, p.slots.Value(s), f);
        Number(listing, ss[s - 1].shift, f);
        Number(listing, ss[s - 1].sigma, f);
        Number(summary, p.slots.Value(s), f);
        Number(summary, ss[s - 1].sigma, f);
        w.Listing(listing.str());
        w.Summary(summary.str());
    }
}

// Consecutive slots first ... last.
std::span<const int> SlotRange(int first, int last) {
    // A table of 1 ... MPAR built once. The subspan needs 1 <= first and last <= MPAR, with first
    // <= last + 1.
    static constexpr auto kAll = [] {
        std::array<int, Limits::MPAR> a{};
        for (int i = 0; i < Limits::MPAR; ++i) a[static_cast<std::size_t>(i)] = i + 1;
        return a;
    }();
    return std::span<const int>(kAll).subspan(static_cast<std::size_t>(first - 1),
                                              static_cast<std::size_t>(last - first + 1));
}

// A ".rpa" record of values and the "SIGM " record of their deviations.
void RpaPair(const Writer& w, const std::string& tag, std::span<const float> values, std::span<const float> sigmas,
             SlotFormat f) {
    Record v, s;
    v.A(tag);
    s.A("SIGM ");
    for (std::size_t i = 0; i < values.size(); ++i) {
        Number(v, values[i], f);
        Number(s, sigmas[i], f);
    }
    w.Rpa(v.str());
    w.Rpa(s.str());
}

void PhaseRpa(const Writer& w, const PhaseRecord& p, const std::array<ShiftSigma, Limits::MPAR>& ss, const char* tag,
              std::span<const int> slots, SlotFormat f) {
    // Values and sigmas are copied in slot order and cut to slots.size() for RpaPair.
    std::array<float, Limits::MPAR> values{}, sigmas{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        values[i] = p.slots.Value(slots[i]);
        sigmas[i] = ss[static_cast<std::size_t>(slots[i] - 1)].sigma;
    }
    RpaPair(w, tag, std::span<const float>(values.data(), slots.size()),
            std::span<const float>(sigmas.data(), slots.size()), f);
}

// Spherical-harmonic size coefficients in use: nine for the size model 15,
// seven for 16.
int HarmonicCount(const PhaseRecord& p) { return p.sizeModel == 16 ? 7 : 9; }

void WritePhaseParameters(const Writer& w, ModelStore& store, int phase, const UpdateRecord& record) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const auto& ss = record.phases[static_cast<std::size_t>(phase)];
    // Time of flight when Job < 0; this picks the block texts and the branches below.
    const bool tof = store.model.Job < 0;
    const std::string format = tof ? kTimeOfFlightBlock : kConstantWavelengthBlock;
    // The main block is written for every phase.
    FormattedBlock(w, p, ss, format, kBlockSlots);
    // Profile phases add the time-of-flight right-side widths or, for split-width shapes, the
    // split pseudo-Voigt block. Phases refined against integrated intensities get scale factors
    // and extinction instead.
    if (!p.IntegratedIntensities()) {
        if (tof) {
            FormattedBlock(w, p, ss, kTimeOfFlightRightBlock, phase_slot::kGam2, phase_slot::kLStr);
        } else if (PeakShapeOf(p.Npr).widths == WidthFamily::kSplit) {
            FormattedBlock(w, p, ss, kSplitBlock, phase_slot::kUr, phase_slot::kXr);
        }
    } else {
        SlotBlock(w, p, ss, " => Scale factors: ", phase_slot::kScaleFactors);
        SlotBlock(w, p, ss, " => Extinction Parameters: ",
                  SlotRange(phase_slot::kExtinction, phase_slot::kExtinction + 6));
    }
    if (HasSecondWavelengthWidths(store.model)) SlotBlock(w, p, ss, " => U,V,W for Lambda(2): ", SlotRange(phase_slot::kU2, phase_slot::kW2));
    // Slots 41 and 42 are the absorption coefficients for time of flight and
    // two further shape parameters otherwise.
    if (HasExtraShape(p)) {
        SlotBlock(w, p, ss, tof ? " => Absorption parameters: " : " => Further shape parameters: ",
                  SlotRange(phase_slot::kSHP1, phase_slot::kSHP2));
    }
    Record cell, sigma;
    cell.A("CELL ");
    sigma.A("SIGM ");
    // The CELL and SIGM ".rpa" records are written for every phase.
    for (int s = phase_slot::kCell; s < phase_slot::kCell + phase_slot::kCellCount; ++s) {
        cell.F(p.slots.Value(s), 10, 5);
        sigma.F(ss[s - 1].sigma, 10, 5);
    }
    w.Rpa(cell.str());
    w.Rpa(sigma.str());
    // NNVK, the count of propagation vectors, is written only when the phase has vectors.
    if (!p.propagation.empty()) w.Rpa(Record().A("NNVK ").I(static_cast<long long>(p.propagation.size()), 4).str());
    for (std::size_t v = 0; v < p.propagation.size(); ++v) {
        // The shifts and sigmas of the vectors are indexed by phase and then by vector.
        const auto& kss = record.propagation[static_cast<std::size_t>(phase)][v];
        Record listing, summary;
        listing.A(" => Propagation Vector").I(static_cast<long long>(v) + 1, 3).A(" [K]=");
        summary.A(" => Propagation Vector").I(static_cast<long long>(v) + 1, 3).A(" [K]=");
        std::array<float, 3> values{}, sigmas{};
        for (int c = 0; c < 3; ++c) {
            listing.F(p.propagation[v].k[c], 10, 6).F(kss[c].shift, 10, 6).F(kss[c].sigma, 10, 6);
            summary.F(p.propagation[v].k[c], 10, 6).F(kss[c].sigma, 10, 6);
            values[c] = p.propagation[v].k[c];
            sigmas[c] = kss[c].sigma;
        }
        w.Listing(listing.str());
        w.Summary(summary.str());
        // The tag is VECK with the one-digit vector number, e.g. VECK1, written with F10.5.
        RpaPair(w, Record().A("VECK").I(static_cast<long long>(v) + 1, 1).str(), values, sigmas, {10, 5});
    }
    if (HasAsymmetryShifts(p)) {
        SlotBlock(w, p, ss, " => Additional Asymmetry & Shift Parameters",
                  SlotRange(phase_slot::kAsyP, phase_slot::kAsyP + 2));
    }
    if (HasFiveStrain(p)) {
        SlotBlock(w, p, ss, " => Additional strain parameters:",
                  SlotRange(phase_slot::kFiveStrain, phase_slot::kFiveStrain + 4), {14, 5, true});
    }
    if (HasHarmonics(p)) {
        SlotBlock(w, p, ss, " => Spherical Harmonics coeff.(size):",
                  SlotRange(phase_slot::kHarmonics, phase_slot::kHarmonics + HarmonicCount(p) - 1));
    }
    if (HasAdditionalStrain(p)) {
        const auto slots = SlotRange(phase_slot::kStr1, phase_slot::kStr1 + 9);
        SlotBlock(w, p, ss, " => Generalized strain parameters:", slots, {14, 5, true});
        PhaseRpa(w, p, ss, "GSTR ", slots, {14, 5, true});
    }
    if (HasGeneralisedSize(p)) {
        SlotBlock(w, p, ss, " => Generalized size parameters ==>",
                  SlotRange(phase_slot::kGeneralisedSize, phase_slot::kGeneralisedSize + 5), {14, 5, true});
    }
    if (!p.furtherNames.empty()) {
        w.Listing(" => Further parameters defined by user==>");
        w.Listing("  Name       Value         Shift         Sigma");
        w.Summary(" => Further parameters defined by user==>");
        for (std::size_t f = 0; f < p.furtherNames.size(); ++f) {
            const int s = phase_slot::kFurther + static_cast<int>(f);
            // Further parameters past slot MPAR are not listed.
            if (s > Limits::MPAR) break;
            const std::string name = Padded(p.furtherNames[f], 4);
            w.Listing(Record().X(2).A(name).F(p.slots.Value(s), 14, 6).F(ss[s - 1].shift, 14, 6)
                          .F(ss[s - 1].sigma, 14, 6).str());
            w.Summary(Record().X(2).A(name).F(p.slots.Value(s), 14, 6).F(ss[s - 1].sigma, 14, 6).str());
        }
    }
}

// ---- Global parameters ---------------------------------------------------------

void Triples(Record& r, const Model& m, const UpdateRecord& record, int slot, int w, int d, bool exponent = false) {
    const float v = m.GlobalValue(slot);
    // Global slots are 1-based, hence slot - 1.
    const ShiftSigma& s = record.global[slot - 1];
    if (exponent) {
        r.E(v, w, d).E(s.shift, w, d).E(s.sigma, w, d);
    } else {
        r.F(v, w, d).F(s.shift, w, d).F(s.sigma, w, d);
    }
}

void Pairs(Record& r, const Model& m, const UpdateRecord& record, int slot, int w, int d, bool exponent = false) {
    const float v = m.GlobalValue(slot);
    const float s = record.global[slot - 1].sigma;
    if (exponent) {
        r.E(v, w, d).E(s, w, d);
    } else {
        r.F(v, w, d).F(s, w, d);
    }
}

// One ".rpa" record of slots first ... last in E14.6 and its SIGM record.
void SlotRecords(const Writer& w, const Model& m, const UpdateRecord& record, const char* tag, int first, int last) {
    Record values, sigmas;
    values.A(tag);
    sigmas.A("SIGM ");
    for (int s = first; s <= last; ++s) {
        values.E(m.GlobalValue(s), 14, 6);
        sigmas.E(record.global[s - 1].sigma, 14, 6);
    }
    w.Rpa(values.str());
    w.Rpa(sigmas.str());
}

void WriteGlobalParameters(const Writer& w, ModelStore& store, const UpdateRecord& record) {
    const Model& m = store.model;
    const bool tof = m.Job < 0;
    // Same label in both files: the triple to the listing, the pair to the summary.
    auto both = [&](const std::string& label, int slot, int width, int d, bool exponent = false) {
        Record l, s;
        l.A(label);
        s.A(label);
        Triples(l, m, record, slot, width, d, exponent);
        Pairs(s, m, record, slot, width, d, exponent);
        w.Listing(l.str());
        w.Summary(s.str());
    };
    w.Listing("");
    w.Listing(" ==> GLOBAL PARAMETERS:");
    w.Listing("");
    w.Summary("");
    w.Summary(" ==> GLOBAL PARAMETERS:");
    w.Summary("");
    using namespace global_slot;
    both(" => Zero-point: ", kZero, 8, 4);
    SlotRecords(w, m, record, "ZERO ", kZero, kZero);
    // The wavelength is listed only for constant wavelength and when its parameter number is not
    // 0.
    if (!tof && store.parameters.GlobalNumber(kLambda) != 0) {
        both(" => Refined wavelength: ", kLambda, 9, 6);
        SlotRecords(w, m, record, "LAMB ", kLambda, kLambda);
    }
    // The microabsorption warnings come from the update and are shown only in the listing.
    if (m.MORE != 0) {
        if (record.microabsorptionAboveOne) {
            w.Listing(" ----> Warning! Microabsorption parameter P0 >1 !");
            w.Listing("       Program is fixing P0 to 0.5 (s.d. unreliable)");
        }
        if (record.microabsorptionNegative) {
            w.Listing(" ----> Warning! Some microabsorption parameter is negative!");
            w.Listing("    Program is fixing such values to 0.00001 (s.d. unreliables)");
        }
        w.Listing(" => Microabsorption parameters ==> ");
        w.Summary(" => Microabsorption parameters ==> ");
        for (int s = global_slot::kP0; s <= global_slot::kTau; ++s) both("", s, 12, 5);
        SlotRecords(w, m, record, "MICR ", global_slot::kP0, global_slot::kTau);
    }
    const bool negative = m.backgroundSign < 0;
    // The polynomial is listed for Nba 0, or for Nba 1 or 3 with a negative background sign. Nba 3
    // also adds the kBackground12 slots as a BACQ record.
    if (m.Nba == 0 || (m.Nba == 1 && negative) || (m.Nba == 3 && negative)) {
        w.Listing(" => Background Polynomial Parameters ==>");
        w.Summary(" => Background Polynomial Parameters ==>");
        const int last = kBackground + kBackgroundCount - 1;
        for (int s = kBackground; s <= last; ++s) both("", s, 12, 6, true);
        SlotRecords(w, m, record, "BACK ", kBackground, last);
        if (m.Nba == 3) {
            const int last12 = kBackground12 + kBackground12Count - 1;
            for (int s = kBackground12; s <= last12; ++s) both("", s, 12, 6, true);
            SlotRecords(w, m, record, "BACQ ", kBackground12, last12);
        }
    }
    // Six lines, each with a coefficient triple and a distance triple; the BACD record spans from
    // the first coefficient slot to the last distance slot.
    if (m.Nba == 1 && negative) {
        w.Listing(" => Background Debye-Parameters ==>");
        w.Listing("     Bc       DBc       SBc           d       Dd        Sd");
        w.Summary(" => Background Debye-Parameters ==>");
        for (int i = 0; i < 6; ++i) {
            Record l, s;
            Triples(l, m, record, kDebyeCoefficient + i, 10, 5);
            Triples(l, m, record, kDebyeDistance + i, 10, 5);
            Pairs(s, m, record, kDebyeCoefficient + i, 10, 5);
            Pairs(s, m, record, kDebyeDistance + i, 10, 5);
            w.Listing(l.str());
            w.Summary(s.str());
        }
        SlotRecords(w, m, record, "BACD ", kDebyeCoefficient, kDebyeDistance + kDebyeCount - 1);
    }
    // Nba 1 with a non-negative sign has transforming coefficients instead of Debye terms.
    if (m.Nba == 1 && !negative) {
        w.Listing(" => Background transforming coefficients ==>");
        w.Summary(" => Background transforming coefficients ==>");
        const int last = kFileTransform + kFileTransformCount - 1;
        for (int s = kFileTransform; s <= last; ++s) both("", s, 12, 6);
        SlotRecords(w, m, record, "BACT ", kFileTransform, last);
    }
    if (tof) {
        both(" => T.O.F.- dtt1 (    TOFo=dtt1*dsp    ):", kDtt1, 10, 2);
        both(" => T.O.F.- dtt2 (TOF=TOFo+dtt2*dsp*dsp):", kDtt2, 10, 2);
    } else {
        both(" => Cos( theta)-shift parameter : ", kSycos, 8, 4);
        both(" => Sin(2theta)-shift parameter : ", kSysin, 8, 4);
    }
}

void WriteOutOfLimits(const Writer& w, ModelStore& store, const LimitWork& work) {
    // Nothing is written when Nre is 0, the listing is off or no parameter went out of limits.
    if (store.model.Nre == 0 || !w.L || work.outCount == 0) return;
    for (const char* line : {"", " => WARNING!! the following parameters have gone out of limits!", ""}) {
        w.Listing(line);
        w.Summary(line);
    }
    for (int i = 0; i < work.outCount; ++i) {
        const int entry = work.outOfLimits[i];
        // A negative entry names a parameter fixed to its lower limit, a positive one to its upper
        // limit; its absolute value is the parameter number.
        const int k = std::abs(entry);
        const float limit = entry < 0 ? store.parameters.lower[k] : store.parameters.upper[k];
        const std::string line = Record().A("  -> Parameter no.: ").I(k, 3).A(" Fixed to: ").F(limit, 10, 4).str();
        w.Listing(line);
        w.Summary(line);
    }
    w.Listing(" ");
    w.Summary(" ");
}

}  // namespace

void WriteCycleResults(ModelStore& store, int cycle, bool converged, const CycleResultInputs& in) {
    Model& m = store.model;
    // The output is final on the last cycle or on convergence.
    const bool F = cycle == m.NCY || converged;
    // The listing is written every cycle when Sho is 0, otherwise only in the final output.
    const bool L = m.Sho == 0 || F;
    const Writer w{store, L, F, F && m.Rpa > 0};

    LimitWork& limits = *in.limits;
    UpdateRecord& record = *in.record;
    // When the caller has not updated yet, the limits are reset (if Nre is set) and the shifts are
    // applied here, so that everything below sees the new values.
    if (!in.updated) {
        if (m.Nre != 0) limits.Reset();
        ParameterUpdater updater(store.normal, store.parameters, m.Nre != 0, limits, converged);
        UpdateModel(store, updater, record);
    }

    w.Listing("1" + std::string(120, '+'));
    w.Listing("");
    w.Listing(Record().A(" => CYCLE No.: ").I(cycle, 4).str());
    if (converged) {
        store.log.LogLine(" ");
        w.Screen(" Convergence reached at this CYCLE !!!!");
        w.Listing(" =>  Convergence reached at this CYCLE !!!!");
        w.Listing(" =>  Parameter shifts set to zero");
    }
    w.Summary("");
    w.Summary(" ==> RESULTS OF REFINEMENT:");
    w.Summary("");
    w.Summary("");
    w.Summary(Record().A(" => No. of fitted parameters: ").I(store.parameters.MAXS, 4).str());
    w.Summary("");
    // DerivedFactors runs only when Cry is 0, before the phase blocks, and completes the factors
    // reported later.
    if (m.Cry == 0) DerivedFactors(store, cycle);

    for (int i = 0; i < static_cast<int>(store.phases.size()); ++i) {
        const PhaseRecord& p = store.phases[static_cast<std::size_t>(i)];
        const bool profileMatching = p.ProfileMatching();
        w.Listing(Dashes(87));
        w.Listing(Record().A(" => Phase ").I(i + 1, 2).A(" Name: ").A(Padded(p.name, 70)).str());
        w.Listing(Dashes(87));
        // Profile-matching phases have no atom parameter block.
        if (!profileMatching) {
            w.Listing(" => New parameters, shifts, and standard deviations");
            w.Listing("");
            if (p.UserModel()) {
                w.Listing(UserColumns(1));
                w.Listing(UserColumns(5));
            } else {
                w.Listing(AtomColumns());
            }
        }
        w.Summary(Dashes(78));
        w.Summary(Record().A(" => Phase No. ").I(i + 1, 2).X(1).A(Padded(p.name, 40)).A(Padded(p.symbol, 20)).str());
        w.Summary(Dashes(78));
        // Phases refined against integrated intensities report the store's observation count; the
        // others report their own reflection count.
        const long long reflections = p.IntegratedIntensities() ? store.reflections.observations
                                                                : store.reflections.count[static_cast<std::size_t>(i)];
        w.Summary(Record().A(" =>  No. of reflections: ").I(reflections, 6).str());
        w.Rpa(Record().A("PHAS").I(i + 1, 1).A(Padded(p.name, 40)).str());
        w.Rpa(Record().A("SPGR ").A(Padded(p.symbol, 20)).str());
        w.Rpa(Record().A("NATM ").I(p.Nat, 4).str());
        w.Rpa(Record().A("COND ").I(p.Jbt, 4).I(p.Irf, 4).I(p.Isy, 4).I(p.Str, 4).str());
        if (!profileMatching) {
            if (p.UserModel()) {
                w.Summary(" ==> ATOM PARAMETERS defined by user:");
                Record columns;
                columns.A(" Name");
                for (int j = 1; j <= 8; ++j)
                    columns.X(j == 1 ? 7 : 8).A("P" + std::to_string(j)).X(2).A("sP" + std::to_string(j));
                w.Summary(columns.str());
            } else {
                w.Summary(" ==> ATOM PARAMETERS:");
                w.Summary(" Name    x     sx       y     sy       z      sz      B   sB  occ.  socc.");
            }
            WriteAtoms(w, store, i, record);
            // The betas block is written only when the phase has anisotropic atoms.
            if (HasAnisotropicBetas(store, i)) WriteBetas(w, store, i, record);
            WriteObjects(w, store, i, record);
            if (p.UserModel()) WriteGeneratedAtoms(w, store, i);
        }
        // Restraints are written only when the caller passed results.
        if (in.restraints != nullptr) WriteRestraints(w, store, i, *in.restraints);
        if (p.Magnetic()) WriteMoments(w, store, i, record);
        WritePhaseParameters(w, store, i, record);
    }
    if (m.Cry == 0) WriteGlobalParameters(w, store, record);

    WriteOutOfLimits(w, store, limits);
    // The agreement factors follow the global parameters and use the listing and final flags of
    // this cycle.
    if (m.Cry == 0) ReportAgreementFactors(store, L, F, cycle);
    // The Bragg R values of the phases need a peak shape, so they are skipped without one.
    if (in.shape != nullptr) PhaseBraggFactors(store, L, in.range, in.bragg, in.reflections, *in.shape);
    // The last cycle's and the converged one's sums carry the serial-correlation factor.
    if (m.Cry == 0 && F) ReportSerialCorrelation(store, store.normal.Scor);
    // The Fourier background filter runs last, only for Nba 2 with a negative background sign,
    // after all results are written.
    if (m.Cry == 0 && m.Nba == 2 && m.backgroundSign < 0)
        FilterBackground(BackgroundSettingsFromModel(store.model, store.phaseSection.fourierWindow), store.pattern,
                         store.log);
}

}  // namespace pellamar
