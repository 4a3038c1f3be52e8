/*
 * Decodes every code of the model into a parameter number and a multiplier, lists each phase's
 * codes, reads the hard-limit and search-control lines, and runs the checks that close the
 * reading. Decoding overwrites each code slot with its multiplier, so a phase's listing must be
 * written before its slots are decoded; DecodePhaseCodes keeps that order. ForEachCode walks the
 * global, phase, propagation-vector and atom slots for the later passes over the decoded numbers.
 */
#include "controlfile/codewords.h"

#include <cmath>
#include <set>
#include <string>

#include "controlfile/control_lines.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::FormatE;
using text::FormatF;
using text::FormatI;
using text::Record;


// A parameter number too large for any table: well above MSZ, and small
// enough to convert to an integer without overflow.
constexpr double kNumberCeiling = 1.0e6;

// Decodes slots 1..N in place: each code becomes its multiplier, and its number goes into the
// matching number slot.
template <int N>
void DecodeSlots(ParameterSlots<N>& slots, MessageLog& log) {
    for (int s = 1; s <= N; ++s) DecodeCode(slots.Code(s), slots.Number(s), log);
}

// Codes formats a chosen list of slots, while CodesF formats a contiguous range; Values prints the
// slot values in E format.
std::string Codes(const PhaseRecord& p, std::initializer_list<int> slots, int w, int d) {
    std::string text;
    for (const int s : slots) text += FormatF(p.slots.Code(s), w, d);
    return text;
}

std::string Values(const PhaseRecord& p, int first, int last, int w, int d) {
    std::string text;
    for (int s = first; s <= last; ++s) text += FormatE(p.slots.Value(s), w, d);
    return text;
}

std::string CodesF(const PhaseRecord& p, int first, int last, int w, int d) {
    std::string text;
    for (int s = first; s <= last; ++s) text += FormatF(p.slots.Code(s), w, d);
    return text;
}

}  // namespace

// Example: c = -30.5 gives magnitude 30.5 and tenth ≈ 3.05, so number 3 and rest 0.5, and the sign
// bit makes the multiplier -0.5. An infinite or NaN magnitude fails the comparison, so it takes
// the ceiling, which the number check then rejects.
Codeword Codeword::Decode(float c) {
    Codeword w;
    const float magnitude = std::abs(c);
    const double tenth = static_cast<double>(magnitude) * static_cast<double>(0.1f);
    w.number = tenth < kNumberCeiling ? static_cast<int>(tenth) : static_cast<int>(kNumberCeiling);
    const float rest = magnitude - 10.0f * static_cast<float>(w.number);
    w.multiplier = std::signbit(c) ? -rest : rest;
    return w;
}

// Example: number 3 with multiplier -0.5 gives magnitude 30.5 and returns -30.5.
float Codeword::Encode() const {
    const float magnitude = 10.0f * static_cast<float>(number) + std::abs(multiplier);
    return std::signbit(multiplier) ? -magnitude : magnitude;
}

// The number check runs while the slot still holds the code as read. Only afterwards is the slot
// overwritten with the multiplier.
void DecodeCode(float& code, int& number, MessageLog& log) {
    const Codeword w = Codeword::Decode(code);
    // A code beyond every table (or not a number) is an error in a code too.
    CheckParameterNumber(log, std::isnan(code) ? Limits::MSZ + 1 : w.number, code);
    number = w.number;
    code = w.multiplier;
}

// A phase's atoms lie contiguously from firstAtom; the phase index is 0-based.
void DecodeAtomCodes(ModelStore& store, int phase) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    if (p.ProfileMatching()) return;
    for (int i = 0; i < p.Nat; ++i) DecodeSlots(store.atoms[static_cast<std::size_t>(p.firstAtom + i)].slots, store.log);
}

void DecodePhaseCodes(ModelStore& store, int phase) {
    // The listing prints the slots as codes, so it must come before DecodeSlots replaces them with
    // multipliers.
    WriteCodewordListing(store, phase);
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    DecodeSlots(p.slots, store.log);
    for (PropagationVector& v : p.propagation)
        for (int i = 0; i < 3; ++i) DecodeCode(v.code[static_cast<std::size_t>(i)], v.number[static_cast<std::size_t>(i)], store.log);
}

