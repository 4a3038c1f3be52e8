// CODE.cif: the refined structures and the fit of a refinement in the
// Crystallographic Information File, core and powder dictionaries (Hall,
// Allen & Brown, Acta Cryst. A47 (1991) 655; Toby, International Tables
// Vol. G (2006) 4.2), written with gemmi's CIF document and writer, so that
// validation, database and plotting programs read it as they read any other.
// One data block per phase (formula, cell, space group with its operators,
// atom sites, the magnetic operators and moments of a magnetic phase where
// a Shubnikov group describes it, Bragg R factors, reflections) and one for
// the pattern (radiation or time-of-flight calibration, the refinement's
// functions and counts, agreement factors and the points with their
// weights). Every name is one the core, powder or magnetic dictionary
// defines.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"
#include "output/hkl_files.h"
#include "output/phase_weights.h"
#include "refine/parameter_update.h"

namespace gemmi {
struct SpaceGroup;
}

namespace pellamar {

// The standard deviations and volumes the CIF carries besides the store:
// those of the last update (none: every value is written without one), the
// cell volumes with theirs and the weight fractions, and the final
// reflections of each phase (none: no reflection loop).
struct CifInputs {
    const UpdateRecord* record = nullptr;
    std::span<const PhaseWeight> weights{};
    std::span<const std::vector<PhaseFileReflection>> reflections{};
    // Per phase, the observations of a phase refined against integrated
    // intensities (Irf +-4), each with its share of its group's observation.
    std::span<const std::vector<PhaseFileReflection>> observations{};
};

// The group of the operators among the settings of International Tables
// Vol. A as gemmi holds them; none for another setting.
const gemmi::SpaceGroup* TablesGroup(const std::vector<SymOp>& ops);

// An atom type of the scattering tables as a CIF type symbol: "CA+2" gives
// "Ca2+", "F-1" "F1-", "PB" "Pb"; a magnetic form-factor key ("MMN3", the
// letter M before the element and its charge) gives the ion, "Mn3+".
std::string CifTypeSymbol(const std::string& type, bool magneticKey);

// The CIF as text. The store is only read; the site multiplicities are
// found by the site-symmetry routine, which may write to the listing.
std::string StructureCifText(ModelStore& store, const FinalPattern& pattern, const CifInputs& inputs);

// Writes control code + ".cif" through the safe replace.
void WriteStructureCif(ModelStore& store, const FinalPattern& pattern, const CifInputs& inputs);

}  // namespace pellamar
