/*
 * Implements the limits listing and the input checks declared beside the Limits constants.
 * LimitTable pairs each limit's name with its value and description, and CheckTableCount looks
 * limits up there by name. LimitsListing builds the listing text with LabelledValue, which puts
 * every value in one column. Each check compares one count with its limit and returns at once when
 * it fits. Otherwise it writes its report to the listing unit and the message log, then ends the
 * run through StopBox, FatalBox, PlainStop or ThrowComputingStop.
 */
#include "model/limits.h"

#include "io/program_stop.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

// The I6 value field of every labelled listing line begins at this column, counted from 1.
constexpr int kValueColumn = 66;  // the values of the listing start here

// One listing line: the label, then the value as I6 from column 66.
std::string LabelledValue(std::string_view label, int value) {
    // The pad fills the space after the label so the value starts at column 66. For example, a
    // 40-character label gives 66 - 1 - 40 = 25 spaces, so the label takes columns 1 to 40 and the
    // value takes 66 to 71.
    const int pad = kValueColumn - 1 - static_cast<int>(label.size());
    return Record().A(label).X(pad).I(value, 6).str();
}

// Used by the checks below that report to the listing file as well as to the message log.
void Listing(UnitTable& units, const std::string& line) { units[unit::kListing].WriteLine(line); }

}  // namespace

// Built once on the first call and shared by every later call. The entries follow the order of the
// listing, and CheckTableCount finds a limit here by its name.
const std::array<LimitEntry, 20>& LimitTable() {
    static const std::array<LimitEntry, 20> table = {{
        {"IDSZ", Limits::IDSZ, "points in the diffraction pattern(s)"},
        {"IRS", Limits::IRS, "reflections"},
        {"NATS", Limits::NATS, "atoms in asymmetric units"},
        {"MSZ", Limits::MSZ, "refinable parameters"},
        {"NOV", Limits::NOV, "overlapping reflections"},
        {"NMAGM", Limits::NMAGM, "spin rotation-matrices sets"},
        {"NATM", Limits::NATM, "magnetic atoms"},
        {"NEQV", Limits::NEQV, "user-supplied symmetry operators or propagation vectors"},
        {"IEXCL", Limits::IEXCL, "excluded regions"},
        {"IBACP", Limits::IBACP, "background points"},
        {"NPHT", Limits::NPHT, "phases"},
        {"NAT_P", Limits::NAT_P, "atomic parameters per atom"},
        {"MPAR", Limits::MPAR, "non-atomic parameters for each phase"},
        {"NGL", Limits::NGL, "global parameters"},
        {"NCONST", Limits::NCONST, "slack constraints per phase"},
        {"N_spe", Limits::N_spe, "different chemical species"},
        {"N_form", Limits::N_form, "scattering factor values in tables"},
        {"NPR", Limits::NPR, "points defining a numerical profile"},
        {"INPR", Limits::INPR, "different numerical peak shapes"},
        {"NPRC", Limits::NPRC, "terms in intensity correcting table"},
    }};
    return table;
}

