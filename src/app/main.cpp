// pellamar [--batch] [--plot-png FILE] [--seed N] [--threads N] [CONTROL_CODE [DATA_CODE]]
// pellamar --template-from-cif FILE.cif CONTROL_CODE
#include <CLI/CLI.hpp>

#include <cctype>
#include <clocale>
#include <filesystem>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "io/run_lock.h"
#include "model/model_store.h"
#include "run/cif_template.h"
#include "run/control_file_renumbering.h"
#include "run/program_entry.h"
#include "ui/terminal/terminal_ui.h"

#ifdef PELLAMAR_HAVE_QT
#include "app/windows_library.h"
#endif

namespace {

// The codes travel in one command-line text of 80 characters, split at its
// first blank: a code with a blank, or codes longer than that text, would
// name other files than the user's, so they are refused here.
// A control file named with its extension ("pbso4x.pcr", as the shell
// completes it) names the code "pbso4x", unless a file "pbso4x.pcr.pcr" is
// really meant.
void DropControlFileExtension(std::vector<std::string>& codes) {
    // Only the first code, the control code, can lose an extension; a DATA_CODE is passed on as
    // typed.
    if (codes.empty()) return;
    std::string& code = codes.front();
    // A code of four characters or fewer is left as it is, so ".pcr" alone is never trimmed to an
    // empty code.
    if (code.size() <= 4) return;
    std::string extension = code.substr(code.size() - 4);
    // The extension is lowered first, so "PBSO4X.PCR" and "pbso4x.Pcr" are trimmed like
    // "pbso4x.pcr"; the cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For "pbso4x.pcr" the test looks for "pbso4x.pcr.pcr"; only when that file is absent does the
    // code become "pbso4x".
    if (extension == ".pcr" && !std::filesystem::exists(code + ".pcr")) code.resize(code.size() - 4);
}

// Returns an empty string when the codes can be used, otherwise the text shown after "pellamar: ".
std::string CodesProblem(const std::vector<std::string>& codes) {
    std::size_t length = 0;
    for (const auto& code : codes) {
        // Space, tab, newline and carriage return all count as blanks.
        if (code.empty() || code.find_first_of(" \t\n\r") != std::string::npos) {
            return "a code cannot be empty or hold a blank: \"" + code + "\" (rename the file without blanks)";
        }
        // The joining blank is counted as RunWithInterface adds it: "abc" and "de" give 3 + 1 + 2
        // = 6 characters.
        length += code.size() + (length == 0 ? 0 : 1);
    }
    // Exactly 80 characters is still accepted, and no codes at all give length 0 and no problem.
    if (length > 80) return "the codes are longer than 80 characters together: use shorter file names";
    return {};
}

int RunOn(pellamar::UserInterface& ui, const std::string& commandLine, const std::string& plotImage,
          std::optional<unsigned> seed, int threads) {
    // The numeric locale is set to "C" again just before the store is built, so the run reads and
    // writes numbers with a decimal point whatever the interface set up before this call.
    std::setlocale(LC_NUMERIC, "C");
    // The run's options are copied into store.run before RunProgram starts, because the store is
    // built here and the options cannot be set earlier.
    pellamar::ModelStore store(ui);
    store.run.plotImageFile = plotImage;
    store.run.seed = seed;
    store.run.threads = threads;
    return pellamar::RunProgram(store, commandLine);
}

// What the command line asks for.
struct CommandLine {
    // With batch, the run stays in the terminal unless a plot image is asked for.
    bool batch = false;
    // Holds at most two positional codes, CONTROL_CODE and DATA_CODE, limited by expected(0, 2).
    std::vector<std::string> codes;
    // An empty name means that no plot image is drawn.
    std::string plotImage;
    // Left empty when --seed is not given, so the run can tell a missing seed from a seed of 0.
    std::optional<unsigned> seed;
    // 0 is the value when neither --threads nor PELLAMAR_THREADS is given.
    int threads = 0;
    // A non-empty name selects the template mode, which comes before renumbering and the run.
    std::string cifFile;
    // A non-empty code selects renumbering instead of a run.
    std::string renumber;
};

// The options, their help texts and the help's heading and footer.
void DescribeOptions(CLI::App& app, CommandLine& line) {
    // Each option writes into a field of `line`, so `line` must outlive app.parse.
    app.description(
        "Pellamar: Rietveld refinement of crystal and magnetic structures from powder diffraction\n"
        "patterns (X-ray, constant-wavelength neutron, neutron time of flight).\n\n"
        "The run is driven by the control file CONTROL_CODE.pcr; the pattern is read from\n"
        "DATA_CODE.dat (or .uxd, .acq), DATA_CODE being CONTROL_CODE when not given. Without\n"
        "codes the program asks for the files in dialogs.");
    app.footer(
        "Forms of the command line:\n"
        "  pellamar                              windows; the control and data files are chosen in dialogs\n"
        "  pellamar CODE [DATA_CODE]             control file CODE.pcr, data file DATA_CODE.dat (or CODE.dat)\n"
        "  pellamar --batch CODE [DATA_CODE]     in the terminal, without windows\n"
        "  pellamar --batch --plot-png FILE CODE [DATA_CODE]\n"
        "                                        ... and the final plot as a PNG (or .svg) image\n"
        "  pellamar [--batch] cyc                series mode: one control file refined against the numbered\n"
        "                                        data files ROOTn.dat in turn, each job starting from the\n"
        "                                        model the previous one wrote; the control code, the root\n"
        "                                        and the first and last numbers are asked for\n"
        "  pellamar [--batch] starting           writes a template control file\n"
        "  pellamar --renumber CODE [DATA_CODE]  renumbers the refinement codes of CODE.pcr 1 to N\n"
        "  pellamar --help | --version\n\n"
        "A code is a file name without its extension: CODE stands for CODE.pcr. In the control file,\n"
        "each refinable value is followed by a code 10*k + m: the value is refined as parameter k\n"
        "(0 keeps it fixed) and moves by m times its shift; the numbers k must run 1 to N without holes.\n\n"
        "Exit status: 0 after the normal end, 1 after a stop (its text on standard error), 2 when no\n"
        "control file is named and no dialog can be shown.\n\n"
        "The user guide is docs/guide.md in the source tree.");
    app.add_flag("-b,--batch", line.batch,
                 "Run in the terminal without windows: the log goes to standard output, warnings and stops to "
                 "standard error, and the program ends after the job (\"Continue?\" is answered No)");
    app.add_option("--plot-png", line.plotImage,
                   "Write the plot of the run (observed points, calculated and difference curves, Bragg "
                   "positions) to FILE as a PNG image (an SVG drawing when FILE ends in .svg); no display is needed")
        ->type_name("FILE");
    app.add_option("--seed", line.seed,
                   "Seed of the random generator (the counting noise of a simulated pattern, the trials of a "
                   "search for starting configurations); without it a simulation draws the same numbers in every "
                   "run and a search takes its seed from the clock")
        ->type_name("N");
    // The environment variable is read only when the option is absent from the command line, and
    // its text passes the same check.
    app.add_option("--threads", line.threads,
                   "Threads that share the points of each pass over the pattern (0, the default: one per core); "
                   "the results are the same with any number")
        ->envname("PELLAMAR_THREADS")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                // Only digits are allowed, so "-1" and "2.5" are refused.
                const auto digits = text.find_first_not_of("0123456789");
                // At most six digits keeps the value, at most 999999, inside an int, and "1234567"
                // is refused before it is converted.
                if (text.empty() || digits != std::string::npos || text.size() > 6)
                    return "\"" + text + "\" is not a number of threads (a whole number, 0 for one per core)";
                return {};
            },
            "N", "a whole number of threads"))
        ->type_name("N");
    app.add_option("--template-from-cif", line.cifFile,
                   "Write the control file CONTROL_CODE.pcr for the structure of FILE.cif (cell, space group, "
                   "atoms), ready for a laboratory X-ray pattern CONTROL_CODE.dat in x-y-sigma columns; scale, "
                   "background, zero, cell and U V W are refined, positions and B written fixed")
        ->type_name("FILE.cif");
    app.add_option("--renumber", line.renumber,
                   "Rewrite CODE.pcr with its refinement codes numbered 1 to N without holes, in the order of "
                   "their old numbers, multipliers kept (reads the data file as a run does; the old file is kept "
                   "as CODE.pcr.bak)")
        ->type_name("CODE");
    // PELLAMAR_VERSION is joined to the text at compile time, so it must be a string literal.
    app.set_version_flag("-V,--version", "pellamar " PELLAMAR_VERSION);
    // Two codes at most; a third positional word raises CLI11's ExtrasError, which
    // ParseCommandLine handles.
    app.add_option("codes", line.codes, "CONTROL_CODE [DATA_CODE] (after \"--\" a code may begin with \"-\")")
        ->expected(0, 2);
}

