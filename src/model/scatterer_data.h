// Chemical species: the scattering data shared by all atoms of one type in
// all phases. Species 1 to |Nsc| are the control file's own scattering
// entries; species found in the internal tables follow.
#pragma once

#include <array>
#include <string>

namespace pellamar {

struct Species {
    bool operator==(const Species&) const = default;
    static constexpr int N_form = 60;  // scattering-factor values in tables (the N_form limit)

    std::string name = "    ";               // 4 characters
    std::array<float, N_form> values{};      // X-ray a1 b1 a2 b2 a3 b3 a4 b4 c; magnetic A a B b C c D;
                                             // a control-file table's ordinates
    std::array<float, N_form> abscissas{};   // a control-file table's abscissas
    float Dfp = 0.0f;    // X-ray f'; neutron scattering length (1e-12 cm); magnetic 0
    float Dfpp = 0.0f;   // X-ray f''; otherwise 0
    int entryType = 0;   // the control-file entry's type (0 for table species)
    int pairCount = 0;   // tabulated pairs of a control-file entry
    bool object = false; // stands for a user-supplied object (its key is one of ObjectKeys)
};

struct SpeciesTable {
    bool operator==(const SpeciesTable&) const = default;
    static constexpr int N_spe = 16;  // different chemical species (the N_spe limit)

    std::array<Species, N_spe> species{};
    int NSpecies = 0;  // species in use; grows over the whole control file

    // Species by number, 1 to N_spe.
    Species& operator()(int number) { return species[static_cast<std::size_t>(number - 1)]; }
    const Species& operator()(int number) const { return species[static_cast<std::size_t>(number - 1)]; }
    // Whether an atom's species (its sign dropped) stands for an object.
    bool IsObject(int atomSpecies) const {
        const int number = atomSpecies < 0 ? -atomSpecies : atomSpecies;
        return number >= 1 && number <= N_spe && (*this)(number).object;
    }
};

// What a scattering factor reads: the species table and Nsc, whose sign
// chooses the form of the control file's entries.
struct ScatteringEntries {
    const SpeciesTable& table;
    int Nsc;
};

}  // namespace pellamar
