// The fitted pattern written for outside plotting programs: the Igor text
// file of data waves and "X " commands (Prf = 2, code + ".prf"), the two
// free-format number files ".PL1" (pattern) and ".PL2" (ticks) (Prf = 4),
// and the two fixed-column files ".plt1" and ".plt2" (Prf = 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"

namespace pellamar {

// Text from the control file (title, phase names, code) made safe to paste
// between the double quotes of a plot command: a backslash and a double
// quote are escaped (\\, \"), so the text cannot end its string, start a
// font or line command of its own, or add a command; a semicolon becomes a
// comma and every control character a blank.
std::string PlotCommandString(std::string_view text);

// The Igor text records. `date` is DD/MM/YYYY, `time` hh:mm:ss.
std::vector<std::string> PlotMacroRecords(const ModelStore& store, const FinalPattern& pattern,
                                          const std::string& date, const std::string& time);

// The records of a pair of number files: the pattern and the ticks.
struct PlotFilePair {
    std::vector<std::string> pattern;
    std::vector<std::string> ticks;
};

// Prf = 4: nothing (no value) when the largest intensity does not exceed the
// smallest background. The observed and calculated values of the points in
// an excluded region are set to 0 in `pattern`, for the outputs that follow.
std::optional<PlotFilePair> PlotPairRecords(const ModelStore& store, FinalPattern& pattern);

// Prf = 5.
PlotFilePair PlotColumnRecords(const ModelStore& store, const FinalPattern& pattern);

// Writes the files of `Prf` 2, 4 or 5 (nothing for another value). Each file
// is closed when written, so the units are free again for the files that
// follow (the refined-parameter file keeps its own unit).
void WritePlotMacroFiles(ModelStore& store, FinalPattern& pattern, int Prf);

}  // namespace pellamar
