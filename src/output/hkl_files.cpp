/*
 * Formats the per-phase reflection files of the final outputs as text lines appended to vectors
 * owned by the caller. Each writer first puts a phase heading taken from PhaseFileHeading, then
 * one fixed-width line per reflection through the Record builder, with the layout chosen by the
 * file's switch value. The ".INT" writer regroups overlapped reflections in place before writing,
 * and it adds its grouping conditions to a separate listing. The F2 writer groups and merges
 * reflections by position and returns the resulting RF2 agreement value.
 */
#include "output/hkl_files.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "output/reflection_tables.h"
#include "text/edit_descriptors.h"

namespace pellamar {

using text::Record;

namespace {

// Writes a count line, then one line per vector numbered from 1. An empty list still gives the
// count line, showing 0.
void AppendVectorLines(std::vector<std::string>& lines, const std::vector<std::array<float, 3>>& vectors) {
    lines.push_back(Record().A(" Number of propagation vectors:").I(static_cast<long long>(vectors.size()), 3).str());
    for (std::size_t v = 0; v < vectors.size(); ++v) {
        lines.push_back(Record()
                            .I(static_cast<long long>(v + 1), 3)
                            .X(2)
                            .F(vectors[v][0], 10, 5)
                            .F(vectors[v][1], 10, 5)
                            .F(vectors[v][2], 10, 5)
                            .str());
    }
}

// The fourth index ivk is added only when asked. The same record is returned so more fields can be
// chained after the indices.
Record& Indices(Record& line, const PhaseFileReflection& r, int w, bool ivk) {
    line.I(r.h, w).I(r.k, w).I(r.l, w);
    if (ivk) line.I(r.ivk, w);
    return line;
}

// The first line of the per-phase files: " Phase No: ", the phase and the
// first 30 characters of its name.
Record PhaseFileTitle(const PhaseFileHeading& heading) {
    Record title;
    title.A(" Phase No: ").I(heading.phase, 3).X(1).A(PhaseNameField(heading.name, 30));
    return title;
}

// atan2 keeps the quadrant: Freal = -1, Fimag = 0 gives 180 degrees, and Freal = 0, Fimag = 1
// gives 90.
float PhaseDegrees(const PhaseFileReflection& r) {
    return static_cast<float>(std::atan2(r.Fimag, r.Freal) * 180.0 / std::numbers::pi);
}

}  // namespace

void AppendHklFile(std::vector<std::string>& lines, int Hkl, bool magnetic, bool useQ, const PhaseFileHeading& heading,
                   std::span<const PhaseFileReflection> rows) {
    // Whether the phase has propagation vectors decides the ivk column and the vector block.
    const bool vectors = !heading.vectors.empty();
    lines.push_back(Record()
                        .A(" Phase no.: ")
                        .I(heading.phase, 3)
                        .X(1)
                        .A(PhaseNameField(heading.name, 15))
                        .X(1)
                        .I(static_cast<long long>(rows.size()), 6)
                        .A(" reflections, N&T: ")
                        .I(heading.settingI, 8)
                        .F(heading.settingF, 8, 2)
                        .str());
    // An Hkl value not handled below writes only the heading line.
    switch (Hkl) {
        case 1:
            if (magnetic) {
                lines.push_back(vectors ? "   h   k   l ivk Mult     S.Factor     2T      D(A)    Q(A-1)"
                                        : "   h   k   l  Mult     S.Factor     2T      D(A)    Q(A-1)");
                AppendVectorLines(lines, heading.vectors);
            } else {
                lines.push_back("   h   k   l Mult   Intensity   S.Factor     2T      D(A)   Q(A-1 )");
            }
            for (const PhaseFileReflection& r : rows) {
                Record line;
                // Magnetic rows have no intensity column, and they use wider fields for
                // multiplicity (6) and the structure factor (13).
                Indices(line, r, 4, magnetic && vectors).I(r.multiplicity, magnetic ? 6 : 5);
                if (!magnetic) line.F(r.Icalc, 12, 2);
                // A negative F2 is clamped to 0 before the square root, so the written factor is
                // never NaN.
                line.F(std::sqrt(std::max(r.F2, 0.0f)), magnetic ? 13 : 11, 4);
                lines.push_back(line.F(r.position, 9, 3).F(r.d, 10, 5).F(r.Q, 10, 5).str());
            }
            return;
        case 2:
            lines.push_back(" Code h   k   l  Mult   D(A)     2T      HW       Iobs    Icalc   io-ic");
            for (const PhaseFileReflection& r : rows) {
                Record line;
                line.I(r.code, 5);
                Indices(line, r, 4, false)
                    .I(r.multiplicity, 5)
                    .F(r.d, 9, 4)
                    .F(r.position, 9, 3)
                    .F(r.fwhm, 8, 4)
                    .F(r.Iobs, 11, 1)
                    .F(r.Icalc, 11, 1)
                    .F(r.Iobs - r.Icalc, 11, 1);
                lines.push_back(line.str());
            }
            return;
        case -2:
            lines.push_back(useQ ? "   h   k   l    Mult   Q(Ang-1)    2T       Fwhm         F2      sf2"
                                 : "   h   k   l    Mult  sinT/lamb    2T       Fwhm         F2      sf2");
            for (const PhaseFileReflection& r : rows) {
                Record line;
                Indices(line, r, 4, false)
                    .I(r.multiplicity, 8)
                    .F(useQ ? r.Q : r.sinThetaOverLambda, 11, 5)
                    .F(r.position, 9, 3)
                    .F(r.fwhm, 9, 4)
                    .F(r.F2, 14, 4)
                    .F(r.F2sigma, 10, 4);
                lines.push_back(line.str());
            }
            return;
        case 4: {
            // The format string is written as a line of the file and is also used to format each
            // row, so the rows follow the layout the file announces.
            const std::string layout = vectors ? "(4i4,2f12.4,i4,3f8.0)" : "(3i4,2f12.4,i4,3f8.4)";
            lines.push_back(layout);
            lines.push_back(Record().F(heading.lambda1, 8, 4).A("   0   0").str());
            // The vector block depends on the magnetic flag, while the row layout depends only on
            // whether vectors exist.
            if (magnetic) {
                lines.push_back(Record().I(static_cast<long long>(heading.vectors.size()), 4).str());
                for (std::size_t v = 0; v < heading.vectors.size(); ++v) {
                    const auto& k = heading.vectors[v];
                    lines.push_back(
                        Record().I(static_cast<long long>(v + 1), 3).F(k[0], 10, 5).F(k[1], 10, 5).F(k[2], 10, 5).str());
                }
            }
            for (const PhaseFileReflection& r : rows) {
                std::vector<text::Value> values{(long long)r.h, (long long)r.k, (long long)r.l};
                if (vectors) values.emplace_back((long long)r.ivk);
                values.emplace_back((double)r.F2obs);
                values.emplace_back((double)r.F2sigma);
                values.emplace_back(1LL);  // the observation's scale marker
                lines.push_back(text::FormatRecords(layout, values).front());
            }
            return;
        }
        case 5:
            lines.push_back("   h   k   l    Mult    Freal       Fimag        2T        Intensity ");
            for (const PhaseFileReflection& r : rows) {
                Record line;
                Indices(line, r, 4, false)
                    .I(r.multiplicity, 8)
                    .F(r.Freal, 12, 4)
                    .F(r.Fimag, 12, 4)
                    .F(r.position, 10, 3)
                    .F(r.Icalc, 14, 2);
                lines.push_back(line.str());
            }
            return;
        default:
            return;
    }
}

void AppendFouFile(std::vector<std::string>& lines, int Fou, const PhaseFileHeading& heading,
                   std::span<const PhaseFileReflection> rows) {
    lines.push_back(Record().A(" Phase no.: ").I(heading.phase, 3).X(1).A(PhaseNameField(heading.name, 30)).str());
    for (const PhaseFileReflection& r : rows) {
        // The phase is computed in degrees for every row. It is then turned back into radians for
        // the cosine and sine parts of Fou = +-3.
        const float phase = PhaseDegrees(r);
        const float radians = static_cast<float>(phase * std::numbers::pi / 180.0);
        Record line;
        switch (Fou) {
            case 1:
                Indices(line, r, 5, false).F(r.Fobs, 10, 4).F(r.Fcalc, 10, 4).F(r.Freal, 10, 4).F(r.Fimag, 10, 4);
                break;
            case -1:
                Indices(line, r, 5, false).F(r.Fobs, 10, 4).F(r.Fcalc, 10, 4).F(phase, 10, 4).F(r.sinThetaOverLambda, 10, 4);
                break;
            case 2:
                Indices(line, r, 4, false).F(r.F2obs, 8, 2).F(r.F2sigma, 8, 2);
                break;
            case -2:
                Indices(line, r, 4, false).F(r.Fobs, 8, 2).F(r.Fcalc, 8, 2);
                break;
            case 3:
            case -3:
                Indices(line, r, 4, false)
                    .F(r.Fobs * std::cos(radians), 10, 4)
                    .F(r.Fobs * std::sin(radians), 10, 4)
                    .F(r.Fobs, 10, 4);
                break;
            case 4:
            case -4:
                Indices(line, r, 4, false).F(r.Fobs, 10, 4).F(r.Fcalc, 10, 4).F(phase, 10, 4);
                break;
            // An unhandled Fou value returns at the first row, so the file then holds only the
            // heading line.
            default:
                return;
        }
        // For Fou = -3 and -4 the phase is also written as a fraction of a turn; e.g. 90 degrees
        // gives 0.25000.
        if (Fou == -3 || Fou == -4) line.F(phase / 360.0f, 8, 5);
        lines.push_back(line.str());
    }
}

void AppendProfileMatchingFile(std::vector<std::string>& lines, const PhaseFileHeading& heading,
                               std::span<const PhaseFileReflection> rows) {
    const bool vectors = !heading.vectors.empty();
    // A reflection whose code is 2 or more is the second-wavelength copy of
    // an earlier one; the reader makes those copies again, so the file holds
    // each reflection once.
    const auto once = [](const PhaseFileReflection& r) { return r.code < 2; };
    lines.push_back(PhaseFileTitle(heading).str());
    // The count covers only the rows that pass once, so it matches the number of lines written
    // below.
    lines.push_back(Record()
                        .I(static_cast<long long>(std::count_if(rows.begin(), rows.end(), once)), 8)
                        .I(heading.settingI, 8)
                        .F(heading.settingF, 8, 2)
                        .str());
    if (vectors) AppendVectorLines(lines, heading.vectors);
    for (const PhaseFileReflection& r : rows) {
        if (!once(r)) continue;
        Record line;
        Indices(line, r, 4, vectors)
            .I(r.multiplicity, 5)
            .F(r.Iobs, 15, 3)
            .F(r.sigma, 15, 3)
            .X(1)
            .F(r.position, 12, 4)
            .X(1)
            .F(r.fwhm, 12, 4);
        lines.push_back(line.str());
    }
}

// Walks neighbouring pairs, summing each row's intensity and variance into a running group. When
// the next row overlaps (condition a or b), the current row is marked with I = -1 and its sums are
// carried on. Otherwise the row closes the group: it takes the summed intensity and the square
// root of the summed variances, and the sums restart.
void RegroupOverlappedReflections(std::span<IntReflection> rows, float Cw, float Ci) {
    const std::size_t n = rows.size();
    if (n == 0) return;
    float Isum = 0.0f, V = 0.0f;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        IntReflection& a = rows[i];
        const IntReflection& b = rows[i + 1];
        Isum += a.I;
        V += a.sigma * a.sigma;
        // e.g. Cw = 1, both fwhm 0.1, positions 20.00 and 20.08: delta 0.08 < 0.1, so the first
        // row is marked -1 and its intensity passes to the next.
        const float delta = b.position - a.position;
        const float W = a.fwhm + b.fwhm;
        const bool overlapA = delta < Cw * W * 0.5f;
        // Isum already includes a.I at this point, so the intensity test compares the next row
        // with the whole group so far.
        const bool overlapB = delta < W * 0.5f && b.I < Ci * Isum;
        if (overlapA || overlapB) {
            a.I = -1.0f;
        } else {
            a.I = Isum;
            a.sigma = std::sqrt(V);
            Isum = 0.0f;
            V = 0.0f;
        }
    }
    IntReflection& last = rows[n - 1];
    last.I += Isum;
    last.sigma = std::sqrt(last.sigma * last.sigma + V);
}

