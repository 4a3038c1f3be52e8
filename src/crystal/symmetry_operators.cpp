/*
 * Builds a phase's SymmetrySet either from the generators of a space-group symbol or from
 * operators given one by one, as text or as numeric rows. Translations are integers in 24ths
 * (kTranslationDenominator), so 1/2 is 12 and the R centring vector is (16,8,8). The symbol path
 * expands the generators into a closed list, then reduces it to one representative per centring
 * translation, and per inversion when the set is centrosymmetric. The file path checks the counts,
 * parses each operator and its magnetic matrices, and numbers the set once it is complete. Both
 * paths end by writing the listing, and bad input is stopped through MessageLog after the
 * offending line is logged.
 */
#include "crystal/symmetry_operators.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "crystal/symmetry_listing.h"
#include "model/limits.h"
#include "io/message_log.h"

namespace pellamar {

namespace {

constexpr const char* kWrongOperator = " *** ERROR: The above operator is wrong";
constexpr const char* kMissingOperatorLines = " Missing symmetry operator lines ";

// True for a rotation of order 3, or for a pure translation whose components are all thirds of the
// cell. (16,8,8) qualifies because 48 and 24 are multiples of 24; (12,12,12) gives 36 and does
// not. ExpandGenerators then adds g squared as well as g.
bool IsThreefold(const SymOp& g) {
    if (RotationOrder(g.R) == 3) return true;
    if (g.R != IdentityRotation() || g.t == TranslationVector{0, 0, 0}) return false;
    // A pure translation of order three: the rhombohedral centring.
    for (int c : g.t)
        if ((3 * c) % kTranslationDenominator != 0) return false;
    return true;
}

bool SameModuloCentring(const SymOp& a, const SymOp& b, const CentringSet& centring) {
    if (a.R != b.R) return false;
    for (const TranslationVector& c : centring) {
        bool same = true;
        for (int i = 0; i < 3; ++i) same = same && ModuloDenominator(a.t[i] - b.t[i] - c[i]) == 0;
        if (same) return true;
    }
    return false;
}

// The product with the inversion at the origin: rotation and translation both negated, then passed
// through Reduced.
SymOp Inverted(const SymOp& op) {
    SymOp r;
    r.R = NegatedRotation(op.R);
    for (int i = 0; i < 3; ++i) r.t[i] = -op.t[i];
    return Reduced(r);
}

// A rotation part of a space-group operation: entries -1, 0, 1 are not
// required (hexagonal axes have none larger), but the determinant must be
// +-1 and the order finite.
bool IsRotation(const RotationMatrix& r) {
    const int det = Determinant(r);
    return (det == 1 || det == -1) && RotationOrder(r) != 0;
}

// A number being read in an operator component: numerator over
// (decimal scale x fraction denominator).
struct NumberReader {
    bool active = false, fraction = false, decimals = false;
    // Digits after '.' multiply scale by ten, so "0.25" gives numerator 25 and scale 100. Digits
    // after '/' build the denominator, so "1/3" is 1 over 3.
    std::int64_t numerator = 0, scale = 1, denominator = 0;