std::vector<std::string> LimitsListing(int NPTS) {
    // Seven fixed lines open the listing (blank lines and the boxed heading), then the limits up
    // to NEQV. The NEQV label is spread over two lines, so only the second carries the value.
    std::vector<std::string> lines = {
        "",
        "",
        "       --------------------------------------------------------------",
        "          DIMENSION OF ARRAYS DEFINED IN MODULE PELLAMAR_PARAMS      ",
        "       --------------------------------------------------------------",
        "",
        "",
        LabelledValue(" => Maximum number of points in the diffraction pattern(s) IDSZ:", Limits::IDSZ),
        LabelledValue(" => Maximum number of reflections IRS:", Limits::IRS),
        LabelledValue(" => Maximum number of atoms in asymmetric units NATS:", Limits::NATS),
        LabelledValue(" => Maximum number of refinable parameters MSZ:", Limits::MSZ),
        LabelledValue(" => Maximum number of overlapping reflections NOV:", Limits::NOV),
        LabelledValue(" => Maximum number of spin rotation-matrices sets NMAGM:", Limits::NMAGM),
        LabelledValue(" => Maximum number of magnetic atoms NATM:", Limits::NATM),
        "    Constraint: NATM+nonmag-atoms <=NATS",
        " => Maximum number of user-supplied symmetry operators ",
        LabelledValue("       \"                 \"        propagation vectors NEQV:", Limits::NEQV),
    };
    // The threshold is IDSZ - IRS = 65536 - 16000 = 49536 points. The warning goes after the NEQV
    // line and before the remaining limits.
    if (NPTS >= Limits::kPointsWarning) {
        lines.emplace_back(" ******* WARNING! => constraint: IDSZ-IRS>NPTS unsatisfied!");
    }
    const std::vector<std::string> rest = {
        LabelledValue(" => Maximum number of excluded regions IEXCL:", Limits::IEXCL),
        LabelledValue(" => Maximum number of background points IBACP:", Limits::IBACP),
        LabelledValue(" => Maximum number of phases NPHT:", Limits::NPHT),
        LabelledValue(" => Maximum number of atomic parameters per atom NAT_P:", Limits::NAT_P),
        LabelledValue(" => Maximum number of non-atomic parameters for each phase MPAR:", Limits::MPAR),
        LabelledValue(" => Maximum number of global parameters NGL:", Limits::NGL),
        LabelledValue(" => Maximum number of slack constraints per phase NCONST:", Limits::NCONST),
        LabelledValue(" => Maximun number of different chemical species N_spe:", Limits::N_spe),
        LabelledValue(" => Maximum number of scattering factor values in tables N_form:", Limits::N_form),
        LabelledValue(" => Maximum number of points defining a numerical profile NPR:", Limits::NPR),
        LabelledValue(" => Maximum number of different numerical peak shapes INPR:", Limits::INPR),
        LabelledValue(" => Maximum number of terms in intensity correcting table NPRC:", Limits::NPRC),
    };
    // Appending the rest after the optional warning keeps the limits in the same order as
    // LimitTable.
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

void WriteLimitsListing(UnitTable& units, int NPTS) {
    for (const auto& line : LimitsListing(NPTS)) Listing(units, line);
}

// Up to 100 points pass. With 101 or more, the count and the limit are logged before the box. The
// place text is appended straight after the message, so the caller supplies any leading space.
void CheckBackgroundPoints(MessageLog& log, int Nba, std::string_view place) {
    if (Nba <= Limits::IBACP) return;
    log.LogValue("         Number of backg. points:", Nba, 0.0, 1);
    log.LogValue(" Maximum Number of backg. points:", Limits::IBACP, 0.0, 1);
    log.StopBox(" Too many background points" + std::string(place), 1);
}

// Same pattern as the background check, with IEXCL = 30 regions.
void CheckExcludedRegions(MessageLog& log, int Nex, std::string_view place) {
    if (Nex <= Limits::IEXCL) return;
    log.LogValue("          Number of excl. regions: ", Nex, 0.0, 1);
    log.LogValue("  Maximum number of excl. regions: ", Limits::IEXCL, 0.0, 1);
    log.StopBox(" Too many excluded regions" + std::string(place), 1);
}

// Only a message is given here: no counts are logged before the stop.
void CheckNumericalProfilePoints(MessageLog& log, int points) {
    if (points <= Limits::NPR) return;
    log.PlainStop(" => Too many points in numerical profile!");
}

// The test is strict. With 149 pairs held another may be read, but with 150 it may not, so at most
// NPRC = 150 pairs are stored.
bool CorrectionPairFits(int pairsRead) { return pairsRead < Limits::NPRC; }

// Here the offending code is logged as the floating value, with the integer slot set to 0. The
// limit is logged as an integer.
void CheckParameterNumber(MessageLog& log, int parameterNumber, double code) {
    if (parameterNumber <= Limits::MSZ) return;
    log.LogValue("                        Error in a code: ", 0, code, 2);
    log.LogValue("    The maximum number of parameters is: ", Limits::MSZ, 0.0, 1);
    log.StopBox(" Error in a code ", 1);
}

void CheckRefinedParameterCount(MessageLog& log, UnitTable& units, long long MAXS, std::string_view place) {
    // The product is formed in long long. With MSZ = 250 and IDSZ = 65536, MAXS = 262 passes
    // (65500), while 263 stops the run (65750).
    if (MAXS * Limits::MSZ <= Limits::IDSZ) return;
    Listing(units, " => Change IDSZ or MSZ so that IDSZ >=MSZ*MAXS");
    Listing(units, Record().A(" => IDSZ, Maximum No. of data points = ").I(Limits::IDSZ, 6).str());
    Listing(units, Record().A(" => MSZ,  Matrix size                = ").I(Limits::MSZ, 6).str());
    Listing(units, Record().A(" => MAXS, No. of parameters varied   = ").I(MAXS, 6).str());
    log.LogLine(" Problem of dimensions IDSZ < MSZ*MAXS!");
    log.StopBox(" Problem of dimensions (call RWN!)" + std::string(place), 1);
}

void CheckPatternPoints(MessageLog& log, UnitTable& units, long long NPTS, std::string_view place) {
    if (NPTS <= Limits::IDSZ) return;
    // The limit uses five columns, which is just wide enough for 65536.
    Listing(units, Record().A(" => Program can handle only").I(Limits::IDSZ, 5).A(" points").str());
    Listing(units, Record().X(3).I(NPTS, 5).A(" points were input").str());
    log.LogLine(" Too many data points NPTS>IDSZ!");
    log.StopBox(" Too many data points" + std::string(place), 1);
}

void CheckReflectionRoom(MessageLog& log, long long reflections, long long observations, long long NPTS, std::string_view place) {
    // The test is strict, so the room left must exceed NPTS. With 16000 entries, IDSZ - 16000 =
    // 49536, so 49536 points stop the run. This matches the listing's warning threshold.
    if (Limits::IDSZ - (reflections + observations) > NPTS) return;
    log.StopBox(" Too many reflections or too many points!" + std::string(place), 1);
}

namespace {

// The report shared by the reflection list and the integrated-intensity
// input (whose box also names the file and line being read). The limit is
// written in five columns (four cannot hold it).
void TooManyReflections(MessageLog& log, UnitTable& units, std::string_view place = {}) {
    // Logged and boxed after the listing line, in that order.
    Listing(units, Record().X(1).I(Limits::IRS, 5).A("  Too many reflections").str());
    log.LogValue(" Too many reflections", Limits::IRS, 0.0, 1);
    // Without a place, the box text ends in a space. With a place, the place follows the message
    // directly.
    log.StopBox(place.empty() ? std::string(" Too many reflections ") : " Too many reflections" + std::string(place), 1);
}

}  // namespace

void CheckReflectionListRoom(MessageLog& log, UnitTable& units, long long reflections) {
    // Each (h, k, l) may add two reflections, one per wavelength.
    if (reflections <= Limits::IRS - 2) return;
    TooManyReflections(log, units);
}

// Only a number above 16000 stops the run; 16000 itself passes.
void CheckStrainReflection(MessageLog& log, long long reflectionNumber) {
    if (reflectionNumber <= Limits::IRS) return;
    log.StopBox("  Too many reflections passed to STRAIN!", 1);
}

// The count covers reflections and observations together, and is checked against IRS.
void CheckIntegratedIntensityCount(MessageLog& log, UnitTable& units, long long count, std::string_view place) {
    if (count <= Limits::IRS) return;
    TooManyReflections(log, units, place);
}

void CheckMagneticMatrixSets(MessageLog& log, int MagMat) {
    if (MagMat <= Limits::NMAGM) return;
    // The same text goes to the log line and to the box.
    log.LogLine(kTooManyMagneticMatrices);
    log.StopBox(kTooManyMagneticMatrices, 1);
}

void CheckSpeciesCount(MessageLog& log, int species) {
    if (species <= Limits::N_spe) return;
    // The limit is written in two columns, which holds N_spe = 16.
    log.LogLine(Record().A(" => Maximum number of chemical species: ").I(Limits::N_spe, 2).str());
    log.StopBox(" Too many chemical species", 1);
}

void CheckFourierPoints(MessageLog& log, long long NPTS) {
    // The transform needs twice the points, so at most 32768 points pass.
    if (2 * NPTS <= Limits::IDSZ) return;
    log.StopBox(" Too many points for Fourier filtering", 1);
}

void CheckPeakOverlap(int point, int reflections, float Wdt) {
    if (reflections <= Limits::NOV) return;
    // Nothing is written here. The first list holds the listing lines, ending with an empty line,
    // and the second holds the short screen message. The lines give the failing point, the
    // reflection count, the current Wdt as F8.3 and the NOV limit.
    ThrowComputingStop(" Excessive peak overlap",
                       {" => Excessive peak overlap",
                        Record().A("    at the ").I(point, 5).A("th step there are ").I(reflections, 5).A(" reflections").str(),
                        " => Solutions: ", Record().A("    Decrease the value of *WDT* which is now ").F(Wdt, 8, 3).str(),
                        "    Perhaps the U,V,W parameters give too broad peaks", "    Change the starting values of U,V,W!",
                        "    The maximun allowed number of reflections contributing",
                        Record().A("    to a single point is: ").I(Limits::NOV, 5).str(), ""},
                       {" Excessive peak overlap! (see *.OUT)"});
}

void CheckMagneticAtoms(MessageLog& log, int magneticAtoms, int nonMagneticAtoms, std::string_view place) {
    // More than 56 magnetic atoms is reported through the NATM entry of the table, and the
    // combined test is then skipped.
    if (magneticAtoms > Limits::NATM) {
        CheckTableCount(log, "NATM", magneticAtoms, place);
        return;
    }
    // The sum is formed in long long. For example, 50 magnetic plus 180 non-magnetic atoms give
    // exactly 230 and pass, but 50 plus 181 stop the run.
    if (static_cast<long long>(magneticAtoms) + nonMagneticAtoms <= Limits::NATS) return;
    log.LogValue(" Magnetic plus non-magnetic atoms:", static_cast<long long>(magneticAtoms) + nonMagneticAtoms,
                 0.0, 1);
    log.LogValue(" Maximum number of atoms NATS:", Limits::NATS, 0.0, 1);
    log.StopBox(" Too many atoms: NATM+nonmag-atoms > NATS" + std::string(place), 1);
}

void CheckTableCount(MessageLog& log, std::string_view limitName, long long count, std::string_view place) {
    // A linear search by exact name. The first matching entry either returns, when the count fits,
    // or ends the run with a fatal box giving the count, the limit and the place.
    for (const auto& entry : LimitTable()) {
        if (entry.name != limitName) continue;
        if (count <= entry.value) return;
        log.LogValue(" Number of " + std::string(entry.what) + " in the input:", count, 0.0, 1);
        log.LogValue(" Maximum number (" + std::string(entry.name) + "):", entry.value, 0.0, 1);
        log.FatalBox(" Too many " + std::string(entry.what) + " (limit " + std::string(entry.name) + ")" +
                     std::string(place));
    }
    // An unknown name is a fault of the program itself.
    log.StopBox(" Unknown dimension limit " + std::string(limitName) + " ", 1);
}

}  // namespace pellamar