void WriteIntFile(std::vector<std::string>& file, std::vector<std::string>& listing, const PhaseFileHeading& heading,
                  float RMub, float RMuc, std::span<IntReflection> rows) {
    const bool vectors = !heading.vectors.empty();
    file.push_back(PhaseFileTitle(heading).A("  Overlaped Reflections Re-grouped ").str());
    file.push_back(vectors ? "(4i4,2f12.2,i4,3f8.0)" : "(3i4,2f12.2,i4,3f8.0)");
    file.push_back(Record().F(heading.lambda1, 8, 4).I(0, 4).I(2, 4).str());
    // The line with the monochromator and polarization values is written only when Jtyp is 0.
    if (heading.Jtyp == 0) file.push_back(Record().F(heading.Cthm, 10, 4).F(heading.Rpolarz, 10, 4).str());
    if (vectors) {
        file.push_back(Record().I(static_cast<long long>(heading.vectors.size()), 4).str());
        for (std::size_t v = 0; v < heading.vectors.size(); ++v) {
            const auto& k = heading.vectors[v];
            file.push_back(Record().I(static_cast<long long>(v + 1), 3).F(k[0], 10, 5).F(k[1], 10, 5).F(k[2], 10, 5).str());
        }
    }
    // An RMub or RMuc below 0.01 selects the defaults Cw = 1 and Ci = 0.2. The listing reports the
    // values actually used.
    const float Cw = RMub < 0.01f ? 1.0f : RMub;
    const float Ci = RMuc < 0.01f ? 0.2f : RMuc;
    listing.emplace_back();
    listing.push_back(" ==> Conditions (\"a\" or \"b\") to group peaks in CODFILn.INT:");
    listing.emplace_back();
    listing.push_back(
        Record().X(3).A("a) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))*Cw/2").X(2).A("Cw = ").F(Cw, 5, 2).str());
    listing.push_back(Record()
                          .X(3)
                          .A("b) TwTh(i+1)-TwTh(i) < (Fwhm(i)+Fwhm(i+1))/2 and Io(i+1)<Isum*Ci")
                          .X(2)
                          .A("Ci = ")
                          .F(Ci, 5, 2)
                          .str());
    RegroupOverlappedReflections(rows, Cw, Ci);
    for (const IntReflection& r : rows) {
        // A line with no intensity and no sigma would weigh infinitely in a
        // later refinement against these intensities.
        const float sigma = (r.I >= 0.0f && r.I < 0.001f && r.sigma < 0.001f) ? 1.0f : r.sigma;
        Record line;
        line.I(r.h, 4).I(r.k, 4).I(r.l, 4);
        if (vectors) line.I(r.ivk, 4);
        line.F(r.I, 12, 2).F(sigma, 12, 2);
        if (vectors) line.I(r.multiplicity, 4);
        file.push_back(line.str());
    }
}

