// Template control files for a user who has none yet: the two built-in
// examples written when the control code ends in "starting", and the pieces
// they share with a template made from a structure file.
#pragma once

#include <string>

#include "model/model_store.h"

namespace pellamar {

// Asks which template is wanted (typed answers), fills the store with it and
// writes it as the run's control file (control code + ".pcr").
void MakeTemplate(ModelStore& store);

// The X-ray (cerium dioxide pattern calculation) and the neutron (crystal
// and magnetic structure of Ho2BaNiO5) templates, on a store reset by
// SetDefaults.
void LoadXrayTemplate(ModelStore& store);
void LoadNeutronTemplate(ModelStore& store);

// Appends a phase of the given name and space-group symbol, with no atoms,
// its own peak shape the global one and a cubic cell of edge 1 until set.
PhaseRecord& AddTemplatePhase(ModelStore& store, const std::string& name, const std::string& symbol);

// Appends an atom to the last phase: label and type (4 characters each),
// position, Biso and occupancy, all fixed.
AtomRecord& AddTemplateAtom(ModelStore& store, const std::string& label, const std::string& type, float x,
                            float y, float z, float Biso, float Occ);

// Sets the cell of a phase: a, b, c in angstrom and the angles in degrees.
void SetTemplateCell(PhaseRecord& phase, float a, float b, float c, float alpha, float beta, float gamma);

// The instrument settings every template needs to run: a peak extent, an
// origin of the background polynomial, an angle limit of the asymmetry.
void SetRunnableInstrument(Model& m);

// Cu Ka1 and Ka2 with their intensity ratio (International Tables C, table
// 4.2.2.1), the wavelengths of a laboratory X-ray template.
void SetCopperKalpha(Model& m);

// Writes the store as the run's control file with the template's settings
// of the writer (no line-printer plot settings, no saved range).
void WriteTemplateControlFile(ModelStore& store);

}  // namespace pellamar