void DecodeGlobalCodes(ModelStore& store) {
    for (int s = 0; s < Limits::NGL; ++s)
        DecodeCode(store.model.globalCode[static_cast<std::size_t>(s)], store.parameters.globalNumber[static_cast<std::size_t>(s)],
                   store.log);
}

// An integrated-intensity phase lists only its scale slots (1–5, 12) and extinction slots (13–19).
// Other phases get the profile listing, whose labels switch for time-of-flight units.
void WriteCodewordListing(ModelStore& store, int phase) {
    const Model& m = store.model;
    const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    if (p.IntegratedIntensities()) {
        Listing(store, "");
        Listing(store, " ==> CODEWORDS FOR Scale and Extinction PARAMETERS:");
        Listing(store, "");
        Listing(store, " => Scale factors: " + Codes(p, {1, 2, 3, 4, 5, 12}, 8, 3));
        Listing(store, " => Extinction  parameters: " + CodesF(p, 13, 19, 8, 3));
    } else {
        const bool tof = IsTimeOfFlightUnit(m);
        const bool generalised = p.Str != 0;
        const float zero = 0.0f;
        // With any non-zero Str, the plain strain and size lines print 0 instead of slots 18–20
        // and 28–29. The generalised blocks further down list values and codes according to Str.
        auto strainOrZero = [&](int s) { return FormatF(generalised ? zero : p.slots.Code(s), 8, 3); };
        Listing(store, "");
        Listing(store, " ==> CODEWORDS FOR PROFILE PARAMETERS:");
        Listing(store, " => Overall scale factor: " + Codes(p, {1}, 8, 3));
        Listing(store, std::string(tof ? " => T.O.F. Peak shape parameter 1: " : " => ETA (p-Voigt) OR M (Pearson VII): ") +
                           Codes(p, {17}, 8, 3));
        Listing(store, " => Overall temperature factor: " + Codes(p, {2}, 8, 3));
        Listing(store, std::string(tof ? " => T.O.F. Peak shape parameter 2,3,4: " : " => Halfwidth U,V,W: ") +
                           Codes(p, {3, 4, 5}, 8, 3));
        Listing(store, std::string(tof ? " => T.O.F. Peak shape parameter 5,6: " : " => X and Y parameters: ") +
                           Codes(p, {15, 16}, 8, 3));
        Listing(store, " => Direct cell parameters: " + CodesF(p, 6, 11, 8, 3));
        Listing(store, " => Preferred orientation parameters: " + Codes(p, {12, 13}, 8, 3));
        Listing(store, std::string(tof ? " => T.O.F. Peak shape parameter 7,8,9,10: " : " => Asymmetry parameters     : ") +
                           Codes(p, {14, 35, 36, 37}, 8, 3));
        Listing(store, " => Strain parameters        : " + strainOrZero(18) + strainOrZero(19) + strainOrZero(20));
        Listing(store, " => Size   parameters        : " + strainOrZero(28) + strainOrZero(29));
        if (m.secondWavelengthWidths) Listing(store, " => CU2,CV2,CW2 for lambda(2) :" + CodesF(p, 43, 45, 8, 3));
        if (p.Npr == ProfileCode::kSplitPseudoVoigt) {
            Listing(store, " => Split pV right halfwidth parameters CUr,CVr,CWr: " + CodesF(p, 46, 48, 8, 3));
            Listing(store, " => Split pV right CEtaR0 and CXr parameters: " + CodesF(p, 49, 50, 8, 3));
            Listing(store, " => Left and right CPar (FWHM~Par/TanT):" + CodesF(p, 41, 42, 8, 3));
        }
        if (p.Npr == ProfileCode::kTripledPseudoVoigt) Listing(store, " => Further shape parameters :" + CodesF(p, 41, 42, 8, 3));
    }
    // Slots 21–25 are listed with both their values and their codes.
    if (p.strainModel > 8) {
        Listing(store, " => Additional strain parameters and codes: ");
        Listing(store, Values(p, 21, 25, 14, 5));
        Listing(store, CodesF(p, 21, 25, 14, 5));
    }
    if (p.Furth > 0) {
        Listing(store, "");
        Listing(store, " => Further parameters defined by user: ");
        for (int j = 0; j < p.Furth; ++j) {
            // The user-defined parameters occupy consecutive slots from kFurther. Each line shows
            // the name cut to 4 characters, then the value and the code.
            const int s = phase_slot::kFurther + j;
            Listing(store, Record()
                               .X(2)
                               .A(p.furtherNames[static_cast<std::size_t>(j)], 4)
                               .F(p.slots.Value(s), 12, 4)
                               .F(p.slots.Code(s), 12, 4)
                               .str());
        }
        Listing(store, "");
    }
    // Every Str other than 0 and 2 lists the strain slots 18–27; Str above 1 lists the size slots
    // 29–34.
    if (p.Str != 0 && p.Str != 2) {
        Listing(store, "");
        Listing(store, " => Generalized Strain parameters and codes");
        Listing(store, "");
        Listing(store, Values(p, 18, 22, 14, 5));
        Listing(store, CodesF(p, 18, 22, 14, 5));
        Listing(store, Values(p, 23, 27, 14, 5));
        Listing(store, CodesF(p, 23, 27, 14, 5));
    }
    if (p.Str > 1) {
        Listing(store, "");
        Listing(store, " => Generalized Size parameters and codes");
        Listing(store, "");
        Listing(store, Values(p, 29, 34, 12, 4));
        Listing(store, CodesF(p, 29, 34, 12, 4));
    }
}

