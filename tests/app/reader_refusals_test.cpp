// Numbers out of their range in the observation, resolution and structure
// files, and the stops of the control and data files: each run ends with
// exit 1, the stop's own words first and then the file, the line and what
// was refused. A run of a control code that another run works on stops at
// once.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar::reader_refusals {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::RunProgramWith;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in\n" << text;
    else text.replace(at, from.size(), to);
    return text;
}

// A refused run: exit 1, and standard error holds every part of `where`.
void ExpectStop(const Outcome& outcome, const std::vector<std::string>& where, const std::string& what) {
    EXPECT_EQ(outcome.status, 1) << what << "\n" << outcome.err;
    for (const std::string& part : where) EXPECT_TRUE(Has(outcome.err, part)) << what << ": " << part << "\n" << outcome.err;
}

struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> where;
};

// The integrated-intensity file of a single-crystal job: the header's
// wavelength, an observation's Iobs, and sigmas far too small for the
// intensities (0 is taken as 0.001) whose sums would overflow.
TEST(ReaderRefusals, IntegratedIntensityValuesOutOfRange) {
    const fs::path data = fs::path(PELLAMAR_TEST_DATA) / "modes";
    const std::string control = testing::ReadFile((data / "fap_int.pcr").string());
    const std::string observations = testing::ReadFile((data / "fap_f2.int").string());
    const Case cases[] = {
        {"  1.2000  0  0", "  1e30  0  0", {"fapi1.hkl, line 3", "wavelength", "1e+30"}},
        {"  1.2000  0  0", "  0.0  0  0", {"fapi1.hkl, line 3", "0 outside 0 < wavelength <= 100"}},
        {"     58.5135", "      1.0e30", {"fapi1.hkl, line 4", "Iobs", "too large"}},
        {"1.7832   1  1.0000", "1.7832   1 -1.0000", {"fapi1.hkl, line 4", "-1 outside 0 <= X (c1) <= 1000"}},
        {"     58.5135      1.7832", "   9000000.0      0.0000",
         {" Weighted sums of the integrated intensities too large", "fapi1.hkl", "SumF2w"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFile("fapi.pcr", control);
        testing::WriteFile("fapi1.hkl", Replaced(observations, c.from, c.to));
        ExpectStop(RunProgramWith("--batch fapi"), c.where, c.to);
    }
}

// The minimal calculation with the combined pseudo-Voigt (Npr 7) and the
// resolution file inst.irf of kind `kind`.
std::string WithResolution(const char* kind) {
    return Replaced(testing::kMinimalControlFile,
                    "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n",
                    std::string("   2   7   1   0   0   0   0   0   0   0   0   ") + kind +
                        "   1   0   0   0   0\ninst.irf\n");
}

// Positions and widths of a resolution table beyond any instrument, and a
// parameter of the parametric kind that is not a number.
TEST(ReaderRefusals, ResolutionValuesOutOfRange) {
    const std::string table = "Tabulated widths\n   3\n  10.0  0.20  0.010\n  40.0  0.15  0.020\n  70.0  0.25  0.040\n";
    const std::string parameters = "Parameters\n 0.01 -0.01 0.01 0.0 0.0 0.0\n 0.01 -0.01 0.01 0.0 0.0 0.0\n";
    const Case cases[] = {
        {"  40.0  0.15", "  1e11  0.15", {"inst.irf at line 4", "2theta", "too large"}},
        {"  40.0  0.15", "  400.0  0.15", {"inst.irf at line 4", "400 outside -180 <= 2theta <= 180"}},
        {"0.15  0.020", "3.4e38  0.020", {"inst.irf at line 4", "Gaussian-HW", "too large"}},
        {"0.15  0.020", "0.15  -0.020", {"inst.irf at line 4", "Lorentzian-HW"}},
        {"  70.0", "  20.0", {"inst.irf at line 5", "the positions of the resolution table must increase"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFile("demo.pcr", WithResolution("4"));
        testing::WriteFile("inst.irf", Replaced(table, c.from, c.to));
        ExpectStop(RunProgramWith("--batch demo"), c.where, c.to);
    }
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", WithResolution("3"));
    testing::WriteFile("inst.irf", Replaced(parameters, " 0.01 -0.01 0.01 0.0 0.0 0.0\n 0.01", " 0.01 -0.01 0.01 0.0 0.0 0.0\n 1e300"));
    ExpectStop(RunProgramWith("--batch demo"), {"inst.irf at line 3", "U-inst", "not a finite number"}, "U of lambda2");
    // Parameters in range that make the instrument's Lorentzian width
    // negative over the pattern (l = X tan(theta) + Z).
    testing::WriteFile("demo.pcr", WithResolution("1"));
    testing::WriteFile("inst.irf", "Parameters\n 0.01 -0.01 0.01 -4.1 0.0 0.01\n 0.01 -0.01 0.01 0.0 0.0 0.01\n");
    ExpectStop(RunProgramWith("--batch demo"),
               {"inst.irf: the parameters of lambda1 give the instrument a negative or infinite width at 10"},
               "X of lambda1");
}

// The refinement of the minimal job against demo.dat read as x, y, sigma
// lines (INSTR 10), or in another layout.
std::string RefinementOfDemoData(const char* INSTR = " 10") {
    std::string control = Replaced(testing::kMinimalControlFile, "   2   5", "   0   5");
    return Replaced(control, "   0   0   1   0   1   0   0   0   1   1   0   0",
                    std::string("   0   0   1   0   1   0   0   0   1   1 ") + INSTR + "   0");
}

// The stops that named neither file nor line: their own words stay in
// front and the place follows.
TEST(ReaderRefusals, StopsNameTheFileTheLineAndTheText) {
    struct Stop {
        std::string control;
        std::string data;
        std::vector<std::string> where;
    };
    const std::string minimal = testing::kMinimalControlFile;
    const std::string heading = "XYDATA\n!\n!\n!\n!\n!\n";
    const std::string points = heading + "20.0 10.0 1.0\n20.1 11.0 1.0\n20.2 12.0 1.0\n";
    const Stop stops[] = {
        {Replaced(minimal, "P m 3 m", "P 6 2 2 2"), "", {" Error in S.G. symbol\n => File: demo.pcr, line 12: P 6 2 2 2"}},
        {RefinementOfDemoData(), heading + "20.0 10.0 1.0\n20.2 11.0 1.0\n20.1 12.0 1.0\n",
         {" Positions not increasing in *.DAT\n => File: demo.dat: the position of point 3 (20.1) does not exceed "
          "that of point 2 (20.2)"}},
        {RefinementOfDemoData(), heading + "20.0 10.0 1.0\n", {" Fewer than two points in *.DAT\n => File: demo.dat: 1 point"}},
        {RefinementOfDemoData(" 12"), "title\nno bank here\n",
         {" => Error in the input GSAS-file: BANK not found!\n => File: demo.dat, line 2: no line of the first 7"}},
        {RefinementOfDemoData(" 13"), points, {" Invalid INSTR parameter\n => File: demo.pcr: INSTR = 13"}},
        {Replaced(minimal, "   2   5   1   0   0", "   2   5   9   0   0"), "",
         {" Too many phases (limit NPHT)\n => File: demo.pcr, line 2: Nph = 9"}},
        {Replaced(minimal, "   2   5   1   0   0", "   2   5   1   0  31"), "",
         {" Too many excluded regions\n => File: demo.pcr, line 2: Nex = 31"}},
        {Replaced(minimal, "   1   0   0 0.0 0.0 0.0", " 231   0   0 0.0 0.0 0.0"), "",
         {" Too many atoms in asymmetric units (limit NATS)\n => File: demo.pcr, line 11: Nat = 231"}},
        {Replaced(minimal, "10.0 0.05 100.0", "10.0 0.0001 100.0"), "",
         {" Too many data points\n => File: demo.pcr", "Thmin, Step, Thmax give 900001 points"}},
    };
    for (const Stop& s : stops) {
        testing::TempDir dir;
        testing::WriteFile("demo.pcr", s.control);
        if (!s.data.empty()) testing::WriteFile("demo.dat", s.data);
        ExpectStop(RunProgramWith("--batch demo"), s.where, s.where.front());
    }
}

// A job that stops after it opened its ".rpa" record closes the record as
// every job does: the reason and the separator, so that the next run's
// record starts on a line of its own.
TEST(ReaderRefusals, AStoppedJobClosesItsRefinedParameterRecord) {
    testing::TempDir dir;
    const std::string control = Replaced(testing::kMinimalControlFile, "   0   0   1   0   1   0   0   0   1   1   0   0",
                                         "   0   0   1   0   1   0   0   0   1   1   0   1");
    testing::WriteFile("demo.pcr", Replaced(control, "P m 3 m", "P 6 2 2 2"));
    ExpectStop(RunProgramWith("--batch demo"), {" Error in S.G. symbol"}, "a space group of no meaning");
    std::string rpa = testing::ReadFile("demo.rpa");
    EXPECT_EQ(rpa.rfind("TITL  demo", 0), 0u) << rpa;
    const std::string end = "REM  Job stopped: Error in S.G. symbol\n" + std::string(80, '-') + "\n";
    ASSERT_GE(rpa.size(), end.size());
    EXPECT_EQ(rpa.substr(rpa.size() - end.size()), end) << rpa;
}

// A structure file of one site in a cubic cell, with one item changed.
constexpr const char* kCif =
    "data_copper\n"
    "_symmetry_space_group_name_H-M 'F m -3 m'\n"
    "_cell_length_a 3.615\n_cell_length_b 3.615\n_cell_length_c 3.615\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
    "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
    "_atom_site_fract_z\n_atom_site_occupancy\n_atom_site_U_iso_or_equiv\n"
    "Cu1 Cu 0 0 0 1 0.0071\n";

// A template is written only when its values are those a control file
// holds; otherwise the stop names the CIF item and nothing is written.
TEST(ReaderRefusals, TemplateFromACifWithValuesOutOfRange) {
    const Case cases[] = {
        {"_cell_length_a 3.615", "_cell_length_a ?", {"_cell_length_a", "not a finite number"}},
        {"_cell_length_a 3.615", "_cell_length_a abc", {"_cell_length_a", "not a finite number"}},
        {"_cell_length_b 3.615", "_cell_length_b 0", {"_cell_length_b", "0 outside 0.5 < _cell_length_b"}},
        {"_cell_length_c 3.615", "_cell_length_c 1e-40", {"_cell_length_c", "outside 0.5 < _cell_length_c"}},
        {"_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90",
         "_cell_angle_alpha 170\n_cell_angle_beta 170\n_cell_angle_gamma 170",
         {"_cell_length_a to _cell_angle_gamma", "Bad"}},
        {"_cell_angle_beta 90", "_cell_angle_beta 1e30", {"_cell_angle_beta", "too large"}},
        {"0.0071\n", "-4.1\n", {"_atom_site_U_iso_or_equiv of site Cu1", "-4.1 outside"}},
        {"Cu1 Cu 0 0 0 1", "'Cu 1' Cu 0 0 0 1", {"_atom_site_label 'Cu 1'"}},
        {"Cu1 Cu 0 0 0 1", "Cu1 Cu nan 0 0 1", {"_atom_site_fract_x of site Cu1"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFile("cu.cif", Replaced(kCif, c.from, c.to));
        const Outcome outcome = RunProgramWith("--template-from-cif cu.cif made");
        ExpectStop(outcome, c.where, c.to);
        EXPECT_TRUE(Has(outcome.err, "cu.cif")) << outcome.err;
        EXPECT_FALSE(Has(outcome.out, "Template file")) << c.to << "\n" << outcome.out;
        EXPECT_FALSE(fs::exists("made.pcr")) << c.to;
    }
    testing::TempDir dir;
    testing::WriteFile("cu.cif", kCif);
    const Outcome made = RunProgramWith("--template-from-cif cu.cif made");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(Has(made.out, " => Template file made.pcr written from cu.cif"));
    EXPECT_TRUE(fs::exists("made.pcr"));
    EXPECT_FALSE(fs::exists("made.lock"));
}

// Two runs of one control code at once: the first waits for the answers of
// the template questions with the code's lock held; the second stops at once
// saying so; the first then ends normally and removes its lock file. A lock
// file left by a killed run (no process holds it) stops nobody.
TEST(ReaderRefusals, TwoRunsOfOneCodeAtOnce) {
    testing::TempDir dir;
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + std::string(PELLAMAR_EXE) +
                                " --batch starting >first.out 2>first.err";
    FILE* first = ::popen(command.c_str(), "w");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 200 && !fs::exists("starting.lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists("starting.lock"));

    const Outcome second = RunProgramWith("--batch starting");
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(Has(second.err, " => Another run of the control code starting is working in this folder "
                                "(starting.lock is locked): wait for it to end"))
        << second.err;

    std::fputs("\n1\n", first);
    const int status = ::pclose(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadFile("first.err");
    EXPECT_TRUE(Has(testing::ReadFile("starting.pcr"), "CALCULATION PATTERN OF CEO2"));
    EXPECT_FALSE(fs::exists("starting.lock"));

    // A lock file without a holder.
    testing::WriteFile("demo.lock", "");
    testing::WriteFile("demo.pcr", testing::kMinimalControlFile);
    const Outcome after = RunProgramWith("--batch demo");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(fs::exists("demo.lock"));

    // A holder in another process of a code run in this folder.
    const int fd = ::open("demo.lock", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome held = RunProgramWith("--batch demo");
    EXPECT_EQ(held.status, 1);
    EXPECT_TRUE(Has(held.err, "Another run of the control code demo")) << held.err;
    ::close(fd);
}

}  // namespace
}  // namespace pellamar::reader_refusals
