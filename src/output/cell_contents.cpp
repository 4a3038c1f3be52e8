/*
 * Derives a phase's cell content from its atoms. ElementOf reduces each atom type to an element
 * symbol. CellContentsOf sums, per element, occupancy times the general multiplicity, together
 * with the mass. FormulaMasses turns that into one ZM per phase, or 0.
 */
#include "output/cell_contents.h"

#include <cctype>
#include <cstdlib>

#include "crystal/scattering_tables.h"

namespace pellamar {

namespace {

// "CA+2" -> "Ca", "O-2" -> "O", "Ti" -> "Ti".
std::string ElementOf(const std::string& type) {
    std::string symbol;
    for (const char c : type) {
        if (c == ' ' && symbol.empty()) continue;
        // Leading blanks are skipped. Reading stops at the first non-letter or after two letters,
        // and a type without letters gives an empty symbol.
        if (std::isalpha(static_cast<unsigned char>(c)) == 0 || symbol.size() == 2) break;
        symbol += static_cast<char>(symbol.empty() ? std::toupper(static_cast<unsigned char>(c))
                                                   : std::tolower(static_cast<unsigned char>(c)));
    }
    return symbol;
}

}  // namespace

CellContents CellContentsOf(const ModelStore& store, int p) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    const double general = phase.symmetry.Multiplicity();
    CellContents contents;
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        // For example, an occupancy of 0.5 with M = 8 counts 4 atoms.
        const double n = atom.slots.Value(atom_slot::kOcc) * general;
        contents.atoms[ElementOf(atom.type)] += n;
        // An atom without a tabulated mass still counts in atoms, but it adds no mass and marks
        // the content incomplete.
        if (const std::optional<float> mass = AtomicMass(atom.type)) contents.mass += n * *mass;
        else contents.complete = false;
    }
    return contents;
}

std::vector<float> FormulaMasses(const ModelStore& store) {
    std::vector<float> masses;
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) {
        const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
        const int jbt = std::abs(phase.Jbt);
        const CellContents c = CellContentsOf(store, p);
        // ZM is 0 when |Jbt| is 1, 4 or 5, when a mass is missing, or when the phase has no atoms.
        const bool usable = jbt != 1 && jbt != 5 && c.complete && phase.Nat > 0 && jbt != 4;
        masses.push_back(usable ? static_cast<float>(c.mass) : 0.0f);
    }
    return masses;
}

}  // namespace pellamar
