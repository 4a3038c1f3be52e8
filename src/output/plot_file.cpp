/*
 * Builds the records of the pattern plot file in one of three layouts selected by Prf. Layout 3
 * lists the points and then one line per reflection; -3 puts the reflections beside the points; 1
 * writes packed fixed-width blocks. The two tab layouts share the head records, the point fields
 * and the index fields. All three layouts take the reflections in MergedOrder and the per-phase
 * counts from the reflection list. Any other Prf gives no records.
 */
#include "output/plot_file.h"

#include <cstdlib>

#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Value;
constexpr char kTab[] = "\t";

// Formats the values with an edit-descriptor format and appends every record it yields, so one
// format with a repeat count can fill several lines.
void Append(std::vector<std::string>& out, std::string_view format, const std::vector<Value>& values) {
    for (std::string& r : text::FormatRecords(format, values)) out.push_back(std::move(r));
}

// Int and Real fix the Value constructor to long long or to double.
Value Int(long long v) { return Value(v); }
Value Real(double v) { return Value(v); }

// Counts the vectors actually stored in all phases.
int PropagationVectorCount(const ModelStore& store) {
    int n = 0;
    for (const PhaseRecord& p : store.phases) n += static_cast<int>(p.propagation.size());
    return n;
}

// The reflection count and then the propagation-vector count of each phase.
void PhaseCounts(const ModelStore& store, std::vector<Value>& counts) {
    const std::size_t phases = store.phases.size();
    // All reflection counts come first, then all vector counts, matching the I5 and then I3 groups
    // of the callers' formats.
    for (std::size_t p = 0; p < phases; ++p) counts.push_back(Int(store.reflections.count[p]));
    for (std::size_t p = 0; p < phases; ++p) counts.push_back(Int(static_cast<long long>(store.phases[p].propagation.size())));
}

// Records 1 to 5 of the tab-separated layouts.
void TabHead(const ModelStore& store, std::vector<std::string>& out) {
    const Model& m = store.model;
    out.push_back(Title70(m));
    Append(out, "(I3,I7,5F12.5)",
           {Int(m.Nph), Int(store.pattern.NPTS), Real(m.lambda1), Real(m.Lambda2), Real(m.GlobalValue(global_slot::kZero)),
            Real(m.GlobalValue(global_slot::kSycos)), Real(m.GlobalValue(global_slot::kSysin))});
    std::vector<Value> counts;
    PhaseCounts(store, counts);
    // Nex is written on the same record as the per-phase counts.
    counts.push_back(Int(m.Nex));
    Append(out, "(8I5,8I3,I3)", counts);
    // Vector lines appear only when some phase has one. The excluded regions follow, one line
    // each.
    if (PropagationVectorCount(store) > 0) {
        for (const PhaseRecord& p : store.phases)
            for (const PropagationVector& v : p.propagation)
                out.push_back(text::Record().F(v.k[0], 10, 5).F(v.k[1], 10, 5).F(v.k[2], 10, 5).str());
    }
    for (int j = 0; j < m.Nex; ++j) {
        const auto u = static_cast<std::size_t>(j);
        out.push_back(text::Record().F(m.excludedFrom[u], 14, 5).F(m.excludedTo[u], 14, 5).str());
    }
}

// Tick level of a phase: the phases stacked below zero by one sixteenth of
// the largest intensity.
long long TickLevel(const FinalPattern& f, int phase) {
    // With ymax 16000, oh is 1000, so phase 1 sits at 0, phase 2 at -1000 and phase 3 at -2000.
    const long long oh = IntegerPart(0.0625 * f.ymax);
    return -static_cast<long long>(phase - 1) * oh;
}

// The five point fields: x, yobs, ycalc, the shifted difference (0 inside an
// excluded region) and the shifted background.
text::Record PointFields(const ModelStore& store, const FinalPattern& f, int i) {
    const auto u = static_cast<std::size_t>(i);
    const float x = store.pattern.X[u];
    // The difference is shifted down by a quarter of ymax and the background by a quarter of bmin;
    // with ymax 8000, a zero difference prints as -2000.
    const long long od = IntegerPart(0.25 * f.ymax);
    const long long ob = IntegerPart(0.25 * f.bmin);
    // Inside an excluded region the difference is 0 before the shift, so it prints as -od.
    const long long d = InsideExcludedRegion(store.model, x) ? 0 : IntegerPart(f.yobs[u] - f.ycalc[u]);
    text::Record r;
    r.F(x, 12, 4).A(kTab).I(IntegerPart(f.yobs[u]), 8).A(kTab).I(IntegerPart(f.ycalc[u]), 8).A(kTab);
    r.I(d - od, 8).A(kTab).I(IntegerPart(store.pattern.BACKG[u]) - ob, 8);
    return r;
}

// "(", h, k, l, ")", a tab and the propagation-vector index.
void IndexFields(text::Record& r, const ReflectionRecord& ref) {
    r.A(kTab).A("(").I(ref.h, 3).I(ref.k, 3).I(ref.l, 3).A(")").A(kTab).I(ref.satellite, 3);
}

