/*
 * Writes the .atm text of one phase: a title, the cell and space group, and for magnetic phases
 * (|Jbt| 1, 5 or 10) the Jbt and the propagation vectors. Each atom is then expanded by its
 * symmetry operators into copies that are reduced into the cell, and positions already written are
 * dropped. A nuclear phase writes one record per copy with a numbered label, adding inverted and
 * centred copies when Jdi is 2. A magnetic phase writes the moments turned by each operator's
 * magnetic matrix, together with a phase that accounts for the whole cells the copy moved.
 * WriteAtomFile joins the records into CODEn.atm and writes nothing when Jdi is 0.
 */
#include "controlfile/atom_file.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "controlfile/codewords.h"
#include "controlfile/phase_listing.h"
#include "crystal/rotation_translation.h"
#include "io/safe_replace.h"
#include "pattern/magnetic_structure_factors.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/rigid_bodies.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using Position = std::array<float, 3>;
using Shift = std::array<int, 3>;

// Only spaces are trimmed; a label made only of blanks becomes empty.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Other Jbt values are written in the nuclear form, without moments.
bool MagneticForFile(const PhaseRecord& p) {
    const int j = std::abs(p.Jbt);
    return j == 1 || j == 5 || j == 10;
}

// Each coordinate is brought into [0, 1), and `shift` receives the whole cells added per axis.
Position Reduced(const Position& x, Shift& shift) {
    Position p{};
    for (int i = 0; i < 3; ++i) p[i] = ReducedCoordinate(x[i], shift[i]);
    return p;
}

// Same position modulo whole cells, within the tolerance.
bool SamePosition(const Position& a, const Position& b, const std::array<float, 3>& offset = {}) {
    for (int i = 0; i < 3; ++i) {
        // d is compared with its nearest whole number, so 0.9999 and 0.0001 (d = 0.9998, nearest
        // 1) count as the same site when 0.0002 is within kAtomFileTolerance.
        const float d = a[i] + offset[i] - b[i];
        if (std::abs(d - std::nearbyint(d)) > kAtomFileTolerance) return false;
    }
    return true;
}

float Dot(const Shift& s, const std::array<float, 3>& k) {
    // The product of a whole-cell shift with k is the change of moment phase that the shift
    // brings.
    return static_cast<float>(s[0]) * k[0] + static_cast<float>(s[1]) * k[1] + static_cast<float>(s[2]) * k[2];
}

std::array<float, 3> Turned(const RotationMatrix& m, const std::array<float, 3>& v) {
    // Gives m·v, the vector turned by the operator's matrix.
    std::array<float, 3> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i] += static_cast<float>(m[i][j]) * v[j];
    return r;
}

// The moments of a magnetic atom as components along a, b, c: the real and
// imaginary vectors (or the two cone vectors) of slots 6 to 8 and 9 to 11,
// from the spherical form for a negative Jbt (International Tables Vol. D,
// 1.5; the conversion of the structure factors).
std::array<std::array<float, 3>, 2> AtomMoments(const PhaseRecord& p, const AtomRecord& a) {
    std::array<std::array<float, 3>, 2> m{};
    for (int i = 0; i < 3; ++i) {
        m[0][i] = a.slots.Value(atom_slot::kMoment + i);
        m[1][i] = a.slots.Value(atom_slot::kImaginary + i);
    }
    // Only Jbt -1 and -10 hold their moments in spherical form; -5 is taken as a, b, c components.
    if (p.Jbt == -1 || p.Jbt == -10) {
        constexpr float kDegree = 3.14159265358979f / 180.0f;
        // The sixth cell parameter, gamma in degrees, enters the conversion through its cosine and
        // sine.
        const float gamma = p.slots.Value(phase_slot::kCell + 5) * kDegree;
        for (auto& v : m) v = SphericalMoment(v[0], v[1], v[2], std::cos(gamma), std::sin(gamma));
    }
    return m;
}

// Number and code of the slot are packed into the single value the file format writes after each
// parameter.
float EncodedCode(const AtomRecord& a, int slot) { return Codeword{a.slots.Number(slot), a.slots.Code(slot)}.Encode(); }

class AtomFileWriter {
public:
    AtomFileWriter(const ModelStore& store, int phase)
        : store_(store), p_(store.phases[static_cast<std::size_t>(phase)]), number_(phase + 1),
          magnetic_(MagneticForFile(p_)) {
        PhasePropagationList(p_, vectors_);
    }

