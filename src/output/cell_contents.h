// The chemical content of a phase's cell from its atoms: the number of atoms
// of each element and their mass, for the formula of the CIF and for weight
// fractions where the control file gives no ZM.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/model_store.h"

namespace pellamar {

struct CellContents {
    std::map<std::string, double> atoms;  // element symbol ("Ca") -> atoms in the cell
    double mass = 0.0;                    // atomic mass units of the cell content, ZM
    bool complete = true;                 // every atom's element has a mass in the tables
};

// Every atom counts occupancy x M atoms (M the multiplicity of the general
// position): the program's occupancy is the chemical one times m / M.
CellContents CellContentsOf(const ModelStore& store, int phase);

// ZM of every phase from its atoms, 0 for a magnetic phase and for a phase
// with an atom the mass table lacks.
std::vector<float> FormulaMasses(const ModelStore& store);

}  // namespace pellamar
