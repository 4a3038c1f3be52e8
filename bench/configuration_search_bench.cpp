// The speed of the search for starting configurations: trials per second
// ("items_per_second") for a structure of 10 atoms in P 21 21 21 scored
// against 500 single-crystal X-ray observations, six coordinates searched,
// by Monte Carlo (Cry 2) and by the grid (Cry -2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_jobs.h"
#include "io/program_stop.h"
#include "modes/configuration_search.h"

namespace pellamar {
namespace {

// This count is written into the control file's last line.
constexpr int kTrials = 2000;
// The observation file stops after this many lines.
constexpr int kObservations = 500;

// Only the sign of Cry matters here: it picks "   2" or "  -2" for a fixed-width column.
std::string SearchControlFile(int Cry) {
    std::string pcr =
        "COMM Ten atoms in P 21 21 21, six coordinates searched\n"
        "   0   0   1   0   0   0   0   0   0   0   0   0   0   6" + std::string(Cry > 0 ? "   2" : "  -2") +
        "   0   0\n"
        "   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0\n"
        "  1 0.05 1.00 1.00 1.00 1.00     0.0000     0.0000     0.0000  0.000  0.000\n"
        "       6\n"
        "ten\n"
        "  10   0   0 0.0 0.0 0.0   0   4   0   0   0       0.00   0   0   0\n"
        "P 21 21 21\n";
    // The atom types cycle C, N, O over the ten atoms.
    const char* types[] = {"C", "N", "O"};
    for (int i = 0; i < 10; ++i) {
        char line[200];
        // All coordinates stay below 1. For example, i = 9 gives 0.86, 0.74 and 0.68.
        std::snprintf(line, sizeof line, "A%-3d %-4s  %9.5f%9.5f%9.5f%9.5f%9.5f   0   0   0\n", i + 1, types[i % 3],
                      0.05 + 0.09 * i, 0.11 + 0.07 * i, 0.23 + 0.05 * i, 1.5, 1.0);
        pcr += line;
        // Only the first two atoms get a non-zero line: 11, 21, 31 for i = 0 and 41, 51, 61 for i
        // = 1.
        if (i < 2) {
            std::snprintf(line, sizeof line, "           %9.2f%9.2f%9.2f%9.2f%9.2f\n", 10.0 + 30 * i + 1, 10.0 + 30 * i + 11,
                          10.0 + 30 * i + 21, 0.0, 0.0);
        } else {
            std::snprintf(line, sizeof line, "                0.00     0.00     0.00     0.00     0.00\n");
        }
        pcr += line;
    }
    pcr +=
        " 0.1000E+01 0.0000E+00 0.0000E+00 0.0000E+00 0.0000E+00 0.0000E+00\n"
        "      0.00      0.00      0.00      0.00      0.00      0.00\n"
        "    0.0000    0.0000    0.0000    0.0000    0.0000    0.0000    0.0000\n"
        "      0.00      0.00      0.00      0.00      0.00      0.00      0.00\n"
        "  10.000000  11.000000  12.000000  90.000000  90.000000  90.000000\n"
        "    0.00000    0.00000    0.00000    0.00000    0.00000    0.00000\n"
        " 0.00000 0.00000 0.00000 0.00000 0.00000\n"
        "    0.00    0.00    0.00    0.00    0.00\n";
    // There are six lines, one for each searched coordinate.
    for (int k = 1; k <= 6; ++k) pcr += std::to_string(k) + "  0.0  1.0\n";
    pcr += "  " + std::to_string(kTrials) + "  3  0  1\n";
    return pcr;
}

// 500 reflections of increasing index, each observed with F^2 = 100 + h k l.
std::string ObservationFile() {
    std::string text = "synthetic\n(3i4,2f12.4,i4,3f8.4)\n  0.7107  0  0\n";
    int n = 0;
    for (int h = 0; h < 20 && n < kObservations; ++h)
        for (int k = 0; k < 20 && n < kObservations; ++k)
            for (int l = 0; l < 20 && n < kObservations; ++l) {
                // This keeps h and k within 0 to 9 and skips 0 0 0. The 500th line is reached at h
                // = 2, k = 5, l = 0.
                if (h + k + l == 0 || h > 9 || k > 9) continue;
                char line[80];
                std::snprintf(line, sizeof line, "%4d%4d%4d%12.4f%12.4f%4d%8.4f\n", h, k, l, 100.0 + h * k * l, 3.0, 1, 1.0);
                text += line;
                ++n;
            }
    return text;
}

void Search(benchmark::State& state, int Cry) {
    bench::ScratchJob job;
    // Both benchmarks write into this one folder, which also becomes the process's current folder.
    job.folder = std::filesystem::temp_directory_path() / "pellamar-bench-search";
    std::filesystem::create_directories(job.folder);
    std::filesystem::current_path(job.folder);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // ReadJob reads it.
    std::ofstream(job.folder / "ten.pcr") << SearchControlFile(Cry);
    std::ofstream(job.folder / "ten1.hkl") << ObservationFile();
    job.store = std::make_unique<ModelStore>(job.ui);
    long long trials = 0;
    try {
        bench::ReadJob(*job.store, "ten");
        for (auto _ : state) {
            // The fixed seed makes every repetition run the same trials. at(0) throws if no phase
            // result comes back.
            const std::vector<PhaseSearchResult> results = ConfigurationSearch(*job.store, 4711u);
            // The trials are summed over all repetitions, so SetItemsProcessed yields trials per
            // second.
            trials += results.at(0).trials;
            benchmark::DoNotOptimize(results.data());
        }
    } catch (const ProgramStop&) {
        // The boxes stream holds the messages the UI showed before the stop.
        state.SkipWithError(("the job stopped: " + job.boxes.str()).c_str());
        return;
    }
    state.SetItemsProcessed(trials);
    // This is the number of observations read for the first phase.
    state.counters["observations"] = job.store->intensities.phases[0].count;
}

void BM_MonteCarloSearch(benchmark::State& state) { Search(state, 2); }
void BM_GridSearch(benchmark::State& state) { Search(state, -2); }
BENCHMARK(BM_MonteCarloSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellamar
