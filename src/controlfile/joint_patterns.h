// A control file for several patterns refined together against one
// structure. The file begins as a control file of one pattern does and is
// one, complete; each further pattern follows it as a line
//     PATTERN  n  data-code  weight
// and a complete control file of that pattern (title line first). A line
// "PATTERN 1 data-code weight" names the first pattern's data file and weight.
// The codewords number the refined parameters over all the patterns: a
// number carried in several patterns is one parameter (the shared cell,
// coordinates and B), one carried in a single pattern is that pattern's own
// (its scale, zero, widths, background). A reader of a single pattern stops
// after the phases of the first pattern, so a file without a PATTERN line is
// read as before, and a joint file read as a single pattern is its first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellamar {

struct JointPattern {
    int number = 1;        // 1, 2, ... in file order
    std::string dataCode;  // empty: the data code of the run (pattern 1 without its line)
    float weight = 1.0f;   // the factor of the pattern's chi2 in the sum refined
    long firstLine = 0;    // lines before the pattern's title line (0: the first pattern)
};

// The patterns of the control file `path`: one pattern with no data code for
// a file without PATTERN lines (or one that cannot be read; the job's own
// opening reports it). A malformed PATTERN line, a number out of order or a
// weight not above 0 ends the run with the file and line.
std::vector<JointPattern> JointPatternsOf(const std::string& path);

// The PATTERN line of a pattern, as the writer writes it.
std::string JointPatternLine(const JointPattern& pattern);

// Whether a line is a PATTERN line.
bool IsJointPatternLine(std::string_view line);

}  // namespace pellamar
