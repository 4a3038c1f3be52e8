// The refined structure in the input forms of outside programs: an
// instruction file of the SHELX kind (Sheldrick, Acta Cryst. A64 (2008)
// 112) for structure-refinement and map programs, a template for a
// density-map (Fourier synthesis) program, and per phase a structure-plot
// file for a drawing program with a second block for its polyhedral view.
// Every file goes through the safe replace.
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "refine/parameter_update.h"

namespace pellamar {

// The phase the single-phase files describe: the first one with atoms
// (none: -1).
int ExportPhase(const ModelStore& store);

// The lattice code of the instruction file: 1 P, 2 I, 3 R, 4 F, 5 A, 6 B,
// 7 C, positive for a centrosymmetric group and negative otherwise.
int LatticeCode(const SymmetrySet& set);

// Instruction file (Fou = +-2) of `phase`; `record` gives the standard
// deviations of the cell (none: 0).
std::vector<std::string> InstructionFileRecords(const ModelStore& store, int phase, const UpdateRecord* record);
// Density-map template (Fou = +-3 or +-4) of `phase`.
std::vector<std::string> DensityTemplateRecords(const ModelStore& store, int phase);
// Structure-plot file of `phase` (More set, Jvi 1 or 2).
std::vector<std::string> StructurePlotRecords(const ModelStore& store, int phase);

// control code + ".ins", control code + ".inp", control code + n + ".sch".
void WriteInstructionFile(ModelStore& store, const UpdateRecord* record);
void WriteDensityTemplate(ModelStore& store);
void WriteStructurePlotFile(ModelStore& store, int phase);

}  // namespace pellamar
