/*
 * Runs one job from its control file to its outputs. StartJob opens the run file, writes the
 * starting template when the code asks for one, then hands over to ReadJob, which writes the
 * banner, start time and file codes to the listing and summary and reads the control file from
 * defaults. RunJob sends a joint job elsewhere; otherwise it picks pattern refinement,
 * integrated-intensity refinement or the configuration search by the job mode, writes the final
 * outputs only if the job was not stopped, and ends with EndJob, which writes the finish time and
 * closes the listings and control unit. CloseStoppedJobRecords finishes an open ".rpa" record
 * after a stop.
 */
#include "run/job_driver.h"

#include "controlfile/control_file_reader.h"
#include "io/program_stop.h"
#include "modes/configuration_search.h"
#include "modes/intensity_refinement.h"
#include "modes/job_mode.h"
#include "modes/pattern_refinement.h"
#include "output/final_outputs.h"
#include "refine/live_plot.h"
#include "run/joint_job.h"
#include "run/observation_rows.h"
#include "run/template_file.h"

namespace pellamar {

// ReadJob writes these at the head of both the listing and the summary, each indented five spaces.
const char* const kBannerLines[5] = {
    "   ********************************************************",
    "   ** PROGRAM PELLAMAR.98 (Version 0.2  - Mar98-QDT RWN) **",
    "   ********************************************************",
    "      Rietveld, Profile Matching & Integrated Intensity",
    "           Refinement of X-ray and/or Neutron Data",
};

namespace {

// "DD/MM/YYYY" and "hh:mm:ss.sss" from the date (YYYYMMDD) and time (hhmmss.sss).
std::string DayMonthYear(const std::string& date) {
    // For example, "19980315" gives "15/03/1998"; the date must have at least eight characters.
    return date.substr(6, 2) + "/" + date.substr(4, 2) + "/" + date.substr(0, 4);
}
std::string HoursMinutesSeconds(const std::string& time) {
    // For example, "143005.123" gives "14:30:05.123"; everything from the fifth character on is
    // kept as the seconds.
    return time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4);
}

// Writes the same line to both listings; ReadJob and EndJob use it for the lines the two files
// share.
void ToListings(ModelStore& store, const std::string& line) {
    store.units[unit::kListing].WriteLine(line);
    store.units[unit::kSummary].WriteLine(line);
}

}  // namespace

void StartJob(ModelStore& store) {
    MessageLog& log = store.log;
    store.files.controlCode = store.run.controlCode;
    store.files.dataCode = store.run.dataCode;
    const std::string code(TrimRight(store.run.controlCode));

    log.ElapsedTime(1);
    OpenRunFile(store.files, store.units, log, 1);

    // With a template code, the defaults are written out as a template and all units are closed
    // before the end box is shown.
    if (IsTemplateCode(code)) {
        SetDefaults(store);
        MakeTemplate(store);
        store.units.CloseAll();
        log.EndBox(" Template File: 'starting.pcr' has been created");
    }
    ReadJob(store);
}

void ReadJob(ModelStore& store) {
    MessageLog& log = store.log;
    const std::string code(TrimRight(store.run.controlCode));
    const std::string dataCode(TrimRight(store.run.dataCode));
    // The second stage of opening must come before the banner, because the banner loops write to
    // the listing and summary units.
    OpenRunFile(store.files, store.units, log, 2);
    for (const int listing : {unit::kListing, unit::kSummary}) {
        TextFile& file = store.units[listing];
        file.WriteLine(" ");
        file.WriteLine("");
        for (const char* line : kBannerLines) file.WriteLine(std::string(5, ' ') + line);
        file.WriteLine("");
        file.WriteLine("");
    }

    std::string date, time;
    log.DateTimeText(date, time);
    for (const int listing : {unit::kListing, unit::kSummary}) {
        store.units[listing].WriteLine(log.DateText());
        store.units[listing].WriteLine("");
    }
    log.LogLine(" ");
    log.LogLine(" => START Date:" + DayMonthYear(date) + "  Time => " + HoursMinutesSeconds(time));

    ToListings(store, " => PCR file code: " + code);
    ToListings(store, " => DAT file code: " + dataCode);

    // The stop flag is cleared and the defaults are set before reading, so that every value the
    // control file leaves out takes its default.
    store.run.jobStopped = false;
    SetDefaults(store);
    ReadControlFile(store);
}

