// What a run in the terminal loads and sets up before its job: no windowing
// library, no timer calibration, no BLAS until normal equations are formed,
// threads that wait without spinning. The dynamic loader's and the OpenMP
// library's own reports are read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// `pellamar arguments` with the environment variable `name` set to `value`
// for the process (and the shell that starts it).
testing::ProcessOutcome RunWithVariable(const char* name, const char* value, const std::string& arguments) {
    setenv(name, value, 1);
    testing::ProcessOutcome outcome = testing::RunProgramWith(arguments);
    unsetenv(name);
    return outcome;
}

// The files the dynamic loader loaded for `pellamar arguments`, run in the
// current folder: it names each ("file=NAME [0];  needed by ..."), each
// process into loader.PID (the shell's too).
std::string LoadedFiles(const std::string& arguments, int expectedStatus) {
    const std::string reports = (std::filesystem::current_path() / "loader").string();
    setenv("LD_DEBUG_OUTPUT", reports.c_str(), 1);
    const testing::ProcessOutcome outcome = RunWithVariable("LD_DEBUG", "files", arguments);
    unsetenv("LD_DEBUG_OUTPUT");
    EXPECT_EQ(outcome.status, expectedStatus) << arguments << "\n" << outcome.err;
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().filename().string().rfind("loader.", 0) == 0) {
            loaded += testing::ReadFile(entry.path().string());
            std::filesystem::remove(entry.path());
        }
    EXPECT_NE(loaded.find("file=libgomp"), std::string::npos) << "no loader report";
    return loaded;
}

TEST(StartUp, BatchRunLoadsNeitherTheWindowsNorHighwaysNorTheSharedCxxLibrary) {
    testing::TempDir dir;
    const std::string loaded = LoadedFiles("--batch nosuch", 1);
    for (const char* library : {"libQt6", "pellamar-windows", "libhwy", "libstdc++", "libblis"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
}

// The BLAS is loaded when normal equations are first formed, not before.
TEST(StartUp, OnlyARefinementLoadsTheBlas) {
    testing::TempDir dir;
    const std::filesystem::path source(PELLAMAR_SOURCE_DIR);
    std::filesystem::copy_file(source / "bench" / "pbso4_calc.pcr", "calc.pcr");
    for (const char* file : {"pbso4x.pcr", "pbso4x.dat"})
        std::filesystem::copy_file(source / "examples" / "pbso4" / file, file);
    EXPECT_EQ(LoadedFiles("--batch calc", 0).find("libblis"), std::string::npos);
    EXPECT_NE(LoadedFiles("--batch pbso4x", 0).find("libblis"), std::string::npos);
}

TEST(StartUp, ThreadsWaitPassivelyUnlessTheUserSaysOtherwise) {
    testing::TempDir dir;
    // The OpenMP library shows what it took as it was initialised: how long
    // a waiting thread spins (its policy reads "PASSIVE" also when unset).
    const testing::ProcessOutcome outcome = RunWithVariable("OMP_DISPLAY_ENV", "VERBOSE", "--batch nosuch");
    EXPECT_NE(outcome.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << outcome.err;
    setenv("OMP_WAIT_POLICY", "ACTIVE", 1);
    const testing::ProcessOutcome asked = RunWithVariable("OMP_DISPLAY_ENV", "VERBOSE", "--batch nosuch");
    unsetenv("OMP_WAIT_POLICY");
    EXPECT_NE(asked.err.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << asked.err;
}

}  // namespace
}  // namespace pellamar