    // out_ is moved out, so one writer gives its records only once; AtomFileRecords builds a fresh
    // writer for each call.
    std::vector<std::string> Records() {
        Header();
        for (int a = p_.firstAtom; a < p_.firstAtom + p_.Nat; ++a) {
            const AtomRecord& atom = store_.atoms[static_cast<std::size_t>(a)];
            // Icod 1: the atoms that carry magnetic parameters.
            if (std::abs(p_.Jbt) == 10 && std::abs(p_.Jdi) == 1 && atom.N_t != 1) continue;
            Atom(atom);
        }
        return std::move(out_);
    }

private:
    void Header() {
        out_.push_back(text::Record().A("TITLE  Atom coordinates of phase no:").I(number_, 3).str());
        text::Record cell;
        cell.A("CELL ");
        for (int i = 0; i < 6; ++i) cell.F(p_.slots.Value(phase_slot::kCell + i), 11, 6);
        out_.push_back(cell.str());
        out_.push_back(text::Record().A("SPGR ").A(PaddedText(p_.symbol, 20)).str());
        if (!magnetic_) return;
        out_.push_back(text::Record().A("JBTV ").I(p_.Jbt, 3).str());
        // An augmented list holds twice the given vectors, so only the first half is written: Nvk
        // 4 writes 2.
        const int given = p_.augmented ? vectors_.Nvk() / 2 : vectors_.Nvk();
        const bool extra = std::abs(p_.Jbt) == 5;
        // For |Jbt| 5 one zero vector is added at the end: two given vectors write "VECK 3" and a
        // third line Vk_3 with 0 0 0.
        out_.push_back(text::Record().A("VECK ").I(given + (extra ? 1 : 0), 3).str());
        for (int j = 0; j < given + (extra ? 1 : 0); ++j) {
            const std::array<float, 3> k = j < given ? vectors_.k[static_cast<std::size_t>(j)] : std::array<float, 3>{};
            text::Record r;
            r.A("Vk_").I(j + 1, 1).X(1);
            for (float c : k) r.F(c, 9, 5);
            out_.push_back(r.str());
        }
    }

    // The operators applied to the atom: In to Fin, or all of them; the
    // identity alone for Jbt 5 and for a phase without operators.
    std::vector<SymmetryOperator> Operators(const AtomRecord& atom) const {
        const int Nsym = static_cast<int>(p_.symmetry.operators.size());
        if (std::abs(p_.Jbt) == 5 || Nsym == 0) return {SymmetryOperator{}};
        int first = 1, last = Nsym;
        // The In to Fin range applies only to nuclear phases, and Fin is capped at Nsym.
        if (atom.In != 0 && atom.Fin != 0 && !magnetic_) first = atom.In, last = std::min(atom.Fin, Nsym);
        std::vector<SymmetryOperator> ops;
        // The first operator is applied even when the range starts later: In 3 and Fin 5 give
        // operators 1, 3, 4 and 5.
        if (first > 1) ops.push_back(p_.symmetry.operators[0]);
        for (int s = first; s <= last; ++s) ops.push_back(p_.symmetry.operators[static_cast<std::size_t>(s - 1)]);
        return ops;
    }

