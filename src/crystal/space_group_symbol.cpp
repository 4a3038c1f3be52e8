#include "crystal/space_group_symbol.h"

#include <algorithm>
#include <array>
#include <optional>

#include "io/message_log.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// Translations in 24ths.
constexpr int kHalf = 12;
constexpr int kQuarter = 6;

constexpr RotationMatrix k2x{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
constexpr RotationMatrix k2y{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
constexpr RotationMatrix k2z{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
constexpr RotationMatrix k2d110{{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};     // y, x, -z
constexpr RotationMatrix k2d1m10{{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}};  // -y, -x, -z
constexpr RotationMatrix k4z{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};        // -y, x, z
constexpr RotationMatrix k4x{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};        // x, -z, y
constexpr RotationMatrix k4y{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};        // z, y, -x
constexpr RotationMatrix kBar4z{{{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};    // -y, x, -z
constexpr RotationMatrix k3d111{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}};      // z, x, y
constexpr RotationMatrix k3hz{{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}};      // -y, x-y, z
constexpr RotationMatrix k6hz{{{1, -1, 0}, {1, 0, 0}, {0, 0, 1}}};       // x-y, x, z

enum class Dir { kX, kY, kZ, kD110, kD1m10, kD111 };

RotationMatrix TwoFold(Dir d) {
    switch (d) {
        case Dir::kX: return k2x;
        case Dir::kY: return k2y;
        case Dir::kZ: return k2z;
        case Dir::kD110: return k2d110;
        default: return k2d1m10;
    }
}

// The shortest lattice vector along a direction, in 24ths.
TranslationVector AxisVector(Dir d) {
    switch (d) {
        case Dir::kX: return {24, 0, 0};
        case Dir::kY: return {0, 24, 0};
        case Dir::kZ: return {0, 0, 24};
        case Dir::kD110: return {24, 24, 0};
        case Dir::kD1m10: return {24, -24, 0};
        default: return {24, 24, 24};
    }
}

// One symmetry element named by a symbol, or one generator to be entered.
struct Element {
    RotationMatrix R{};
    enum Kind { kScrew, kGlide, kDiamond, kAnyTranslation } kind = kAnyTranslation;
    TranslationVector w{0, 0, 0};       // the expected intrinsic part (kScrew, kGlide)
    std::array<bool, 3> inPlane{};      // kDiamond: the components that are +-1/4
};

struct Slot {
    Element element;
    bool fixed = false;  // the first element: through the origin
};

struct AxisWord {
    std::string text;
    bool bar = false;
    int order = 0;   // 0: no rotation part
    int screw = 0;
    char plane = 0;  // M A B C N D, or 0
};

bool ParseWord(const std::string& text, AxisWord& w) {
    w = AxisWord{};
    w.text = text;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        w.bar = true;
        ++i;
    }
    if (i < text.size() && text[i] >= '1' && text[i] <= '6') {
        const int n = text[i] - '0';
        if (n == 5) return false;
        w.order = n;
        ++i;
        if (i < text.size() && text[i] >= '1' && text[i] <= '6') {
            const int k = text[i] - '0';
            if (w.bar || k >= n) return false;
            w.screw = k;
            ++i;
        }
        if (i < text.size() && text[i] == '/') {
            if (w.bar) return false;
            ++i;
            if (i >= text.size()) return false;
            const char c = text[i];
            if (std::string_view("MABCND").find(c) == std::string_view::npos) return false;
            w.plane = c;
            ++i;
        }
    } else {
        if (w.bar) return false;
        if (i >= text.size()) return false;
        const char c = text[i];
        if (std::string_view("MABCND").find(c) == std::string_view::npos) return false;
        w.plane = c;
        ++i;
    }
    return i == text.size();
}

bool IsOne(const AxisWord& w) { return !w.bar && w.order == 1 && w.plane == 0; }

Element RotationElement(const RotationMatrix& r, const TranslationVector& axis, int screw, int order) {
    Element e;
    e.R = r;
    e.kind = Element::kScrew;
    for (int i = 0; i < 3; ++i) e.w[i] = axis[i] * screw / order;
    return e;
}

Element AnyElement(const RotationMatrix& r) {
    Element e;
    e.R = r;
    e.kind = Element::kAnyTranslation;
    return e;
}

// A reflection through the plane normal to `d` with the glide of `letter`.
// Returns nothing when the letter has no meaning for that plane.
std::optional<Element> PlaneElement(Dir d, char letter, bool rhombohedralAxes, bool hexagonalAxes) {
    Element e;
    e.R = NegatedRotation(TwoFold(d));
    e.kind = Element::kGlide;
    const bool diagonal = d == Dir::kD110 || d == Dir::kD1m10;
    if (hexagonalAxes) {
        // The hexagonal family knows only mirrors and c-glides.
        if (letter == 'M') return e;
        if (letter == 'C' && d != Dir::kZ) {
            e.w = {0, 0, kHalf};
            return e;
        }
        return std::nullopt;
    }
    if (rhombohedralAxes) {
        if (letter == 'M') return e;
        if (letter == 'C') {
            e.w = {kHalf, kHalf, kHalf};
            return e;
        }
        return std::nullopt;
    }
    switch (letter) {
        case 'M': return e;
        case 'A':
            if (d == Dir::kX || diagonal) return std::nullopt;
            e.w = {kHalf, 0, 0};
            return e;
        case 'B':
            if (d == Dir::kY || diagonal) return std::nullopt;
            e.w = {0, kHalf, 0};
            return e;
        case 'C':
            if (d == Dir::kZ) return std::nullopt;
            e.w = {0, 0, kHalf};
            return e;
        case 'N':
            switch (d) {
                case Dir::kX: e.w = {0, kHalf, kHalf}; break;
                case Dir::kY: e.w = {kHalf, 0, kHalf}; break;
                case Dir::kZ: e.w = {kHalf, kHalf, 0}; break;
                default: e.w = {kHalf, kHalf, kHalf}; break;
            }
            return e;
        case 'D':
            e.kind = Element::kDiamond;
            switch (d) {
                case Dir::kX: e.inPlane = {false, true, true}; break;
                case Dir::kY: e.inPlane = {true, false, true}; break;
                case Dir::kZ: e.inPlane = {true, true, false}; break;
                default: e.inPlane = {true, true, true}; break;
            }
            return e;
        default: return std::nullopt;
    }
}

// ---- The group modulo lattice translations -----------------------------------

SymOp Canonical(const SymOp& op, const CentringSet& lattice) {
    SymOp c = Reduced(op);
    c.t = CanonicalTranslation(c.t, lattice);
    return c;
}

const SymOp* FindRotation(const std::vector<SymOp>& group, const RotationMatrix& r) {
    for (const SymOp& op : group)
        if (op.R == r) return &op;
    return nullptr;
}

// The closure of `gens` modulo the lattice; false when two products with the
// same rotation part differ by a translation that is not a lattice vector.
bool Close(const std::vector<SymOp>& gens, const CentringSet& lattice, std::vector<SymOp>& group) {
    group.assign(1, SymOp{});
    for (std::size_t i = 0; i < group.size(); ++i) {
        for (const SymOp& g : gens) {
            const SymOp p = Canonical(Multiply(g, group[i]), lattice);
            const SymOp* found = FindRotation(group, p.R);
            if (found) {
                if (found->t != p.t) return false;
            } else {
                if (group.size() >= 48) return false;
                group.push_back(p);
            }
        }
    }
    return true;
}

// Whether (e.R, t) has the element's intrinsic part; `sum` is e.R's.
bool MatchesIntrinsic(const Element& e, const IntrinsicSum& sum, const TranslationVector& t) {
    const TranslationVector w = IntrinsicPart(sum, t);
    switch (e.kind) {
        case Element::kAnyTranslation: return true;
        case Element::kDiamond:
            for (int i = 0; i < 3; ++i) {
                const int c = ModuloDenominator(w[i]);
                if (e.inPlane[i] ? (c != kQuarter && c != 3 * kQuarter) : c != 0) return false;
            }
            return true;
        default:
            for (int i = 0; i < 3; ++i)
                if (ModuloDenominator(w[i] - e.w[i]) != 0) return false;
            return true;
    }
}

// Whether the group holds the element: an operation with its rotation part
// whose intrinsic part, for some lattice translation added, is the one named.
// Whether (R, t + l) has the element's intrinsic part for some lattice
// vector l: along a diagonal direction a whole translation changes the
// screw part (a twofold axis along [110] is pure at one place and a screw at
// another), so the integer translations are tried as well as the centring.
bool MatchesSomeTranslate(const Element& e, const TranslationVector& t, const CentringSet& lattice) {
    const IntrinsicSum sum = IntrinsicSumOf(e.R);
    for (const TranslationVector& c : lattice)
        for (int shift = 0; shift < 8; ++shift) {
            TranslationVector v;
            for (int i = 0; i < 3; ++i) v[i] = t[i] + c[i] + ((shift >> i) & 1) * kTranslationDenominator;
            if (MatchesIntrinsic(e, sum, v)) return true;
        }
    return false;
}

bool HoldsElement(const std::vector<SymOp>& group, const CentringSet& lattice, const Element& e) {
    const SymOp* op = FindRotation(group, e.R);
    return op && MatchesSomeTranslate(e, op->t, lattice);
}

// An operation that the origin should make as simple as possible: the op of
// rotation part R should carry the translation `target` (modulo the lattice),
// or, with throughOrigin, the element should pass through the origin.
struct Preference {
    Element element;
    bool throughOrigin = true;
    TranslationVector target{0, 0, 0};
    bool away = false;  // the element should not pass through the origin
};

struct Problem {
    std::vector<Slot> slots;
    std::vector<Preference> beforeSite;  // conventions above the site symmetry
    std::vector<Preference> special;     // conventions of a system
    std::vector<Preference> preferred;   // the named elements through the origin
    std::vector<Element> checks;
    CentringSet lattice;  // the lattice used while solving
    int xyStep = kQuarter, zStep = kQuarter;
};

bool ChecksHold(const Problem& p, const std::vector<SymOp>& group, bool final) {
    for (const Element& e : p.checks) {
        if (!FindRotation(group, e.R)) {
            if (final) return false;
            continue;
        }
        if (!HoldsElement(group, p.lattice, e)) return false;
    }
    return true;
}

bool Solve(const Problem& p, std::size_t index, std::vector<SymOp>& gens, std::vector<SymOp>& group) {
    if (index == p.slots.size()) return ChecksHold(p, group, true);
    const Slot& slot = p.slots[index];
    if (FindRotation(group, slot.element.R)) return Solve(p, index + 1, gens, group);
    std::vector<TranslationVector> candidates;
    if (slot.fixed) {
        candidates.push_back(slot.element.kind == Element::kDiamond
                                 ? TranslationVector{slot.element.inPlane[0] ? kQuarter : 0,
                                                     slot.element.inPlane[1] ? kQuarter : 0,
                                                     slot.element.inPlane[2] ? kQuarter : 0}
                                 : slot.element.w);
    } else {
        for (int x = 0; x < 24; x += p.xyStep)
            for (int y = 0; y < 24; y += p.xyStep)
                for (int z = 0; z < 24; z += p.zStep) {
                    const TranslationVector t{x, y, z};
                    if (MatchesSomeTranslate(slot.element, t, p.lattice)) candidates.push_back(t);
                }
    }
    for (const TranslationVector& t : candidates) {
        SymOp g;
        g.R = slot.element.R;
        g.t = t;
        gens.push_back(g);
        std::vector<SymOp> next;
        if (Close(gens, p.lattice, next) && ChecksHold(p, next, false)) {
            std::vector<SymOp> saved = group;
            group = next;
            if (Solve(p, index + 1, gens, group)) return true;
            group = saved;
        }
        gens.pop_back();
    }
    return false;
}

// ---- The origin of the International Tables -----------------------------------

int NonZeroCount(const TranslationVector& t, const CentringSet& lattice) {
    int best = 4;
    for (const TranslationVector& c : lattice) {
        int n = 0;
        for (int i = 0; i < 3; ++i) n += ModuloDenominator(t[i] + c[i]) != 0;
        best = std::min(best, n);
    }
    return best;
}

// The translation entered for a slot: among the lattice-equivalent choices,
// one whose screw or glide is the one named, then the smallest.
TranslationVector SlotTranslation(const Element& e, const TranslationVector& t, const CentringSet& lattice) {
    std::optional<TranslationVector> best, bestAny;
    const IntrinsicSum sum = IntrinsicSumOf(e.R);
    for (const TranslationVector& c : lattice) {
        TranslationVector v;
        for (int i = 0; i < 3; ++i) v[i] = ModuloDenominator(t[i] + c[i]);
        if (!bestAny || v < *bestAny) bestAny = v;
        if (MatchesIntrinsic(e, sum, v) && (!best || v < *best)) best = v;
    }
    return best ? *best : *bestAny;
}

struct OriginChoice {
    std::vector<SymOp> group;
    int site = -1;
    int properSite = 0;
    std::vector<int> beforeSite, special, preferred;
    int nonZero = 0;
    std::vector<TranslationVector> slotTranslations;
};

bool Better(const OriginChoice& a, const OriginChoice& b) {
    if (a.beforeSite != b.beforeSite) return a.beforeSite > b.beforeSite;
    if (a.site != b.site) return a.site > b.site;
    if (a.special != b.special) return a.special > b.special;
    if (a.properSite != b.properSite) return a.properSite > b.properSite;
    if (a.preferred != b.preferred) return a.preferred > b.preferred;
    if (a.nonZero != b.nonZero) return a.nonZero < b.nonZero;
    return a.slotTranslations < b.slotTranslations;
}

bool SatisfiedAsStated(const std::vector<SymOp>& group, const CentringSet& lattice, const Preference& p) {
    const SymOp* op = FindRotation(group, p.element.R);
    if (!op) return false;
    for (const TranslationVector& c : lattice) {
        TranslationVector t;
        for (int i = 0; i < 3; ++i) t[i] = ModuloDenominator(op->t[i] + c[i]);
        if (p.throughOrigin) {
            // Through the origin: the translation is the intrinsic part itself.
            SymOp s{op->R, t};
            TranslationVector w = IntrinsicPart(s);
            bool same = MatchesIntrinsic(p.element, IntrinsicSumOf(p.element.R), t);
            for (int i = 0; i < 3; ++i) same = same && ModuloDenominator(w[i] - t[i]) == 0;
            if (same) return true;
        } else {
            bool same = true;
            for (int i = 0; i < 3; ++i) same = same && ModuloDenominator(t[i] - p.target[i]) == 0;
            if (same) return true;
        }
    }
    return false;
}

bool Satisfies(const std::vector<SymOp>& group, const CentringSet& lattice, const Preference& p) {
    return SatisfiedAsStated(group, lattice, p) != p.away;
}

// Every shift of the origin on a grid of eighths (twelfths along c and sixths
// in the plane for the hexagonal family); the Tables put the origin at an
// inversion centre when there is one, else at a point of highest site
// symmetry, and among equal choices we take the one of simplest coordinates.
std::vector<SymOp> ChooseOrigin(const std::vector<SymOp>& group, const Problem& problem,
                                const CentringSet& lattice, bool hexagonal) {
    const std::vector<Slot>& slots = problem.slots;
    const SymOp* inversion = FindRotation(group, NegatedRotation(IdentityRotation()));
    const bool centric = inversion != nullptr;
    const int xyStep = hexagonal ? 4 : 3, zStep = hexagonal ? 2 : 3;
    OriginChoice best;
    for (int x = 0; x < 24; x += xyStep)
        for (int y = 0; y < 24; y += xyStep)
            for (int z = 0; z < 24; z += zStep) {
                // A centric group keeps only the shifts that put an inversion
                // centre at the origin: the others are passed over before
                // their group is formed.
                if (centric && Canonical(ShiftedOrigin(*inversion, {x, y, z}), lattice).t != TranslationVector{0, 0, 0})
                    continue;
                OriginChoice c;
                bool onGrid = true;
                for (const SymOp& op : group) {
                    const SymOp s = Canonical(ShiftedOrigin(op, {x, y, z}), lattice);
                    for (int v : s.t) onGrid = onGrid && v % 2 == 0;
                    c.group.push_back(s);
                }
                if (!onGrid) continue;
                if (centric) {
                    const SymOp* inv = FindRotation(c.group, NegatedRotation(IdentityRotation()));
                    if (inv->t != TranslationVector{0, 0, 0}) continue;
                }
                c.site = 0;
                for (const SymOp& op : c.group) {
                    if (op.t == TranslationVector{0, 0, 0}) {
                        ++c.site;
                        if (Determinant(op.R) > 0) ++c.properSite;
                    }
                    c.nonZero += NonZeroCount(op.t, lattice);
                }
                for (const Preference& p : problem.beforeSite) c.beforeSite.push_back(Satisfies(c.group, lattice, p));
                for (const Preference& p : problem.special) c.special.push_back(Satisfies(c.group, lattice, p));
                for (const Preference& p : problem.preferred) c.preferred.push_back(Satisfies(c.group, lattice, p));
                for (const Slot& slot : slots) {
                    const SymOp* op = FindRotation(c.group, slot.element.R);
                    c.slotTranslations.push_back(SlotTranslation(slot.element, op->t, lattice));
                }
                if (best.site < 0 || Better(c, best)) best = std::move(c);
            }
    return best.group;
}

// ---- Cutting the symbol into words ---------------------------------------------

bool InTable(char c) {
    return std::string_view(" CBAPFIRMND123456-/H.").find(c) != std::string_view::npos;
}

// The words of the symbol: up to four words of up to four characters (a
// longer run of characters goes on as the next word). `leftOver` is set when
// characters remain after the fourth word: such a symbol names no group, and
// reading its first four words would take it silently for another one
// ("P 6 2 2 2" for P 6 2 2).
std::vector<std::string> CutWords(const std::string& symbol, bool& leftOver) {
    std::vector<std::string> words;
    std::string current;
    leftOver = false;
    for (char c : symbol) {
        if (!InTable(c)) continue;
        if (c == ' ') {
            if (!current.empty()) {
                words.push_back(current);
                current.clear();
            }
            continue;
        }
        if (current.size() == 4) {
            words.push_back(current);
            current.clear();
        }
        if (current.empty() && words.size() == 4) {
            leftOver = true;
            break;
        }
        current += c;
    }
    if (!current.empty() && words.size() < 4) words.push_back(current);
    return words;
}

CentringSet LatticeTranslations(char lattice, bool rhombohedralAxes) {
    switch (lattice) {
        case 'A': return {{0, 0, 0}, {0, kHalf, kHalf}};
        case 'B': return {{0, 0, 0}, {kHalf, 0, kHalf}};
        case 'C': return {{0, 0, 0}, {kHalf, kHalf, 0}};
        case 'I': return {{0, 0, 0}, {kHalf, kHalf, kHalf}};
        case 'F': return {{0, 0, 0}, {0, kHalf, kHalf}, {kHalf, 0, kHalf}, {kHalf, kHalf, 0}};
        case 'R':
            if (rhombohedralAxes) return {{0, 0, 0}};
            return {{0, 0, 0}, {16, 8, 8}, {8, 16, 16}};
        default: return {{0, 0, 0}};
    }
}

struct Interpretation {
    std::vector<AxisWord> words;  // axis words
    int laue = 0;
    int uniqueAxis = 0;
    char lattice = 'P';
    bool rhombohedralAxes = false;
};

// Steps 1 and 2: words, lattice, Laue class and unique axis.
bool ClassifySymbol(const std::string& upper, Interpretation& in) {
    bool leftOver = false;
    std::vector<std::string> words = CutWords(upper, leftOver);
    if (words.size() < 2 || leftOver) return false;
    if (words[0].size() != 1 || std::string_view("CBAPFIR").find(words[0][0]) == std::string_view::npos)
        return false;
    in.lattice = words[0][0];
    std::vector<std::string> axis(words.begin() + 1, words.end());
    auto first = [&](std::size_t k) { return k < axis.size() && !axis[k].empty() ? axis[k][0] : ' '; };
    if (in.lattice == 'R') {
        const bool rWord3 = axis.size() >= 2 && axis[1] == "R";
        const bool rWord4 = axis.size() >= 3 && axis[2] == "R";
        if (rWord3 || rWord4) {
            in.rhombohedralAxes = true;
            if (axis.back() != "R") return false;
            axis.pop_back();
            in.laue = axis.size() == 1 ? laue::kRhombohedralLow : laue::kRhombohedralHigh;
        } else {
            if (axis.back() == "H") axis.pop_back();
            if (axis.size() == 1) in.laue = laue::kTrigonalLow;
            else if (axis.size() == 2) in.laue = laue::kTrigonalM1;
            else return false;
        }
        if (axis.empty()) return false;
    } else if (axis.size() == 1) {
        const char w2 = first(0);
        const char key = w2 == '-' ? (axis[0].size() > 1 ? axis[0][1] : ' ') : w2;
        if (w2 == '-' && std::string_view("6341").find(key) == std::string_view::npos) return false;
        switch (key) {
            case '6': in.laue = laue::kHexagonalLow; break;
            case '3': in.laue = laue::kTrigonalLow; break;
            case '4': in.laue = laue::kTetragonalLow; break;
            case '1': in.laue = laue::kTriclinic; break;
            default:
                in.laue = laue::kMonoclinic;
                in.uniqueAxis = 2;
        }
    } else if (axis.size() == 2) {
        if (first(1) != '3') return false;
        in.laue = laue::kCubicLow;
    } else {
        const char w2 = first(0), w3 = first(1), w4 = first(2);
        const bool one3 = axis[1] == "1", one4 = axis[2] == "1";
        if (w3 == '3') {
            in.laue = laue::kCubicHigh;
        } else {
            const char key = w2 == '-' ? (axis[0].size() > 1 ? axis[0][1] : ' ') : w2;
            (void)w4;
            switch (key) {
                case '6': in.laue = laue::kHexagonalHigh; break;
                case '4': in.laue = laue::kTetragonalHigh; break;
                case '3':
                    if (one3 && one4) in.laue = laue::kTrigonalLow;
                    else if (one3) in.laue = laue::kTrigonal1M;
                    else if (one4) in.laue = laue::kTrigonalM1;
                    else return false;
                    break;
                case '1':
                    in.laue = laue::kMonoclinic;
                    if (one3 && !one4) in.uniqueAxis = 3;
                    else if (one4 && !one3) in.uniqueAxis = 2;
                    else return false;
                    break;
                default:
                    if (one3 && one4) {
                        in.laue = laue::kMonoclinic;
                        in.uniqueAxis = 1;
                    } else if (!one3 && !one4) {
                        in.laue = laue::kOrthorhombic;
                    } else {
                        return false;
                    }
            }
        }
    }
    for (const std::string& text : axis) {
        AxisWord w;
        if (!ParseWord(text, w)) return false;
        in.words.push_back(w);
    }
    return true;
}

// ---- Step 3: the elements named by the words -----------------------------------

void AddRotationOrPlane(const AxisWord& w, Dir d, bool hexAxes, bool rhombAxes, Problem& p, bool enter,
                        bool& ok) {
    std::optional<Element> plane;
    if (w.plane) {
        plane = PlaneElement(d, w.plane, rhombAxes, hexAxes);
        if (!plane) {
            ok = false;
            return;
        }
        p.checks.push_back(*plane);
    }
    if (w.order == 2) {
        Element rot = RotationElement(TwoFold(d), AxisVector(d), w.screw, 2);
        p.checks.push_back(rot);
        if (enter && !plane) p.slots.push_back({rot, false});
    } else if (w.order != 0 || w.bar) {
        ok = false;
        return;
    }
    if (enter && plane) p.slots.push_back({*plane, false});
}

// Each crystal family below turns the symbol's words into the elements to
// place (slots, the first of which is fixed at the origin) and the elements
// the finished group must contain (checks). A word the family cannot hold
// gives false.

bool TriclinicElements(const std::vector<AxisWord>& w, Problem& p) {
    if (w.size() != 1 || w[0].order != 1 || w[0].plane) return false;
    if (w[0].bar) p.slots.push_back({AnyElement(NegatedRotation(IdentityRotation())), false});
    return true;
}

bool MonoclinicElements(const Interpretation& in, Problem& p) {
    const std::vector<AxisWord>& w = in.words;
    const Dir dirs[3] = {Dir::kX, Dir::kY, Dir::kZ};
    std::size_t index = 0;
    if (w.size() == 3) {
        index = static_cast<std::size_t>(in.uniqueAxis - 1);
        for (std::size_t k = 0; k < 3; ++k)
            if (k != index && !IsOne(w[k])) return false;
    }
    const AxisWord& word = w[index];
    if (word.bar || (word.order != 0 && word.order != 2)) return false;
    bool ok = true;
    AddRotationOrPlane(word, dirs[in.uniqueAxis - 1], false, false, p, true, ok);
    // 2/m: the rotation first, then the plane.
    if (word.order == 2 && word.plane) {
        Element rot = RotationElement(TwoFold(dirs[in.uniqueAxis - 1]), AxisVector(dirs[in.uniqueAxis - 1]),
                                      word.screw, 2);
        p.slots.insert(p.slots.begin(), Slot{rot, false});
    }
    return ok;
}

bool OrthorhombicElements(const std::vector<AxisWord>& w, Problem& p) {
    const Dir dirs[3] = {Dir::kX, Dir::kY, Dir::kZ};
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
        if (w[k].bar || (w[k].order != 0 && w[k].order != 2)) return false;
        AddRotationOrPlane(w[k], dirs[k], false, false, p, true, ok);
    }
    return ok;
}

// The second and third words of 4/mmm and its subgroups: along x, then along [1-10].
bool TetragonalSideElements(const std::vector<AxisWord>& w, Problem& p) {
    const AxisWord& w2 = w[0];
    const AxisWord& w3 = w[1];
    const AxisWord& w4 = w[2];
    const bool anyPlane = w2.plane || w3.plane || w4.plane || w2.bar;
    if (w3.bar || (w3.order != 0 && w3.order != 2)) return false;
    if (w3.plane) {
        std::optional<Element> plane = PlaneElement(Dir::kX, w3.plane, false, false);
        if (!plane) return false;
        p.slots.push_back({*plane, false});
        p.checks.push_back(*plane);
        if (w3.order == 2) p.checks.push_back(RotationElement(k2x, AxisVector(Dir::kX), w3.screw, 2));
    } else {
        p.checks.push_back(RotationElement(k2x, AxisVector(Dir::kX), w3.screw, 2));
        if (!anyPlane && w3.screw == 1)
            p.slots.push_back({RotationElement(k2d110, AxisVector(Dir::kD110), 0, 2), false});
        else
            p.slots.push_back({RotationElement(k2y, AxisVector(Dir::kY), w3.screw, 2), false});
    }
    if (w4.bar || (w4.order != 0 && w4.order != 2)) return false;
    bool ok = true;
    AddRotationOrPlane(w4, Dir::kD1m10, false, false, p, false, ok);
    return ok;
}

bool TetragonalElements(const Interpretation& in, Problem& p) {
    const AxisWord& w2 = in.words[0];
    if (w2.order != 4) return false;
    if (w2.bar && w2.plane) return false;
    Element four = w2.bar ? AnyElement(kBar4z) : RotationElement(k4z, AxisVector(Dir::kZ), w2.screw, 4);
    Element two = RotationElement(k2z, AxisVector(Dir::kZ), w2.bar ? 0 : (2 * w2.screw) % 4, 4);
    p.slots.push_back({four, false});
    p.slots.push_back({two, false});
    p.checks.push_back(four);
    if (w2.plane) {
        std::optional<Element> plane = PlaneElement(Dir::kZ, w2.plane, false, false);
        if (!plane || w2.plane == 'C' || w2.plane == 'D') return false;
        p.slots.push_back({*plane, false});
        p.checks.push_back(*plane);
    }
    return in.laue != laue::kTetragonalHigh || TetragonalSideElements(in.words, p);
}

// The main axis of the hexagonal axes: 3, -3, 6, -6 or 6 with its plane.
bool HexagonalMainAxis(const AxisWord& w2, Problem& p) {
    if (w2.order == 3) {
        if (w2.plane) return false;
        p.slots.push_back({RotationElement(k3hz, AxisVector(Dir::kZ), w2.screw, 3), false});
        if (w2.bar) {
            p.slots.push_back({AnyElement(NegatedRotation(IdentityRotation())), false});
            p.checks.push_back(AnyElement(NegatedRotation(k3hz)));
        }
    } else if (w2.order == 6) {
        if (w2.bar) {
            if (w2.plane) return false;
            p.slots.push_back({RotationElement(k3hz, AxisVector(Dir::kZ), 0, 3), false});
            p.slots.push_back({*PlaneElement(Dir::kZ, 'M', false, true), false});
            p.checks.push_back(AnyElement(NegatedRotation(k6hz)));
        } else {
            p.slots.push_back({RotationElement(k3hz, AxisVector(Dir::kZ), (2 * w2.screw) % 6, 6), false});
            p.slots.push_back({RotationElement(k2z, AxisVector(Dir::kZ), (3 * w2.screw) % 6, 6), false});
            p.checks.push_back(RotationElement(k6hz, AxisVector(Dir::kZ), w2.screw, 6));
            if (w2.plane) {
                std::optional<Element> plane = PlaneElement(Dir::kZ, w2.plane, false, true);
                if (!plane) return false;
                p.slots.push_back({*plane, false});
                p.checks.push_back(*plane);
            }
        }
    } else {
        return false;
    }
    p.checks.push_back(p.slots.front().element);
    return true;
}

bool HexagonalElements(const Interpretation& in, Problem& p) {
    const std::vector<AxisWord>& w = in.words;
    const AxisWord& w2 = w[0];
    if (!HexagonalMainAxis(w2, p)) return false;
    if (in.laue == laue::kHexagonalLow || in.laue == laue::kTrigonalLow) {
        if (w.size() != 1 && !(w.size() == 3 && IsOne(w[1]) && IsOne(w[2]))) return false;
        if (in.laue == laue::kHexagonalLow && w2.order != 6) return false;
        if (in.laue == laue::kTrigonalLow && w2.order != 3) return false;
        return true;
    }
    if ((in.laue == laue::kHexagonalHigh) != (w2.order == 6)) return false;
    bool ok = true;
    if (in.laue == laue::kHexagonalHigh) {
        AddRotationOrPlane(w[1], Dir::kD110, true, false, p, true, ok);
        AddRotationOrPlane(w[2], Dir::kD1m10, true, false, p, false, ok);
    } else if (in.laue == laue::kTrigonalM1) {
        AddRotationOrPlane(w[1], Dir::kD110, true, false, p, true, ok);
        if (w.size() == 3 && !IsOne(w[2])) return false;
    } else {
        if (!IsOne(w[1])) return false;
        AddRotationOrPlane(w[2], Dir::kD1m10, true, false, p, true, ok);
    }
    return ok;
}

bool RhombohedralElements(const Interpretation& in, Problem& p) {
    const AxisWord& w2 = in.words[0];
    if (w2.order != 3 || w2.screw != 0 || w2.plane) return false;
    p.slots.push_back({RotationElement(k3d111, AxisVector(Dir::kD111), 0, 3), false});
    if (w2.bar) p.slots.push_back({AnyElement(NegatedRotation(IdentityRotation())), false});
    bool ok = true;
    if (in.laue == laue::kRhombohedralHigh) AddRotationOrPlane(in.words[1], Dir::kD1m10, false, true, p, true, ok);
    return ok;
}

// The first word of a cubic symbol, a plane: the same plane seen along z, x
// and y, turned by the threefold axis.
bool CubicPlanes(const AxisWord& w2, Problem& p) {
    if (w2.order != 0 && w2.order != 2 && w2.order != 4) return false;
    if (w2.bar) return false;
    std::optional<Element> pz = PlaneElement(Dir::kZ, w2.plane, false, false);
    if (!pz) return false;
    p.checks.push_back(*pz);
    auto turned = [&](const Element& e) {
        Element r = e;
        const SymOp three{k3d111, {0, 0, 0}};
        r.R = MultiplyRotations(MultiplyRotations(k3d111, e.R), Inverse(three).R);
        r.w = Rotate(k3d111, e.w);
        r.inPlane = {e.inPlane[2], e.inPlane[0], e.inPlane[1]};
        return r;
    };
    const Element px = turned(*pz);
    const Element py = turned(px);
    if (w2.plane == 'D') {
        p.slots.push_back({px, false});
        p.slots.push_back({py, false});
        p.slots.push_back({*pz, false});
    } else {
        p.slots.push_back({*pz, false});
        p.slots.push_back({px, false});
        p.slots.push_back({py, false});
    }
    return true;
}

// The first word of a cubic symbol, an axis: 2 along z and x, or 4 (-4) along z with 2 along x and y.
bool CubicAxes(const AxisWord& w2, Problem& p) {
    if (w2.order == 2 && !w2.bar) {
        Element z2 = RotationElement(k2z, AxisVector(Dir::kZ), w2.screw, 2);
        p.checks.push_back(z2);
        p.slots.push_back({z2, false});
        p.slots.push_back({RotationElement(k2x, AxisVector(Dir::kX), w2.screw, 2), false});
    } else if (w2.order == 4) {
        Element four = w2.bar ? AnyElement(kBar4z) : RotationElement(k4z, AxisVector(Dir::kZ), w2.screw, 4);
        const int twoScrew = w2.bar ? 0 : (2 * w2.screw) % 4;
        p.checks.push_back(four);
        p.slots.push_back({four, false});
        p.slots.push_back({RotationElement(k2x, AxisVector(Dir::kX), twoScrew, 4), false});
        p.slots.push_back({RotationElement(k2y, AxisVector(Dir::kY), twoScrew, 4), false});
    } else {
        return false;
    }
    return true;
}

bool CubicElements(const Interpretation& in, Problem& p) {
    p.slots.push_back({RotationElement(k3d111, AxisVector(Dir::kD111), 0, 3), false});
    const AxisWord& w2 = in.words[0];
    if (in.words[1].text != "3") return false;
    if (!(w2.plane ? CubicPlanes(w2, p) : CubicAxes(w2, p))) return false;
    if (in.laue != laue::kCubicHigh) return true;
    const AxisWord& w4 = in.words[2];
    bool ok = true;
    if (w2.plane) {
        if (!w4.plane || (w4.order != 0 && w4.order != 2)) return false;
        AddRotationOrPlane(w4, Dir::kD1m10, false, false, p, true, ok);
    } else {
        if (w4.bar || (w4.order != 0 && w4.order != 2)) return false;
        AddRotationOrPlane(w4, Dir::kD1m10, false, false, p, false, ok);
    }
    return ok;
}

bool SystemElements(const Interpretation& in, Problem& p) {
    switch (in.laue) {
        case laue::kTriclinic: return TriclinicElements(in.words, p);
        case laue::kMonoclinic: return MonoclinicElements(in, p);
        case laue::kOrthorhombic: return OrthorhombicElements(in.words, p);
        case laue::kTetragonalLow:
        case laue::kTetragonalHigh: return TetragonalElements(in, p);
        case laue::kTrigonalLow:
        case laue::kTrigonalM1:
        case laue::kTrigonal1M:
        case laue::kHexagonalLow:
        case laue::kHexagonalHigh: return HexagonalElements(in, p);
        case laue::kRhombohedralLow:
        case laue::kRhombohedralHigh: return RhombohedralElements(in, p);
        case laue::kCubicLow:
        case laue::kCubicHigh: return CubicElements(in, p);
        default: return false;
    }
}

bool BuildProblem(const Interpretation& in, Problem& p) {
    if (!SystemElements(in, p)) return false;
    if (!p.slots.empty()) p.slots.front().fixed = true;
    const bool hexAxes = in.laue >= laue::kTrigonalLow && in.laue <= laue::kHexagonalHigh;
    p.xyStep = hexAxes ? 4 : kQuarter;
    p.zStep = hexAxes ? 2 : kQuarter;
    return true;
}

Preference Through(const RotationMatrix& r) {
    Preference p;
    p.element = AnyElement(r);
    return p;
}

Preference Target(const RotationMatrix& r, const TranslationVector& t) {
    Preference p;
    p.element = AnyElement(r);
    p.throughOrigin = false;
    p.target = t;
    return p;
}

// The orthorhombic groups with glide planes on a centred lattice whose
// origin (an inversion centre in every case) is not fixed by "the named
// elements through the origin": Cmme, Ccce (origin choice 2), Imma and Ibca
// in each of their settings.
void AddCentredGlideConventions(const Interpretation& in, Problem& p) {
    const std::vector<AxisWord>& w = in.words;
    if (in.lattice == 'P' || in.lattice == 'F') return;
    const Dir dirs[3] = {Dir::kX, Dir::kY, Dir::kZ};
    int mirrors = 0, glides = 0, glideWord = -1;
    for (int k = 0; k < 3; ++k) {
        if (w[k].plane == 'M') ++mirrors;
        if (w[k].plane == 'A' || w[k].plane == 'B' || w[k].plane == 'C') {
            ++glides;
            glideWord = k;
        }
    }
    auto planeOf = [&](int k) { return *PlaneElement(dirs[k], w[k].plane, false, false); };
    // The word of the plane parallel to the centred face (C: normal to c).
    const int faceWord = in.lattice == 'A' ? 0 : in.lattice == 'B' ? 1 : in.lattice == 'C' ? 2 : -1;
    if (mirrors == 2 && glides == 1 && (in.lattice == 'I' || glideWord == faceWord)) {
        // C m m a, I m m a: the mirror normal to the glide direction passes
        // through the origin (site 2/m along the glide direction).
        const int along = w[glideWord].plane - 'A';
        Preference pref;
        pref.element = planeOf(along);
        pref.throughOrigin = false;
        p.special.push_back(pref);
        return;
    }
    if (glides == 3 && in.lattice != 'I') {
        // C c c a (origin choice 2): the centre of symmetry on n c e, i.e. the
        // named glide plane normal to the glide direction of the face plane
        // lies a quarter from the origin.
        const int along = w[faceWord].plane - 'A';
        Preference pref;
        pref.element = planeOf(along);
        pref.away = true;
        p.special.push_back(pref);
        return;
    }
    if (glides == 3 && in.lattice == 'I') {
        // I b c a: the named glide planes a quarter from the origin; those
        // through it are the other ones (the screw axes of I 21 21 21).
        for (int k = 0; k < 3; ++k) {
            Preference pref;
            pref.element = planeOf(k);
            pref.away = true;
            p.special.push_back(pref);
        }
    }
}

// The origin conventions of the Tables beyond "inversion centre, else
// highest site symmetry", in order of precedence; then the named elements
// through the origin, rotations before planes.
void AddOriginPreferences(const Interpretation& in, bool allScrews, Problem& p) {
    const std::vector<AxisWord>& w = in.words;
    switch (in.laue) {
        case laue::kOrthorhombic: {
            bool planes = false;
            int screws = 0, screwAxis = -1;
            for (int k = 0; k < 3; ++k) {
                planes = planes || w[k].plane;
                if (w[k].order == 2 && w[k].screw == 1) {
                    ++screws;
                    screwAxis = k;
                }
            }
            if (!planes && screws == 1) {
                // P 2 2 21: the axis after the screw axis, in cyclic order, at the origin.
                const RotationMatrix axes[3] = {k2x, k2y, k2z};
                p.special.push_back(Through(axes[(screwAxis + 1) % 3]));
            }
            if (!planes && (screws == 3 || allScrews)) {
                // P 21 21 21: the three screw axes a quarter away from the origin.
                // I 21 21 21 keeps that origin although a twofold rotation axis
                // (site symmetry 2) is to be had elsewhere.
                std::vector<Preference>& list = allScrews ? p.beforeSite : p.special;
                list.push_back(Target(k2x, {kHalf, kHalf, 0}));
                list.push_back(Target(k2y, {0, kHalf, kHalf}));
            }
            AddCentredGlideConventions(in, p);
            break;
        }
        case laue::kTetragonalLow:
        case laue::kTetragonalHigh: {
            const AxisWord& w2 = w[0];
            if (w2.bar) p.special.push_back(Target(kBar4z, {0, 0, 0}));  // the origin on -4
            // P 4 21 2: the origin on the diagonal twofold rotation axes (site
            // 222), not on the fourfold one; a diagonal 21 through the origin
            // does not count.
            if (w.size() == 3 && !w2.plane && !w2.bar && w[1].screw == 1 && !w[1].plane && !w[2].plane)
                p.special.push_back(Target(k2d110, {0, 0, 0}));
            // I -4 2 d: of the two kinds of -4 site the one at which the twofold
            // rotation axes along a lie at z = 1/8 (x, -y+1/2, -z+1/4).
            if (in.lattice == 'I' && w2.bar && w.size() == 3 && w[1].order == 2 && !w[1].plane && w[2].plane == 'D')
                p.special.push_back(Target(k2x, {0, kHalf, kQuarter}));
            if (in.lattice == 'P' && w2.plane == 'N') {
                if (w.size() == 1 && w2.screw == 2) p.special.push_back(Target(k4z, {0, kHalf, kHalf}));
                else p.special.push_back(Target(k4z, {kHalf, 0, w2.screw * kQuarter}));
            } else if (in.lattice == 'I' && w2.plane == 'A') {
                if (w.size() == 1) p.special.push_back(Target(k4z, {3 * kQuarter, kQuarter, kQuarter}));
                else p.special.push_back(Target(k4z, {kQuarter, 3 * kQuarter, kQuarter}));
            }
            break;
        }
        case laue::kHexagonalHigh:
            if (w[1].order == 2 && !w[1].plane)
                p.special.push_back(Through(RotationMatrix{{{1, -1, 0}, {0, -1, 0}, {0, 0, -1}}}));
            break;
        case laue::kTrigonal1M:
            if (w[2].order == 2 && !w[2].plane)
                p.special.push_back(Through(RotationMatrix{{{1, 0, 0}, {1, -1, 0}, {0, 0, -1}}}));
            break;
        case laue::kCubicLow:
        case laue::kCubicHigh:
            // Groups whose twofold axes along c are screws keep the origin of
            // P 21 3: the screw at x = 1/4, y = 0.
            // I a 3 too: its centre of symmetry among the screw axes of P 21 3.
            if ((w[0].order == 2 && w[0].screw == 1) || (w[0].order == 4 && w[0].screw % 2 == 1) ||
                (in.lattice == 'I' && w.size() == 3 && w[2].plane == 'D') ||
                (in.lattice == 'I' && w[0].plane == 'A'))
                p.beforeSite.push_back(Target(k2z, {kHalf, 0, kHalf}));
            break;
        default: break;
    }
    for (const Slot& slot : p.slots)
        if (Determinant(slot.element.R) > 0) p.preferred.push_back({slot.element, true, {0, 0, 0}});
    for (const Slot& slot : p.slots)
        if (Determinant(slot.element.R) < 0) p.preferred.push_back({slot.element, true, {0, 0, 0}});
}

}  // namespace

std::string LaueName(int laueCode) {
    if (laueCode < 1 || laueCode > 14) return "     ";
    return std::string(kLaueTable.substr(static_cast<std::size_t>(laueCode - 1) * 5, 5));
}

std::string UpperCaseSymbol(std::string_view symbol) {
    std::string s(symbol);
    for (char& c : s)
        if (std::string_view("cbapfirmnd").find(c) != std::string_view::npos) c = static_cast<char>(c - 'a' + 'A');
    return s;
}

SymbolGenerators InterpretSymbolText(std::string_view symbol) {
    SymbolGenerators out;
    std::string text(symbol.substr(0, std::min<std::size_t>(symbol.size(), 20)));
    text.resize(20, ' ');
    out.symbol = UpperCaseSymbol(text);
    out.uniqueAxis = 4;

    Interpretation in;
    if (!ClassifySymbol(out.symbol, in)) return out;
    Problem problem;
    if (!BuildProblem(in, problem)) return out;

    const CentringSet lattice = LatticeTranslations(in.lattice, in.rhombohedralAxes);
    // A centring that the rotations do not carry onto itself (A 4, C 3, B 21 3)
    // makes no lattice of the group: the symbol is malformed.
    for (const Slot& slot : problem.slots)
        for (const TranslationVector& c : lattice) {
            const TranslationVector image = CanonicalTranslation(Rotate(slot.element.R, c), lattice);
            if (image != TranslationVector{0, 0, 0}) return out;
        }
    // I 21 21 21 and I 21 3: the body centring brings twofold rotations along
    // every axis, so the screws alone do not tell these groups from I 2 2 2 and
    // I 2 3. Their axes are those of P 21 21 21 and P 21 3, which are then centred.
    bool allScrews = in.lattice == 'I' && (in.laue == laue::kOrthorhombic || in.laue == laue::kCubicLow);
    for (const AxisWord& w : in.words)
        if (w.text != "21" && w.text != "3") allScrews = false;
    problem.lattice = allScrews ? CentringSet{{0, 0, 0}} : lattice;

    AddOriginPreferences(in, allScrews, problem);

    std::vector<SymOp> gens, group;
    group.assign(1, SymOp{});
    if (!Solve(problem, 0, gens, group)) return out;
    if (allScrews) {
        std::vector<SymOp> centred;
        if (!Close(gens, lattice, centred)) return out;
        group = centred;
    }
    problem.lattice = lattice;
    const bool hexagonal = IsHexagonalFamily(in.laue);
    group = ChooseOrigin(group, problem, lattice, hexagonal);
    if (group.empty()) return out;

    // Centring generators first (R with hexagonal axes: one threefold one).
    if (in.lattice == 'R' && !in.rhombohedralAxes) {
        out.generators.push_back(SymOp{IdentityRotation(), {16, 8, 8}});
    } else {
        const std::size_t n = in.lattice == 'F' ? 2 : lattice.size() - 1;
        for (std::size_t k = 1; k <= n; ++k) out.generators.push_back(SymOp{IdentityRotation(), lattice[k]});
    }
    const std::size_t firstAxisGenerator = out.generators.size();
    for (const Slot& slot : problem.slots) {
        const SymOp* op = FindRotation(group, slot.element.R);
        if (!op) return out;
        out.generators.push_back(SymOp{slot.element.R, SlotTranslation(slot.element, op->t, lattice)});
    }
    // Step 5: when the rotation parts multiply to the identity, the last
    // generator follows from the others.
    if (out.generators.size() > firstAxisGenerator + 1) {
        RotationMatrix product = IdentityRotation();
        for (std::size_t k = firstAxisGenerator; k < out.generators.size(); ++k)
            product = MultiplyRotations(product, out.generators[k].R);
        if (product == IdentityRotation()) out.generators.pop_back();
    }
    for (const SymOp& g : out.generators)
        if (g.R == NegatedRotation(IdentityRotation()) && g.t != TranslationVector{0, 0, 0})
            out.centreOffOrigin = true;

    out.ok = true;
    out.lattice = in.lattice;
    out.rhombohedralAxes = in.rhombohedralAxes;
    out.laue = in.laue;
    out.uniqueAxis = in.uniqueAxis;
    out.centring = lattice;
    return out;
}

SymbolGenerators InterpretSymbol(std::string& symbol, int hklFlag, MessageLog& log, std::string_view place) {
    std::string given = symbol;
    given.resize(20, ' ');
    SymbolGenerators out = InterpretSymbolText(symbol);
    symbol = out.symbol;
    TextFile& listing = log.units()[unit::kListing];
    if (listing.IsOpen()) {
        listing.WriteLine("");
        if (hklFlag == 0) {
            listing.WriteLine(text::Record().A(" => The SPACE GROUP is: ").A(out.symbol, 20).str());
            listing.WriteLine("");
        } else {
            listing.WriteLine(text::Record().A(" => The SPACE GROUP symbol for HKL generation is: ").A(given, 20).str());
        }
    }
    if (out.centreOffOrigin) log.LogLine(" A center is present, not at 0,0,0");
    if (!out.ok) {
        log.LogLine("   Did you punch the symbol correctly ?");
        log.LogLine("   Errors of some sort were detected !!");
        log.LogLine("The symbol was read as " + out.symbol);
        log.StopBox(" Error in S.G. symbol" + std::string(place), 1);
    }
    return out;
}

}  // namespace pellamar
