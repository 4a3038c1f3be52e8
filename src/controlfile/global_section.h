// The lines of the global section of a control file, described once for the
// reader and the writer: which items each line holds, in which order, and
// under which condition the line is present. Each line is a plain record of
// its items as they stand in the file; ForEachItem visits them in file order
// as visit(label, item), where an item is an int, a float or a Text<n>.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

// A text item of at most N characters.
template <int N>
struct Text {
    static constexpr int kWidth = N;
    std::string value;
};

// Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor
struct MainFlagLine {
    int Job = 0, Npr = 0, Nph = 0, Nba = 0, Nex = 0, Nsc = 0, Nor = 0, Dum = 0, Iwg = 0, Ilo = 0, Ias = 0,
        Res = 0, Ste = 0, Nre = 0, Cry = 0, Uni = 0, Cor = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("Job", s.Job); visit("Npr", s.Npr); visit("Nph", s.Nph); visit("Nba", s.Nba);
        visit("Nex", s.Nex); visit("Nsc", s.Nsc); visit("Nor", s.Nor); visit("Dum", s.Dum);
        visit("Iwg", s.Iwg); visit("Ilo", s.Ilo); visit("Ias", s.Ias); visit("Res", s.Res);
        visit("Ste", s.Ste); visit("Nre", s.Nre); visit("Cry", s.Cry); visit("Uni", s.Uni);
        visit("Cor", s.Cor);
    }
};

// Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana
struct OutputFlagLine {
    int Ipr = 0, Ppl = 0, Ioc = 0, Mat = 0, Pcr = 0, Ls1 = 0, Ls2 = 0, Ls3 = 0, Syo = 0, Prf = 0, Ins = 0,
        Rpa = 0, Sym = 0, Hkl = 0, Fou = 0, Sho = 0, Ana = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("Ipr", s.Ipr); visit("Ppl", s.Ppl); visit("Ioc", s.Ioc); visit("Mat", s.Mat);
        visit("Pcr", s.Pcr); visit("Ls1", s.Ls1); visit("Ls2", s.Ls2); visit("Ls3", s.Ls3);
        visit("Syo", s.Syo); visit("Prf", s.Prf); visit("Ins", s.Ins); visit("Rpa", s.Rpa);
        visit("Sym", s.Sym); visit("Hkl", s.Hkl); visit("Fou", s.Fou); visit("Sho", s.Sho);
        visit("Ana", s.Ana);
    }
};

// Constant wavelength: lambda1 Lambda2 Ratio Bkpos Wdt Cthm muR AsyLim Rpolarz
struct InstrumentLine {
    float lambda1 = 0, Lambda2 = 0, Ratio = 0, Bkpos = 0, Wdt = 0, Cthm = 0, muR = 0, AsyLim = 0, Rpolarz = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("lambda1", s.lambda1); visit("Lambda2", s.Lambda2); visit("Ratio", s.Ratio);
        visit("Bkpos", s.Bkpos); visit("Wdt", s.Wdt); visit("Cthm", s.Cthm); visit("muR", s.muR);
        visit("AsyLim", s.AsyLim); visit("Rpolarz", s.Rpolarz);
    }
};

// Time of flight: Bkpos Wdt Iabscor
struct TofInstrumentLine {
    float Bkpos = 0, Wdt = 0;
    int Iabscor = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("Bkpos", s.Bkpos); visit("Wdt", s.Wdt); visit("Iabscor", s.Iabscor);
    }
};

// NCY Eps R_at R_an R_pr R_gl Thmin Step Thmax PSD Sent0
struct CycleLine {
    int NCY = 0;
    float Eps = 0, R_at = 0, R_an = 0, R_pr = 0, R_gl = 0, Thmin = 0, Step = 0, Thmax = 0, PSD = 0, Sent0 = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("NCY", s.NCY); visit("Eps", s.Eps); visit("R_at", s.R_at); visit("R_an", s.R_an);
        visit("R_pr", s.R_pr); visit("R_gl", s.R_gl); visit("Thmin", s.Thmin); visit("Step", s.Step);
        visit("Thmax", s.Thmax); visit("PSD", s.PSD); visit("Sent0", s.Sent0);
    }
};

// Two reals: a background point (position, intensity), an excluded region
// (from, to) or a pair of a scattering-factor table (abscissa, value).
struct PairLine {
    float first = 0, second = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("first", s.first); visit("second", s.second);
    }
};

// A scattering-factor entry: name, Dfp, Dfpp, type.
struct ScatteringEntryLine {
    Text<4> name;
    float Dfp = 0, Dfpp = 0;
    int type = 0;

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        visit("name", s.name); visit("Dfp", s.Dfp); visit("Dfpp", s.Dfpp); visit("type", s.type);
    }
};

// The nine-coefficient line of an entry with Nsc > 0: a1 b1 a2 b2 a3 b3 a4 b4 c
// when its third value is not 0, else a table pair in its first two values.
struct CoefficientLine {
    float v[9] = {};

    template <class Self, class Visit>
    static void ForEachItem(Self& s, Visit&& visit) {
        static const char* const kLabels[9] = {"a1", "b1", "a2", "b2", "a3", "b3", "a4", "b4", "c"};
        for (int i = 0; i < 9; ++i) visit(kLabels[i], s.v[i]);
    }
};

// ---- The item pattern of a line, and the items to and from field values ----

