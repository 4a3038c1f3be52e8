// What the benchmarks share: the peak memory, a job read from its control
// file, the accumulation of synthetic rows, and the large synthetic job at
// the program's limits (65,536 points, about 15,000 reflections of a
// triclinic phase, P -1, 60 atoms, at a short wavelength, 250 refined
// parameters).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "controlfile/control_file_reader.h"
#include "crystal/cell.h"
#include "crystal/symmetry_operators.h"
#include "io/run_files.h"
#include "model/model_store.h"
#include "pattern/normal_accumulation.h"
#include "pattern/pattern_pass.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "ui/terminal/terminal_ui.h"

#ifndef PELLAMAR_SOURCE_DIR
// Used when the build defines no source folder, so the examples are looked for under the current
// folder.
#define PELLAMAR_SOURCE_DIR "."
#endif

namespace pellamar::bench {

// The large job's point count is the program's point limit; it sets NPTS and divides the angular
// range into kPoints - 1 steps.
constexpr int kPoints = Limits::IDSZ;
// LargeJob keeps numbering refined parameters until its count reaches this limit.
constexpr int kParameters = Limits::MSZ;

// The process-wide peak resident size: it never falls, so it includes whatever ran earlier in the
// process. For example, 204800 kilobytes give 200 MB.
inline double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The threads of the pattern pass as the program takes them from its
// environment (PELLAMAR_THREADS; unset: every core).
inline void ThreadsFromEnvironment(ModelStore& store) {
    // The store's thread count is changed only when the variable is set.
    if (const char* threads = std::getenv("PELLAMAR_THREADS")) store.run.threads = std::atoi(threads);
}

// Reads the job `code` (code.pcr and its data in the current folder) into a
// fresh store.
inline void ReadJob(ModelStore& store, const std::string& code) {
    // The run and the file set each hold their own copy of both codes, so all four are set to the
    // one job name.
    store.run.controlCode = store.run.dataCode = code;
    store.files.controlCode = store.files.dataCode = code;
    // The two run files are opened before the defaults and the control file are read, in this
    // order.
    OpenRunFile(store.files, store.units, store.log, 1);
    OpenRunFile(store.files, store.units, store.log, 2);
    SetDefaults(store);
    ReadControlFile(store);
}

// A job's store in a scratch folder, with the pattern pass, the merged
// reflection order and the point ranges of its first cycle.
struct ScratchJob {
    // The terminal UI writes into these two streams. They are declared before `ui`, which takes
    // references to them, so they are built first.
    std::ostringstream log, boxes;
    TerminalUI ui{log, boxes};
    std::filesystem::path folder;
    // The store is declared after `ui` and is built from it, so it is destroyed before the UI it
    // refers to.
    std::unique_ptr<ModelStore> store;
    // The pass is built from the store's records and is declared after `store`, so it is destroyed
    // first.
    std::unique_ptr<PatternPass> pass;
    std::vector<int> order;
    // These are filled by BuildPointRanges from `order`, so `order` must be filled first.
    std::vector<PointRange> ranges;
};

// An example of examples/ read from its control file.
struct ExampleJob : ScratchJob {
    ExampleJob(const std::string& exampleFolder, const std::string& code, const std::string& dataFile) {
        // The folder is named after the code alone, so repeated runs reuse it and the copies below
        // overwrite the files already there.
        folder = std::filesystem::temp_directory_path() / ("pellamar-bench-" + code);
        std::filesystem::create_directories(folder);
        const std::filesystem::path example = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / exampleFolder;
        for (const std::string& name : {code + ".pcr", dataFile})
            std::filesystem::copy_file(example / name, folder / name, std::filesystem::copy_options::overwrite_existing);
        // This changes the whole process's current folder. ReadJob relies on it, and it stays in
        // force for every later benchmark.
        std::filesystem::current_path(folder);
        store = std::make_unique<ModelStore>(ui);
        ThreadsFromEnvironment(*store);
        ReadJob(*store, code);
        // An example that yields no reflections stops here instead of timing an empty pass.
        if (store->reflections.Total() == 0) throw std::runtime_error("the example " + code + " gave no reflections");
        // The pass is built only after the control file is read, and the merged order is built
        // before the ranges that use it.
        pass = std::make_unique<PatternPass>(PassRecordsOf(*store));
        MergedReflectionOrder(store->reflections, order);
        BuildPointRanges(store->pattern, store->model, store->reflections, order, store->model.Wdt, ranges);
    }

};

// The accumulation of the normal equations alone: a row of P synthetic
// derivatives at each of `points` points into A and V.
inline void AccumulateRows(benchmark::State& state, int points, int P) {
    // The equations live outside the timing loop. Begin(P) restarts them on each repetition.
    NormalEquations equations;
    NormalAccumulator accumulator(equations);
    for (auto _ : state) {
        accumulator.Begin(P);
        for (int i = 0; i < points; ++i) {
            float* row = accumulator.Row();
            // Every derivative lies in [1.000, 1.096], so none is zero. For example, i = 3 and n =
            // 5 give 1 + 0.008 = 1.008.
            for (int n = 0; n < P; ++n) row[n] = 1.0f + 1e-3f * static_cast<float>((i + n) % 97);
            // Each row is committed with the same weight (0.01) and difference (1.0).
            accumulator.Commit(0.01f, 1.0f);
        }
        // Each repetition is closed so that every committed row is in A and V before the next
        // Begin.
        accumulator.Flush();
    }
}

struct LargeJob : ScratchJob {
    LargeJob() {
        // The process id keeps concurrent runs from sharing, and removing, one folder.
        folder = std::filesystem::temp_directory_path() / ("pellamar-bench-large-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        store = std::make_unique<ModelStore>(ui);
        ThreadsFromEnvironment(*store);
        ModelStore& s = *store;
        // The listing goes into the scratch folder; the destructor closes it and removes the
        // folder.
        s.units.Open(unit::kListing, (folder / "large.out").string(), OpenStatus::kUnknown);
        Model& m = s.model;
        // Both wavelengths are set to the same value, 0.45.
        m.lambda1 = m.Lambda2 = 0.45f;
        m.Wdt = 8.0f;
        m.Bkpos = 20.0f;
        m.Npr = ProfileCode::kPseudoVoigt;

        s.phases.emplace_back();
        PhaseRecord& p = s.phases.back();
        std::string symbol = "P -1";
        // The symbol is padded with blanks to 20 characters before it is parsed and stored.
        symbol.resize(20, ' ');
        BuildSymmetryFromSymbol(symbol, s.log, p.symmetry);
        p.symbol = symbol;
        p.Npr = ProfileCode::kPseudoVoigt;
        p.Jbt = 0;
        // These cell values are also reused below for the volume that sets the angular range.
        const float cell[6] = {10.2f, 11.5f, 13.9f, 78.0f, 95.0f, 102.0f};
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[i];
        p.slots.Value(phase_slot::kScale) = 0.01f;
        p.slots.Value(phase_slot::kU) = 0.0004f;
        p.slots.Value(phase_slot::kV) = -0.0002f;
        p.slots.Value(phase_slot::kW) = 0.0006f;
        p.slots.Value(phase_slot::kShape1) = 0.4f;
        p.slots.Value(phase_slot::kX) = 0.001f;
        p.slots.Value(phase_slot::kBov) = 0.2f;
        // The cell is constrained only after all six cell values have been written.
        ConstrainCell(s.phases[0], s.log, nullptr);

        // Species are numbered from 1. Both are cleared first, and only the entries written here
        // are non-zero.
        Species& a = m.species(1);
        a.values = {};
        a.values[0] = 6.0f, a.values[1] = 10.0f, a.values[2] = 2.0f, a.values[3] = 1.0f, a.values[8] = 0.5f;
        Species& b = m.species(2);
        b.values = {};
        b.values[0] = 3.0f, b.values[1] = 20.0f, b.values[2] = 1.0f, b.values[3] = 4.0f, b.values[8] = 0.2f;
        // Only two species exist, so the atoms alternate between species 1 and 2.
        m.species.NSpecies = 2;
        p.Nat = 60;
        // This job's atoms start at index 0 of `s.atoms` and are appended in order below.
        p.firstAtom = 0;
        for (int i = 0; i < p.Nat; ++i) {
            AtomRecord atom;
            atom.label = "A" + std::to_string(i + 1);
            atom.species = 1 + i % 2;
            // Scattered positions: the golden ratio's multiples modulo 1.
            const float g = static_cast<float>(std::numbers::phi);
            for (int c = 0; c < 3; ++c) {
                // Each coordinate keeps the fractional part. For example, i = 0 and c = 1 give 2 x
                // 1.618 + 0.1 = 3.336, which becomes 0.336.
                const float v = static_cast<float>(i + 1) * g * static_cast<float>(c + 1) + 0.1f * static_cast<float>(c);
                atom.slots.Value(atom_slot::kX + c) = v - std::floor(v);
            }
            // Biso rises from 0.50 for the first atom to 1.09 for the sixtieth.
            atom.slots.Value(atom_slot::kBiso) = 0.5f + 0.01f * static_cast<float>(i);
            atom.slots.Value(atom_slot::kOcc) = 1.0f;
            s.atoms.push_back(atom);
        }

        // The upper end that gives about 15,000 reflections in P -1:
        // N = (4 pi/3) V s^3 / 2 with s = 2 sin(theta)/lambda.
        const double volume = CellVolume(CellParameters{cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
        // This is the count formula solved for s^3 = 6N / (4 pi V). With V of about 1558, s^3 is
        // about 4.6.
        const double s3 = 15000.0 * 2.0 * 3.0 / (4.0 * std::numbers::pi * volume);
        // sin(theta) = lambda s / 2. With lambda = 0.45 and s of about 1.66, 2 theta comes to
        // about 43.9 degrees.
        const double top = 2.0 * std::asin(0.5 * m.lambda1 * std::cbrt(s3)) * 180.0 / std::numbers::pi;
        PatternData& d = s.pattern;
        d.THMIN = 3.0f;
        d.NPTS = kPoints;
        // That gives a step of about (43.9 - 3) / 65535, or 0.00062 degrees.
        d.STEP = static_cast<float>((top - 3.0) / (kPoints - 1));
        // THMAX is recomputed from the float step so that it lies exactly on the grid rather than
        // at `top`.
        d.THMAX = d.THMIN + d.STEP * static_cast<float>(kPoints - 1);
        // The positions are 1-based and run one past the last point, filling NPTS + 1 entries.
        for (int i = 1; i <= d.NPTS + 1; ++i)
            d.X[static_cast<std::size_t>(i)] = d.THMIN + static_cast<float>(i - 1) * d.STEP;
        SetUpPhaseReflections(PhaseReflectionModelOf(s, 0), s.files);
        for (int i = 1; i <= d.NPTS; ++i) {
            // The observed counts vary slowly between 70 and 130, and each variance equals its
            // count.
            d.YOBS[static_cast<std::size_t>(i)] = 100.0f + 30.0f * std::sin(0.001f * static_cast<float>(i));
            d.VARY[static_cast<std::size_t>(i)] = d.YOBS[static_cast<std::size_t>(i)];
        }
        m.globalValue[1] = 100.0f;  // B0

        // 250 refined parameters.
        int n = 0;
        // Each call gives a slot the next parameter number, counting from 1, and a code of 1.
        auto phaseSlot = [&](int slot) {
            p.slots.Number(slot) = ++n;
            p.slots.Code(slot) = 1.0f;
        };
        // Scale, six cell values and six profile values make 13 parameters.
        phaseSlot(phase_slot::kScale);
        for (int i = 0; i < 6; ++i) phaseSlot(phase_slot::kCell + i);
        for (int slot : {phase_slot::kU, phase_slot::kV, phase_slot::kW, phase_slot::kShape1, phase_slot::kX,
                         phase_slot::kBov})
            phaseSlot(slot);
        // Seven global parameters, at indices 0 to 6, bring the count to 20.
        for (int slot = 1; slot <= 7; ++slot) {  // Zero and B0 ... B5
            s.parameters.globalNumber[static_cast<std::size_t>(slot - 1)] = ++n;
            m.globalCode[static_cast<std::size_t>(slot - 1)] = 1.0f;
        }
        // The remaining 230 parameters go to the atoms. Slot kX is numbered for all 60 atoms, then
        // kX+1 and kX+2, then kX+3 for the first 50 atoms. The count reaches 250 before i reaches
        // 240, so kOcc is never numbered.
        for (int i = 0; n < kParameters; ++i) {
            AtomRecord& atom = s.atoms[static_cast<std::size_t>(i % p.Nat)];
            const int slot = i < 4 * p.Nat ? atom_slot::kX + i / p.Nat : atom_slot::kOcc;
            atom.slots.Number(slot) = ++n;
            atom.slots.Code(slot) = 1.0f;
        }
        // MAXS equals the last number given out, 250.
        s.parameters.MAXS = n;

        pass = std::make_unique<PatternPass>(PassRecordsOf(s));
        MergedReflectionOrder(s.reflections, order);
        BuildPointRanges(s.pattern, s.model, s.reflections, order, m.Wdt, ranges);
        // This sums, over all non-empty ranges, the points each range reaches. Divided by the
        // point count, it gives the mean number of reflections at a point.
        long long reached = 0;
        for (const PointRange& r : ranges)
            if (!r.Empty()) reached += r.last - r.first + 1;
        meanOverlap = static_cast<double>(reached) / kPoints;
    }
    // The units are closed before the folder is removed. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    ~LargeJob() {
        store->units.CloseAll();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    double meanOverlap = 0.0;
};

// The job is built on the first call and shared by every benchmark in the process, so changes one
// benchmark makes to its store carry into the next.
inline LargeJob& Job() {
    static LargeJob job;
    return job;
}

}  // namespace pellamar::bench