// Re-encoding the number with the multiplier already in the slot restores the code as read.
// Example: P = 5 and code 71.5 decode to 7 and 1.5; the slot becomes 71.5 again and the number
// becomes 0.
void FixCodesBeyondRefinedCount(ModelStore& store) {
    const int P = store.parameters.MAXS;
    std::set<int> beyond;
    ForEachCode(store, [&](float& code, int& number) {
        // Numbers up to P, including 0 (fixed), are left alone.
        if (number <= P) return;
        beyond.insert(number);
        code = Codeword{number, code}.Encode();
        number = 0;
    });
    // The warning is written only when some number was changed and Job lies between -1 and 1.
    if (beyond.empty() || std::abs(store.model.Job) > 1) return;
    std::string line = " => Codes beyond the number of refined parameters are kept fixed: parameters";
    for (const int k : beyond) line += FormatI(k, 4);
    store.log.Warning(line);
    Listing(store, line);
}

// Clears the tables for indices 1..MSZ only; index 0 is untouched.
void ReadParameterLimits(ModelStore& store, ControlLineReader& reader) {
    ParameterVector& pv = store.parameters;
    for (int k = 1; k <= Limits::MSZ; ++k) {
        pv.limitFlag[static_cast<std::size_t>(k)] = 0;
        pv.lower[static_cast<std::size_t>(k)] = 0.0f;
        pv.upper[static_cast<std::size_t>(k)] = 0.0f;
    }
    Listing(store, "");
    Listing(store, " => The following parameter limits have been read:");
    Listing(store, "");
    // One line after the other: a count the file does not hold ends at its end.
    const int count = store.model.Nre;
    pv.limitLines.clear();
    LineContext c{store};
    // c.index tells the line description which entry to fill. The entry is added first, so that it
    // exists when the line is assigned.
    for (c.index = 0; c.index < count; ++c.index) {
        pv.limitLines.emplace_back();
        reader.Read(lines::kHardLimit, c);
        const LimitLine& limit = pv.limitLines[static_cast<std::size_t>(c.index)];
        Listing(store, Record()
                           .A("  -> Parameter no.: ")
                           .I(limit.k, 4)
                           .A(" Limits: ")
                           .F(limit.lower, 10, 4)
                           .F(limit.upper, 10, 4)
                           .str());
        // The line is echoed before its number is checked, so the listing shows the offending
        // line.
        if (limit.k < 1 || limit.k > Limits::MSZ) {
            store.log.LogValue(" Parameter number of a limit line:", limit.k, 0.0, 1);
            store.log.FatalBox(" A parameter limit names a parameter outside 1 to 250 ");
        }
        // If two lines name the same number, the later line's bounds replace the earlier ones.
        pv.limitFlag[static_cast<std::size_t>(limit.k)] = 1;
        pv.lower[static_cast<std::size_t>(limit.k)] = limit.lower;
        pv.upper[static_cast<std::size_t>(limit.k)] = limit.upper;
    }
}

