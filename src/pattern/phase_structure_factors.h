// The structure factor of one reflection of a phase, from the phase's
// record, its atoms and the species table: the calculation chosen by the phase's kind (nuclear / X-ray,
// magnetic, crystal + magnetic, conical), the phase of F(H), the partial
// structure factors read with the reflections, and the derivatives of F2
// added into the reflection's derivative vector, each times the multiplier
// of its atom parameter's codeword. Also the checks of the atoms' operator
// ranges, species and magnetic-matrix sets against their tables, made when
// the phase is read.
//
// Wiring: the phase reader calls CheckStructureFactorModel at the end of each
// phase (after the species are assigned); the reflection pass and the
// integrated-intensity refinement call PhaseStructureFactor once per
// reflection with a workspace that lives for the job.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "io/message_log.h"
#include "model/limits.h"
#include "model/phase_record.h"
#include "model/scatterer_data.h"
#include "pattern/magnetic_structure_factors.h"
#include "pattern/object_form_factors.h"
#include "pattern/rigid_bodies.h"
#include "pattern/structure_factors.h"

namespace pellamar {

// What the structure factor of a phase reads: the phase with its atoms and
// the scattering entries. Its set-up for a cycle writes the phase (a conical
// phase's reduced phases and operators, object atoms' angles) and may list
// the object atoms or stop the run.
struct StructureFactorModel {
    PhaseAtoms phase;
    ScatteringEntries species;
    MessageLog& log;    // an object atom numbered above the maximum stops the run
    TextFile& listing;  // the object atoms' blocks, when the options ask
};

// One reflection as the reflection pass hands it over.
struct StructureFactorReflection {
    std::array<int, 3> hkl{};
    int vector = 0;   // propagation-vector index, signed (0: main reflection)
    float s2 = 0.0f;  // sin^2(theta)/lambda^2 of H = hkl + k_v
    // Irf 3 or -4: the partial structure factor Fp = A + iB stored with the
    // reflection (read from the file), added to the calculated one.
    std::array<float, 2> partial{};
};

struct StructureFactorOptions {
    bool derivatives = false;  // refined parameters exist and Cry is not 2
    bool noFriedel = false;    // single-crystal X-ray observations (NoFriedelAverage)
    bool phase = false;        // Fou not 0: the phase of F(H)
    int cycle = 0;             // refinement cycle, for the once-per-cycle conical set-up
    bool listObjects = true;   // the object atoms are listed when the phase is prepared for a cycle
};

struct StructureFactorValues {
    bool computed = false;  // false for profile-matching phases: F2 stays as kept
    float F2 = 0.0f;        // the whole F2 (nuclear + magnetic for Jbt +-10)
    float F2mag = 0.0f;     // the magnetic part, for Jbt +-10
    float A = 0.0f, B = 0.0f;  // real and imaginary parts of the nuclear F(H)
    bool storeComponents = false;  // A and B replace the reflection's stored ones (not Irf 3, -4)
    float phase = 0.0f;     // phase of F(H) in radians, [0, 2 pi), when asked
};

// Where the derivative of F2 with respect to one slot of one atom goes: the
// parameter it adds to (0-based) with the slot's multiplier.
struct GradientRoute {
    int atom;
    int slot;  // 0-based in the atom's gradient
    int parameter;
    float multiplier;
};

// Scratch that lives for the job: sized to the largest phase on first use.
struct StructureFactorWorkspace {
    std::vector<NuclearAtom<float>> nuclear;
    std::vector<MagneticAtom<float>> magnetic;
    std::vector<ConicalAtom<float>> conical;
    std::vector<AtomGradient<float>> gradients;
    NuclearWorkspace<float> nuclearWork;
    MagneticWorkspace<float> magneticWork;
    PropagationList vectors;
    std::array<int, Limits::NPHT> conicalCycle{};  // cycle of each phase's last conical set-up (0: none)
    // Within a refinement cycle (options.cycle > 0) the atoms (nuclear,
    // magnetic, conical), the propagation vectors and the cell terms of a
    // phase are filled once; per reflection only the scattering factor and
    // the magnetic form factor of each species are computed, then handed to
    // its atoms.
    std::array<std::vector<NuclearAtom<float>>, Limits::NPHT> phaseAtoms;
    std::array<PointAtomColumns, Limits::NPHT> phasePoints;  // their point atoms for the vector loop
    PointAtomColumns points;  // the same for atoms filled for one reflection
    std::array<std::vector<MagneticAtom<float>>, Limits::NPHT> phaseMagnetic;
    std::array<std::vector<ConicalAtom<float>>, Limits::NPHT> phaseConical;
    std::array<MagneticPhase<float>, Limits::NPHT> magneticPhase;
    std::array<ConicalPhase<float>, Limits::NPHT> conicalPhase;
    std::array<PropagationList, Limits::NPHT> phaseVectors;
    std::array<std::vector<GradientRoute>, Limits::NPHT> phaseRoutes;  // the refined atom slots
    // Each atom's species (its index in the species' arrays below), the
    // species the phase has (each once), and whether every atom's species
    // takes the nine coefficients (its slope in s2 known with f).
    std::array<std::vector<std::size_t>, Limits::NPHT> atomSpecies;
    std::array<std::vector<int>, Limits::NPHT> phaseSpecies;
    std::array<bool, Limits::NPHT> coefficientSpecies{};
    std::vector<GradientRoute> routes;
    std::array<int, Limits::NPHT> preparedCycle{};  // cycle of each phase's filling (0: none)
    std::array<AtomScattering<float>, SpeciesTable::N_spe + 1> speciesFactor{};  // by species number, 0: none
    std::array<float, SpeciesTable::N_spe + 1> speciesSlope{};                    // df/ds2 at the same s2
    std::array<float, SpeciesTable::N_spe + 1> magneticFactor{};  // by magnetic species number, 0: none
    std::array<bool, SpeciesTable::N_spe + 1> magneticDone{};
    // The form factor of object atoms; without one an object scatters as a
    // point of unit amplitude. Set to the prepared objects' table when a
    // phase has object atoms.
    ObjectFactorFunction<float> objectFactor;
    ObjectTable objects;
    // The atoms a user-model phase generates with their bodies' Jacobians:
    // per phase for a cycle, and for one reflection.
    std::array<UserModelAtoms, Limits::NPHT> phaseUser;
    UserModelAtoms user;
};

// The phase's propagation vectors with the opposite vectors appended when the
// list is augmented (the list's storage is reused).
void PhasePropagationList(const PhaseRecord& p, PropagationList& list);

// Single-crystal X-ray observations of a phase with integrated intensities
// (observation kind below 2) keep F(H) and F(-H) apart.
bool NoFriedelAverage(const PhaseRecord& p, int observationKind);

// Direct cell lengths and the cosines of alpha, beta, gamma from the phase's
// reciprocal metric.
void DirectCell(const PhaseRecord& p, std::array<float, 3>& lengths, std::array<float, 3>& cosines);

// The conical set-up of a phase, once per cycle: every atom's P8 reduced to
// its fractional part, and Cen = 1, Nsym = 0 for the phase (no operators).
void ConicalSetUp(PhaseAtoms phase);

// F2 of one reflection of the phase (0-based index), with the derivatives of
// F2 added into `derivatives` (entry k - 1 for refined parameter k, as many
// entries as there are refined parameters) when options.derivatives is set.
void PhaseStructureFactor(const StructureFactorModel& model, const StructureFactorReflection& reflection,
                          const StructureFactorOptions& options, StructureFactorWorkspace& work,
                          StructureFactorValues& out, std::span<float> derivatives = {});

// A nuclear phase of point atoms (no magnetic part, no object atoms).
bool NuclearPointAtoms(ConstPhaseAtoms phase, const SpeciesTable& species);

// Whether PhaseStructureFactor only reads the model for this phase (one
// matched on its profile, or a nuclear phase of point atoms), so that
// several threads may evaluate its reflections, each in a workspace of its
// own.
bool StructureFactorsReadOnly(ConstPhaseAtoms phase, const SpeciesTable& species);

// F2 of the reflection that PhaseStructureFactor evaluated last for this
// phase and cycle, at another s2 (reflection.s2): the atoms' sums over the
// operators kept from that evaluation, the scattering and displacement
// factors taken at the new s2 (the same numbers as a whole evaluation). Only
// for a nuclear phase of point atoms prepared for the cycle; false (nothing
// done) otherwise.
bool PhaseStructureFactorAtS2(ConstPhaseAtoms phase, ScatteringEntries species,
                              const StructureFactorReflection& reflection, const StructureFactorOptions& options,
                              StructureFactorWorkspace& work, StructureFactorValues& out);

// dF2/ds2 of the reflection that PhaseStructureFactor evaluated last for
// this phase and cycle, at its s2, from the atoms' sums over the operators
// and the species' slopes df/ds2 kept from that evaluation: each atom's
// f exp(-Biso s2) Occ moves with s2 (f through its nine coefficients), the
// sums do not. Only for a nuclear
// phase of point atoms prepared for the cycle whose species all take the
// coefficients (no table of values); false (nothing done) otherwise.
bool PhaseStructureFactorSlopeInS2(ConstPhaseAtoms phase, const StructureFactorReflection& reflection,
                                   const StructureFactorOptions& options, const StructureFactorWorkspace& work,
                                   float& dF2ds2);

// The checks made when a phase is read, after its species are assigned:
// a user structural model (Jbt +-4) must name its further parameters as
// rigid-body parameters and give each atom line a body it has; every atom's operator range must lie within the phase's operators, its
// species within the species table, and the magnetic-matrix set of a magnetic
// atom within the phase's sets. A failed check stops the run through `log`.
void CheckStructureFactorModel(ConstPhaseAtoms phase, const SpeciesTable& species, MessageLog& log);

}  // namespace pellamar
