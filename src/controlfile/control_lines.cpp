/*
 * Describes every line of the control file as a constexpr table of LineItem, each item holding a
 * label, a kind character for the free-format pattern, and a getter and setter reaching into the
 * LineContext: the model, the current phase, atom or scattering entry, and an index for repeated
 * lines. Accessor templates return a reference to one slot or member, and Item and TextItem wrap
 * that reference into the function pointers, so all tables are built at compile time. A
 * LineDescription joins a name with its items: Pattern gives the reader its pattern, Assign stores
 * the parsed fields in order and Values reads them back out. Items whose sign in the file carries
 * a separate flag have hand-written getter and setter pairs that split and rejoin the sign. The
 * lines namespace gives each description as one object, and All() lists them.
 */
#include "controlfile/control_lines.h"

#include <cmath>
#include <limits>

#include "crystal/scattering_tables.h"

namespace pellamar {

float RealItem(const text::FieldValue& v) {
    if (v.kind == 'I') return static_cast<float>(v.integer);
    return static_cast<float>(v.real);
}

// An integer field is narrowed directly; a real field typed in an integer item is truncated, with
// out-of-range values saturated.
int IntegerItem(const text::FieldValue& v) {
    if (v.kind == 'I') return static_cast<int>(v.integer);  // modular for huge values, never undefined
    const double d = v.real;
    // A magnitude of 2e9 or more would overflow the cast, which is undefined behaviour, so it
    // saturates instead; NaN also fails the test and, since NaN < 0 is false, gives the largest
    // int.
    if (!(std::abs(d) < 2.0e9)) return d < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    // The cast truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
    return static_cast<int>(d);
}

namespace {

// ---- Conversions between items and field values ----

text::Value ValueOf(int v) { return static_cast<long long>(v); }
// Reals go out as double, so the writer formats the widened float value.
text::Value ValueOf(float v) { return static_cast<double>(v); }
text::Value ValueOf(const std::string& v) { return v; }
// The overload is chosen by the type of the referenced item, so every int item reads through
// IntegerItem and every float item through RealItem, whatever kind the field was typed as.
void Store(int& item, const text::FieldValue& v) { item = IntegerItem(v); }
void Store(float& item, const text::FieldValue& v) { item = RealItem(v); }
void Store(std::string& item, const text::FieldValue& v) { item = v.text; }

// Only int items get 'i'; any other type gets 'f', so a text item must be made with TextItem, or
// spelled out, which sets its own kind.
template <class T>
constexpr char KindOf() {
    if constexpr (std::is_same_v<T, int>) return 'i';
    else return 'f';
}

// ---- Accessors ----
// An accessor template R<...> gives a reference to the item in the context;
// Item<R>(label) makes the line item from it.

template <auto Ref>
text::Value Get(LineContext& c) {
    // The accessor Ref is a function taking the context; its reference is read here and turned
    // into a text value by the ValueOf overload of its type.
    return ValueOf(Ref(c));
}
// The matching setter writes through the same accessor, so reading and writing an item always
// touch the same slot.
template <auto Ref>
void Set(LineContext& c, const text::FieldValue& v) {
    Store(Ref(c), v);
}
// The item type T comes from the accessor's return type with the reference removed, and picks both
// the pattern kind and the ValueOf and Store overloads; Get and Set are instantiated per accessor,
// so their addresses are constants and the tables stay constexpr.
template <auto Ref>
constexpr LineItem Item(std::string_view label) {
    using T = std::remove_reference_t<decltype(Ref(std::declval<LineContext&>()))>;
    return LineItem{label, KindOf<T>(), &Get<Ref>, &Set<Ref>};
}
// A text item of fixed width: the kind is the width as a digit, so Width 4 gives '4' and Width 2
// gives '2'; it only works for widths 0 to 9.
template <auto Ref, int Width>
constexpr LineItem TextItem(std::string_view label) {
    return LineItem{label, static_cast<char>('0' + Width), &Get<Ref>, &Set<Ref>};
}

// Slots: global, phase and atom values and codes.
template <int S> float& GV(LineContext& c) { return c.model().globalValue[S - 1]; }
// Global slots are numbered from 1 and S - 1 indexes the arrays, so GC<1> is globalCode[0], the
// code of Zero; phase and atom slots pass S to the slot store unchanged.
template <int S> float& GC(LineContext& c) { return c.model().globalCode[S - 1]; }
template <int S> float& PV(LineContext& c) { return c.Phase().slots.Value(S); }
template <int S> float& PC(LineContext& c) { return c.Phase().slots.Code(S); }
template <int S> float& AV(LineContext& c) { return c.Atom().slots.Value(S); }
template <int S> float& AC(LineContext& c) { return c.Atom().slots.Code(S); }

// Members.
template <auto M> auto& MM(LineContext& c) { return c.model().*M; }
// These reach the model, the current phase or the current atom of the context; which phase or atom
// is current is set by the caller before each line is read.
template <auto M> auto& PM(LineContext& c) { return c.Phase().*M; }
template <auto M, int I> float& PA(LineContext& c) { return (c.Phase().*M)[I]; }
template <auto M> auto& AM(LineContext& c) { return c.Atom().*M; }

// Repeated lines, by the context's index.
template <int I> float& VectorK(LineContext& c) { return c.Phase().propagation[static_cast<std::size_t>(c.index)].k[I]; }
// For a line read several times, c.index picks which element it fills; the vector (propagation,
// further names, distances, moments, limit lines) must already hold that index.
template <int I> float& VectorCode(LineContext& c) {
    return c.Phase().propagation[static_cast<std::size_t>(c.index)].code[I];
}
std::string& FurtherName(LineContext& c) { return c.Phase().furtherNames[static_cast<std::size_t>(c.index)]; }
// Further parameters take consecutive phase slots from phase_slot::kFurther, so the third further
// line (index 2) uses slot kFurther + 2 for both value and code.
float& FurtherValue(LineContext& c) { return c.Phase().slots.Value(phase_slot::kFurther + c.index); }
float& FurtherCode(LineContext& c) { return c.Phase().slots.Code(phase_slot::kFurther + c.index); }
// Constraint lines fill the phase's distance and moment lists by index.
DistanceConstraint& Distance(LineContext& c) { return c.Phase().distances[static_cast<std::size_t>(c.index)]; }
template <auto M> auto& DM(LineContext& c) { return Distance(c).*M; }
template <int I> float& DT(LineContext& c) { return Distance(c).translation[I]; }
MomentConstraint& Moment(LineContext& c) { return c.Phase().moments[static_cast<std::size_t>(c.index)]; }
template <auto M> auto& MC(LineContext& c) { return Moment(c).*M; }
// Limit lines and the search controls belong to the store, not to a phase, so they are reached
// through c.store.
LimitLine& Limit(LineContext& c) { return c.store.parameters.limitLines[static_cast<std::size_t>(c.index)]; }
template <auto M> auto& LL(LineContext& c) { return Limit(c).*M; }
template <auto M> auto& SC(LineContext& c) { return c.store.search.*M; }
// MAXS and the Fourier window likewise live outside the model, in the store's parameters and
// phase-section settings.
int& RefinedCount(LineContext& c) { return c.store.parameters.MAXS; }
float& Window(LineContext& c) { return c.store.phaseSection.fourierWindow; }

// Symmetry lines: the operator row (twelve numbers, integers and reals) and
// the magnetic row (nine integers and a phase), by the context's index.
template <int I, char K>
text::Value GetRow(LineContext& c) {
    // The rows are held as doubles; an 'i' item is returned as a truncated integer (1.0 gives 1)
    // so the writer puts it in an integer field, an 'f' item as the double itself.
    const double v = c.Phase().symmetryLines.matrixRows[static_cast<std::size_t>(c.index)][I];
    if constexpr (K == 'i') return static_cast<long long>(v);
    else return v;
}
template <int I>
void SetRow(LineContext& c, const text::FieldValue& v) {
    // Storing ignores the item's kind: an integer field is widened and a real field kept, so a
    // rotation element typed as 1.0 is accepted.
    c.Phase().symmetryLines.matrixRows[static_cast<std::size_t>(c.index)][I] =
        v.kind == 'I' ? static_cast<double>(v.integer) : v.real;
}
// The rotation elements are integers ('i'), the translations and the phase reals.
template <int I, char K>
constexpr LineItem Row(std::string_view label) {
    // The template carries the element index and kind, so a row is twelve (or ten) items of one
    // matrix row.
    return LineItem{label, K, &GetRow<I, K>, &SetRow<I>};
}

// A value held apart from its sign; the most negative int keeps the largest magnitude.
int Magnitude(int n) { return n == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : std::abs(n); }
// Rebuilds the file number from magnitude and flag. Magnitude maps the most negative int to the
// largest, since std::abs of it is undefined and IntegerItem can saturate a huge negative real
// there. Zero never sets a flag, so read and write round-trip: -3 read gives flag and 3, written
// back as -3.
text::Value Signed(int magnitude, bool negative) { return static_cast<long long>(negative ? -magnitude : magnitude); }

// A peak shape of the file; any other number stops the run.
ProfileCode PeakShapeItem(LineContext& c, const text::FieldValue& v) {
    // The file number is mapped to a ProfileCode; a number that has none stops the run with the
    // profile message.
    const std::optional<ProfileCode> code = ProfileCodeFromFile(IntegerItem(v));
    if (!code) c.store.log.FatalBox(" Illegal profile function request");
    return *code;
}
// The global Npr.
text::Value GetNpr(LineContext& c) { return static_cast<long long>(FileNumber(c.model().Npr)); }
// The global peak shape is read and checked through PeakShapeItem; the getter maps the code back
// with FileNumber.
void SetNpr(LineContext& c, const text::FieldValue& v) { c.model().Npr = PeakShapeItem(c, v); }
// Nph: negative for the asymmetry correction of J. Appl. Cryst. 15, 615 (1982).
text::Value GetNph(LineContext& c) { return Signed(c.model().Nph, c.model().asymmetry1982); }
// Nph -3 sets asymmetry1982 and keeps 3; Nph 3 clears the flag.
void SetNph(LineContext& c, const text::FieldValue& v) {
    const int n = IntegerItem(v);
    c.model().asymmetry1982 = n < 0;
    c.model().Nph = Magnitude(n);
}
// Nba: the background model with its sign.
text::Value GetNba(LineContext& c) { return Signed(c.model().Nba, c.model().backgroundSign < 0); }
// The sign is held as -1 or 1, and the getter restores it: Nba -5 gives backgroundSign -1 and Nba
// 5, written back as -5.
void SetNba(LineContext& c, const text::FieldValue& v) {
    const int n = IntegerItem(v);
    c.model().backgroundSign = n < 0 ? -1 : 1;
    c.model().Nba = Magnitude(n);
}
// Ratio: negative when the second wavelength has widths of its own.
text::Value GetRatio(LineContext& c) {
    // The flag is folded back into the sign: Ratio 0.5 with its own second-wavelength widths is
    // written -0.5.
    const Model& m = c.model();
    return static_cast<double>(m.secondWavelengthWidths ? -m.Ratio : m.Ratio);
}
void SetRatio(LineContext& c, const text::FieldValue& v) {
    // Reading -0.5 sets secondWavelengthWidths and stores 0.5; a zero ratio never sets the flag.
    const float ratio = RealItem(v);
    c.model().secondWavelengthWidths = ratio < 0.0f;
    c.model().Ratio = std::abs(ratio);
}

// The scattering-factor entry c.entry, its table pair c.index, its coefficients.
template <auto M> auto& SE(LineContext& c) { return c.Entry().*M; }
// Coefficients sit at fixed places in the entry's values; table pairs reuse the same values array,
// indexed by c.index, with the abscissas beside it, so an entry holds one form or the other as
// ScatteringEntryTail decides.
template <int I> float& Coefficient(LineContext& c) { return c.Entry().values[static_cast<std::size_t>(I)]; }
float& PairAbscissa(LineContext& c) { return c.Entry().abscissas[static_cast<std::size_t>(c.index)]; }
float& PairValue(LineContext& c) { return c.Entry().values[static_cast<std::size_t>(c.index)]; }
// The name as a key of four characters.
text::Value GetEntryName(LineContext& c) { return c.Entry().name; }
// The name is stored as a four-character key made by Key4, and written back from that key.
void SetEntryName(LineContext& c, const text::FieldValue& v) { c.Entry().name = Key4(v.text); }
// Model arrays by the context's index: background points, excluded regions.
template <auto M> float& MI(LineContext& c) { return (c.model().*M)[static_cast<std::size_t>(c.index)]; }

// A phase's Npr: 0 in the file for the global peak shape, which the phase
// then holds (and is written with).
text::Value GetPhaseNpr(LineContext& c) { return static_cast<long long>(FileNumber(c.Phase().Npr)); }
// A 0 in the file copies the global peak shape as it stands when the phase line is read, so the
// global line must be read first; the phase is then written with that number, not with 0. Any
// other number is checked as for the global Npr.
void SetPhaseNpr(LineContext& c, const text::FieldValue& v) {
    c.Phase().Npr = IntegerItem(v) == 0 ? c.model().Npr : PeakShapeItem(c, v);
}
// Nvk: negative when the list of vectors is augmented with the opposite ones.
text::Value GetNvk(LineContext& c) { return Signed(c.Phase().Nvk, c.Phase().augmented); }
// As Nph: Nvk -2 gives augmented and two vectors; 2 gives two vectors without the opposite ones.
void SetNvk(LineContext& c, const text::FieldValue& v) {
    const int n = IntegerItem(v);
    PhaseRecord& p = c.Phase();
    p.augmented = n < 0;
    p.Nvk = Magnitude(n);
}

// ---- The global section ----

constexpr LineItem kMainFlagItems[] = {
    Item<&MM<&Model::Job>>("Job"), LineItem{"Npr", 'i', &GetNpr, &SetNpr},
    LineItem{"Nph", 'i', &GetNph, &SetNph}, LineItem{"Nba", 'i', &GetNba, &SetNba},
    Item<&MM<&Model::Nex>>("Nex"), Item<&MM<&Model::Nsc>>("Nsc"), Item<&MM<&Model::Nor>>("Nor"),
    Item<&MM<&Model::Dum>>("Dum"), Item<&MM<&Model::Iwg>>("Iwg"), Item<&MM<&Model::Ilo>>("Ilo"),
    Item<&MM<&Model::Ias>>("Ias"), Item<&MM<&Model::Res>>("Res"), Item<&MM<&Model::ISTEP>>("Ste"),
    Item<&MM<&Model::Nre>>("Nre"), Item<&MM<&Model::Cry>>("Cry"), Item<&MM<&Model::Uni>>("Uni"),
    Item<&MM<&Model::Cor>>("Cor")};
// The items are in their order on the line; a range problem quotes position i + 1 in this order,
// so a new item goes where its field is in the file.
constexpr LineItem kOutputFlagItems[] = {
    Item<&MM<&Model::Ipr>>("Ipr"), Item<&MM<&Model::Ppl>>("Ppl"), Item<&MM<&Model::Ioc>>("Ioc"),
    Item<&MM<&Model::Mat>>("Mat"), Item<&MM<&Model::Pcr>>("Pcr"), Item<&MM<&Model::Ls1>>("Ls1"),
    Item<&MM<&Model::Ls2>>("Ls2"), Item<&MM<&Model::Ls3>>("Ls3"), Item<&MM<&Model::Syo>>("Syo"),
    Item<&MM<&Model::Prf>>("Prf"), Item<&MM<&Model::INSTR>>("Ins"), Item<&MM<&Model::Rpa>>("Rpa"),
    Item<&MM<&Model::Sym>>("Sym"), Item<&MM<&Model::Hkl>>("Hkl"), Item<&MM<&Model::Fou>>("Fou"),
    Item<&MM<&Model::Sho>>("Sho"), Item<&MM<&Model::Ana>>("Ana")};
// Ratio goes through its own getter and setter to carry the second-wavelength flag in its sign.
constexpr LineItem kInstrumentItems[] = {
    Item<&MM<&Model::lambda1>>("lambda1"), Item<&MM<&Model::Lambda2>>("Lambda2"),
    LineItem{"Ratio", 'f', &GetRatio, &SetRatio}, Item<&MM<&Model::Bkpos>>("Bkpos"),
    Item<&MM<&Model::Wdt>>("Wdt"), Item<&MM<&Model::Cthm>>("Cthm"), Item<&MM<&Model::muR>>("muR"),
    Item<&MM<&Model::AsyLim>>("AsyLim"), Item<&MM<&Model::Rpolarz>>("Rpolarz")};
// The time-of-flight instrument line carries only these three items.
constexpr LineItem kInstrumentTofItems[] = {Item<&MM<&Model::Bkpos>>("Bkpos"), Item<&MM<&Model::Wdt>>("Wdt"),
                                           Item<&MM<&Model::Iabscor>>("Iabscor")};
// Eleven items; the reader counts only the first nine as expected when Job is negative, as the
// time-of-flight line is written without PSD and Sent0.
constexpr LineItem kCycleItems[] = {
    Item<&MM<&Model::NCY>>("NCY"),     Item<&MM<&Model::Eps>>("Eps"),   Item<&MM<&Model::R_at>>("R_at"),
    Item<&MM<&Model::R_an>>("R_an"),   Item<&MM<&Model::R_pr>>("R_pr"), Item<&MM<&Model::R_gl>>("R_gl"),
    Item<&MM<&Model::Thmin>>("Thmin"), Item<&MM<&Model::Step>>("Step"), Item<&MM<&Model::Thmax>>("Thmax"),
    Item<&MM<&Model::PSD>>("PSD"),     Item<&MM<&Model::Sent0>>("Sent0")};
// One point or one region per line; the caller sets c.index for each and sizes the model arrays.
constexpr LineItem kBackgroundPointItems[] = {Item<&MI<&Model::backgroundPosition>>("Position"),
                                             Item<&MI<&Model::backgroundIntensity>>("Intensity")};
constexpr LineItem kExcludedRegionItems[] = {Item<&MI<&Model::excludedFrom>>("LowT"),
                                            Item<&MI<&Model::excludedTo>>("HighT")};
// The name is a four-character text field; Type selects the tail read after the entry in
// ScatteringEntryTail.
constexpr LineItem kScatteringEntryItems[] = {LineItem{"Name", '4', &GetEntryName, &SetEntryName},
                                             Item<&SE<&Species::Dfp>>("Dfp"), Item<&SE<&Species::Dfpp>>("Dfpp"),
                                             Item<&SE<&Species::entryType>>("Type")};
// Read once per table point, by c.index.
constexpr LineItem kTablePairItems[] = {Item<&PairAbscissa>("Abscissa"), Item<&PairValue>("Value")};
// Nine coefficients, a1 to b4 interleaved and c last, in the first nine values of the entry.
constexpr LineItem kCoefficientItems[] = {
    Item<&Coefficient<0>>("a1"), Item<&Coefficient<1>>("b1"), Item<&Coefficient<2>>("a2"),
    Item<&Coefficient<3>>("b2"), Item<&Coefficient<4>>("a3"), Item<&Coefficient<5>>("b3"),
    Item<&Coefficient<6>>("a4"), Item<&Coefficient<7>>("b4"), Item<&Coefficient<8>>("c")};

// ---- The refinable global parameters ----

constexpr LineItem kRefinedCountItems[] = {Item<&RefinedCount>("MAXS")};
// The global slots are not contiguous: Zero is slot 1, the two line-shift terms slots 8 and 9 and
// the wavelength slot 26, each followed by its code; MORE is a model member, not a slot.
constexpr LineItem kGlobalItems[] = {
    Item<&GV<1>>("Zero"), Item<&GC<1>>("Code"), Item<&GV<8>>("Sycos"), Item<&GC<8>>("Code"),
    Item<&GV<9>>("Sysin"), Item<&GC<9>>("Code"), Item<&GV<26>>("Lambda"), Item<&GC<26>>("Code"),
    Item<&MM<&Model::MORE>>("MORE")};
// Same slots as the constant-wavelength line, named for time of flight; the reader expects only
// the first seven items, without the code of slot 26 and MORE.
constexpr LineItem kGlobalTofItems[] = {
    Item<&GV<1>>("Zero"), Item<&GC<1>>("Code"), Item<&GV<8>>("Dtt1"), Item<&GC<8>>("Code"),
    Item<&GV<9>>("Dtt2"), Item<&GC<9>>("Code"), Item<&GV<26>>("2sinTh"), Item<&GC<26>>("Code"),
    Item<&MM<&Model::MORE>>("MORE")};
// Values and codes alternate on one line, slots 27 to 29.
constexpr LineItem kMicroabsorptionItems[] = {
    Item<&GV<27>>("P0"), Item<&GC<27>>("Cod_P0"), Item<&GV<28>>("Cp"),
    Item<&GC<28>>("Cod_Cp"), Item<&GV<29>>("Tau"), Item<&GC<29>>("Cod_Tau")};
constexpr LineItem kWindowItems[] = {Item<&Window>("Window")};

// Background coefficients take slots 2 to 7 and, on the lines for seven to twelve, slots 30 to 35;
// values and codes are on separate lines.
constexpr LineItem kBackgroundValueItems[] = {Item<&GV<2>>("Bc1"), Item<&GV<3>>("Bc2"), Item<&GV<4>>("Bc3"),
                                             Item<&GV<5>>("Bc4"), Item<&GV<6>>("Bc5"), Item<&GV<7>>("Bc6")};
constexpr LineItem kBackgroundCodeItems[] = {Item<&GC<2>>("Bc1"), Item<&GC<3>>("Bc2"), Item<&GC<4>>("Bc3"),
                                            Item<&GC<5>>("Bc4"), Item<&GC<6>>("Bc5"), Item<&GC<7>>("Bc6")};
constexpr LineItem kBackground12ValueItems[] = {Item<&GV<30>>("Bc7"), Item<&GV<31>>("Bc8"),
                                               Item<&GV<32>>("Bc9"), Item<&GV<33>>("Bc10"),
                                               Item<&GV<34>>("Bc11"), Item<&GV<35>>("Bc12")};
constexpr LineItem kBackground12CodeItems[] = {Item<&GC<30>>("Bc7"), Item<&GC<31>>("Bc8"),
                                              Item<&GC<32>>("Bc9"), Item<&GC<33>>("Bc10"),
                                              Item<&GC<34>>("Bc11"), Item<&GC<35>>("Bc12")};
// The Debye-like lines reuse the labels Bc1 to Bc6 but fill slots 10 to 15, so the line name tells
// them apart in messages.
constexpr LineItem kDebyeValueItems[] = {Item<&GV<10>>("Bc1"), Item<&GV<11>>("Bc2"), Item<&GV<12>>("Bc3"),
                                        Item<&GV<13>>("Bc4"), Item<&GV<14>>("Bc5"), Item<&GV<15>>("Bc6")};
constexpr LineItem kDebyeCodeItems[] = {Item<&GC<10>>("Bc1"), Item<&GC<11>>("Bc2"), Item<&GC<12>>("Bc3"),
                                       Item<&GC<13>>("Bc4"), Item<&GC<14>>("Bc5"), Item<&GC<15>>("Bc6")};
// Distances D1 to D6 are slots 16 to 21.
constexpr LineItem kDebyeDistanceItems[] = {Item<&GV<16>>("D1"), Item<&GV<17>>("D2"), Item<&GV<18>>("D3"),
                                           Item<&GV<19>>("D4"), Item<&GV<20>>("D5"), Item<&GV<21>>("D6")};
constexpr LineItem kDebyeDistanceCodeItems[] = {Item<&GC<16>>("D1"), Item<&GC<17>>("D2"), Item<&GC<18>>("D3"),
                                               Item<&GC<19>>("D4"), Item<&GC<20>>("D5"), Item<&GC<21>>("D6")};
// Four transformation coefficients in slots 22 to 25, closing the global slot range before
// microabsorption.
constexpr LineItem kTransformItems[] = {Item<&GV<22>>("a"), Item<&GV<23>>("b"), Item<&GV<24>>("c"),
                                       Item<&GV<25>>("d")};
constexpr LineItem kTransformCodeItems[] = {Item<&GC<22>>("a"), Item<&GC<23>>("b"), Item<&GC<24>>("c"),
                                           Item<&GC<25>>("d")};

// ---- Phase header ----

constexpr LineItem kPhaseFlagItems[] = {
    Item<&PM<&PhaseRecord::Nat>>("Nat"),     Item<&PM<&PhaseRecord::Dis>>("Dis"),
    Item<&PM<&PhaseRecord::Mom>>("Mom"),     Item<&PM<&PhaseRecord::Pr1>>("Pr1"),
    Item<&PM<&PhaseRecord::Pr2>>("Pr2"),     Item<&PM<&PhaseRecord::Pr3>>("Pr3"),
    Item<&PM<&PhaseRecord::Jbt>>("Jbt"),     Item<&PM<&PhaseRecord::Irf>>("Irf"),
    Item<&PM<&PhaseRecord::Isy>>("Isy"),     Item<&PM<&PhaseRecord::Str>>("Str"),
    Item<&PM<&PhaseRecord::Furth>>("Furth"), Item<&PM<&PhaseRecord::ATZ>>("ATZ"),
    LineItem{"Nvk", 'i', &GetNvk, &SetNvk},  LineItem{"Npr", 'i', &GetPhaseNpr, &SetPhaseNpr},
    Item<&PM<&PhaseRecord::More>>("More")};
// The item labelled "Mom" here fills Mom2, not the Mom of the first phase-flag line.
constexpr LineItem kSecondFlagItems[] = {
    Item<&PM<&PhaseRecord::Jvi>>("Jvi"),     Item<&PM<&PhaseRecord::Jdi>>("Jdi"),
    Item<&PM<&PhaseRecord::Hel>>("Hel"),     Item<&PM<&PhaseRecord::Sol>>("Sol"),
    Item<&PM<&PhaseRecord::Mom2>>("Mom"),    Item<&PM<&PhaseRecord::Ter>>("Ter"),
    Item<&PM<&PhaseRecord::Brind>>("Brind"), Item<&PM<&PhaseRecord::RMua>>("RMua"),
    Item<&PM<&PhaseRecord::RMub>>("RMub"),   Item<&PM<&PhaseRecord::RMuc>>("RMuc"),
    Item<&PM<&PhaseRecord::Jtyp>>("Jtyp")};

// The symmetry counts and operator rows are kept in the phase's SymmetryLines.
template <auto M> int& SL(LineContext& c) { return c.Phase().symmetryLines.*M; }
// Four counts on one line; they tell the caller how many operator and magnetic lines follow.
constexpr LineItem kSymmetryCountItems[] = {
    Item<&SL<&SymmetryLines::Nsym>>("Nsym"), Item<&SL<&SymmetryLines::Cen>>("Cen"),
    Item<&SL<&SymmetryLines::Laue>>("Laue"), Item<&SL<&SymmetryLines::MagMat>>("MagMat")};
// Twelve items, row by row: three rotation integers then the translation, e.g. "1 0 0 0.5" for the
// first row.
constexpr LineItem kOperatorItems[] = {
    Row<0, 'i'>("S11"), Row<1, 'i'>("S12"), Row<2, 'i'>("S13"), Row<3, 'f'>("T1"),
    Row<4, 'i'>("S21"), Row<5, 'i'>("S22"), Row<6, 'i'>("S23"), Row<7, 'f'>("T2"),
    Row<8, 'i'>("S31"), Row<9, 'i'>("S32"), Row<10, 'i'>("S33"), Row<11, 'f'>("T3")};
// Nine integers of the magnetic matrix then the real phase, in the same row store as the operator,
// indexed by c.index.
constexpr LineItem kMagneticMatrixItems[] = {
    Row<0, 'i'>("M11"), Row<1, 'i'>("M12"), Row<2, 'i'>("M13"), Row<3, 'i'>("M21"), Row<4, 'i'>("M22"),
    Row<5, 'i'>("M23"), Row<6, 'i'>("M31"), Row<7, 'i'>("M32"), Row<8, 'i'>("M33"), Row<9, 'f'>("Ph")};

// ---- Atoms ----

constexpr LineItem kAtomLabel = TextItem<&AM<&AtomRecord::label>, 4>("Atom");
// Label and type are four-character text fields shared by every atom layout.
constexpr LineItem kAtomType = TextItem<&AM<&AtomRecord::type>, 4>("Typ");

// Slots 1 to 5 hold X, Y, Z, Biso and Occ; In, Fin and N_t are members, so the code line carries
// only the five slot codes.
constexpr LineItem kNuclearAtomItems[] = {
    kAtomLabel, kAtomType, Item<&AV<1>>("X"), Item<&AV<2>>("Y"), Item<&AV<3>>("Z"), Item<&AV<4>>("Biso"),
    Item<&AV<5>>("Occ"), Item<&AM<&AtomRecord::In>>("In"), Item<&AM<&AtomRecord::Fin>>("Fin"),
    Item<&AM<&AtomRecord::N_t>>("N_t")};
constexpr LineItem kNuclearCodeItems[] = {Item<&AC<1>>("X"), Item<&AC<2>>("Y"), Item<&AC<3>>("Z"),
                                         Item<&AC<4>>("Biso"), Item<&AC<5>>("Occ")};
// The anisotropic factors take atom slots 13 to 18; the combined layout reuses these tables.
constexpr LineItem kBetaItems[] = {Item<&AV<13>>("beta11"), Item<&AV<14>>("beta22"), Item<&AV<15>>("beta33"),
                                  Item<&AV<16>>("beta12"), Item<&AV<17>>("beta13"), Item<&AV<18>>("beta23")};
constexpr LineItem kBetaCodeItems[] = {Item<&AC<13>>("beta11"), Item<&AC<14>>("beta22"),
                                      Item<&AC<15>>("beta33"), Item<&AC<16>>("beta12"),
                                      Item<&AC<17>>("beta13"), Item<&AC<18>>("beta23")};
// Form-factor parameters 1 to 7 are atom slots 19 to 25, and 8 to 14 slots 26 to 32.
constexpr LineItem kFormFactorItems1[] = {Item<&AV<19>>("ff1"), Item<&AV<20>>("ff2"), Item<&AV<21>>("ff3"),
                                         Item<&AV<22>>("ff4"), Item<&AV<23>>("ff5"), Item<&AV<24>>("ff6"),
                                         Item<&AV<25>>("ff7")};
constexpr LineItem kFormFactorCodeItems1[] = {Item<&AC<19>>("ff1"), Item<&AC<20>>("ff2"), Item<&AC<21>>("ff3"),
                                             Item<&AC<22>>("ff4"), Item<&AC<23>>("ff5"), Item<&AC<24>>("ff6"),
                                             Item<&AC<25>>("ff7")};
constexpr LineItem kFormFactorItems2[] = {Item<&AV<26>>("ff8"), Item<&AV<27>>("ff9"), Item<&AV<28>>("ff10"),
                                         Item<&AV<29>>("ff11"), Item<&AV<30>>("ff12"), Item<&AV<31>>("ff13"),
                                         Item<&AV<32>>("ff14")};
constexpr LineItem kFormFactorCodeItems2[] = {Item<&AC<26>>("ff8"), Item<&AC<27>>("ff9"),
                                             Item<&AC<28>>("ff10"), Item<&AC<29>>("ff11"),
                                             Item<&AC<30>>("ff12"), Item<&AC<31>>("ff13"),
                                             Item<&AC<32>>("ff14")};

// A user atom has parameters p1 to p16 in slots 1 to 16, eight to a line.
constexpr LineItem kUserAtomItems[] = {kAtomLabel,         kAtomType,          Item<&AV<1>>("p1"),
                                      Item<&AV<2>>("p2"), Item<&AV<3>>("p3"), Item<&AV<4>>("p4"),
                                      Item<&AV<5>>("p5"), Item<&AV<6>>("p6"), Item<&AV<7>>("p7"),
                                      Item<&AV<8>>("p8")};
constexpr LineItem kUserCodeItems1[] = {Item<&AC<1>>("p1"), Item<&AC<2>>("p2"), Item<&AC<3>>("p3"),
                                       Item<&AC<4>>("p4"), Item<&AC<5>>("p5"), Item<&AC<6>>("p6"),
                                       Item<&AC<7>>("p7"), Item<&AC<8>>("p8")};
constexpr LineItem kUserValueItems2[] = {Item<&AV<9>>("p9"),   Item<&AV<10>>("p10"), Item<&AV<11>>("p11"),
                                        Item<&AV<12>>("p12"), Item<&AV<13>>("p13"), Item<&AV<14>>("p14"),
                                        Item<&AV<15>>("p15"), Item<&AV<16>>("p16")};
// Seven codes, p9 to p15; p16 has none on this line.
constexpr LineItem kUserCodeItems2[] = {Item<&AC<9>>("p9"),   Item<&AC<10>>("p10"), Item<&AC<11>>("p11"),
                                       Item<&AC<12>>("p12"), Item<&AC<13>>("p13"), Item<&AC<14>>("p14"),
                                       Item<&AC<15>>("p15")};

// Mag and Vek come before the coordinates; the real moment Rx to Rz takes slots 6 to 8.
constexpr LineItem kMagneticAtomItems[] = {
    kAtomLabel,          kAtomType,          Item<&AM<&AtomRecord::Mag>>("Mag"), Item<&AM<&AtomRecord::Vek>>("Vek"),
    Item<&AV<1>>("X"),   Item<&AV<2>>("Y"),  Item<&AV<3>>("Z"),                  Item<&AV<4>>("Biso"),
    Item<&AV<5>>("Occ"), Item<&AV<6>>("Rx"), Item<&AV<7>>("Ry"),                 Item<&AV<8>>("Rz")};
constexpr LineItem kMagneticCodeItems1[] = {Item<&AC<1>>("X"),   Item<&AC<2>>("Y"),   Item<&AC<3>>("Z"),
                                           Item<&AC<4>>("Biso"), Item<&AC<5>>("Occ"), Item<&AC<6>>("Rx"),
                                           Item<&AC<7>>("Ry"),   Item<&AC<8>>("Rz")};
// The imaginary moment takes slots 9 to 11; slot 12 is skipped, only the diagonal betas (13 to 15)
// appear, and MagPh and its code are members of the atom rather than slots.
constexpr LineItem kMagneticValueItems2[] = {Item<&AV<9>>("Ix"),      Item<&AV<10>>("Iy"),
                                            Item<&AV<11>>("Iz"),     Item<&AV<13>>("beta11"),
                                            Item<&AV<14>>("beta22"), Item<&AV<15>>("beta33"),
                                            Item<&AM<&AtomRecord::MagPh>>("MagPh")};
constexpr LineItem kMagneticCodeItems2[] = {Item<&AC<9>>("Ix"),      Item<&AC<10>>("Iy"),
                                           Item<&AC<11>>("Iz"),     Item<&AC<13>>("beta11"),
                                           Item<&AC<14>>("beta22"), Item<&AC<15>>("beta33"),
                                           Item<&AM<&AtomRecord::MagPhCode>>("MagPh")};

// The combined atom writes the type number as N_type and puts its magnetic parameters on later
// lines.
constexpr LineItem kCombinedAtomItems[] = {
    kAtomLabel, kAtomType, Item<&AM<&AtomRecord::Mag>>("Mag"), Item<&AM<&AtomRecord::Vek>>("Vek"),
    Item<&AV<1>>("X"), Item<&AV<2>>("Y"), Item<&AV<3>>("Z"), Item<&AV<4>>("Biso"), Item<&AV<5>>("Occ"),
    Item<&AM<&AtomRecord::N_t>>("N_type")};
// Here MagPh is slot 12 with a code in slot 12, unlike the magnetic atom, which keeps it as a
// member.
constexpr LineItem kCombinedMomentItems[] = {Item<&AV<6>>("Rx"),  Item<&AV<7>>("Ry"),  Item<&AV<8>>("Rz"),
                                            Item<&AV<9>>("Ix"),  Item<&AV<10>>("Iy"), Item<&AV<11>>("Iz"),
                                            Item<&AV<12>>("MagPh")};
constexpr LineItem kCombinedMomentCodeItems[] = {Item<&AC<6>>("Rx"),  Item<&AC<7>>("Ry"),  Item<&AC<8>>("Rz"),
                                                Item<&AC<9>>("Ix"),  Item<&AC<10>>("Iy"), Item<&AC<11>>("Iz"),
                                                Item<&AC<12>>("MagPh")};

// ---- Profile and cell block ----

constexpr LineItem kScaleFactorItems[] = {Item<&PV<1>>("Sc1"), Item<&PV<2>>("Sc2"), Item<&PV<3>>("Sc3"),
                                         Item<&PV<4>>("Sc4"), Item<&PV<5>>("Sc5"), Item<&PV<12>>("Sc6")};
// Sc6 is slot 12, not 6, because slots 6 to 11 hold the cell.
constexpr LineItem kScaleFactorCodeItems[] = {Item<&PC<1>>("Sc1"), Item<&PC<2>>("Sc2"), Item<&PC<3>>("Sc3"),
                                             Item<&PC<4>>("Sc4"), Item<&PC<5>>("Sc5"), Item<&PC<12>>("Sc6")};
// Extinction takes slots 13 to 19, which other layouts use for orientation, asymmetry, widths and
// strain; the slot means what the line set read by the caller says.
constexpr LineItem kExtinctionItems[] = {Item<&PV<13>>("Ext1"), Item<&PV<14>>("Ext2"), Item<&PV<15>>("Ext3"),
                                        Item<&PV<16>>("Ext4"), Item<&PV<17>>("Ext5"), Item<&PV<18>>("Ext6"),
                                        Item<&PV<19>>("Ext7")};
constexpr LineItem kExtinctionCodeItems[] = {Item<&PC<13>>("Ext1"), Item<&PC<14>>("Ext2"),
                                            Item<&PC<15>>("Ext3"), Item<&PC<16>>("Ext4"),
                                            Item<&PC<17>>("Ext5"), Item<&PC<18>>("Ext6"),
                                            Item<&PC<19>>("Ext7")};
// The file order is slot 1, 17, 2, 18, 19, 20; the strain model is a member, so the code line has
// six items.
constexpr LineItem kScaleItems[] = {Item<&PV<1>>("Scale"), Item<&PV<17>>("Shape1"), Item<&PV<2>>("Bov"),
                                   Item<&PV<18>>("Str1"),  Item<&PV<19>>("Str2"),   Item<&PV<20>>("Str3"),
                                   Item<&PM<&PhaseRecord::strainModel>>("Strain-Model")};
constexpr LineItem kScaleCodeItems[] = {Item<&PC<1>>("Scale"), Item<&PC<17>>("Shape1"), Item<&PC<2>>("Bov"),
                                       Item<&PC<18>>("Str1"),  Item<&PC<19>>("Str2"),   Item<&PC<20>>("Str3")};
// X and Y are slots 15 and 16, GauSiz and LorSiz 28 and 29; the size model has no code.
constexpr LineItem kWidthItems[] = {Item<&PV<3>>("U"),       Item<&PV<4>>("V"),      Item<&PV<5>>("W"),
                                   Item<&PV<15>>("X"),      Item<&PV<16>>("Y"),     Item<&PV<28>>("GauSiz"),
                                   Item<&PV<29>>("LorSiz"), Item<&PM<&PhaseRecord::sizeModel>>("Size-Model")};
constexpr LineItem kWidthCodeItems[] = {Item<&PC<3>>("U"),  Item<&PC<4>>("V"),  Item<&PC<5>>("W"),
                                       Item<&PC<15>>("X"), Item<&PC<16>>("Y"), Item<&PC<28>>("GauSiz"),
                                       Item<&PC<29>>("LorSiz")};
// Right-side widths are slots 46 to 50.
constexpr LineItem kRightWidthItems[] = {Item<&PV<46>>("Ur"), Item<&PV<47>>("Vr"), Item<&PV<48>>("Wr"),
                                        Item<&PV<49>>("Etar0"), Item<&PV<50>>("Xr")};
constexpr LineItem kRightWidthCodeItems[] = {Item<&PC<46>>("Ur"), Item<&PC<47>>("Vr"), Item<&PC<48>>("Wr"),
                                            Item<&PC<49>>("Etar0"), Item<&PC<50>>("Xr")};
// The cell takes phase slots 6 to 11, in the order a, b, c, alpha, beta, gamma.
constexpr LineItem kCellItems[] = {Item<&PV<6>>("a"),     Item<&PV<7>>("b"),     Item<&PV<8>>("c"),
                                  Item<&PV<9>>("alpha"), Item<&PV<10>>("beta"), Item<&PV<11>>("gamma")};
constexpr LineItem kCellCodeItems[] = {Item<&PC<6>>("a"),     Item<&PC<7>>("b"),     Item<&PC<8>>("c"),
                                      Item<&PC<9>>("alpha"), Item<&PC<10>>("beta"), Item<&PC<11>>("gamma")};
// Slots 35 to 39 are also filled by the orientation line (Asy2 to Asy4 in 35 to 37) and the
// asymmetry-shift line (AsyP and Shift1 in 38 and 39).
constexpr LineItem kUnusedItems[] = {Item<&PV<35>>("p35"), Item<&PV<36>>("p36"), Item<&PV<37>>("p37"),
                                    Item<&PV<38>>("p38"), Item<&PV<39>>("p39")};
constexpr LineItem kUnusedCodeItems[] = {Item<&PC<35>>("p35"), Item<&PC<36>>("p36"), Item<&PC<37>>("p37"),
                                        Item<&PC<38>>("p38"), Item<&PC<39>>("p39")};
// Pref1 and Pref2 share slots 12 and 13 with Sc6 and Ext1, and Asy1 slot 14 with Ext2.
constexpr LineItem kOrientationItems[] = {Item<&PV<12>>("Pref1"), Item<&PV<13>>("Pref2"), Item<&PV<14>>("Asy1"),
                                         Item<&PV<35>>("Asy2"),  Item<&PV<36>>("Asy3"),  Item<&PV<37>>("Asy4")};
constexpr LineItem kOrientationCodeItems[] = {Item<&PC<12>>("Pref1"), Item<&PC<13>>("Pref2"),
                                             Item<&PC<14>>("Asy1"),  Item<&PC<35>>("Asy2"),
                                             Item<&PC<36>>("Asy3"),  Item<&PC<37>>("Asy4")};
// Widths of the second wavelength are slots 43 to 45.
constexpr LineItem kU2Items[] = {Item<&PV<43>>("U2"), Item<&PV<44>>("V2"), Item<&PV<45>>("W2")};
constexpr LineItem kU2CodeItems[] = {Item<&PC<43>>("U2"), Item<&PC<44>>("V2"), Item<&PC<45>>("W2")};
// Values and codes alternate on one line, slots 41 and 42.
constexpr LineItem kExtraShapeItems[] = {Item<&PV<41>>("SHP1"), Item<&PC<41>>("CSHP1"), Item<&PV<42>>("SHP2"),
                                        Item<&PC<42>>("CSHP2")};
// AsyP and the two shifts are slots 38 to 40; ModA and ModS are members with no codes.
constexpr LineItem kAsymmetryShiftItems[] = {Item<&PV<38>>("AsyP"), Item<&PV<39>>("Shift1"),
                                            Item<&PV<40>>("Shift2"), Item<&PM<&PhaseRecord::ModA>>("ModA"),
                                            Item<&PM<&PhaseRecord::ModS>>("ModS")};
constexpr LineItem kAsymmetryShiftCodeItems[] = {Item<&PC<38>>("AsyP"), Item<&PC<39>>("Shift1"),
                                                Item<&PC<40>>("Shift2")};
// The shift axis, platelet and axial vectors are plain member arrays and have no code lines.
constexpr LineItem kShiftAxisItems[] = {Item<&PA<&PhaseRecord::shiftAxis, 0>>("S1"),
                                       Item<&PA<&PhaseRecord::shiftAxis, 1>>("S2"),
                                       Item<&PA<&PhaseRecord::shiftAxis, 2>>("S3")};
constexpr LineItem kPlateletItems[] = {Item<&PA<&PhaseRecord::plateletVector, 0>>("u"),
                                      Item<&PA<&PhaseRecord::plateletVector, 1>>("v"),
                                      Item<&PA<&PhaseRecord::plateletVector, 2>>("w")};
// Harmonics Y1 to Y9 take slots 51 to 59, six and three to a line.
constexpr LineItem kHarmonicItems1[] = {Item<&PV<51>>("Y1"), Item<&PV<52>>("Y2"), Item<&PV<53>>("Y3"),
                                       Item<&PV<54>>("Y4"), Item<&PV<55>>("Y5"), Item<&PV<56>>("Y6")};
constexpr LineItem kHarmonicCodeItems1[] = {Item<&PC<51>>("Y1"), Item<&PC<52>>("Y2"), Item<&PC<53>>("Y3"),
                                           Item<&PC<54>>("Y4"), Item<&PC<55>>("Y5"), Item<&PC<56>>("Y6")};
constexpr LineItem kHarmonicItems2[] = {Item<&PV<57>>("Y7"), Item<&PV<58>>("Y8"), Item<&PV<59>>("Y9")};
constexpr LineItem kHarmonicCodeItems2[] = {Item<&PC<57>>("Y7"), Item<&PC<58>>("Y8"), Item<&PC<59>>("Y9")};
constexpr LineItem kAxialItems[] = {Item<&PA<&PhaseRecord::axialVector, 0>>("S1"),
                                   Item<&PA<&PhaseRecord::axialVector, 1>>("S2"),
                                   Item<&PA<&PhaseRecord::axialVector, 2>>("S3")};
// S4 to S8 in slots 21 to 25 overlap the additional strain terms Gs4 to Gs8.
constexpr LineItem kFiveStrainItems[] = {Item<&PV<21>>("S4"), Item<&PV<22>>("S5"), Item<&PV<23>>("S6"),
                                        Item<&PV<24>>("S7"), Item<&PV<25>>("S8")};
constexpr LineItem kFiveStrainCodeItems[] = {Item<&PC<21>>("S4"), Item<&PC<22>>("S5"), Item<&PC<23>>("S6"),
                                            Item<&PC<24>>("S7"), Item<&PC<25>>("S8")};
// One vector and its codes per line, filled at c.index.
constexpr LineItem kVectorItems[] = {Item<&VectorK<0>>("kx"), Item<&VectorK<1>>("ky"), Item<&VectorK<2>>("kz")};
constexpr LineItem kVectorCodeItems[] = {Item<&VectorCode<0>>("kx"), Item<&VectorCode<1>>("ky"),
                                        Item<&VectorCode<2>>("kz")};
// Name, value and code of one further parameter on a single line.
constexpr LineItem kFurtherItems[] = {TextItem<&FurtherName, 4>("Name"), Item<&FurtherValue>("Value"),
                                     Item<&FurtherCode>("Code")};
// Gs1 to Gs10 take slots 18 to 27, starting on the slots of Str1 to Str3.
constexpr LineItem kAdditionalStrainItems1[] = {Item<&PV<18>>("Gs1"), Item<&PV<19>>("Gs2"), Item<&PV<20>>("Gs3"),
                                               Item<&PV<21>>("Gs4"), Item<&PV<22>>("Gs5")};
constexpr LineItem kAdditionalStrainCodeItems1[] = {Item<&PC<18>>("Gs1"), Item<&PC<19>>("Gs2"),
                                                   Item<&PC<20>>("Gs3"), Item<&PC<21>>("Gs4"),
                                                   Item<&PC<22>>("Gs5")};
constexpr LineItem kAdditionalStrainItems2[] = {Item<&PV<23>>("Gs6"), Item<&PV<24>>("Gs7"), Item<&PV<25>>("Gs8"),
                                               Item<&PV<26>>("Gs9"), Item<&PV<27>>("Gs10")};
constexpr LineItem kAdditionalStrainCodeItems2[] = {Item<&PC<23>>("Gs6"), Item<&PC<24>>("Gs7"),
                                                   Item<&PC<25>>("Gs8"), Item<&PC<26>>("Gs9"),
                                                   Item<&PC<27>>("Gs10")};
// g1 shares slot 29 with LorSiz.
constexpr LineItem kGeneralisedSizeItems[] = {Item<&PV<29>>("g1"), Item<&PV<30>>("g2"), Item<&PV<31>>("g3"),
                                             Item<&PV<32>>("g4"), Item<&PV<33>>("g5"), Item<&PV<34>>("g6")};
constexpr LineItem kGeneralisedSizeCodeItems[] = {Item<&PC<29>>("g1"), Item<&PC<30>>("g2"),
                                                 Item<&PC<31>>("g3"), Item<&PC<32>>("g4"),
                                                 Item<&PC<33>>("g5"), Item<&PC<34>>("g6")};

// ---- Constraints ----

constexpr LineItem kDistanceItems[] = {
    TextItem<&DM<&DistanceConstraint::label1>, 4>("Atom1"), TextItem<&DM<&DistanceConstraint::label2>, 4>("Atom2"),
    Item<&DM<&DistanceConstraint::operatorNumber>>("ITnum"), Item<&DT<0>>("T1"), Item<&DT<1>>("T2"),
    Item<&DT<2>>("T3"), Item<&DM<&DistanceConstraint::distance>>("Dist"),
    Item<&DM<&DistanceConstraint::sigma>>("Sigma")};
// The moment constraint takes a two-character label, unlike the four-character labels of the
// distance constraint.
constexpr LineItem kMomentItems[] = {TextItem<&MC<&MomentConstraint::label>, 2>("Atom"),
                                    Item<&MC<&MomentConstraint::moment>>("Moment"),
                                    Item<&MC<&MomentConstraint::sigma>>("Sigma")};

// ---- After the last phase ----

constexpr LineItem kLimitItems[] = {Item<&LL<&LimitLine::k>>("k"), Item<&LL<&LimitLine::lower>>("Lower"),
                                   Item<&LL<&LimitLine::upper>>("Upper")};
// Search controls are integers or reals by the members' types, written to the store's search
// settings.
constexpr LineItem kSearchItems[] = {
    Item<&SC<&SearchControl::configurations>>("Nconfg"), Item<&SC<&SearchControl::solutions>>("Nsolu"),
    Item<&SC<&SearchControl::observations>>("Num_Ref"), Item<&SC<&SearchControl::automaticScale>>("Nscalef")};

}  // namespace

// One kind character per item, then an 'f' for each dropped item: the combined beta codes give six
// 'f' from the items plus one, so the reader takes seven fields.
std::string LineDescription::Pattern() const {
    std::string pattern;
    for (const LineItem& item : items) pattern += item.kind;
    pattern.append(static_cast<std::size_t>(droppedItems), 'f');
    return pattern;
}

// The values come out in item order, the order of the fields on the line.
std::vector<text::Value> LineDescription::Values(LineContext& c) const {
    std::vector<text::Value> values;
    values.reserve(items.size());
    for (const LineItem& item : items) values.push_back(item.get(c));
    return values;
}

// Stops at the shorter of items and values: items the line lacks keep what they held, and dropped
// fields have no item, so they are read but never stored.
void LineDescription::Assign(LineContext& c, const std::vector<text::FieldValue>& values) const {
    for (std::size_t i = 0; i < items.size() && i < values.size(); ++i) items[i].set(c, values[i]);
}

// Accepts 0, plus or minus 1 to 5, and plus or minus 10; e.g. 6 or -6 gives false.
bool IsKnownJbt(int Jbt) {
    switch (Jbt) {
        case 0: case 1: case -1: case 2: case -2: case 3: case -3: case 4: case -4: case 5: case -5:
        case 10: case -10:
            return true;
        default:
            return false;
    }
}

// The order of the tests matters: type 2 has no tail in any job, type 0 none only in a neutron
// job; otherwise a negative Nsc gives a table of pairs and any other a coefficient line. An X-ray
// job with Nsc -1 and type 0 reads the table.
EntryTail ScatteringEntryTail(const Model& m, int type) {
    if (IsNeutronJob(m) && type == 0) return EntryTail::kNone;
    if (type == 2) return EntryTail::kNone;
    return m.Nsc < 0 ? EntryTail::kInterpolationTable : EntryTail::kCoefficients;
}

namespace lines {

// Each description is one constant-initialized object at namespace scope; the reader tells lines
// apart by address, as with kCycle, so a description is never copied into another object of the
// same name.
constinit const LineDescription kMainFlags{"main flags", kMainFlagItems};
constinit const LineDescription kOutputFlags{"output flags", kOutputFlagItems};
constinit const LineDescription kInstrument{"instrument", kInstrumentItems};
constinit const LineDescription kInstrumentTof{"instrument, time of flight", kInstrumentTofItems};
constinit const LineDescription kCycle{"cycle", kCycleItems};
constinit const LineDescription kBackgroundPoint{"background point", kBackgroundPointItems};
constinit const LineDescription kExcludedRegion{"excluded region", kExcludedRegionItems};
constinit const LineDescription kScatteringEntry{"scattering-factor entry", kScatteringEntryItems};
constinit const LineDescription kTablePair{"scattering-factor table pair", kTablePairItems};
constinit const LineDescription kCoefficients{"scattering-factor coefficients", kCoefficientItems};

constinit const LineDescription kRefinedCount{"refined-parameter count", kRefinedCountItems};
constinit const LineDescription kGlobalParameters{"global parameters", kGlobalItems};
constinit const LineDescription kGlobalParametersTof{"global parameters, time of flight", kGlobalTofItems};
constinit const LineDescription kMicroabsorption{"microabsorption", kMicroabsorptionItems};
constinit const LineDescription kFourierWindow{"Fourier window", kWindowItems};
constinit const LineDescription kBackgroundValues{"background coefficients", kBackgroundValueItems};
constinit const LineDescription kBackgroundCodes{"background coefficient codes", kBackgroundCodeItems};
constinit const LineDescription kBackground12Values{"background coefficients 7 to 12", kBackground12ValueItems};
constinit const LineDescription kBackground12Codes{"background coefficient codes 7 to 12", kBackground12CodeItems};
constinit const LineDescription kDebyeValues{"Debye-like coefficients", kDebyeValueItems};
constinit const LineDescription kDebyeCodes{"Debye-like coefficient codes", kDebyeCodeItems};
constinit const LineDescription kDebyeDistances{"Debye-like distances", kDebyeDistanceItems};
constinit const LineDescription kDebyeDistanceCodes{"Debye-like distance codes", kDebyeDistanceCodeItems};
constinit const LineDescription kBackgroundTransform{"background transformation", kTransformItems};
constinit const LineDescription kBackgroundTransformCodes{"background transformation codes", kTransformCodeItems};

constinit const LineDescription kPhaseFlags{"phase flags", kPhaseFlagItems};
constinit const LineDescription kSecondFlags{"second phase flags", kSecondFlagItems};
constinit const LineDescription kSymmetryCounts{"symmetry counts", kSymmetryCountItems};
constinit const LineDescription kOperatorMatrix{"operator matrix", kOperatorItems};
constinit const LineDescription kMagneticMatrix{"magnetic matrix", kMagneticMatrixItems};

// These text lines have no items: Pattern is empty, Values returns nothing and Assign stores
// nothing, so they give only a name.
constinit const LineDescription kPhaseName{"phase name", {}};
constinit const LineDescription kSpaceGroup{"space group", {}};
constinit const LineDescription kTimeReversal{"time-reversal flags", {}};
constinit const LineDescription kOperatorText{"operator line", {}};

constinit const LineDescription kNuclearAtom{"nuclear atom", kNuclearAtomItems};
constinit const LineDescription kNuclearCodes{"nuclear atom codes", kNuclearCodeItems};
constinit const LineDescription kBetas{"anisotropic temperature factors", kBetaItems};
constinit const LineDescription kBetaCodes{"anisotropic temperature factor codes", kBetaCodeItems};
constinit const LineDescription kFormFactors1{"form-factor parameters 1 to 7", kFormFactorItems1};
constinit const LineDescription kFormFactorCodes1{"form-factor codes 1 to 7", kFormFactorCodeItems1};
constinit const LineDescription kFormFactors2{"form-factor parameters 8 to 14", kFormFactorItems2};
constinit const LineDescription kFormFactorCodes2{"form-factor codes 8 to 14", kFormFactorCodeItems2};
constinit const LineDescription kUserAtom{"user atom", kUserAtomItems};
constinit const LineDescription kUserCodes1{"user atom codes P1 to P8", kUserCodeItems1};
constinit const LineDescription kUserValues2{"user atom P9 to P16", kUserValueItems2};
constinit const LineDescription kUserCodes2{"user atom codes P9 to P15", kUserCodeItems2};
constinit const LineDescription kMagneticAtom{"magnetic atom", kMagneticAtomItems};
constinit const LineDescription kMagneticCodes1{"magnetic atom codes", kMagneticCodeItems1};
constinit const LineDescription kMagneticValues2{"magnetic atom, imaginary moment and betas", kMagneticValueItems2};
constinit const LineDescription kMagneticCodes2{"magnetic atom codes, imaginary moment and betas",
                                                kMagneticCodeItems2};
constinit const LineDescription kCombinedAtom{"combined atom", kCombinedAtomItems};
// The combined atom's code line has the same five items as the nuclear one, so it shares the
// table.
constinit const LineDescription kCombinedCodes{"combined atom codes", kNuclearCodeItems};
constinit const LineDescription kCombinedMoments{"combined atom, magnetic parameters", kCombinedMomentItems};
constinit const LineDescription kCombinedMomentCodes{"combined atom, magnetic codes", kCombinedMomentCodeItems};
// The combined betas share the anisotropic tables; only the code line differs by its dropped
// seventh field.
constinit const LineDescription kCombinedBetas{"combined atom, betas", kBetaItems};
// The code line of the betas carries a seventh item, read and dropped.
constinit const LineDescription kCombinedBetaCodes{"combined atom, beta codes", kBetaCodeItems, 1};

constinit const LineDescription kScaleFactors{"scale factors", kScaleFactorItems};
constinit const LineDescription kScaleFactorCodes{"scale factor codes", kScaleFactorCodeItems};
constinit const LineDescription kExtinction{"extinction", kExtinctionItems};
constinit const LineDescription kExtinctionCodes{"extinction codes", kExtinctionCodeItems};
constinit const LineDescription kScale{"scale line", kScaleItems};
constinit const LineDescription kScaleCodes{"scale line codes", kScaleCodeItems};
constinit const LineDescription kWidths{"width line", kWidthItems};
constinit const LineDescription kWidthCodes{"width line codes", kWidthCodeItems};
constinit const LineDescription kRightWidths{"right-side widths", kRightWidthItems};
constinit const LineDescription kRightWidthCodes{"right-side width codes", kRightWidthCodeItems};
constinit const LineDescription kCell{"cell", kCellItems};
constinit const LineDescription kCellCodes{"cell codes", kCellCodeItems};
constinit const LineDescription kUnusedParameters{"parameters 35 to 39", kUnusedItems};
constinit const LineDescription kUnusedParameterCodes{"codes of parameters 35 to 39", kUnusedCodeItems};
constinit const LineDescription kOrientationAsymmetry{"preferred orientation and asymmetry", kOrientationItems};
constinit const LineDescription kOrientationAsymmetryCodes{"preferred orientation and asymmetry codes",
                                                           kOrientationCodeItems};
constinit const LineDescription kSecondWavelengthWidths{"second-wavelength widths", kU2Items};
constinit const LineDescription kSecondWavelengthWidthCodes{"second-wavelength width codes", kU2CodeItems};
constinit const LineDescription kExtraShape{"two additional shape parameters", kExtraShapeItems};
constinit const LineDescription kAsymmetryShifts{"asymmetry and shifts", kAsymmetryShiftItems};
constinit const LineDescription kAsymmetryShiftCodes{"asymmetry and shift codes", kAsymmetryShiftCodeItems};
constinit const LineDescription kShiftAxis{"shift axis", kShiftAxisItems};
constinit const LineDescription kPlateletVector{"platelet-needle vector", kPlateletItems};
constinit const LineDescription kHarmonics1{"harmonics 1 to 6", kHarmonicItems1};
constinit const LineDescription kHarmonicCodes1{"harmonic codes 1 to 6", kHarmonicCodeItems1};
constinit const LineDescription kHarmonics2{"harmonics 7 to 9", kHarmonicItems2};
constinit const LineDescription kHarmonicCodes2{"harmonic codes 7 to 9", kHarmonicCodeItems2};
constinit const LineDescription kAxialVector{"axial vector", kAxialItems};
constinit const LineDescription kFiveStrain{"five strain parameters", kFiveStrainItems};
constinit const LineDescription kFiveStrainCodes{"five strain parameter codes", kFiveStrainCodeItems};
constinit const LineDescription kPropagationVector{"propagation vector", kVectorItems};
constinit const LineDescription kPropagationCodes{"propagation vector codes", kVectorCodeItems};
constinit const LineDescription kFurtherParameter{"further parameter", kFurtherItems};
constinit const LineDescription kAdditionalStrain1{"additional strain 1 to 5", kAdditionalStrainItems1};
constinit const LineDescription kAdditionalStrainCodes1{"additional strain codes 1 to 5", kAdditionalStrainCodeItems1};
constinit const LineDescription kAdditionalStrain2{"additional strain 6 to 10", kAdditionalStrainItems2};
constinit const LineDescription kAdditionalStrainCodes2{"additional strain codes 6 to 10",
                                                        kAdditionalStrainCodeItems2};
constinit const LineDescription kGeneralisedSize{"generalised size", kGeneralisedSizeItems};
constinit const LineDescription kGeneralisedSizeCodes{"generalised size codes", kGeneralisedSizeCodeItems};

constinit const LineDescription kDistanceConstraint{"distance constraint", kDistanceItems};
constinit const LineDescription kMomentConstraint{"moment constraint", kMomentItems};

// Hard limits and search control are read after the last phase, into the store rather than a
// phase.
constinit const LineDescription kHardLimit{"hard limit", kLimitItems};
constinit const LineDescription kSearchControl{"search control", kSearchItems};

// Every description defined above, by address; one added later and not listed here is absent from
// All().
constexpr const LineDescription* kAllLines[] = {
    &kMainFlags, &kOutputFlags, &kInstrument, &kInstrumentTof, &kCycle, &kBackgroundPoint, &kExcludedRegion,
    &kScatteringEntry, &kTablePair, &kCoefficients, &kRefinedCount, &kGlobalParameters, &kGlobalParametersTof,
    &kMicroabsorption, &kFourierWindow, &kBackgroundValues, &kBackgroundCodes, &kBackground12Values,
    &kBackground12Codes, &kDebyeValues, &kDebyeCodes, &kDebyeDistances, &kDebyeDistanceCodes,
    &kBackgroundTransform, &kBackgroundTransformCodes, &kPhaseFlags, &kSecondFlags, &kSymmetryCounts,
    &kOperatorMatrix, &kMagneticMatrix, &kPhaseName, &kSpaceGroup, &kTimeReversal, &kOperatorText, &kNuclearAtom,
    &kNuclearCodes, &kBetas, &kBetaCodes, &kFormFactors1, &kFormFactorCodes1, &kFormFactors2, &kFormFactorCodes2,
    &kUserAtom, &kUserCodes1, &kUserValues2, &kUserCodes2, &kMagneticAtom, &kMagneticCodes1, &kMagneticValues2,
    &kMagneticCodes2, &kCombinedAtom, &kCombinedCodes, &kCombinedMoments, &kCombinedMomentCodes, &kCombinedBetas,
    &kCombinedBetaCodes, &kScaleFactors, &kScaleFactorCodes, &kExtinction, &kExtinctionCodes, &kScale,
    &kScaleCodes, &kWidths, &kWidthCodes, &kRightWidths, &kRightWidthCodes, &kCell, &kCellCodes,
    &kUnusedParameters, &kUnusedParameterCodes, &kOrientationAsymmetry, &kOrientationAsymmetryCodes,
    &kSecondWavelengthWidths, &kSecondWavelengthWidthCodes, &kExtraShape, &kAsymmetryShifts, &kAsymmetryShiftCodes,
    &kShiftAxis, &kPlateletVector, &kHarmonics1, &kHarmonicCodes1, &kHarmonics2, &kHarmonicCodes2, &kAxialVector,
    &kFiveStrain, &kFiveStrainCodes, &kPropagationVector, &kPropagationCodes, &kFurtherParameter,
    &kAdditionalStrain1, &kAdditionalStrainCodes1, &kAdditionalStrain2, &kAdditionalStrainCodes2,
    &kGeneralisedSize, &kGeneralisedSizeCodes, &kDistanceConstraint, &kMomentConstraint, &kHardLimit,
    &kSearchControl};

// The span views the static array, so it stays valid for the whole run.
std::span<const LineDescription* const> All() { return kAllLines; }

}  // namespace lines

}  // namespace pellamar
