/*
 * Writes the opening sections of the run's listing from the model read out of the control file.
 * These cover the run conditions, the input/output options, the instrument, the cycle settings,
 * the background points, the excluded regions and the scattering data. Each public Write function
 * only reads store.model and sends text through the Listing, Summary and Both helpers.
 * WriteOutputOptions also writes a title record and an options record to the Sym unit, and,
 * through WriteRefinedParameterHeader, a header to the Rpa unit. Several sections return early
 * when Cry is not 0, leaving out the lines that apply only to powder profiles.
 */
#include "controlfile/global_listing.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "controlfile/control_lines.h"
#include "pattern/peak_shapes.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::FormatF;
using text::FormatI;


// Returns text cut or blank-padded to exactly width characters. For example, "ABC" at width 5
// becomes "ABC  ", and an 80-character title at width 70 loses its last 10 characters.
std::string Padded(const std::string& text, std::size_t width) {
    std::string padded = text.substr(0, width);
    padded.resize(width, ' ');
    return padded;
}

// The line is chosen from Nba and the sign of backgroundSign. Nba = 0 always means the polynomial,
// whatever the sign. Nba = 2 or 3 with a positive sign falls through to the last branch, so Nba =
// 3 lists linear interpolation between 3 points. Nba = 5 with a negative sign gives cubic splines
// between "   5" points.
void WriteBackgroundModel(ModelStore& store) {
    const Model& m = store.model;
    const bool minus = m.backgroundSign < 0;
    std::string line;
    if (m.Nba == 0) {
        line = " => Background refined by polynomial function";
    } else if (m.Nba == 1) {
        line = minus ? " => Background refined by Debye-like and Polynomial functions" : " => Background read from file";
    } else if (m.Nba == 2 && minus) {
        line = " => Background adjusted by Fourier filtering ";
    } else if (m.Nba == 3 && minus) {
        line = " => Background adjusted by 12-terms polynomial function ";
    } else if (minus) {
        line = " => Background interpolated by cubic splines between the " + FormatI(m.Nba, 4) + " points given";
    } else {
        line = " => Background linearly interpolated between the " + FormatI(m.Nba, 4) + " points given";
    }
    Listing(store, line);
}

void WriteRefinedParameterHeader(ModelStore& store) {
    const Model& m = store.model;
    TextFile& rpa = store.units[unit::kRpa];
    // Each value is written at the given width and followed by the given number of blanks. With
    // width 5 and 3 blanks, {1, 2} becomes "    1       2   ".
    auto fields = [](std::initializer_list<int> values, int width, int blanks) {
        std::string line;
        for (const int v : values) line += FormatI(v, width) + text::Blanks(blanks);
        return line;
    };
    // The title is padded to exactly 70 columns so that the TITL record has a fixed length.
    rpa.WriteLine("TITL " + Padded(m.title, 70));
    rpa.WriteLine("FILES => DAT-file: " + std::string(TrimRight(store.files.dataCode)) +
                  ",  PCR-file: " + std::string(TrimRight(store.files.controlCode)));
    rpa.WriteLine("DATE & TIME " + store.log.DateText());
    // Each REM record names the columns of the GLB or OUT record that follows it. Widths and
    // blanks are set per record so that the values sit under their names.
    rpa.WriteLine("REM  " + std::string(" JOBTYP   NPROF  NPHASE  NBCKGD  NEXCRG   NSCAT    NORI"));
    rpa.WriteLine("GLB1 " + fields({m.Job, FileNumber(m.Npr), m.Nph, m.Nba, m.Nex, m.Nsc, m.Nor}, 5, 3));
    rpa.WriteLine("REM  " + std::string("  IDUM    IWGT    ILOR    IASG    IRESO   ISTEP    NRELL  ICRYG"));
    rpa.WriteLine("GLB2 " + fields({m.Dum, m.Iwg, m.Ilo, m.Ias, m.Res, m.ISTEP, m.Nre, m.Cry}, 5, 3));
    rpa.WriteLine("REM  " + std::string(" IOT   IPL   IPC   MAT   NXT  LST1  LST2  LST3  IPL1  IPL2"));
    rpa.WriteLine("OUT1 " + fields({m.Ipr, m.Ppl, m.Ioc, m.Mat, m.Pcr, m.Ls1, m.Ls2, m.Ls3, m.Syo, m.Prf}, 4, 2));
    rpa.WriteLine("REM  " + std::string(" INSTR  JCIL  JSY  JLKH  JFOU ISHOR IANALY"));
    rpa.WriteLine("OUT2 " + fields({m.INSTR, m.Rpa, m.Sym, m.Hkl, m.Fou, m.Sho, m.Ana}, 4, 2));
}

