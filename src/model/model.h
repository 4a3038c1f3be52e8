// The model read from a control file apart from its phases: the main,
// output, instrument and cycle lines, the background points and excluded
// regions, the global slots, the scattering entries and the tables of the
// shape, resolution and correction files.
#pragma once

#include <array>
#include <string>

#include "model/global_slots.h"
#include "model/limits.h"
#include "model/numerical_profile_table.h"
#include "model/profile_code.h"
#include "model/resolution_data.h"
#include "model/scatterer_data.h"

namespace pellamar {

// The model read from a control file. Every member starts from the value a
// fresh job needs, so that SetDefaults is one assignment of a new Model.
// Names are the control file's own labels; comments give the names the
// refined-parameter file uses where they differ.
struct Model {
    bool operator==(const Model&) const = default;
    // Title line: characters 5 to 70 after "COMM" or "FREE", else 1 to 70.
    std::string title;
    int commentFlag = 1;  // the writer's commented layout

    // Main flag line.
    int Job = 0;     // JOBTYP
    ProfileCode Npr = ProfileCode::kPseudoVoigt;  // NPROF
    int Nph = 1;     // NPHASE, held positive
    int Nba = 0;     // NBCKGD, held as its magnitude ...
    int backgroundSign = 1;  // ... with its sign, +1 or -1
    int Nex = 0;     // NEXCRG
    int Nsc = 0;     // NSCAT, as written: its sign selects the form of the entries
    int Nor = 0;     // NORI
    int Dum = 0;     // IDUM
    int Iwg = 0;     // IWGT
    int Ilo = 0;     // ILOR
    int Ias = 0;     // IASG
    int Res = 0;     // IRESO
    int ISTEP = 1;   // control-file label "Ste"
    int Nre = 0;     // NRELL
    int Cry = 0;     // ICRYG
    // A search for starting configurations: Monte Carlo (Cry 2) or grid (Cry -2).
    bool Search() const { return Cry == 2 || Cry == -2; }
    int Uni = 0;
    int Cor = 0;
    // Set by the main flags: the asymmetry correction of J.Appl.Cryst. 15,615
    // (1982) instead of 26,128 (1993) (a negative Nph); the background model
    // reads no points (Nba 1 with sign +1, or 2 or 3 with sign -1); the factor
    // that widens excluded regions in the agreement factors (1 for Dum = 3).
    bool asymmetry1982 = false;
    bool backgroundPointsFlag = false;
    float agreementSwitch = 0.0f;

    // Output flag line.
    int Ipr = 0;     // IOT
    int Ppl = 0;     // IPL
    int Ioc = 1;     // IPC
    int Mat = 0;     // MAT
    int Pcr = 1;     // NXT
    int Ls1 = 0;     // LST1
    int Ls2 = 0;     // LST2
    int Ls3 = 0;     // LST3
    int Syo = 1;     // IPL1
    int Prf = 1;     // IPL2
    int INSTR = 0;   // control-file label "Ins"
    int Rpa = 0;     // JCIL
    int Sym = 0;     // JSY
    int Hkl = 0;     // JLKH
    int Fou = 0;     // JFOU
    int Sho = 0;     // ISHOR
    int Ana = 0;     // IANALY

    // Instrument line (constant wavelength, or Bkpos, Wdt, Iabscor for time of flight).
    float lambda1 = 0.0f, Lambda2 = 0.0f;
    float Ratio = 0.0f;  // held positive
    bool secondWavelengthWidths = false;  // a negative Ratio: U, V, W of its own for Lambda2
    float Bkpos = 0.0f, Wdt = 0.0f, Cthm = 0.0f, muR = 0.0f, AsyLim = 0.0f, Rpolarz = 0.0f;
    int Iabscor = 2;

    // Cycle line.
    int NCY = 1;
    float Eps = 0.2f;
    float R_at = 1.0f, R_an = 1.0f, R_pr = 1.0f, R_gl = 1.0f;
    float Thmin = 0.0f, Step = 0.0f, Thmax = 0.0f;
    float PSD = 0.0f, Sent0 = 0.0f;

    // Background points (position, intensity) and excluded regions (from, to), in file order.
    std::array<float, Limits::IBACP> backgroundPosition{};
    std::array<float, Limits::IBACP> backgroundIntensity{};
    std::array<float, Limits::IEXCL> excludedFrom{};
    std::array<float, Limits::IEXCL> excludedTo{};

    // The refinable global parameters: value and code of each of the 40 slots, and MORE.
    std::array<float, Limits::NGL> globalValue{};
    std::array<float, Limits::NGL> globalCode{};
    int MORE = 0;
    // Value and code (multiplier once decoded) of global slot `slot` (1 to
    // NGL, by the names of model/global_slots.h).
    float& GlobalValue(int slot) { return globalValue[static_cast<std::size_t>(slot - 1)]; }
    float GlobalValue(int slot) const { return globalValue[static_cast<std::size_t>(slot - 1)]; }
    float GlobalCode(int slot) const { return globalCode[static_cast<std::size_t>(slot - 1)]; }

    // The scattering-factor entries of the control file are species 1 to |Nsc|.
    SpeciesTable species;

    // Numerical peak shapes of the shape file (Npr 8).
    NumericalProfileTable numericalProfile;

    // The instrumental resolution file (Res not 0).
    ResolutionData resolution;

    // Intensity-correction file: form, sub-form and count, and its two tables:
    // abscissas and factors (Cor = 1), coefficients c_k (Cor = 2, form 1), or
    // coefficients c_k and their standard deviations s_k (Cor = 2, form 2).
    int correctionForm = 1;
    int correctionSubForm = 1;
    int correctionCount = 0;
    std::array<float, Limits::NPRC> correctionX{filled(1.0f)};
    std::array<float, Limits::NPRC> correctionY{filled(1.0f)};

    float sampleTemperature = 293.0f;
    int furtherParameterBase = 59;  // base slot of the further phase parameters

private:
    static constexpr std::array<float, Limits::NPRC> filled(float value) {
        std::array<float, Limits::NPRC> table{};
        table.fill(value);
        return table;
    }
};

}  // namespace pellamar