    void Atom(const AtomRecord& atom) {
        Position x{atom.slots.Value(atom_slot::kX), atom.slots.Value(atom_slot::kY), atom.slots.Value(atom_slot::kZ)};
        Shift cellShift{};
        // For x = -0.25 the reduced coordinate is 0.75 with cellShift 1, and magPh below gains
        // k·(1,0,0) for that shift; |Jbt| 5 keeps x unreduced.
        if (std::abs(p_.Jbt) != 5) x = Reduced(x, cellShift);
        const std::array<std::array<float, 3>, 2> moments = magnetic_ ? AtomMoments(p_, atom) : decltype(moments){};
        // A Vek of 0 uses the first propagation vector.
        const std::array<float, 3> k = ResolveReflectionVector(vectors_, atom.Vek == 0 ? 1 : atom.Vek).k;
        // The moment phase of the copy, moved with the atom into the cell.
        const float magPh = (std::abs(p_.Jbt) == 10 ? atom.slots.Value(atom_slot::kMagneticPhase) : atom.MagPh) + Dot(cellShift, k);

        std::vector<Position> written;
        const std::string label = Trimmed(atom.label);
        const std::vector<SymmetryOperator> ops = Operators(atom);
        for (std::size_t o = 0; o < ops.size(); ++o) {
            const SymmetryOperator& op = ops[o];
            Position image{};
            const std::array<float, 3> t = op.Translation();
            for (int i = 0; i < 3; ++i) {
                image[i] = t[i];
                // image = R·x + t, then reduced into the cell with its own shift s.
                for (int j = 0; j < 3; ++j) image[i] += static_cast<float>(op.op.R[i][j]) * x[j];
            }
            Shift s{};
            image = Reduced(image, s);
            // The first image is always kept; each later one is skipped when it matches a kept
            // position.
            if (o > 0 && Duplicate(written, image)) continue;
            written.push_back(image);
            if (!magnetic_) {
                // The count so far numbers the label, so three kept copies of Fe are written as
                // Fe_1, Fe_2 and Fe_3.
                NuclearRecord(label, static_cast<int>(written.size()), image);
                continue;
            }
            // Mag 0 and 1 both select the first set, and a set beyond kMaxMagneticSets falls back
            // to the last one.
            const int set = std::max(1, atom.Mag) - 1;
            const MagneticMatrix& mm = op.magnetic[static_cast<std::size_t>(std::min(set, kMaxMagneticSets - 1))];
            // A set without magnetic matrices leaves the moments as they are.
            const RotationMatrix turn = mm.M == RotationMatrix{} ? IdentityRotation() : mm.M;
            // The copy's phase adds the cell shift of this image (k·s), the atom's own phase and
            // the operator's magnetic phase.
            MagneticRecords(atom, image, Turned(turn, moments[0]), Turned(turn, moments[1]),
                            Dot(s, k) + magPh + mm.MPhas);
        }
        // Only nuclear phases with Jdi 2 get the extra copies, drawn from the positions kept
        // above.
        if (!magnetic_ && p_.Jdi == 2) WholeCell(label, written);
    }

    bool Duplicate(const std::vector<Position>& written, const Position& image) const {
        for (const Position& w : written) {
            if (SamePosition(image, w)) return true;
            if (magnetic_) continue;
            // Entries from the second one on are centring translations, so a nuclear copy that
            // differs by a centring vector counts as a duplicate; magnetic phases compare
            // positions only.
            for (std::size_t c = 1; c < p_.symmetry.centring.size(); ++c) {
                std::array<float, 3> offset{};
                for (int i = 0; i < 3; ++i)
                    offset[i] = static_cast<float>(p_.symmetry.centring[c][i]) / kTranslationDenominator;
                if (SamePosition(image, w, offset)) return true;
            }
        }
        return false;
    }

    // Jdi = 2: the inverted positions (centrosymmetric groups) and the
    // centred ones, without the duplicate test, for a drawing of the cell.
    void WholeCell(const std::string& label, std::vector<Position>& written) {
        // For Cen 2 each kept position gets its inverse 1 - x, numbered after the existing labels.
        if (p_.symmetry.Cen == 2) {
            const std::size_t n = written.size();
            for (std::size_t i = 0; i < n; ++i) {
                const Position inverse{1.0f - written[i][0], 1.0f - written[i][1], 1.0f - written[i][2]};
                written.push_back(inverse);
                NuclearRecord(label, static_cast<int>(written.size()), inverse);
            }
        }
        // n is fixed before the loop, so each centring vector shifts the originals and their
        // inverses but not the other centred copies: 4 positions and two extra vectors add 8
        // records.
        const std::size_t n = written.size();
        for (std::size_t c = 1; c < p_.symmetry.centring.size(); ++c) {
            for (std::size_t i = 0; i < n; ++i) {
                Position q{};
                for (int j = 0; j < 3; ++j) {
                    q[j] = written[i][j] + static_cast<float>(p_.symmetry.centring[c][j]) / kTranslationDenominator;
                    // A single subtraction of 1 keeps the coordinate below 1 as long as the
                    // centring offset is below one cell.
                    if (q[j] >= 1.0f) q[j] -= 1.0f;
                }
                written.push_back(q);
                NuclearRecord(label, static_cast<int>(written.size()), q);
            }
        }
    }

    void NuclearRecord(const std::string& label, int n, const Position& p) {
        text::Record r;
        // The label with its copy number is padded to 8 characters, followed by three coordinates
        // of width 8 with 5 decimals.
        r.A(PaddedText(label + "_" + std::to_string(n), 8)).X(1);
        for (float c : p) r.F(c, 8, 5);
        out_.push_back(r.str());
    }