    void Digit(int d) {
        active = true;
        if (fraction) {
            denominator = denominator * 10 + d;
        } else {
            numerator = numerator * 10 + d;
            if (decimals) scale *= 10;
        }
    }
};

enum class ComponentError { kNone, kZeroDenominator, kNotOnGrid, kOverflow };

// Adds the number read to the translation, in 24ths. Decimal numbers are
// taken to the nearest 24th when they are within 0.002 of it (0.3333 is 1/3).
ComponentError FlushNumber(NumberReader& n, int sign, int& t24) {
    if (!n.active && !n.fraction && !n.decimals) return ComponentError::kNone;
    // A '/' followed by no digits, or only by zeros, is a zero denominator.
    if (n.fraction && n.denominator == 0) return ComponentError::kZeroDenominator;
    if (n.numerator > 1000000000 || n.scale > 1000000000 || n.denominator > 1000000) return ComponentError::kOverflow;
    // For "1/3": num = 24 and den = 3, which divides exactly, so 8 is added. For "0.3333": 79992 /
    // 10000 = 7.9992, which is within 0.048 of 8, so 8 is added. "1/5" gives 4.8 and is refused
    // because only decimal input is rounded.
    const std::int64_t den = n.scale * (n.fraction ? n.denominator : 1);
    const std::int64_t num = n.numerator * kTranslationDenominator;
    if (num % den == 0) {
        t24 += sign * static_cast<int>(num / den);
    } else {
        const double value = static_cast<double>(num) / static_cast<double>(den);
        const double nearest = std::round(value);
        if (!n.decimals || std::fabs(value - nearest) > 0.002 * kTranslationDenominator)
            return ComponentError::kNotOnGrid;
        t24 += sign * static_cast<int>(nearest);
    }
    n = NumberReader{};
    return ComponentError::kNone;
}

[[noreturn]] void StopOnLine(MessageLog& log, std::string_view line, const std::string& box) {
    log.LogLine(std::string(line));
    log.FatalBox(box);
}

// The common reader of x,y,z and u,v,w operators. `letters` are the three
// lower-case axis letters. Returns the text after the third component.
std::string_view ParseComponents(std::string_view text, int startColumn, const char* letters, RotationMatrix& r,
                                 TranslationVector& t, MessageLog& log) {
    // Outputs start from zero. startColumn is 1-based, and every column before it is skipped.
    r = RotationMatrix{};
    t = TranslationVector{0, 0, 0};
    const std::size_t start = startColumn > 1 ? static_cast<std::size_t>(startColumn - 1) : 0;
    std::string_view body = start < text.size() ? text.substr(start) : std::string_view{};
    std::size_t pos = 0;
    std::string_view rest;
    for (std::size_t row = 0; row < 3; ++row) {
        // Components end at ',' or '*'. The first two need a separator after them; the third may
        // run to the end. `rest` keeps whatever follows the third separator.
        std::size_t end = body.find_first_of(",*", pos);
        if (end == std::string_view::npos) {
            if (row < 2) {
                log.LogLine(std::string(text));
                log.FatalBox(" *** ERROR: Blank operator field ");
            }
            end = body.size();
        }
        const std::string_view component = body.substr(pos, end - pos);
        rest = end < body.size() ? body.substr(end + 1) : std::string_view{};
        pos = end + 1;

        int sign = 1;
        bool any = false;
        NumberReader number;
        auto flush = [&]() {
            switch (FlushNumber(number, sign, t[row])) {
                case ComponentError::kNone: break;
                case ComponentError::kZeroDenominator:
                    StopOnLine(log, text, " *** ERROR: Zero denominator in Sym. Op. ");
                    break;
                default:
                    log.LogLine(std::string(text));
                    log.LogLine(" The translations must be multiples of 1/24");
                    log.StopBox(kWrongOperator, 1);
            }
        };
        // For "-y+1/2": '-' sets the sign, 'y' adds -1 in column 1 and resets the sign, '+' sets
        // it again, and the final flush adds 12. Letters match in either case, and blanks are
        // ignored.
        for (char c : component) {
            if (c == ' ' || c == '\t') continue;
            any = true;
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower == letters[0] || lower == letters[1] || lower == letters[2]) {
                // A number written just before a letter is flushed into the translation first.
                flush();
                const std::size_t column = lower == letters[0] ? 0 : (lower == letters[1] ? 1 : 2);
                r[row][column] += sign;
                sign = 1;
            } else if (c == '+' || c == '-') {
                flush();
                sign = c == '-' ? -1 : 1;
            } else if (c >= '0' && c <= '9') {
                number.Digit(c - '0');
            } else if (c == '/' && !number.fraction) {
                number.fraction = true;
            } else if (c == '.' && !number.decimals && !number.fraction) {
                number.decimals = true;
            } else {
                StopOnLine(log, text, std::string(" *** ERROR: Invalid character... ") + c + " in Sym. Op. ");
            }
        }
        if (!any) {
            log.LogLine(std::string(text));
            log.FatalBox(" *** ERROR: Blank operator field ");
        }
        flush();
    }
    // Translations are reduced only after all three rows; the rotation must then have determinant
    // +-1 and a finite order.
    for (int& v : t) v = ModuloDenominator(v);
    if (!IsRotation(r)) {
        log.LogLine(std::string(text));
        log.StopBox(kWrongOperator, 1);
    }
    return rest;
}

// For example, 0.5 gives 12 and 0.3333 gives 8, while 0.2 sets ok to false and returns 0. The 1e6
// bound keeps the int cast in range.
int TranslationFromReal(double value, bool& ok) {
    const double scaled = value * kTranslationDenominator;
    const double nearest = std::round(scaled);
    ok = std::fabs(scaled - nearest) <= 0.002 * kTranslationDenominator && std::fabs(nearest) < 1.0e6;
    return ok ? ModuloDenominator(static_cast<int>(nearest)) : 0;
}

}  // namespace

