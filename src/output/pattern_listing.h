// The pattern in the listing: the table of observed and calculated
// intensities (Ipr = 1) and the line-printer plot (Ppl = 1).
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"

namespace pellamar {

// Pages of 60 lines under the heading "1 " and four column groups; four
// points to a line, in the order of the pattern.
std::vector<std::string> ObservedCalculatedTable(const ModelStore& store, const FinalPattern& pattern);

// The line-printer plot at Iscale counts per column for the intensities and
// Idif for the difference; a 0 setting is replaced by 50 (and stays 50).
std::vector<std::string> LinePrinterPlot(const ModelStore& store, const FinalPattern& pattern, int& Iscale,
                                         int& Idif);

}  // namespace pellamar