// INSTR 4 and -4 share one text. Any other unlisted value returns nullptr, which
// WriteOutputOptions reports as an invalid INSTR.
const char* DataFormatText(int ins) {
    switch (ins) {
        case 0: return "=> Data supplied in free format ";
        case 1: return "=> Data in D1A,D2B (ILL) format ";
        case 2: return "=> Data in D1B(ILL) format, Step=0.2 in 2theta";
        case 3: return "=> Data in D1B,D20 format";
        case 4:
        case -4: return "=> Data in BNBL(Synchrotron) format";
        case 5: return "=> Data in GENERAL FORMAT for TWO AXIS instrument ";
        case 6: return "=> Data in D1A,D2B format as prepared by D1A(D2B)SUM ";
        case 7: return "=> Data in D4,D20L format";
        case 8: return "=> Data in DMC format at Wurenlingen ";
        case 9: return "=> UXD data from Socabim Eva-2 Software ";
        case 10: return "=> X-Y type of data: 2theta/TOF Intens sigma";
        case 11: return "=> Variable time data collection (format as LPHM)";
        case 12: return "=> Data read from GSAS file ";
        default: return nullptr;
    }
}

}  // namespace

void WriteRunConditions(ModelStore& store) {
    const Model& m = store.model;
    Summary(store, " => Title:" + m.title);
    Both(store, "");
    Both(store, " ==> CONDITIONS OF THIS RUN:");
    Both(store, "");

    // Job 0 is X-ray and |Job| = 1 is neutron. In either case, Cry chooses between the
    // integrated-intensity wording and the powder wording. A negative Job additionally marks
    // neutron time-of-flight data.
    if (m.Job == 0) {
        Both(store, m.Cry != 0 ? " => Refinement of X-ray integrated intensity data"
                               : " => Global Refinement of X-ray powder diffraction data");
    } else if (std::abs(m.Job) == 1) {
        Both(store, m.Cry != 0 ? " => Refinement of Neutron integrated intensity data"
                               : " => Global Refinement of neutron powder data ");
        if (m.Job < 0) Both(store, " => Neutron Time-Of-Flight data");
    }
    if (m.Search()) {
        Both(store, " => Montecarlo search for a number of " + FormatI(m.Nre, 3) + " parameters");
        // A Montecarlo search over 0 parameters ends the run after its line has been written.
        if (m.Nre == 0) store.log.StopBox("Montecarlo search for 0 parameters???", 1);
    }
    if (m.Cor != 0) Both(store, " => Intensities corrections in file *.cor");
    // Runs on integrated intensities (Cry not 0) stop here, so they get no geometry, abscissa,
    // phase-count, weighting, background or profile lines.
    if (m.Cry != 0) return;

    if (m.Job == 2) Listing(store, " => Pattern calculation, X-ray");
    if (IsXrayJob(m)) {
        switch (m.Ilo) {
            case 0: Both(store, "    Bragg-Brentano or Debye-Scherrer geometry"); break;
            case 1: Both(store, "    Flat plate with PSD"); break;
            case 2: Both(store, "    Transmission Geometry"); break;
            case 3: Both(store, "    Synchrotron B-B/D-S geometry"); break;
            default: break;
        }
    }
    switch (m.Uni) {
        case 1: Both(store, " => Abcisa variable is T.O.F. in microsecs"); break;
        case 2: Both(store, " => Abcisa variable is Q in recipr. Angstr"); break;
        case 3: Both(store, " => Abcisa variable is S in recipr. Angstr"); break;
        default: break;
    }
    // An invalid |Job| above 3 ends the run only after the earlier condition lines have already
    // been written.
    if (std::abs(m.Job) == 3) {
        Listing(store, " => Pattern calculation, Neutrons");
    } else if (std::abs(m.Job) > 3) {
        store.log.StopBox(" Invalid JOBTYP ", 1);
    }
    Listing(store, " => Title:" + m.title);
    Listing(store, "");
    Listing(store, " => Number of phases: " + FormatI(m.Nph, 4));
    Listing(store, " => Number of excluded regions: " + FormatI(m.Nex, 4));
    Listing(store, " => Number of scattering factors supplied: " + FormatI(ScatteringEntryCount(m), 4));

    if (m.Nor == 1) Listing(store, " => March model for preferred orientation");
    if (m.Nor == 2) Listing(store, " => Pecharskii model for preferred orientation");
    if (m.Iwg == 1) Listing(store, " => Maximum Likelihood weighting scheme");
    if (m.Iwg == 2) Listing(store, " => Unit weights will be applied");
    Listing(store, m.asymmetry1982 ? " => Asymmetry correction as in J.Appl.Cryst. 15,615(1982)"
                                   : " => Asymmetry correction as in J.Appl.Cryst. 26,128(1993)");
    WriteBackgroundModel(store);

    // The profile number and its description lines come from the shown helpers on Npr.
    Both(store, " => The " + FormatI(FileNumber(m.Npr), 4) + "th default profile function was selected");
    for (const std::string& line : ProfileDescriptionLines(m.Npr)) Listing(store, line);
}

