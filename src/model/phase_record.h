// The phases and atoms of the model: per phase its flags, space group and
// symmetry input, its 150 value and code slots, propagation vectors, further
// parameters and soft constraints; per atom its label, chemical type, 32
// value and code slots and integer flags. The atoms of all phases are held in
// one list, the atoms of a phase following those of the earlier phases.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "model/atom_slots.h"
#include "model/limits.h"
#include "model/phase_slots.h"
#include "model/profile_code.h"
#include "model/symmetry_set.h"

namespace pellamar {

// N refinable values, each followed in the control file by its codeword.
// Slots are numbered from 1, as the control file and the listing number them.
// Before decoding, `code` holds the codeword as read; after decoding it holds
// the multiplier and `number` the refined-parameter number (0: fixed).
template <int N>
struct ParameterSlots {
    bool operator==(const ParameterSlots&) const = default;
    static constexpr int kSize = N;
    std::array<float, N> value{};
    std::array<float, N> code{};
    std::array<int, N> number{};

    float& Value(int slot) { return value[static_cast<std::size_t>(slot - 1)]; }
    float Value(int slot) const { return value[static_cast<std::size_t>(slot - 1)]; }
    float& Code(int slot) { return code[static_cast<std::size_t>(slot - 1)]; }
    float Code(int slot) const { return code[static_cast<std::size_t>(slot - 1)]; }
    int& Number(int slot) { return number[static_cast<std::size_t>(slot - 1)]; }
    int Number(int slot) const { return number[static_cast<std::size_t>(slot - 1)]; }
};

// A propagation vector with the codes of its three components.
struct PropagationVector {
    bool operator==(const PropagationVector&) const = default;
    std::array<float, 3> k{};
    std::array<float, 3> code{};
    std::array<int, 3> number{};
};

// A soft distance constraint: the distance between two atoms, the second one
// moved by a symmetry operator and a translation.
struct DistanceConstraint {
    bool operator==(const DistanceConstraint&) const = default;
    std::string label1, label2;  // 4 characters each
    int operatorNumber = 0;
    std::array<float, 3> translation{};
    float distance = 0.0f;
    float sigma = 0.0f;
};

// A soft constraint on the magnetic moment of the atoms of a label.
struct MomentConstraint {
    bool operator==(const MomentConstraint&) const = default;
    std::string label;  // 2 characters
    float moment = 0.0f;
    float sigma = 0.0f;
};

// The explicit symmetry operators of a phase as the control file gives them
// (Isy not 0), kept as read so that they are written back unchanged.
struct SymmetryLines {
    bool operator==(const SymmetryLines&) const = default;
    int Nsym = 0, Cen = 1, Laue = 1, MagMat = 0;
    // Isy < 0: per operator its text line, then MagMat magnetic lines.
    std::vector<std::string> textLines;
    // Isy > 0: per operator one row R(1,1..3) t1 R(2,1..3) t2 R(3,1..3) t3,
    // then MagMat rows of nine matrix elements and the phase.
    std::vector<std::array<double, 12>> matrixRows;
};


struct PhaseRecord {
    bool operator==(const PhaseRecord&) const = default;
    std::string name;  // 70 characters

    // Flag line.
    int Nat = 0, Dis = 0, Mom = 0;
    float Pr1 = 0.0f, Pr2 = 0.0f, Pr3 = 0.0f;
    int Jbt = 0, Irf = 0, Isy = 0, Str = 0, Furth = 0;
    float ATZ = 0.0f;
    int Nvk = 0;              // held positive ...
    bool augmented = false;   // ... a negative Nvk: the list is augmented with the opposite vectors
    ProfileCode Npr = ProfileCode::kPseudoVoigt;  // the phase's peak shape (the global one for a file value 0)
    int More = 0;

    // Second flag line (More not 0).
    int Jvi = 0, Jdi = 0, Hel = 0, Sol = 0;
    int Mom2 = 0;             // the second flag called Mom
    int Ter = 0;
    float Brind = 1.0f, RMua = 0.0f, RMub = 0.0f, RMuc = 0.0f;
    int Jtyp = 0;