float WriteF2File(std::vector<std::string>& lines, const PhaseFileHeading& heading,
                  std::span<const F2Reflection> reflections) {
    const bool vectors = !heading.vectors.empty();
    lines.push_back(PhaseFileTitle(heading).str());

    // The selection, grouped by position (within 0.001 of the group's first).
    std::vector<F2Reflection> chosen;
    std::vector<std::size_t> groupStart;
    for (const F2Reflection& r : reflections) {
        if (r.F2 < 0.001f) continue;
        if (groupStart.empty() || std::fabs(r.position - chosen[groupStart.back()].position) > 0.001f)
            groupStart.push_back(chosen.size());
        chosen.push_back(r);
    }
    groupStart.push_back(chosen.size());
    // Within a group by decreasing F^2: the exchange sort that swaps a member
    // with a later one only when the later is larger.
    for (std::size_t g = 0; g + 1 < groupStart.size(); ++g)
        for (std::size_t i = groupStart[g]; i < groupStart[g + 1]; ++i)
            for (std::size_t j = i + 1; j < groupStart[g + 1]; ++j)
                if (chosen[j].F2 > chosen[i].F2) std::swap(chosen[i], chosen[j]);

    // One output line: the reflection that closes a merged run, its multiplicity times the run
    // length, and the run's summed calculated and observed F2.
    struct Entry {
        F2Reflection first;
        int multiplicity;
        float Scal, Sobs;
    };
    std::vector<Entry> entries;
    float numerator = 0.0f, denominator = 0.0f, Scal = 0.0f, Sobs = 0.0f;
    int c = 1;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const F2Reflection& a = chosen[i];
        // A run goes on only while the next reflection lies within 0.001 in position and its F2
        // differs by under 0.1 percent of the pair's mean. E.g. 1000 and 1000.5 give 200 x 0.5 /
        // 2000.5 = 0.05, so they merge. Both values are at least 0.001 after the selection, so the
        // divisor is positive.
        const bool closes = i + 1 == chosen.size() || chosen[i + 1].position - a.position >= 0.001f ||
                            200.0f * std::fabs(a.F2 - chosen[i + 1].F2) / (a.F2 + chosen[i + 1].F2) >= 0.1f;
        Scal += a.F2;
        Sobs += a.F2obs;
        if (!closes) {
            ++c;
            continue;
        }
        // The stored record is the run's last reflection, and its multiplicity is scaled by c, the
        // run length. E.g. two merged reflections of multiplicity 6 give 12.
        entries.push_back({a, a.multiplicity * c, Scal, Sobs});
        denominator += Sobs;
        numerator += std::fabs(Scal - Sobs);
        c = 1;
        Scal = Sobs = 0.0f;
    }
    // When the total observed F2 is below 1e-20, the division is by 1 instead, so an empty
    // selection gives RF2 = 0.
    const float RF2 = 100.0f * numerator / (denominator < 1.0e-20f ? 1.0f : denominator);
    lines.push_back(Record()
                        .I(static_cast<long long>(entries.size()), 8)
                        .I(heading.settingI, 8)
                        .F(heading.settingF, 8, 2)
                        .A(" RF2 = Sum{|F2obs-F2cal|}/Sum{F2obs} = ")
                        .F(RF2, 6, 2)
                        .str());
    if (vectors) AppendVectorLines(lines, heading.vectors);
    for (const Entry& e : entries) {
        Record line;
        line.I(e.first.h, 4).I(e.first.k, 4).I(e.first.l, 4);
        if (vectors) line.I(e.first.ivk, 4);
        line.I(e.multiplicity, 5).F(e.Scal, 14, 3).F(e.Sobs, 14, 3);
        // Only phases with vectors get the three components of the reflection's vector after the
        // sums.
        if (vectors) line.X(2).F(e.first.vector[0], 8, 4).F(e.first.vector[1], 8, 4).F(e.first.vector[2], 8, 4);
        lines.push_back(line.str());
    }
    return RF2;
}

}  // namespace pellamar