// Reads the command line into `line`; the exit status when the program ends
// there (--help, --version, or a command line it cannot use).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        // For --help and --version, app.exit prints the text and returns 0.
        return app.exit(done);  // --help, --version
    } catch (const CLI::ParseError& error) {
        // The exit statuses of the program are 0, 1 and 2: a command line it
        // cannot use is the case of status 2, whatever CLI11 calls it.
        app.exit(error);
        // An unknown option may be a code that begins with "-".
        if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) return 2;
        for (int i = 1; i < argc; ++i) {
            // This matches a single dash followed by more text, such as "-abc", but neither "--x"
            // nor a lone "-"; argv[i][1] can be read because argv[i][0] is '-', so the string is
            // not empty.
            if (argv[i][0] == '-' && argv[i][1] != '-' && argv[i][1] != '\0') {
                std::cerr << "pellamar: a code that begins with \"-\" is named after \"--\": pellamar --batch -- "
                          << argv[i] << std::endl;
                // Only the first such argument is named.
                break;
            }
        }
        return 2;
    }
    // No value means that parsing succeeded and Main goes on with the job.
    return std::nullopt;
}

// --template-from-cif FILE.cif CONTROL_CODE.
int WriteTemplateFromCif(const CommandLine& line) {
    // Zero codes or two codes are both refused, because the single code names the .pcr file to
    // write.
    if (line.codes.size() != 1) {
        std::cerr << "pellamar: --template-from-cif FILE.cif needs one CONTROL_CODE, the name of the file to write"
                  << std::endl;
        return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    pellamar::TerminalUI ui(std::cout, std::cerr);
    pellamar::ModelStore store(ui);
    // The lambda runs inside RunToExitStatus, whose result becomes the exit status.
    return pellamar::RunToExitStatus(store, [&] {
        // The lock on the control code lasts to the end of the lambda, so it covers both the
        // writing and the log line.
        const pellamar::ControlCodeLock lock(store.log, line.codes[0]);
        pellamar::MakeCifTemplate(store, line.cifFile, line.codes[0]);
        store.log.LogLine(" => Template file " + line.codes[0] + ".pcr written from " + line.cifFile);
    });
}

// The job in the windows, in the terminal, or in the terminal drawing plot
// images; Qt is loaded only for a run that may show windows or draws them.
int RunWithInterface(const CommandLine& line, [[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    std::string commandLine;
    // The codes are joined with one blank, the same count CodesProblem checked against 80:
    // "pbso4x" and "data1" give "pbso4x data1".
    for (const auto& code : line.codes) commandLine += (commandLine.empty() ? "" : " ") + code;

    // The job captures `line` and `commandLine` by reference; it runs at most once per branch
    // below and finishes before this function returns.
    auto job = [&](pellamar::UserInterface& ui) { return RunOn(ui, commandLine, line.plotImage, line.seed, line.threads); };
#ifdef PELLAMAR_HAVE_QT
    const pellamar::WindowsEntries* windows = nullptr;
    // The library is loaded for every run except a batch run without a plot image.
    if (!line.batch || !line.plotImage.empty()) {
        std::string problem;
        windows = pellamar::LoadWindowsLibrary(problem);
        if (windows == nullptr) {
            std::cerr << "pellamar: the windows' library cannot be loaded: " << problem << std::endl;
            // A plot image cannot be drawn without the library, so that run ends with 2; a run
            // that only wanted windows falls back to the terminal below.
            if (!line.plotImage.empty()) return 2;
        }
    }
    // Windows are shown only when batch is off and the library reports a display; otherwise the
    // run goes on in the terminal.
    if (windows != nullptr && !line.batch && windows->windowsAvailable()) return windows->runWithWindows(argc, argv, job);
    pellamar::TerminalUI ui(std::cout, std::cerr);
    // A batch run with a plot image, or a windowed run without a display but with a plot image,
    // uses the terminal interface and the library's drawing.
    if (windows != nullptr && !line.plotImage.empty()) return windows->runWithPlotImages(argc, argv, ui, job);
#else
    // Without Qt, asking for a plot image is a command-line error, status 2.
    if (!line.plotImage.empty()) {
        std::cerr << "pellamar: --plot-png needs the Qt 6 drawing, and this program was built without Qt" << std::endl;
        return 2;
    }
    pellamar::TerminalUI ui(std::cout, std::cerr);
#endif
    return job(ui);
}

// Returns the exit status; the order below decides which mode wins when several options are given.
int Main(int argc, char** argv) {
    CLI::App app{"", "pellamar"};
    CommandLine line;
    DescribeOptions(app, line);
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv)) return *status;
    // The extension is dropped before the check, so "pbso4x.pcr" is measured as "pbso4x".
    DropControlFileExtension(line.codes);
    if (const std::string problem = CodesProblem(line.codes); !problem.empty()) {
        std::cerr << "pellamar: " << problem << std::endl;
        return 2;
    }
    // Template writing is checked first, so --template-from-cif overrides --renumber.
    if (!line.cifFile.empty()) return WriteTemplateFromCif(line);
    if (!line.renumber.empty()) {
        pellamar::TerminalUI ui(std::cout, std::cerr);
        pellamar::ModelStore store(ui);
        // The first positional code, if any, is passed as the data code, and an empty string means
        // none.
        return pellamar::RenumberControlFile(store, line.renumber, line.codes.empty() ? std::string() : line.codes.front());
    }
    return RunWithInterface(line, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // The whole locale starts as "C", so the number formats do not depend on the user's
    // environment.
    std::setlocale(LC_ALL, "C");
    // The run itself reports its own faults; this catches those of the set-up
    // around it (the window system, the store), so that no exception ends the
    // process through std::terminate.
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "pellamar: stopped on an unexpected error: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "pellamar: stopped on an unexpected error" << std::endl;
    }
    // Reached only after a caught exception, giving the stop status 1.
    return 1;
}