namespace detail {
inline char ItemCode(const int&) { return 'i'; }
inline char ItemCode(const float&) { return 'f'; }
template <int N>
char ItemCode(const Text<N>&) {
    static_assert(N >= 1 && N <= 9, "a text item holds 1 to 9 characters");
    return static_cast<char>('0' + N);
}
inline void Assign(int& item, const text::FieldValue& v) {
    item = v.kind == 'I' ? static_cast<int>(v.integer) : static_cast<int>(v.real);
}
inline void Assign(float& item, const text::FieldValue& v) {
    item = v.kind == 'I' ? static_cast<float>(v.integer) : static_cast<float>(v.real);
}
template <int N>
void Assign(Text<N>& item, const text::FieldValue& v) {
    item.value = v.text;
}
inline text::Value ValueOf(const int& item) { return static_cast<long long>(item); }
inline text::Value ValueOf(const float& item) { return static_cast<double>(item); }
template <int N>
text::Value ValueOf(const Text<N>& item) {
    return item.value;
}
}  // namespace detail

// The item pattern that the free-format line reader is given for a line, for
// example "iffffffffff" for the cycle line and "4ffi" for a scattering entry.
template <class Line>
std::string Descriptor() {
    std::string pattern;
    Line line;
    Line::ForEachItem(line, [&](const char*, const auto& item) { pattern += detail::ItemCode(item); });
    return pattern;
}

// Fills the items of a line from the values read, in file order.
template <class Line>
void AssignItems(Line& line, const std::vector<text::FieldValue>& values) {
    std::size_t i = 0;
    Line::ForEachItem(line, [&](const char*, auto& item) {
        if (i < values.size()) detail::Assign(item, values[i]);
        ++i;
    });
}

// The items of a line in file order, for writing.
template <class Line>
std::vector<text::Value> ItemValues(const Line& line) {
    std::vector<text::Value> values;
    Line::ForEachItem(line, [&](const char*, const auto& item) { values.push_back(detail::ValueOf(item)); });
    return values;
}

// The labels of a line's items, in file order.
template <class Line>
std::vector<std::string> ItemLabels() {
    std::vector<std::string> labels;
    Line line;
    Line::ForEachItem(line, [&](const char* label, const auto&) { labels.emplace_back(label); });
    return labels;
}

// ---- Which lines are present ----

// Time of flight for the instrument and cycle lines: a negative Job.
inline bool IsTimeOfFlight(const Model& m) { return m.Job < 0; }
// X-ray data: Job 0 or 2. Neutron data: the absolute value of Job 1 or 3.
inline bool IsXrayJob(const Model& m) { return m.Job == 0 || m.Job == 2; }
inline bool IsNeutronJob(const Model& m) { return std::abs(m.Job) == 1 || std::abs(m.Job) == 3; }

inline bool HasResolutionFileLine(const Model& m) { return m.Res != 0; }
inline bool HasInstrumentLine(const Model& m) { return m.Cry == 0; }
// Number of background-point lines and of excluded-region lines.
inline int BackgroundPointLines(const Model& m) {
    return m.Cry == 0 && m.Nba > 1 && !m.backgroundPointsFlag ? m.Nba : 0;
}
inline int ExcludedRegionLines(const Model& m) { return m.Cry == 0 && m.Nex > 0 ? m.Nex : 0; }
inline int ScatteringEntryCount(const Model& m) { return std::abs(m.Nsc); }

// What follows the line of a scattering entry of the given type.
enum class EntryTail {
    kNone,                // a neutron scattering length (type 0), or a table look-up by name (type 2)
    kInterpolationTable,  // Nsc < 0: pairs (R* = 1000/d, f) up to a line "-100"
    kCoefficients,        // Nsc > 0: nine coefficients, or pairs up to a line "-100" to be fitted
};
EntryTail ScatteringEntryTail(const Model& m, int type);

// The end line of a scattering-factor table ("  -100.0" as written) and its
// tests: an interpolation table ends at a first value of -100 within 1.0E-4,
// a table to be fitted at a first value of -100 or below.
inline constexpr float kTableEnd = -100.0f;
inline bool IsInterpolationTableEnd(float first) { return std::abs(first - kTableEnd) < 1.0e-4f; }
inline bool IsCoefficientTableEnd(float first) { return first - kTableEnd < 1.0e-4f; }

// ---- From the model to the lines as written, and back ----
// The writer's forms give each line as the file holds it: the file value of
// Npr, Nph negative for the 1982 asymmetry, Nba with its sign, Ratio negative
// when the second wavelength has widths of its own.

MainFlagLine MainFlagsOf(const Model& m);
OutputFlagLine OutputFlagsOf(const Model& m);
InstrumentLine InstrumentOf(const Model& m);
TofInstrumentLine TofInstrumentOf(const Model& m);
CycleLine CycleOf(const Model& m);

// The reader's side: the items as read, before the normalisations of the
// reading (which the reader applies step by step, since the listing reports
// some values between the steps).
void StoreMainFlags(const MainFlagLine& line, Model& m);
void StoreOutputFlags(const OutputFlagLine& line, Model& m);
void StoreInstrument(const InstrumentLine& line, Model& m);
void StoreTofInstrument(const TofInstrumentLine& line, Model& m);
void StoreCycle(const CycleLine& line, Model& m);

}  // namespace pellamar