// Rebuilds every operation from the reduced set. Loops run over the passes (two when Cen is 2),
// then the centring vectors, then the stored operators. Each operator is inverted in the second
// pass, shifted by the vector and reduced. Cen 2, two vectors and 8 operators give 32 entries.
std::vector<SymOp> FullSet(const SymmetrySet& set) {
    std::vector<SymOp> full;
    for (int pass = 0; pass < set.Cen; ++pass)
        for (const TranslationVector& c : set.centring)
            for (int k = 0; k < set.Nsym && k < static_cast<int>(set.operators.size()); ++k) {
                SymOp op = set.operators[static_cast<std::size_t>(k)].op;
                if (pass == 1) op = Inverted(op);
                for (int i = 0; i < 3; ++i) op.t[i] += c[i];
                full.push_back(Reduced(op));
            }
    return full;
}

// Starts from one default SymOp. For each generator, it appends g times every element already
// listed, plus g squared times it for a threefold g, so the list doubles or triples. More than 192
// entries after a generator, a repeated operator, or a product missing from the list all return
// false.
bool ExpandGenerators(const std::vector<SymOp>& generators, std::vector<SymOp>& list) {
    list.assign(1, SymOp{});
    for (const SymOp& g : generators) {
        const std::size_t n = list.size();
        const bool threefold = IsThreefold(g);
        for (std::size_t k = 0; k < n; ++k) {
            list.push_back(Multiply(g, list[k]));
            if (threefold) list.push_back(Multiply(g, Multiply(g, list[k])));
        }
        if (list.size() > 192) return false;
    }
    // No operator twice, and every product in the list.
    for (std::size_t a = 0; a < list.size(); ++a)
        for (std::size_t b = a + 1; b < list.size(); ++b)
            if (list[a] == list[b]) return false;
    for (const SymOp& a : list)
        for (const SymOp& b : list) {
            const SymOp p = Multiply(a, b);
            bool found = false;
            for (const SymOp& c : list)
                if (c == p) {
                    found = true;
                    break;
                }
            if (!found) return false;
        }
    return true;
}

