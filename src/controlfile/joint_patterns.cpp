/*
 * Scans a control file for PATTERN lines to build the list of patterns refined together, and
 * formats such a line for writing. Pattern 1 always exists: a "PATTERN 1" line only fills in its
 * data code and weight, while each later pattern records where its line stood. A malformed line
 * ends the run through ThrowComputingStop, with the file, the line number and the text.
 */
#include "controlfile/joint_patterns.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "io/message_log.h"
#include "io/program_stop.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr std::string_view kKeyword = "PATTERN";

[[noreturn]] void BadLine(const std::string& path, long line, std::string_view text, std::string_view why) {
    ThrowComputingStop(" => Joint refinement: " + std::string(why) + StopPlace(path, line, text));
}

}  // namespace

// The keyword must start the line, in capitals, and be followed by the end of the line, a space or
// a tab, so "PATTERNS" does not match.
bool IsJointPatternLine(std::string_view line) {
    return line.substr(0, kKeyword.size()) == kKeyword &&
           (line.size() == kKeyword.size() || line[kKeyword.size()] == ' ' || line[kKeyword.size()] == '\t');
}

std::vector<JointPattern> JointPatternsOf(const std::string& path) {
    // A file that cannot be opened reads no lines and returns this single default pattern.
    std::vector<JointPattern> patterns(1);
    std::ifstream in(path);
    std::string line;
    long read = 0;
    while (std::getline(in, line)) {
        ++read;
        // Dropping a trailing carriage return lets files with CRLF line ends match too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!IsJointPatternLine(line)) continue;
        std::istringstream items(line.substr(kKeyword.size()));
        JointPattern p;
        std::string extra;
        if (!(items >> p.number >> p.dataCode)) BadLine(path, read, line, "a PATTERN line needs its number and data code");
        // The weight is optional: failing at the end of the line gives 1, failing on other text
        // stops the run. For example, "PATTERN 2 xy" gets weight 1, while "PATTERN 2 xy w" stops.
        if (!(items >> p.weight)) {
            if (!items.eof()) BadLine(path, read, line, "the weight of a PATTERN line is not a number");
            p.weight = 1.0f;
        }
        if (items >> extra) BadLine(path, read, line, "a PATTERN line holds number, data code and weight only");
        if (!(p.weight > 0.0f) || !std::isfinite(p.weight)) BadLine(path, read, line, "the weight of a pattern must be above 0");
        // A "PATTERN 1" line counts as the first pattern only while the list holds the unnamed
        // pattern alone. A repeated "PATTERN 1" then fails the numbering check below.
        const bool first = p.number == 1 && patterns.size() == 1 && patterns[0].dataCode.empty();
        if (first) {
            patterns[0].dataCode = p.dataCode;
            patterns[0].weight = p.weight;
            continue;
        }
        // Later numbers must run on from the list: with patterns 1 and 2 held, the next must be 3.
        // A first PATTERN line numbered 2 is accepted, and pattern 1 keeps the run's data code.
        if (p.number != static_cast<int>(patterns.size()) + 1)
            BadLine(path, read, line, "the patterns must be numbered 1, 2, ... in file order");
        // firstLine counts lines from 1 up to the PATTERN line itself, so the pattern's title is
        // the following line.
        p.firstLine = read;
        patterns.push_back(p);
    }
    return patterns;
}

std::string JointPatternLine(const JointPattern& pattern) {
    return "PATTERN " + text::FormatI(pattern.number, 3) + "  " + pattern.dataCode + "  " +
           std::string(TrimLeft(text::FormatF(pattern.weight, 10, 4)));
}

}  // namespace pellamar