std::string HeaderLine(const Model& m, bool bragg) {
    // The Bragg column name is added only for the side-by-side layout, whose point lines also
    // carry a reflection.
    std::string h = TimeOfFlightAbscissa(m) ? " T.O.F." : " 2Theta";
    h += "\tYobs\tYcal\tYobs-Ycal\tBackg";
    if (bragg) h += "\tBragg";
    return h + "\tPosr\t(hkl)\tK";
}

void TabLayout(const ModelStore& store, const FinalPattern& f, std::vector<std::string>& out) {
    TabHead(store, out);
    out.push_back(HeaderLine(store.model, false));
    for (int i = 1; i <= store.pattern.NPTS; ++i) out.push_back(PointFields(store, f, i).str());
    for (int k : MergedOrder(store)) {
        const ReflectionRecord& ref = store.reflections.reflections[static_cast<std::size_t>(k)];
        text::Record r;
        r.F(CorrectedPosition(store, k), 12, 4).A(kTab);
        // Four empty 8-wide fields stand in for yobs, ycalc, difference and background, so the
        // tick level falls in the sixth (Posr) column.
        for (int j = 0; j < 4; ++j) r.X(8).A(kTab);
        r.I(TickLevel(f, ref.phase), 8);
        IndexFields(r, ref);
        out.push_back(r.str());
    }
}

void SideBySideLayout(const ModelStore& store, const FinalPattern& f, std::vector<std::string>& out) {
    TabHead(store, out);
    out.push_back(HeaderLine(store.model, true));
    const std::vector<int> order = MergedOrder(store);
    const int n = static_cast<int>(order.size());
    for (int i = 1; i <= store.pattern.NPTS; ++i) {
        text::Record r = PointFields(store, f, i);
        // Point i carries the i-th reflection in merged order; points beyond the reflection count
        // carry only the point fields.
        if (i <= n) {
            const int k = order[static_cast<std::size_t>(i - 1)];
            const ReflectionRecord& ref = store.reflections.reflections[static_cast<std::size_t>(k)];
            r.A(kTab).F(CorrectedPosition(store, k), 12, 4).A(kTab).I(TickLevel(f, ref.phase), 8);
            IndexFields(r, ref);
        }
        out.push_back(r.str());
    }
}

void PackedLayout(const ModelStore& store, const FinalPattern& f, std::vector<std::string>& out) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    out.push_back(Title70(m));
    out.push_back(text::Record().A("3111   1.0000").F(m.GlobalValue(global_slot::kZero), 9, 4).str());
    Append(out, "(2F8.3,F8.5,I8)", {Real(d.THMAX), Real(d.THMIN), Real(d.STEP), Int(8)});
    Append(out, "(I3,I7,5F10.5)",
           {Int(m.Nph), Int(d.NPTS), Real(m.lambda1), Real(m.Lambda2), Real(m.GlobalValue(global_slot::kZero)),
            Real(m.GlobalValue(global_slot::kSycos)), Real(m.GlobalValue(global_slot::kSysin))});
    std::vector<Value> counts;
    PhaseCounts(store, counts);
    Append(out, "(8I5,8I3)", counts);
    // yobs and then ycalc are written as two separate blocks of eight F7.0 values per line, each
    // block starting on a new line.
    for (const PointValues* column : {&f.yobs, &f.ycalc}) {
        std::vector<Value> v;
        for (int i = 1; i <= d.NPTS; ++i) v.push_back(Real((*column)[static_cast<std::size_t>(i)]));
        Append(out, "(8(F7.0,1X))", v);
    }
    const std::vector<int> order = MergedOrder(store);
    std::vector<Value> codes, positions, satellites;
    for (int k : order) {
        const ReflectionRecord& ref = store.reflections.reflections[static_cast<std::size_t>(k)];
        codes.push_back(Int(ref.code));
        // The packed layout writes uncorrected positions, while the tab layouts write corrected
        // ones.
        positions.push_back(Real(UncorrectedPosition(store, k)));
        satellites.push_back(Int(ref.satellite));
    }
    // Codes and positions are written only when there are reflections; the excluded-region count
    // follows in either case.
    if (!order.empty()) {
        Append(out, "(8I10)", codes);
        Append(out, "(10F8.3)", positions);
    }
    out.push_back(text::FormatI(m.Nex, 8));
    for (int j = 0; j < m.Nex; ++j) {
        const auto u = static_cast<std::size_t>(j);
        out.push_back(text::Record().F(m.excludedFrom[u], 8, 2).F(m.excludedTo[u], 8, 2).str());
    }
    if (PropagationVectorCount(store) > 0) {
        for (const PhaseRecord& p : store.phases)
            for (const PropagationVector& v : p.propagation)
                out.push_back(text::Record().F(v.k[0], 10, 5).F(v.k[1], 10, 5).F(v.k[2], 10, 5).str());
        // Satellite indices are written 24 to a line, only when vectors exist and there are
        // reflections.
        if (!order.empty()) Append(out, "(24I3)", satellites);
    }
}

}  // namespace

std::vector<std::string> PlotFileRecords(const ModelStore& store, const FinalPattern& pattern, int Prf) {
    std::vector<std::string> out;
    switch (Prf) {
        case 3: TabLayout(store, pattern, out); break;
        case -3: SideBySideLayout(store, pattern, out); break;
        case 1: PackedLayout(store, pattern, out); break;
        default: break;
    }
    return out;
}

}  // namespace pellamar