void WriteOutputOptions(ModelStore& store) {
    const Model& m = store.model;
    Listing(store, "");
    Listing(store, " ==> INPUT/OUTPUT OPTIONS:");
    Listing(store, "");
    // The Sym unit gets the title before the Rpa header is written, and the Syo record after it.
    if (m.Sym == 1) store.units[unit::kSym].WriteLine(" " + m.title);
    if (m.Rpa == 1) WriteRefinedParameterHeader(store);
    if (m.Sym == 1) store.units[unit::kSym].WriteLine(FormatI(m.Syo, 5) + FormatF(3.5, 8, 4));

    if (m.Cry == 0) {
        if (m.Ipr != 0) Listing(store, " => Output Obs and Calc intensities on last cycle");
        if (m.Ppl == 1) Listing(store, " => Generate line printer plot");
        if (m.Ppl == 2) Listing(store, " => Generate bacground file *.bac");
        if (m.Ppl == 3) Listing(store, " => Difference curve in file *.bac ");
        if (m.Prf != 0) Listing(store, " => Generate file *.PRF for plot");
        // Ioc and Ls1 ask for outputs of their own (the integrated
        // intensities, the reflection list) that the program does not write:
        // the listing of the reflections is written whatever they say, so
        // their lines would promise what never comes.
    }
    // The correlation matrix line appears only when |Job| < 2, which leaves out the
    // pattern-calculation jobs |Job| = 2 and 3.
    if (m.Mat != 0 && std::abs(m.Job) < 2) Listing(store, " => Output Correlation Matrix");
    if (m.Pcr != 0) Listing(store, " => Generate new input file *.PCR");
    // Integrated-intensity runs skip the data-format and list options below.
    if (m.Cry != 0) return;

    if (const char* format = DataFormatText(m.INSTR)) {
        Both(store, std::string(" ") + format);
    } else {
        // An unrecognized INSTR is reported in the summary only, and the run goes on.
        Summary(store, " => Invalid INSTR parameter!!!");
    }
    if (m.Ls3 != 0) Listing(store, " => Print merged reflection list");
    if (m.Ls2 == 1) Listing(store, " => Print corrected data");
    // Ls2 = 2 (a listed plot of the pattern at each cycle) has no output of
    // its own either; the line-printer plot of Ppl = 1 is the listed plot.
    if (m.Ana == 1) Summary(store, " => Analysis of refinement at the end");
}

void WriteInstrument(ModelStore& store) {
    const Model& m = store.model;
    // Time-of-flight runs show only the absorption-correction type. All the wavelength,
    // monochromator and asymmetry lines belong to angle-dispersive data.
    if (IsTimeOfFlight(m)) {
        Both(store, " => Absorption correction type:" + FormatI(m.Iabscor, 2));
    } else {
        Both(store, " => Wavelengths: " + FormatF(m.lambda1, 8, 5) + FormatF(m.Lambda2, 8, 5));
        Listing(store, " => Alpha2/Alpha1 ratio: " + FormatF(m.Ratio, 8, 4));
        if (m.secondWavelengthWidths) Listing(store, " => Different U,V,W parameters for Lambda(2) will be read");
        Both(store, " => Cos(Monochromator angle)= " + FormatF(m.Cthm, 8, 4));
        // The polarization line is written only for INSTR = 4, not for -4, even though both share
        // one data-format text.
        if (m.INSTR == 4) Both(store, " => Polarization= " + FormatF(m.Rpolarz, 8, 4));
        Both(store, " => Absorption correction (muR-eff): " + FormatF(m.muR, 8, 4));
        Listing(store, " => Asymmetry correction for angles lower than " + FormatF(m.AsyLim, 8, 3) + " degrees");
    }
    Both(store, " => Base of peaks: 2.0*HW*" + FormatF(m.Wdt, 8, 2));
}