// Only the first nonblank character counts, in either case. It selects the centring vectors in
// 24ths; F, for example, adds (0,12,12), (12,0,12) and (12,12,0). A blank or unknown letter is
// fatal, and NLAT counts the vectors including the zero one.
void CheckLattice(std::string_view symbol, MessageLog& log, char& lattice, int& NLAT, CentringSet& centring) {
    std::size_t i = 0;
    while (i < symbol.size() && symbol[i] == ' ') ++i;
    char c = i < symbol.size() ? symbol[i] : ' ';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (c) {
        case 'P': centring = {{0, 0, 0}}; break;
        case 'A': centring = {{0, 0, 0}, {0, 12, 12}}; break;
        case 'B': centring = {{0, 0, 0}, {12, 0, 12}}; break;
        case 'C': centring = {{0, 0, 0}, {12, 12, 0}}; break;
        case 'I': centring = {{0, 0, 0}, {12, 12, 12}}; break;
        case 'R': centring = {{0, 0, 0}, {16, 8, 8}, {8, 16, 16}}; break;
        case 'F': centring = {{0, 0, 0}, {0, 12, 12}, {12, 0, 12}, {12, 12, 0}}; break;
        default:
            log.LogLine(" => SPGR:  " + std::string(symbol));
            log.FatalBox(" *** ERROR: Wrong Space Group Symbol ");
    }
    lattice = c;
    NLAT = static_cast<int>(centring.size());
}

void ParseOperator(std::string_view text, int startColumn, SymOp& op, MessageLog& log) {
    ParseComponents(text, startColumn, "xyz", op.R, op.t, log);
}

void ParseMagneticOperator(std::string_view text, int startColumn, RotationMatrix& m, float& phase,
                           MessageLog& log) {
    // The phase may follow the third component after a separator or after
    // blanks alone ("-u,-v,w 0.5"): a magnetic rotation has no translation,
    // so the third component ends before the first number in it.
    const std::size_t start = startColumn > 1 ? static_cast<std::size_t>(startColumn - 1) : 0;
    std::string body(start < text.size() ? text.substr(start) : std::string_view{});
    std::size_t third = std::string::npos;
    std::size_t separators = 0;
    for (std::size_t i = 0; i < body.size() && third == std::string::npos; ++i)
        if ((body[i] == ',' || body[i] == '*') && ++separators == 2) third = i + 1;
    if (third != std::string::npos) {
        bool letter = false;
        // Inside the third component, the first digit or '.' after a u, v or w starts the phase. A
        // comma is put in front of it, moved back over blanks and signs, so "w -0.5" becomes "w,
        // -0.5" and the sign stays with the phase.
        for (std::size_t i = third; i < body.size(); ++i) {
            const char c = body[i];
            if (c == ',' || c == '*') break;
            if (std::string_view("uvwUVW").find(c) != std::string_view::npos) letter = true;
            if (letter && ((c >= '0' && c <= '9') || c == '.')) {
                std::size_t cut = i;
                while (cut > third && (body[cut - 1] == '+' || body[cut - 1] == '-' || body[cut - 1] == ' ')) --cut;
                body.insert(cut, ",");
                break;
            }
        }
    }
    TranslationVector unused;
    std::string_view rest = ParseComponents(body, 1, "uvw", m, unused, log);
    // A number left inside a component, such as one written before the letter, becomes a
    // translation and stops here.
    if (unused != TranslationVector{0, 0, 0}) {
        log.LogLine(std::string(text));
        log.StopBox(kWrongOperator, 1);
    }
    phase = 0.0f;
    // The phase is the rest with blanks, commas and '*' removed. std::stof must consume all of it,
    // and any exception counts as nothing consumed. An empty rest leaves the phase at 0.
    std::string number;
    for (char c : rest)
        if (c != ' ' && c != ',' && c != '*') number += c;
    if (!number.empty()) {
        std::size_t used = 0;
        try {
            phase = std::stof(number, &used);
        } catch (...) {
            used = 0;
        }
        if (used != number.size()) {
            log.LogLine(std::string(text));
            log.StopBox(kWrongOperator, 1);
        }
    }
}