    void MagneticRecords(const AtomRecord& a, const Position& p, const std::array<float, 3>& real,
                         const std::array<float, 3>& imaginary, float phase) {
        const float biso = a.slots.Value(atom_slot::kBiso);
        // For a negative Jdi, an ATOM line is written for each copy whose |Vek| is below 2,
        // followed by one MK_P line holding the real and imaginary moments and the phase.
        if (p_.Jdi < 0) {
            const int vek = std::abs(a.Vek);
            if (vek < 2) {
                out_.push_back(text::FormatRecords("A,A4,1X,5F9.5", {"ATOM ", PaddedText(a.label, 4), double{p[0]}, double{p[1]},
                                                                     double{p[2]}, double{biso}, 1.0})[0]);
            }
            std::vector<text::Value> v{"MK_P ", static_cast<long long>(std::max(1, vek))};
            for (float c : real) v.emplace_back(double{c});
            for (float c : imaginary) v.emplace_back(double{c});
            v.emplace_back(double{phase});
            out_.push_back(text::FormatRecords("A,I3,1X,6F9.3,F9.5", v)[0]);
            return;
        }
        // Otherwise each copy writes one block; every "/" in the format starts a new record, so
        // FormatRecords returns four lines.
        std::vector<text::Value> v{PaddedText(a.label, 4), PaddedText(a.type, 4), static_cast<long long>(a.Mag), static_cast<long long>(a.Vek)};
        for (float c : p) v.emplace_back(double{c});
        v.emplace_back(double{biso});
        v.emplace_back(1.0);
        for (float c : real) v.emplace_back(double{c});
        // These are the codes of slots 1 to 8; slots 9 to 11 and 13 to 15 follow after the phase.
        for (int s = 1; s <= 8; ++s) v.emplace_back(double{EncodedCode(a, s)});
        for (float c : imaginary) v.emplace_back(double{c});
        for (int s = atom_slot::kBeta; s < atom_slot::kBeta + 3; ++s) v.emplace_back(double{a.slots.Value(s)});
        v.emplace_back(double{phase});
        for (int s : {9, 10, 11, 13, 14, 15}) v.emplace_back(double{EncodedCode(a, s)});
        // The code of the phase comes from slot 12 when |Jbt| is 10, and from MagPhCode otherwise.
        v.emplace_back(double{std::abs(p_.Jbt) == 10 ? EncodedCode(a, 12) : a.MagPhCode});
        for (std::string& r : text::FormatRecords("A4,1X,A4,I3,1X,I2,1X,5F8.5,3F8.3/16X,8F8.2/6F8.3,F8.5/7F8.2", v))
            out_.push_back(std::move(r));
    }

    // store_ and p_ are references, so the writer must not outlive the store it reads.
    const ModelStore& store_;
    const PhaseRecord& p_;
    int number_;
    bool magnetic_;
    PropagationList vectors_;
    std::vector<std::string> out_;
};

}  // namespace

// Returns x - floor(x) and sets shift to -floor(x): x = 1.25 gives 0.25 with shift -1, and x =
// -0.25 gives 0.75 with shift 1.
float ReducedCoordinate(float x, int& shift) {
    const float whole = std::floor(x);
    float r = x - whole;
    shift = -static_cast<int>(whole);
    if (r >= 1.0f) {  // a tiny negative x rounds up to 1 in single precision
        r = 0.0f;
        // For x = -1e-9, floor is -1 and r rounds to 1.0f, so r becomes 0 and shift drops from 1
        // to 0.
        --shift;
    }
    return r;
}

std::vector<std::string> AtomFileRecords(const ModelStore& store, int phase) {
    return AtomFileWriter(store, phase).Records();
}

void WriteAtomFile(ModelStore& store, int phase) {
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    // Jdi 0 asks for no atom file, and nothing is written.
    if (p.Jdi == 0) return;
    // The name is the trimmed control code followed by the 1-based phase number: "pbso4x" and
    // phase 0 give "pbso4x1.atm".
    const std::string name = Trimmed(store.files.controlCode) + std::to_string(phase + 1) + ".atm";
    std::string contents;
    // A user model: the atoms its bodies generate.
    const GeneratedCrystalView view(PhaseAtomsOf(store, phase), ScatteringEntriesOf(store), store.normal);
    for (const std::string& r : AtomFileRecords(store, phase)) contents += r + '\n';
    // The whole text is built first, so the file is replaced in a single call with the full
    // contents.
    ReplaceFileSafely(name, contents, store.log);
}

}  // namespace pellamar
