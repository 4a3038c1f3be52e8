// One job on the current control and data codes, from the opening of the
// control file to the end banners.
#pragma once

#include "io/program_stop.h"
#include "model/model_store.h"

namespace pellamar {

class IntensityRefinement;
class PatternRefinement;

void RunJob(ModelStore& store);

// The stages of RunJob, for a caller that drives one job step by step:
// StartJob opens the control file and the listings, writes the banners and
// reads the control file with the data; CheckPatternMode stops a job that is
// not a powder pattern (a script drives patterns only); WriteJobOutputs writes the final outputs of the
// pattern refinement that ran; EndJob writes the end banners and closes the
// listings and the control file.
void StartJob(ModelStore& store);
// The part of StartJob after the control file is open on unit 1: the
// listings, the banners and the reading.
void ReadJob(ModelStore& store);
void CheckPatternMode(ModelStore& store);
void WriteJobOutputs(ModelStore& store, PatternRefinement& refinement);
// The final outputs of a job refined against integrated intensities alone.
void WriteIntensityJobOutputs(ModelStore& store, IntensityRefinement& refinement);
void EndJob(ModelStore& store);

// The refined-parameter record (".rpa") of a job that stopped, ended as every
// record is: a line with the first line of the stop's text, then the line of
// 80 "-" that separates the records of the jobs; the file is closed. Nothing
// when the job had not opened it, or had already closed it.
void CloseStoppedJobRecords(ModelStore& store, const ProgramStop& stop);

// The start banner of the message log and the file banner of the listings.
extern const char* const kBannerLines[5];

}  // namespace pellamar
