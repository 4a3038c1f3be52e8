// The sequential refinement of a numbered series of data files: one control
// file refined against DATAnnn.dat for nnn from a first to a last number,
// each job starting from the model the previous good job wrote back, with a
// log file (control code + ".log") of what the jobs wrote.
#pragma once

#include <string>

#include "model/model_store.h"

namespace pellamar {

// How a series ended: the numbered files that stopped their jobs (missing
// files are logged but do not count: a series may have gaps).
struct SeriesOutcome {
    int jobsRun = 0;
    int jobsStopped = 0;
    // The first and last data files looked for, and whether the typed data
    // code was cut to the 16 characters of a root.
    std::string firstFile, lastFile;
    bool rootCut = false;
    std::string controlCode;  // the series' own, which names its log
};

// Why a series cannot end as a success (no job ran, or jobs stopped), or
// an empty text.
std::string SeriesFailure(const SeriesOutcome& outcome);

// Asks for the control code, the data-code root and the first and last file
// numbers (typed lines: standard input in the terminal, a dialog in the
// windows), then runs one job per existing data file. A job that stops is
// logged and the series goes on from the last good control file. " => Normal
// end..." ends only a series in which every job ended well.
SeriesOutcome RunSequential(ModelStore& store);

// The data code of file number n of a series: the root and n without blanks
// or leading zeros.
std::string SeriesDataCode(const std::string& root, int n);

}  // namespace pellamar
