// Chemical species: the scattering data shared by all atoms of one type in all
// phases. Species 1 to |Nsc| are the control file's own scattering entries;
// species found in the internal tables (scattering_tables.h) follow.
//
// Wiring into the job: the control-file reader stores its entries as species
// 1..|Nsc| of the store's SpeciesTable (name, Dfp, Dfpp, entry type, pairs)
// and calls LookupXrayCoefficients / FitFormFactor for them; the phase reader
// fills a SpeciesPhaseInput from the global values and its PhaseRecord and
// AtomRecords, calls AssignSpecies once per phase (not for profile-matching
// phases) and copies SpeciesAssignment back into the atoms' species fields.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "run/message_log.h"

namespace pellamar {

struct Species {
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
    static constexpr int N_spe = 16;  // different chemical species (the N_spe limit)

    std::array<Species, N_spe> species{};
    int NSpecies = 0;  // species in use; grows over the whole control file

    // Species by number, 1 to N_spe.
    Species& operator()(int number) { return species[static_cast<std::size_t>(number - 1)]; }
    const Species& operator()(int number) const { return species[static_cast<std::size_t>(number - 1)]; }
};

// One atom of the phase as the species assignment needs it.
struct SpeciesAtomInput {
    std::string type;  // chemical type as written, 4 characters
    int N_t = 0;       // 1 or 3: magnetic atom (combined crystal + magnetic phases)
};

// What AssignSpecies needs of the global section and of one phase.
struct SpeciesPhaseInput {
    int Job = 0;                  // global job kind: 0, 2 X-rays; 1, 3 neutrons; negative time of flight
    float lambda1 = 0.0f;         // first wavelength of the global section
    int Jtyp = 0;                 // the phase's radiation (Job when the phase does not set its own)
    int Jbt = 0;                  // kind of phase
    int Irf = 0;                  // source of reflections; +-4 integrated intensities
    float intensityWavelength = 0.0f;  // wavelength of the integrated-intensity file (Irf +-4)
    int entryCount = 0;           // |Nsc|: species 1..entryCount are control-file entries
    std::vector<SpeciesAtomInput> atoms;  // the phase's atoms, in order
};

// Species numbers of the phase's atoms, in the order of SpeciesPhaseInput::atoms.
struct SpeciesAssignment {
    std::vector<int> species;          // nuclear / X-ray species; negative marks an object; 0 when none
    std::vector<int> magneticSpecies;  // magnetic form-factor species; 0 when none
    int objectCount = 0;               // object species registered while this phase was assigned
};

// The anode (1 to 5) whose f' and f'' the phase's X-ray species take, or 0 for
// none: X-ray jobs use lambda1; a phase with Jtyp 0 or +-2 and Irf +-4 uses the
// wavelength of its integrated-intensity file instead.
int PhaseAnode(const SpeciesPhaseInput& phase);

// Gives every atom of the phase its species, adding table species to `table`
// and writing them to the listing (unit 7). Fatal conditions end the run
// through log.StopBox.
void AssignSpecies(const SpeciesPhaseInput& phase, SpeciesTable& table, SpeciesAssignment& result,
                   MessageLog& log);

// For a control-file entry of type 2: takes the nine coefficients of the first
// X-ray table row whose key is the entry's name in lower case, and stores that
// lower-case name. Dfp and Dfpp keep the entry's values.
void LookupXrayCoefficients(SpeciesTable& table, int number, MessageLog& log);

}  // namespace pellamar