void ReduceOperators(const std::vector<SymOp>& list, SymmetrySet& set) {
    const SymOp inversion{NegatedRotation(IdentityRotation()), {0, 0, 0}};
    set.Cen = 1;
    for (const SymOp& op : list)
        if (SameModuloCentring(op, inversion, set.centring)) set.Cen = 2;
    set.operators.clear();
    for (const SymOp& op : list) {
        bool keep = true;
        for (const SymmetryOperator& k : set.operators) {
            if (SameModuloCentring(op, k.op, set.centring) ||
                (set.Cen == 2 && SameModuloCentring(op, Inverted(k.op), set.centring))) {
                keep = false;
                break;
            }
        }
        if (keep) {
            SymmetryOperator s;
            s.op = op;
            set.operators.push_back(s);
        }
    }
    set.Nsym = static_cast<int>(set.operators.size());
    const bool hex = HexagonalNumbering(set);
    for (SymmetryOperator& s : set.operators) s.itNumber = ItNumber(s.op.R, hex);
}

// The set is reset before the symbol's data are copied, so nothing from an earlier phase remains.
// A generator list that fails to close is fatal.
void BuildSymmetryFromSymbol(std::string& symbol, MessageLog& log, SymmetrySet& set, std::string_view place) {
    const SymbolGenerators g = InterpretSymbol(symbol, 0, log, place);
    set = SymmetrySet{};
    set.symbol = g.symbol;
    set.Laue = g.laue;
    set.uniqueAxis = g.uniqueAxis;
    set.lattice = g.lattice;
    set.centring = g.centring;
    set.NLAT = static_cast<int>(g.centring.size());
    std::vector<SymOp> list;
    if (!ExpandGenerators(g.generators, list)) {
        log.FatalBox(" The program generated wrong symmetry operator");
    }
    ReduceOperators(list, set);
    WriteSymmetryListing(set, true, log.units());
}