    // Space-group line: the symbol (20 characters), the 10 characters after it,
    // and the magnetic-symmetry marker ("Mag" there, for Jbt +-10).
    std::string symbol;
    std::string symbolTail;
    bool magneticSymmetry = false;
    SymmetryLines symmetryLines;          // Isy not 0
    std::vector<int> timeReversal;        // Isy 0 with the marker and |Jbt| 10
    SymmetrySet symmetry;

    ParameterSlots<Limits::MPAR> slots;
    int strainModel = 0, sizeModel = 0, ModA = 0, ModS = 0;
    std::array<float, 3> shiftAxis{};       // |ModS| = 1
    std::array<float, 3> plateletVector{};  // |size model| = 1
    std::array<float, 3> axialVector{};     // strain model 7

    std::vector<PropagationVector> propagation;  // Nvk of them as read
    std::vector<std::string> furtherNames;       // 4 characters, slots 60 on
    std::vector<DistanceConstraint> distances;
    std::vector<MomentConstraint> moments;

    // The reciprocal metric of the cell (A, B, C, F, E, D of
    // 1/d^2 = A h^2 + B k^2 + C l^2 + D hk + E hl + F kl, in that order).
    std::array<float, 6> reciprocalMetric{};

    int firstAtom = 0;  // index in the atom list of the phase's first atom

    // Kinds of phase, as the reading and the writer tell them apart.
    bool ProfileMatching() const { return Jbt == 2 || Jbt == -2 || Jbt == 3 || Jbt == -3; }
    bool IntegratedIntensities() const { return Irf == 4 || Irf == -4; }
    bool Magnetic() const { return Jbt == 1 || Jbt == -1 || Jbt == 5 || Jbt == -5 || Jbt == 10 || Jbt == -10; }
    // Rigid bodies, TLS and free atoms of the user structural model.
    bool UserModel() const { return Jbt == 4 || Jbt == -4; }
    // F^2 moves with the cell beyond s^2: a magnetic interaction vector reads
    // the direction of H in the Cartesian frame, and a rigid body keeps its
    // lengths in angstrom, so its fractional coordinates follow the cell.
    bool StructureFactorFollowsCell() const { return Magnetic() || UserModel(); }
};


struct AtomRecord {
    bool operator==(const AtomRecord&) const = default;
    std::string label;  // 4 characters
    std::string type;   // 4 characters, the key into the scattering tables
    ParameterSlots<Limits::NAT_P> slots;
    // Nuclear form: first and last symmetry operator and N_t (0 isotropic,
    // 2 anisotropic betas follow, 4 form-factor parameters follow). The
    // combined form keeps its content code Icod in N_t.
    int In = 0, Fin = 0, N_t = 0;
    // Magnetic forms: magnetic-atom type and propagation-vector index (the
    // combined form's Imag and Ikv).
    int Mag = 0, Vek = 0;
    // Magnetic form: the moment phase and its code (kept as read).
    float MagPh = 0.0f, MagPhCode = 0.0f;
    // Species numbers from the scattering tables (0 when none).
    int species = 0, magneticSpecies = 0;
};

// One phase with its atoms, as the routines that compute with a phase take
// it: its number from 0, its record and its Nat atom records (the model's
// list from record.firstAtom on). A routine that writes the phase or its
// atoms takes PhaseAtoms, one that only reads them ConstPhaseAtoms.
struct PhaseAtoms {
    int index;
    PhaseRecord& record;
    std::span<AtomRecord> atoms;
};

struct ConstPhaseAtoms {
    ConstPhaseAtoms(int i, const PhaseRecord& r, std::span<const AtomRecord> a) : index(i), record(r), atoms(a) {}
    ConstPhaseAtoms(const PhaseAtoms& p) : index(p.index), record(p.record), atoms(p.atoms) {}
    int index;
    const PhaseRecord& record;
    std::span<const AtomRecord> atoms;
};

// Phase `phase` (from 0) of the model's phases with its atoms from the
// model's atom list.
PhaseAtoms PhaseAtomsOf(std::vector<PhaseRecord>& phases, std::vector<AtomRecord>& atoms, int phase);
ConstPhaseAtoms PhaseAtomsOf(const std::vector<PhaseRecord>& phases, const std::vector<AtomRecord>& atoms, int phase);

}  // namespace pellamar
