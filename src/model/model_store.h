// All model and run state of one job. SetDefaults resets it before each read
// of a control file; routines receive the store (or the records they need) by
// reference.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "io/message_log.h"
#include "io/run_files.h"
#include "io/units.h"
#include "io/user_interface.h"
#include "model/agreement_sums.h"
#include "model/global_slots.h"
#include "model/intensity_observations.h"
#include "model/limits.h"
#include "model/model.h"
#include "model/normal_equations.h"
#include "model/numerical_profile_table.h"
#include "model/parameter_vector.h"
#include "model/pattern_data.h"
#include "model/phase_record.h"
#include "model/profile_code.h"
#include "model/reflection_calc.h"
#include "model/reflection_records.h"
#include "model/resolution_data.h"
#include "model/scatterer_data.h"

namespace pellamar {

// Run-level state kept beside the model proper; it lives from one job to the
// next and SetDefaults leaves it alone.
struct RunState {
    std::string controlCode;          // the control file is controlCode + ".pcr"
    std::string dataCode;             // blank: the control code
    std::string rememberedDirectory;  // ends with "/" when not empty
    std::string commandLine;          // used until the user first asks for other data
    bool directoryMemory = false;     // a "pellamar.dir" is in use
    ContinueAnswer answer = ContinueAnswer::kSameData;
    int sequential = 0;               // 1 while the sequential mode runs
    bool jobStopped = false;          // the refinement gave up: no final output
    std::string plotImageFile;        // the final plot is written there (command line); none when empty
    std::optional<unsigned> seed;     // the random generator's seed (command line); its fixed start when none
    bool renumberCodes = false;       // the reading ends by numbering the codes 1 to N (--renumber)
    int threads = 0;                  // threads sharing the points of a pass (--threads); 0: every core
    // One pattern of a joint refinement: its codes may leave numbers to the
    // other patterns, so the numbering is checked over all of them at once.
    bool jointPattern = false;
};

class ModelStore {
public:
    explicit ModelStore(UserInterface& ui, Clock clock = SystemClock) : log(ui, units, std::move(clock)) {}

    UnitTable units;
    MessageLog log;
    RunFiles files;
    RunState run;
    Model model;
    PatternData pattern;
    std::vector<PhaseRecord> phases;  // Nph phases, in file order
    std::vector<AtomRecord> atoms;    // the atoms of all phases, phase after phase
    ParameterVector parameters;       // numbering, limits and counts of the refined parameters
    SearchControl search;             // the starting-configuration search (Cry = 2)
    PhaseSectionState phaseSection;   // what the phase section sets for the whole run
    ReflectionList reflections;       // the reflections of all phases, phase after phase
    NormalEquations normal;           // the least-squares normal equations of the cycle
    AgreementSums agreementSums;      // the pattern sums of the cycle
    AgreementFactors agreement;       // the agreement factors formed from them
    CalculatedReflections calculated; // per reflection: what the last reflection pass computed
    IntensityObservations intensities;  // integrated-intensity observations (Irf +-4)
};

// Resets the model before every read of a control file: the global values,
// the phases and atoms, the parameter numbering and the reflections. The
// observed pattern is set afresh by the data reader.
void SetDefaults(ModelStore& store);

// Phase `phase` (from 0) with its atoms, for the routines that take one phase.
PhaseAtoms PhaseAtomsOf(ModelStore& store, int phase);
ConstPhaseAtoms PhaseAtomsOf(const ModelStore& store, int phase);

// The model's scattering entries.
inline ScatteringEntries ScatteringEntriesOf(const ModelStore& store) { return {store.model.species, store.model.Nsc}; }

// A line written to the listing (".out"), to the summary (".sum"), or to both.
inline void Listing(ModelStore& store, const std::string& line) { store.units[unit::kListing].WriteLine(line); }
inline void Summary(ModelStore& store, const std::string& line) { store.units[unit::kSummary].WriteLine(line); }
inline void Both(ModelStore& store, const std::string& line) {
    Listing(store, line);
    Summary(store, line);
}

}  // namespace pellamar
