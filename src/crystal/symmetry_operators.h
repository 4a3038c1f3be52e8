// The symmetry of one phase: its reduced operator set with the centring
// translations, the centrosymmetry flag, the Laue class and, for magnetic
// phases, the magnetic rotation matrices. The operators come from the
// space-group symbol (Isy = 0), from operators written as text (Isy < 0) or
// from integer matrices (Isy > 0).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "crystal/rotation_translation.h"
#include "crystal/space_group_symbol.h"
#include "model/symmetry_set.h"

namespace pellamar {

class MessageLog;

// Every operation of the group: the reduced set with the centring
// translations and, for Cen = 2, the inverted operators (-R, -t).
std::vector<SymOp> FullSet(const SymmetrySet& set);

// The explicit operators of a phase as the control-file reader hands them
// over (Isy not 0): the counts line and the operator lines.
struct OperatorInput {
    int Isy = 0;
    int Irf = 0;  // the phase's source of reflections, for the log lines
    int Nsym = 0, Cen = 1, Laue = 1, MagMat = 0;
    // Isy < 0: per operator, its text line followed by MagMat magnetic lines
    // (comment lines already removed).
    std::vector<std::string> textLines;
    // Isy > 0: per operator, one row of 12 numbers (R(i,1..3), t(i) for each
    // row i) followed by MagMat rows of 10 numbers (nine matrix elements and
    // the phase).
    std::vector<std::vector<double>> matrixRows;
};

// Expands the generators: each generator appends its image of every operator
// already in the list (a threefold one g and then g^2 of each), so the list
// reads identity, g1, g2, g2 g1, g3, ... False when the list is not a group or
// holds an operator twice.
bool ExpandGenerators(const std::vector<SymOp>& generators, std::vector<SymOp>& list);

// The lattice letter and its centring translations from the first letter of
// a symbol; an unknown letter stops the run.
void CheckLattice(std::string_view symbol, MessageLog& log, char& lattice, int& NLAT, CentringSet& centring);

// Reads one operator written as text ("-x,y+1/2,-z", components separated
// by "," or "*") from the 1-based column `startColumn`. A fault stops the
// run with its message.
void ParseOperator(std::string_view text, int startColumn, SymOp& op, MessageLog& log);
// The same for a magnetic operator in u, v, w followed by its phase.
void ParseMagneticOperator(std::string_view text, int startColumn, RotationMatrix& m, float& phase,
                           MessageLog& log);

// Isy = 0: interprets the symbol, expands, reduces and lists the operators.
// `symbol` comes back upper-cased.
void BuildSymmetryFromSymbol(std::string& symbol, MessageLog& log, SymmetrySet& set, std::string_view place = {});
// Isy not 0: the operators of `input` with the lattice of `symbol`.
void BuildSymmetryFromOperators(std::string_view symbol, const OperatorInput& input, MessageLog& log,
                                SymmetrySet& set);

// The reduced set of a full operator list (identity first), with Cen.
void ReduceOperators(const std::vector<SymOp>& list, SymmetrySet& set);

}  // namespace pellamar
