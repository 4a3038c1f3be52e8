/*
 * Formats the per-phase part of the listing: a header line naming the phase, a table of final
 * reflections, and the phase's Bragg and structure-factor R-factors. The table's layout is chosen
 * from two things: the width family of the peak shape, and whether propagation-vector or magnetic
 * columns are shown. AppendPhaseReflectionListing drives the sequence: header first, then, unless
 * integrated intensities are in use, the table and the summary lines. The R-factor lines go both
 * to the listing and to the summary file. The warning for a phase without observed intensity goes
 * to the listing and the message log.
 */
#include "output/reflection_tables.h"

#include <algorithm>
#include <cmath>

#include "io/message_log.h"
#include "pattern/peak_shapes.h"
#include "text/edit_descriptors.h"

namespace pellamar {

using text::Record;

// Any width family other than split or Gauss-Lorentz falls back to the single-width layout.
TableWidths TableWidthsOfShape(ProfileCode code) {
    switch (PeakShapeOf(code).widths) {
        case WidthFamily::kSplit: return TableWidths::kSplit;
        case WidthFamily::kGaussLorentz: return TableWidths::kGaussLorentz;
        default: return TableWidths::kSingle;
    }
}

// The header text must follow the column order written by FinalReflectionTableRow. In the single
// layout ETA/M stands before the position; in the other two layouts the width columns come after
// Sigma.
std::string FinalReflectionTableHeader(TableWidths widths, TableColumns columns) {
    const bool vectors = columns == TableColumns::kVectors;
    const bool magnetic = columns == TableColumns::kMagnetic;
    if (widths == TableWidths::kSingle) {
        std::string head = vectors ? " No.  Code     H   K   L  IVK  Mult    Hw     ETA/M   "
                                   : " No.  Code     H   K   L  Mult    Hw     ETA/M   ";
        if (magnetic) return head + "2theta/TOF     Icalc       Imag       Iobs      Sigma";
        if (vectors) return head + "2theta/TOF     Icalc       Iobs      Sigma     H1     H2    H3";
        return head + "2theta/TOF     Icalc       Iobs      Sigma   Square-StrFactor";
    }
    const std::string head = vectors ? " No.  Code     H   K   L  IVK  Mult    Hw    2theta/TOF"
                                     : " No.  Code     H   K   L  Mult    Hw    2theta/TOF";
    if (widths == TableWidths::kSplit) {
        if (magnetic) return head + "      Icalc       Imag       Iobs      Sigma    HwL     HwR     " + "ETAL     ETAR";
        if (vectors) return head + "      Icalc       Iobs      Sigma    HwL     HwR     ETAL" + "     ETAR     H1      H2      H3";
        return head + "      Icalc       Iobs      Sigma    HwL     HwR     ETAL" + "    ETAR ";
    }
    if (magnetic) return head + "      Icalc       Imag       Iobs      Sigma    HwG     HwL     " + "ETA";
    if (vectors) return head + "      Icalc       Iobs      Sigma    HwG     HwL     ETA" + "     H1      H2      H3";
    return head + "      Icalc       Iobs      Sigma    HwG     HwL     ETA";
}

// In the single layout etaL fills the ETA/M column. Only the plain single layout adds F2 as the
// Square-StrFactor column. The magnetic variant inserts Imag between Icalc and Iobs. The vector
// variant adds IVK after L and the three vector components at the end.
std::string FinalReflectionTableRow(TableWidths widths, TableColumns columns, const FinalReflectionRow& r) {
    const bool vectors = columns == TableColumns::kVectors;
    const bool magnetic = columns == TableColumns::kMagnetic;
    Record line;
    line.X(1).I(r.number, 4).I(r.code, 4).X(3).I(r.h, 4).I(r.k, 4).I(r.l, 4);
    if (vectors) line.I(r.ivk, 5);
    line.I(r.multiplicity, 6).F(r.Hw, 8, 3);
    if (widths == TableWidths::kSingle) line.F(r.etaL, 8, 3);
    line.F(r.position, 12, 3).F(r.Icalc, 11, 1);
    if (magnetic) line.F(r.Imag, 11, 1);
    line.F(r.Iobs, 11, 1).F(r.sigma, 11, 3);
    switch (widths) {
        case TableWidths::kSplit:
            line.F(r.HwL, 8, 3).F(r.HwR, 8, 3).F(r.etaL, 8, 3).F(r.etaR, 8, 3);
            break;
        case TableWidths::kGaussLorentz:
            line.F(r.HwG, 8, 3).F(r.HwL, 8, 3).F(r.eta, 8, 3);
            break;
        case TableWidths::kSingle:
            if (columns == TableColumns::kPlain) line.F(r.F2, 14, 4);
            break;
    }
    if (vectors) line.F(r.vector[0], 8, 4).F(r.vector[1], 8, 4).F(r.vector[2], 8, 4);
    return line.str();
}

// A blank line, the header and another blank line are written even when rows is empty.
void AppendFinalReflectionTable(std::vector<std::string>& listing, TableWidths widths, TableColumns columns,
                                std::span<const FinalReflectionRow> rows) {
    listing.emplace_back();
    listing.push_back(FinalReflectionTableHeader(widths, columns));
    listing.emplace_back();
    for (const FinalReflectionRow& r : rows) listing.push_back(FinalReflectionTableRow(widths, columns, r));
}

// Names shorter than 70 characters are padded with spaces, so the field is filled before it is
// formatted to width w.
std::string PhaseNameField(const std::string& name, int w) {
    std::string padded = name;
    padded.resize(std::max<std::size_t>(padded.size(), 70), ' ');
    return text::FormatA(padded, w);
}

void AppendPhaseHeader(std::vector<std::string>& listing, int phase, const std::string& name) {
    listing.emplace_back();
    listing.push_back(Record().A("1=> Phase no.: ").I(phase, 3).X(5).A("Phase name ").A(PhaseNameField(name, 70)).str());
}

// Only rows marked observed enter the sums. For example, with Iobs 100 and 50 against Icalc 90 and
// 55, the sums are Σ|ΔI| = 15 and ΣIobs = 150, giving RB = 10. Both denominators are floored at 1.
// When |ΣIobs| < 1e-6, RB is set to 0 and the phase is flagged as having no intensity. Rf is
// computed the same way from Fobs and Fcalc.
PhaseSummaryFactors PhaseSummaryOf(std::span<const FinalReflectionRow> rows) {
    float sumAbsI = 0.0f, sumIobs = 0.0f, sumAbsF = 0.0f, sumFobs = 0.0f;
    for (const FinalReflectionRow& r : rows) {
        if (!r.observed) continue;
        sumAbsI += std::fabs(r.Iobs - r.Icalc);
        sumIobs += r.Iobs;
        sumAbsF += std::fabs(r.Fobs - r.Fcalc);
        sumFobs += r.Fobs;
    }
    PhaseSummaryFactors f;
    f.noIntensity = std::fabs(sumIobs) < 1.0e-6f;
    f.RB = f.noIntensity ? 0.0f : 100.0f * sumAbsI / std::max(sumIobs, 1.0f);
    f.Rf = 100.0f * sumAbsF / (sumFobs < 1.0f ? 1.0f : sumFobs);
    return f;
}

// A magnetic phase gets the phase line and one magnetic R-factor line only. Any other phase gets
// two more lines: Bragg R with volume and fraction (each with its sigma), then Rf with ATZ and
// Brindley.
std::vector<std::string> PhaseSummaryLines(const PhaseSummaryValues& v, const PhaseSummaryFactors& f) {
    std::vector<std::string> lines;
    lines.push_back(Record().A(" => Phase:").I(v.phase, 3).str());
    if (v.magnetic) {
        lines.push_back(Record().A(" => Magnetic R-factor: ").E(f.RB, 9, 3).str());
        return lines;
    }
    lines.push_back(Record()
                        .A(" => Bragg R-factor: ")
                        .E(f.RB, 9, 3)
                        .X(3)
                        .A("Vol:")
                        .FWidened(v.volume, 9, 3)
                        .A("(")
                        .FWidened(v.volumeSigma, 6, 3)
                        .A(")")
                        .X(1)
                        .A(" Fract(%): ")
                        .FWidened(v.fraction, 7, 2)
                        .A("(")
                        .FWidened(v.fractionSigma, 5, 2)
                        .A(")")
                        .str());
    lines.push_back(Record()
                        .A(" => Rf-factor=")
                        .E(f.Rf, 9, 3)
                        .X(9)
                        .A("ATZ:")
                        .F(v.ATZ, 9, 3)
                        .X(9)
                        .A(" Brindley: ")
                        .F(v.Brindley, 7, 4)
                        .str());
    return lines;
}

void WritePhaseSummary(const PhaseSummaryValues& values, std::span<const FinalReflectionRow> rows,
                       std::vector<std::string>& listing, std::vector<std::string>& summary, MessageLog& log) {
    const PhaseSummaryFactors f = PhaseSummaryOf(rows);
    // The warning comes before the R-factor lines, and RB for such a phase is printed as 0.
    if (f.noIntensity) {
        // A phase with no observed intensity has no Bragg R-factor; the other
        // phases' outputs still follow.
        const std::string warning = "Sum(Iobs)=0: have you really reflections?";
        listing.push_back(warning);
        log.LogLine(" => " + warning);
    }
    for (const std::string& line : PhaseSummaryLines(values, f)) {
        listing.push_back(line);
        summary.push_back(line);
    }
}

void AppendPhaseReflectionListing(std::vector<std::string>& listing, std::vector<std::string>& summary,
                                  MessageLog& log, const std::string& name, bool integratedIntensities,
                                  TableWidths widths, TableColumns columns, const PhaseSummaryValues& values,
                                  std::span<const FinalReflectionRow> rows) {
    AppendPhaseHeader(listing, values.phase, name);
    // With integrated intensities only the phase header is written: no reflection table, no
    // R-factors and no summary lines.
    if (integratedIntensities) return;
    AppendFinalReflectionTable(listing, widths, columns, rows);
    WritePhaseSummary(values, rows, listing, summary, log);
}

}  // namespace pellamar