void BuildSymmetryFromOperators(std::string_view symbol, const OperatorInput& input, MessageLog& log,
                                SymmetrySet& set) {
    set = SymmetrySet{};
    // The stored symbol is upper-cased and cut or padded to exactly 20 characters. The lattice
    // letter is read from the symbol as given.
    set.symbol = UpperCaseSymbol(symbol);
    set.symbol.resize(20, ' ');
    CheckLattice(symbol, log, set.lattice, set.NLAT, set.centring);
    if (input.Nsym < 0 || input.Nsym > Limits::NEQV) {
        log.LogLine(" => Number of symmetry operators: " + std::to_string(input.Nsym));
        log.FatalBox(" Too many symmetry operators (at most NEQV = " + std::to_string(Limits::NEQV) + ")");
    }
    if (input.Laue < 1 || input.Laue > 14) {
        log.LogLine(" => Laue class code: " + std::to_string(input.Laue));
        log.FatalBox(" The Laue class code must be 1 to 14 ");
    }
    if (input.Cen != 1 && input.Cen != 2) {
        log.LogLine(" => Cen: " + std::to_string(input.Cen));
        log.FatalBox(" The centrosymmetry flag Cen must be 1 or 2 ");
    }
    if (input.MagMat < 0) {
        log.LogLine(" => MagMat: " + std::to_string(input.MagMat));
        log.FatalBox(kTooManyMagneticMatrices);
    }
    CheckMagneticMatrixSets(log, input.MagMat);
    set.Nsym = input.Nsym;
    set.Cen = input.Cen;
    set.Laue = input.Laue;
    set.MagMat = input.MagMat;
    const bool hex = set.HexagonalFamily();
    // Each operator takes 1 + MagMat consecutive entries: the operator, then its magnetic
    // matrices. With Nsym 4 and MagMat 2, 12 entries are needed and operator k starts at 3k. Isy
    // below 0 selects text lines; any other value selects numeric rows.
    const std::size_t perOperator = static_cast<std::size_t>(1 + input.MagMat);
    const std::size_t needed = static_cast<std::size_t>(input.Nsym) * perOperator;
    if (input.Isy < 0 ? input.textLines.size() < needed : input.matrixRows.size() < needed) {
        log.FatalBox(kMissingOperatorLines);
    }
    for (int k = 0; k < input.Nsym; ++k) {
        SymmetryOperator s;
        const std::size_t base = static_cast<std::size_t>(k) * perOperator;
        if (input.Isy < 0) {
            // Text operators begin at column 6. The raw lines, magnetic ones included, are kept in
            // operatorLines only for this text form.
            ParseOperator(input.textLines[base], 6, s.op, log);
            set.operatorLines.push_back(input.textLines[base]);
            for (int j = 0; j < input.MagMat; ++j) {
                const std::string& line = input.textLines[base + 1 + static_cast<std::size_t>(j)];
                ParseMagneticOperator(line, 6, s.magnetic[static_cast<std::size_t>(j)].M,
                                      s.magnetic[static_cast<std::size_t>(j)].MPhas, log);
                set.operatorLines.push_back(line);
            }
        } else {
            // A numeric row stores the matrix by rows, each followed by its translation: R[i][j]
            // at 4i+j and t[i] at 4i+3. Entries are truncated to int, and each translation must
            // lie within 0.002 of a multiple of 1/24.
            const std::vector<double>& row = input.matrixRows[base];
            if (row.size() < 12) {
                log.FatalBox(kMissingOperatorLines);
            }
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    s.op.R[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                        static_cast<int>(row[static_cast<std::size_t>(4 * i + j)]);
                bool ok = true;
                s.op.t[static_cast<std::size_t>(i)] = TranslationFromReal(row[static_cast<std::size_t>(4 * i + 3)], ok);
                if (!ok) {
                    log.LogLine(" The translations must be multiples of 1/24");
                    log.FatalBox(kWrongOperator);
                }
            }
            if (!IsRotation(s.op.R)) {
                log.FatalBox(kWrongOperator);
            }
            for (int j = 0; j < input.MagMat; ++j) {
                // A magnetic row is nine entries by rows, then the phase at index 9.
                const std::vector<double>& m = input.matrixRows[base + 1 + static_cast<std::size_t>(j)];
                if (m.size() < 10) {
                    log.FatalBox(kMissingOperatorLines);
                }
                MagneticMatrix& mm = s.magnetic[static_cast<std::size_t>(j)];
                for (int e = 0; e < 9; ++e)
                    mm.M[static_cast<std::size_t>(e / 3)][static_cast<std::size_t>(e % 3)] =
                        static_cast<int>(m[static_cast<std::size_t>(e)]);
                mm.MPhas = static_cast<float>(m[9]);
            }
        }
        set.operators.push_back(s);
    }
    // Numbered once all are read: the numbering belongs to the whole set.
    const bool hexNumbers = HexagonalNumbering(set);
    bool anyNonStandard = false;
    // Each operator outside the chosen table gets its own advice, naming P 6/m m m or P m -3 m by
    // the set's family. One closing warning follows if any operator lacked a number.
    for (SymmetryOperator& s : set.operators) {
        s.itNumber = ItNumber(s.op.R, hexNumbers);
        if (s.itNumber != 0) continue;
        anyNonStandard = true;
        log.LogLine(" => The supplied S.O. is not standard :");
        log.LogLine(" => Try to re-write your S.O. using a rotational part");
        log.LogLine(hex ? "    identical to a S.O. of the space group P 6/m m m"
                        : "    identical to a S.O. of the space group P m -3 m");
    }
    if (anyNonStandard) {
        log.LogLine(" Warning!!, symmetry op. are possibly wrong!");
        log.LogLine(" Please, supply your own symmetry operators");
    }
    // Only Irf 0 or -1 adds a note that reflections are still generated from the symbol.
    if (input.Irf == 0) {
        log.LogLine(" Sym.Op. read from file but H,K,L generated from: " + set.symbol);
        log.LogLine(" Output a file with a reduced hkl-set ");
    } else if (input.Irf == -1) {
        log.LogLine("Sym.Op. read from file, hkl-progenitors generated from: " + set.symbol);
        log.LogLine(" A file with hkl-satellites will be created!!");
    }
    WriteSymmetryListing(set, false, log.units());
}

}  // namespace pellamar