void WriteJobOutputs(ModelStore& store, PatternRefinement& refinement) {
    // LastCycle only points at this data, so order, ranges and observations are kept as locals
    // until WriteFinalOutputs has returned.
    const std::vector<int>& order = refinement.MergedOrder();
    const std::vector<PointRange> ranges = refinement.PointRanges();
    LastCycle last;
    last.pass = &refinement.Pass();
    last.order = &order;
    last.ranges = &ranges;
    last.record = &refinement.LastUpdate();
    last.pointRange = refinement.PointReflectionRange();
    last.apportion = refinement.FinalApportion();
    last.peaks = &refinement.Peaks();
    const std::vector<std::vector<PhaseFileReflection>> observations = ObservationRows(store, refinement.Intensities());
    last.observations = observations;
    // A seed given for the run makes the random source of the outputs repeatable; otherwise the
    // default source is used.
    WriteFinalOutputs(store, last, store.run.seed ? UniformSource(*store.run.seed) : UniformSource());
    refinement.WriteIntensityTables();
}

// The final outputs of a job refined against integrated intensities alone:
// those of the driver that do not need a pattern (new control file,
// correlation matrix, structure files and CIF, ".fou", ".rpa"), then the
// observations' factors and tables in the listing and summary and their plot
// file.
void WriteIntensityJobOutputs(ModelStore& store, IntensityRefinement& refinement) {
    const std::vector<std::vector<PhaseFileReflection>> observations =
        ObservationRows(store, refinement.Contribution());
    LastCycle last;
    last.record = &refinement.Cycle().LastUpdate();
    last.observations = observations;
    WriteFinalOutputs(store, last);
    refinement.Contribution().WriteFinal(true);
}

// Returns only in pattern mode; in the other two modes the job ends through the fatal box.
void CheckPatternMode(ModelStore& store) {
    switch (JobModeOf(store.model)) {
        case JobMode::kPattern: return;
        case JobMode::kIntegratedIntensities:
            store.log.FatalBox(" => Refinement against integrated intensities alone cannot be driven step by step");
        case JobMode::kSearch:
            store.log.FatalBox(" => The search for starting configurations cannot be driven step by step");
    }
}

void RunJob(ModelStore& store) {
    // A joint job is run and finished entirely by RunJointJob, so neither StartJob nor EndJob is
    // called for it here.
    if (RunJointJob(store)) return;
    StartJob(store);
    switch (JobModeOf(store.model)) {
        case JobMode::kPattern: {
            PatternRefinement refinement(store);
            // A false return from Refine marks the job stopped. The flag is tested next, so that a
            // stop set during the refinement also skips the outputs.
            if (!refinement.Refine(store.parameters.MAXS)) store.run.jobStopped = true;
            if (store.run.jobStopped) break;
            WriteJobOutputs(store, refinement);
            // In the windows the final fit is drawn once more and stays on
            // screen until the user closes it, whatever Ls2 asks of the cycles.
            UserInterface& ui = store.log.ui();
            if (ui.CanShowDialogs()) ui.PlotPattern(MakePlotData(store, refinement.Cycle().CurrentCycle()));
            break;
        }
        case JobMode::kIntegratedIntensities: {
            IntensityRefinement refinement(store);
            if (!refinement.Refine(store.parameters.MAXS)) store.run.jobStopped = true;
            if (store.run.jobStopped) break;
            WriteIntensityJobOutputs(store, refinement);
            break;
        }
        case JobMode::kSearch:
            // The search writes its listing and solution files itself.
            ConfigurationSearch(store, SearchSeed(store));
            break;
    }

    // The final plot of the run, asked for on the command line: the pattern
    // as the store holds it at the end (the refinement draws its live plot
    // after each cycle itself).
    if (!store.run.plotImageFile.empty()) SavePlotImage(store, 0);
    EndJob(store);
}

void EndJob(ModelStore& store) {
    MessageLog& log = store.log;
    std::string date, time;
    // Stage 2 of the timer pairs with stage 1 in StartJob.
    log.ElapsedTime(2);
    log.DateTimeText(date, time);
    ToListings(store, "");
    ToListings(store, " => Run finished at: " + log.DateText());
    log.LogLine(" ");
    log.LogLine(" => END   Date:" + DayMonthYear(date) + "  Time => " + HoursMinutesSeconds(time));
    store.units.Close(unit::kListing);
    store.units.Close(unit::kSummary);
    store.units.Close(unit::kControl);
}

void CloseStoppedJobRecords(ModelStore& store, const ProgramStop& stop) {
    // Nothing is written after a normal end (status 0) or when no ".rpa" unit is open.
    if (stop.exitStatus == 0 || !store.units.IsOpen(unit::kRpa)) return;
    // Only the first line of the stop text is kept, trimmed at both ends; " Bad cell \n more"
    // becomes "Bad cell".
    const std::string_view reason = TrimLeft(TrimRight(std::string_view(stop.text).substr(0, stop.text.find('\n'))));
    TextFile& rpa = store.units[unit::kRpa];
    rpa.WriteLine("REM  Job stopped: " + std::string(reason));
    // The end marker closes the record, so the file ends with a complete record even though the
    // job stopped.
    rpa.WriteLine(std::string(kRpaRecordEnd));
    store.units.Close(unit::kRpa);
}

}  // namespace pellamar