void WriteCycle(ModelStore& store) {
    const Model& m = store.model;
    Listing(store, " => Number of cycles: " + FormatI(m.NCY, 4));
    // Cry 0 and 1 list the atomic relaxation factors, but only Cry 0 adds the profile and lattice
    // factors.
    if (m.Cry == 0 || m.Cry == 1) {
        Listing(store, " => Relaxation factors ==>    for coordinates: " + FormatF(m.R_at, 5, 2));
        Listing(store, " => for anisotropic temperature factors: " + FormatF(m.R_an, 5, 2));
    }
    if (m.Cry == 0) {
        Listing(store, " => for halfwidth/strain/size parameters: " + FormatF(m.R_pr, 5, 2));
        Listing(store, " => for lattice constants and propagation vectors: " + FormatF(m.R_gl, 5, 2));
    }
    // The convergence EPS is not listed for a Montecarlo search.
    if (!m.Search()) Listing(store, " => EPS-value for convergence: " + FormatF(m.Eps, 6, 1));
    // The low-angle scale note needs a positive Sent0, geometry Ilo 0 or 3, and an X-ray job.
    if (m.Sent0 > 0.0f && (m.Ilo == 0 || m.Ilo == 3) && IsXrayJob(m)) {
        Listing(store, " => Low angle scale factor multiplied by sin(theta)/sin(t0), where t0=" + FormatF(m.Sent0, 8, 2));
    }
}

void WriteBackgroundPoints(ModelStore& store) {
    const Model& m = store.model;
    Listing(store, " => Background ==> ");
    Listing(store, "    Position   Intensity");
    // The number of lines comes from BackgroundPointLines, not from Nba directly.
    for (int i = 0; i < BackgroundPointLines(m); ++i) {
        const auto k = static_cast<std::size_t>(i);
        Listing(store, FormatF(m.backgroundPosition[k], 12, 2) + FormatF(m.backgroundIntensity[k], 12, 2));
    }
}

void WriteExcludedRegions(ModelStore& store) {
    const Model& m = store.model;
    Listing(store, " => Excluded regions ==>");
    Listing(store, "    From     to");
    for (int i = 0; i < ExcludedRegionLines(m); ++i) {
        const auto k = static_cast<std::size_t>(i);
        Listing(store, FormatF(m.excludedFrom[k], 12, 4) + FormatF(m.excludedTo[k], 12, 4));
    }
}

void WriteScatteringEntries(ModelStore& store) {
    const Model& m = store.model;
    const int entries = ScatteringEntryCount(m);
    bool anyTyped = false;
    // A single entry with a nonzero entryType is enough to switch a non-X-ray run to the
    // scattering-factor layout.
    for (int k = 1; k <= entries; ++k) anyTyped = anyTyped || m.species(k).entryType != 0;
    if (!(IsXrayJob(m) || anyTyped)) {
        // In the scattering-length layout, the entry's Dfp value is what gets printed as its
        // length.
        Listing(store, " => Scattering lengths ==>");
        for (int k = 1; k <= entries; ++k) {
            Listing(store, " For " + m.species(k).name + " " + FormatF(m.species(k).Dfp, 10, 6));
        }
        return;
    }
    Listing(store, " => Scattering factors ==>");
    // A negative Nsc means each entry carries a table of (R*, F) pairs for linear interpolation
    // instead of coefficients.
    if (m.Nsc < 0) {
        Listing(store, "");
        Listing(store, "     *(Tables for Linear Interpolation)*");
        Listing(store, "");
    }
    for (int k = 1; k <= entries; ++k) {
        const Species& s = m.species(k);
        const std::string dispersion = " Dfp=" + FormatF(s.Dfp, 10, 6) + " Dfpp=" + FormatF(s.Dfpp, 10, 6);
        if (m.Nsc < 0) {
            Listing(store, " => For " + s.name + dispersion);
            Listing(store, " =>  R*=1000/d       F(R*)   ");
            Listing(store, "");
            // Exactly pairCount table rows are printed for each entry.
            for (int i = 0; i < s.pairCount; ++i) {
                const auto j = static_cast<std::size_t>(i);
                Listing(store, "    " + FormatF(s.abscissas[j], 10, 5) + "    " + FormatF(s.values[j], 10, 5));
            }
            Listing(store, " ");
        } else {
            Listing(store, " -> For " + s.name + dispersion);
            std::string coefficients = "    Coefficients: ";
            // Nine coefficients are always printed from values, whatever pairCount holds.
            for (int i = 0; i < 9; ++i) coefficients += FormatF(s.values[static_cast<std::size_t>(i)], 10, 6);
            Listing(store, coefficients);
        }
    }
}

}  // namespace pellamar
