/*
 * Converts between the model's fields and the plain line records of the global section, in both
 * directions. The ...Of functions build each line as the writer puts it in the file. They fold a
 * few model states into signs or offsets: Npr less one, and negative Nph, Nba or Ratio. The
 * Store... functions copy the items just read into the model exactly as they stand, leaving those
 * normalisations to the reader. There are separate instrument records for constant wavelength and
 * for time of flight.
 */
#include "controlfile/global_section.h"

namespace pellamar {

// Chooses what follows a scattering entry line. Neutron type 0 and any type 2 carry nothing more;
// otherwise the sign of Nsc picks a table or coefficients. For example, Job 0 with Nsc = -3 and
// type 1 gives kInterpolationTable, and Job -1 with type 0 gives kNone, since IsNeutronJob uses
// the absolute value of Job.
EntryTail ScatteringEntryTail(const Model& m, int type) {
    if (IsNeutronJob(m) && type == 0) return EntryTail::kNone;
    if (type == 2) return EntryTail::kNone;
    return m.Nsc < 0 ? EntryTail::kInterpolationTable : EntryTail::kCoefficients;
}

MainFlagLine MainFlagsOf(const Model& m) {
    MainFlagLine line;
    line.Job = m.Job;
    // The file holds one less than the model's Npr: a model Npr of 5 is written as 4.
    // StoreMainFlags takes the file value unchanged, so any restoring is left to the reader's
    // later steps.
    line.Npr = m.Npr - 1;
    // The 1982 asymmetry flag travels as the sign of Nph: two phases with the flag set are written
    // as -2.
    line.Nph = m.asymmetry1982 ? -m.Nph : m.Nph;
    // Nba takes the sign held apart in backgroundSign: Nba 6 with a negative backgroundSign is
    // written as -6.
    line.Nba = m.backgroundSign < 0 ? -m.Nba : m.Nba;
    line.Nex = m.Nex;
    line.Nsc = m.Nsc;
    line.Nor = m.Nor;
    line.Dum = m.Dum;
    line.Iwg = m.Iwg;
    line.Ilo = m.Ilo;
    line.Ias = m.Ias;
    line.Res = m.Res;
    line.Ste = m.ISTEP;
    line.Nre = m.Nre;
    line.Cry = m.Cry;
    line.Uni = m.Uni;
    line.Cor = m.Cor;
    return line;
}

// Applies no sign folding or offset, so Npr, Nph and Nba keep their file values here.
void StoreMainFlags(const MainFlagLine& line, Model& m) {
    m.Job = line.Job;
    m.Npr = line.Npr;
    m.Nph = line.Nph;
    m.Nba = line.Nba;
    m.Nex = line.Nex;
    m.Nsc = line.Nsc;
    m.Nor = line.Nor;
    m.Dum = line.Dum;
    m.Iwg = line.Iwg;
    m.Ilo = line.Ilo;
    m.Ias = line.Ias;
    m.Res = line.Res;
    m.ISTEP = line.Ste;
    m.Nre = line.Nre;
    m.Cry = line.Cry;
    m.Uni = line.Uni;
    m.Cor = line.Cor;
}

OutputFlagLine OutputFlagsOf(const Model& m) {
    OutputFlagLine line;
    line.Ipr = m.Ipr;
    line.Ppl = m.Ppl;
    line.Ioc = m.Ioc;
    line.Mat = m.Mat;
    line.Pcr = m.Pcr;
    line.Ls1 = m.Ls1;
    line.Ls2 = m.Ls2;
    line.Ls3 = m.Ls3;
    line.Syo = m.Syo;
    line.Prf = m.Prf;
    line.Ins = m.INSTR;
    line.Rpa = m.Rpa;
    line.Sym = m.Sym;
    line.Hkl = m.Hkl;
    line.Fou = m.Fou;
    line.Sho = m.Sho;
    line.Ana = m.Ana;
    return line;
}

void StoreOutputFlags(const OutputFlagLine& line, Model& m) {
    m.Ipr = line.Ipr;
    m.Ppl = line.Ppl;
    m.Ioc = line.Ioc;
    m.Mat = line.Mat;
    m.Pcr = line.Pcr;
    m.Ls1 = line.Ls1;
    m.Ls2 = line.Ls2;
    m.Ls3 = line.Ls3;
    m.Syo = line.Syo;
    m.Prf = line.Prf;
    m.INSTR = line.Ins;
    m.Rpa = line.Rpa;
    m.Sym = line.Sym;
    m.Hkl = line.Hkl;
    m.Fou = line.Fou;
    m.Sho = line.Sho;
    m.Ana = line.Ana;
}

InstrumentLine InstrumentOf(const Model& m) {
    InstrumentLine line;
    line.lambda1 = m.lambda1;
    line.Lambda2 = m.Lambda2;
    // The flag for a second wavelength with widths of its own rides on the sign of Ratio: Ratio
    // 0.5 with the flag set is written as -0.5. StoreInstrument copies the sign as read.
    line.Ratio = m.secondWavelengthWidths ? -m.Ratio : m.Ratio;
    line.Bkpos = m.Bkpos;
    line.Wdt = m.Wdt;
    line.Cthm = m.Cthm;
    line.muR = m.muR;
    line.AsyLim = m.AsyLim;
    line.Rpolarz = m.Rpolarz;
    return line;
}

void StoreInstrument(const InstrumentLine& line, Model& m) {
    m.lambda1 = line.lambda1;
    m.Lambda2 = line.Lambda2;
    m.Ratio = line.Ratio;
    m.Bkpos = line.Bkpos;
    m.Wdt = line.Wdt;
    m.Cthm = line.Cthm;
    m.muR = line.muR;
    m.AsyLim = line.AsyLim;
    m.Rpolarz = line.Rpolarz;
}

// The time-of-flight line carries only Bkpos, Wdt and Iabscor; the wavelength, monochromator and
// absorption items of InstrumentLine have no place in it.
TofInstrumentLine TofInstrumentOf(const Model& m) {
    TofInstrumentLine line;
    line.Bkpos = m.Bkpos;
    line.Wdt = m.Wdt;
    line.Iabscor = m.Iabscor;
    return line;
}

void StoreTofInstrument(const TofInstrumentLine& line, Model& m) {
    m.Bkpos = line.Bkpos;
    m.Wdt = line.Wdt;
    m.Iabscor = line.Iabscor;
}

CycleLine CycleOf(const Model& m) {
    CycleLine line;
    line.NCY = m.NCY;
    line.Eps = m.Eps;
    line.R_at = m.R_at;
    line.R_an = m.R_an;
    line.R_pr = m.R_pr;
    line.R_gl = m.R_gl;
    line.Thmin = m.Thmin;
    line.Step = m.Step;
    line.Thmax = m.Thmax;
    line.PSD = m.PSD;
    line.Sent0 = m.Sent0;
    return line;
}

void StoreCycle(const CycleLine& line, Model& m) {
    m.NCY = line.NCY;
    m.Eps = line.Eps;
    m.R_at = line.R_at;
    m.R_an = line.R_an;
    m.R_pr = line.R_pr;
    m.R_gl = line.R_gl;
    m.Thmin = line.Thmin;
    m.Step = line.Step;
    m.Thmax = line.Thmax;
    m.PSD = line.PSD;
    m.Sent0 = line.Sent0;
}

}  // namespace pellamar
