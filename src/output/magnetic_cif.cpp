/*
 * Turns a phase's symmetry and atoms into the magnetic-operation and moment loops of a CIF block,
 * but only when the phase's model can be written as a Shubnikov group. MagneticOperations
 * classifies each operator's magnetic matrix with TimeReversal and, for Cen 2, appends inverted
 * copies. AddMagneticStructure then checks every atom and opens the two loops only after all
 * checks pass, so a rejected phase leaves the block untouched.
 */
#include "output/magnetic_cif.h"

#include <optional>
#include <string>
#include <vector>

#include "crystal/rotation_translation.h"
#include "text/esd_notation.h"

namespace pellamar {

namespace {

namespace cif = gemmi::cif;

// A symmetry operation paired with its time reversal, +1 or -1 as TimeReversal returns it.
struct MagneticOperation {
    SymOp op;
    int theta = 1;
};

// The Shubnikov operations of the phase, or none when its model is not one.
std::optional<std::vector<MagneticOperation>> MagneticOperations(const PhaseRecord& phase) {
    const SymmetrySet& s = phase.symmetry;
    // Any of these returns none for the whole phase: Jbt other than 1, MagMat or NLAT other than
    // 1, an empty operator list, or a propagation vector other than (0,0,0).
    if (phase.Jbt != 1 || s.MagMat != 1 || s.NLAT != 1 || s.operators.empty()) return std::nullopt;
    for (const PropagationVector& v : phase.propagation)
        if (v.k != std::array<float, 3>{}) return std::nullopt;
    std::vector<MagneticOperation> list;
    for (const SymmetryOperator& o : s.operators) {
        // Only magnetic[0] is examined. A nonzero phase, or a matrix that is neither sign of
        // det(R) R, gives none rather than a partial list.
        if (o.magnetic[0].MPhas != 0.0f) return std::nullopt;
        const std::optional<int> theta = TimeReversal(o.op.R, o.magnetic[0].M);
        if (!theta) return std::nullopt;
        list.push_back({o.op, *theta});
    }
    // Cen = 2 sums cosines only: each operator comes with its inverse
    // (-R, -t), which turns a moment as R does, with the same time reversal.
    if (s.Cen == 2) {
        // n is fixed before the loop, so only the original operators are inverted and the appended
        // copies are not visited again; 4 operators become 8.
        const std::size_t n = list.size();
        for (std::size_t i = 0; i < n; ++i) {
            MagneticOperation inverted = list[i];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) inverted.op.R[r][c] = -inverted.op.R[r][c];
                inverted.op.t[r] = ModuloDenominator(-inverted.op.t[r]);
            }
            list.push_back(inverted);
        }
    }
    return list;
}

// slot is 1-based, so slot 1 reads index 0 of the atom's entry. A missing record, or an atom past
// the record's end, gives 0.
float Sigma(const UpdateRecord* record, int atom, int slot) {
    if (record == nullptr || static_cast<std::size_t>(atom) >= record->atoms.size()) return 0.0f;
    return record->atoms[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)].sigma;
}

}  // namespace

// Compares M element by element with d R and -d R, where d is the determinant. With M = R, a
// proper rotation (d = 1) gives +1, and an improper one (d = -1) gives -1 because then M = -d R.
std::optional<int> TimeReversal(const RotationMatrix& R, const RotationMatrix& M) {
    const int d = Determinant(R);
    bool plus = true, minus = true;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            plus = plus && M[r][c] == d * R[r][c];
            minus = minus && M[r][c] == -d * R[r][c];
        }
    }
    if (plus) return 1;
    if (minus) return -1;
    return std::nullopt;
}

bool AddMagneticStructure(cif::Block& block, const ModelStore& store, int p, const UpdateRecord* record) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    const std::optional<std::vector<MagneticOperation>> operations = MagneticOperations(phase);
    if (!operations) return false;
    // Every atom is checked before any loop is written, so a false return adds nothing to the
    // block.
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        if (atom.MagPh != 0.0f) return false;
        for (int i = 0; i < 3; ++i)
            if (atom.slots.Value(atom_slot::kImaginary + i) != 0.0f) return false;
    }
    cif::Loop& ops = block.init_loop("_space_group_symop_magn_operation.", {"id", "xyz"});
    int id = 0;
    for (const MagneticOperation& o : *operations)
        ops.add_row({std::to_string(++id), OperatorText(o.op) + (o.theta > 0 ? ",+1" : ",-1")});
    cif::Loop& moments = block.init_loop("_atom_site_moment_", {"label", "crystalaxis_x", "crystalaxis_y",
                                                                "crystalaxis_z"});
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        if (atom.Mag == 0) continue;  // no magnetic form factor: no moment
        std::string label = atom.label;
        // Strips trailing blanks from the label before it is quoted.
        label.erase(label.find_last_not_of(' ') + 1);
        std::vector<std::string> row{cif::quote(label)};
        for (int i = 0; i < 3; ++i) {
            const int slot = atom_slot::kMoment + i;
            // The three moment components occupy consecutive slots from kMoment, and each sigma is
            // read from the same slot of the record.
            row.push_back(text::ValueWithEsd(atom.slots.Value(slot), Sigma(record, a, slot), 3));
        }
        moments.add_row(row);
    }
    return true;
}

}  // namespace pellamar