void ReadSearchControl(ModelStore& store, ControlLineReader& reader) {
    LineContext c{store};
    reader.Read(lines::kSearchControl, c);
    const SearchControl& s = store.search;
    Listing(store, "");
    Listing(store, Record()
                       .A("  => A number of ")
                       .I(s.configurations, 7)
                       .A(" random configurations will be tested on ")
                       .I(s.observations, 4)
                       .A(" observations")
                       .str());
    Listing(store, Record().A("     The best ").I(s.solutions, 3).A(" solutions will be printed").str());
    if (s.automaticScale != 0) Listing(store, "     The scale factor will be calculated automatically");
}

// The set also gathers 0 (fixed), but only the numbers 1 to MAXS are tested against it.
std::vector<int> MissingParameterNumbers(ModelStore& store) {
    std::set<int> carried;
    ForEachCode(store, [&](float&, int& number) { carried.insert(number); });
    std::vector<int> missing;
    for (int k = 1; k <= store.parameters.MAXS; ++k)
        if (!carried.contains(k)) missing.push_back(k);
    return missing;
}

// The search for each number stops at its first holder, in the order global, phase, atom,
// propagation vector. An atom parameter is counted for its phase only when no global or phase slot
// carries that number first.
void CheckParameterNumbering(ModelStore& store) {
    ParameterVector& pv = store.parameters;
    pv.atomParameters.fill(0);
    bool holes = false;
    for (int k = 1; k <= pv.MAXS; ++k) {
        bool found = false;
        for (int s = 0; s < Limits::NGL && !found; ++s) found = pv.globalNumber[static_cast<std::size_t>(s)] == k;
        for (std::size_t ph = 0; ph < store.phases.size() && !found; ++ph)
            for (int s = 1; s <= Limits::MPAR && !found; ++s) found = store.phases[ph].slots.Number(s) == k;
        for (std::size_t ph = 0; ph < store.phases.size() && !found; ++ph) {
            const PhaseRecord& p = store.phases[ph];
            const int atoms = p.ProfileMatching() ? 0 : p.Nat;
            for (int i = 0; i < atoms && !found; ++i) {
                const AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
                for (int s = 1; s <= Limits::NAT_P && !found; ++s) found = a.slots.Number(s) == k;
                if (found) ++pv.atomParameters[ph];
            }
        }
        for (std::size_t ph = 0; ph < store.phases.size() && !found; ++ph)
            for (const PropagationVector& v : store.phases[ph].propagation)
                for (int i = 0; i < 3 && !found; ++i) found = v.number[static_cast<std::size_t>(i)] == k;
        if (found) continue;
        holes = true;
        store.log.LogValue(" => Hole in the matrix!, missing element:", k, 0.0, 1);
        Listing(store, Record().A(" => Hole in the matrix!, element ").I(k, 3).A("in the Normal matrix is missing").str());
    }
    // Every hole is reported first; a single stop follows, listing all the missing numbers.
    if (!holes) return;
    // The stop names the missing numbers and the command that closes the holes.
    std::string missing;
    for (const int k : MissingParameterNumbers(store)) missing += " " + std::to_string(k);
    store.log.StopBox(" Hole(s) in the Normal Matrix : parameter(s)" + missing +
                          " carried by no code; 'pellamar --renumber " + std::string(TrimRight(store.run.controlCode)) +
                          "' numbers the codes 1 to N without holes ",
                      1);
}

// Points are indexed 1 to NPTS, and each repaired point is reported in both the listing and the
// log.
void RepairZeroVariance(ModelStore& store) {
    PatternData& d = store.pattern;
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto e = static_cast<std::size_t>(i);
        if (!(d.VARY[e] <= 1.0e-6f)) continue;
        Listing(store, Record().A(" => Zero counts at step no.").I(i, 7).A(" at 2theta ").F(d.X[e], 8, 4).str());
        store.log.LogValue(" Zero counts al point no. ", i, 0.0, 1);
        store.log.LogLine(" Program fix intensity at 1.0 and Variance at 1E6");
        d.YOBS[e] = 1.0f;
        d.VARY[e] = 1.0e6f;
    }
}

// Forwards the pattern's point count, since the points share the same room as the reflections and
// observations.
void CheckRoomForReflections(ModelStore& store, long long reflections, long long observations) {
    CheckReflectionRoom(store.log, reflections, observations, store.pattern.NPTS);
}

}  // namespace pellamar
