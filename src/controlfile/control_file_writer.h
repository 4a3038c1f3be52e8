// Writing the model back as a control file, in the grammar the reader takes
// (commented or bare layout by the title's comment flag), so that the next
// run starts where this one stopped; and the files of the best solutions of
// a starting-configuration search.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "model/model_store.h"

namespace pellamar {

// What the final output passes on: from the lines after the last phase that
// it read itself, the line-printer plot settings and the saved angular range;
// and whether it has written the reflection files of the pattern-matching
// phases, which the next run then reads (such a phase is written with Irf 2).
struct ControlFileWriting {
    int Iscale = 100;
    int Idif = 100;
    float twoTheta1 = 0.0f;
    float twoTheta2 = 0.0f;
    bool reflectionFilesWritten = true;
};

// The control file of the store as text. The codes are written encoded from
// their parameter numbers and multipliers; the store is left as it was.
std::string ControlFileText(ModelStore& store, const ControlFileWriting& writing = {});

// Writes the control file to `destination` through the safe replace (the old
// file kept as ".bak"). A value too wide for its field is written in a wider
// field after a blank, with a warning in the listing.
void WriteControlFile(ModelStore& store, const std::filesystem::path& destination,
                      const ControlFileWriting& writing = {});

// Where Pcr asks the control file to go: 1 the control file read (code +
// ".pcr"), 2 code + ".new" beside it; an empty path for 0 (nothing written).
std::filesystem::path ControlFileDestination(const ModelStore& store);

// The end-of-job writing by Pcr: nothing for 0; with the control file, the
// atom file of every phase whose Jdi is not 0.
void WriteControlFileOfRun(ModelStore& store, const ControlFileWriting& writing = {});

// One best solution of a starting-configuration search: its agreement value
// and the values of the searched parameters (index k - 1 for parameter k).
// Each phase is searched on its own: `phaseAgreement`, when it holds the
// phase, gives that phase's value.
struct SearchSolution {
    float agreement = 0.0f;
    std::vector<float> values;
    std::vector<float> phaseAgreement;
};

// Writes control code + ".so" + s for s from the number of solutions (at most
// 9, and at most those given) down to 1: per phase its header and symmetry
// lines and its atoms with the searched parameters set to solution s. The
// atoms of the store are left with the values of solution 1.
void WriteSearchSolutions(ModelStore& store, std::span<const SearchSolution> solutions);

}  // namespace pellamar
