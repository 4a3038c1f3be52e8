// The species assignment: every atom of a phase gets its chemical species,
// from the control file's own entries (species 1 to |Nsc|) or from the
// internal tables (scattering_tables.h).
//
// Wiring into the job: the control-file reader stores its entries as species
// 1..|Nsc| of the model's SpeciesTable (name, Dfp, Dfpp, entry type, pairs)
// and calls LookupXrayCoefficients / FitFormFactor for them; the phase reader
// fills a SpeciesPhaseInput from the global values and its PhaseRecord and
// AtomRecords, calls AssignSpecies once per phase (not for profile-matching
// phases) and copies SpeciesAssignment back into the atoms' species fields.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "io/message_log.h"
#include "model/scatterer_data.h"

namespace pellamar {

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
