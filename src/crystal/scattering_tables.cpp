/*
 * Holds constant lookup tables together with the key helpers that search them. Each lookup turns
 * its argument into four blank-padded characters with Key4, scans its table linearly and returns
 * the first exact match. Case must therefore already agree with the table's keys, and callers
 * lower-case names for X-ray lookups. SelectAnode works from the anode wavelengths, and AtomicMass
 * works from the two-character mass table.
 */
#include "crystal/scattering_tables.h"

#include <algorithm>

namespace pellamar {

namespace {

// The wavelengths decrease from anode 1 to anode 5. SelectAnode relies on this order to return the
// longest line below lambda + 0.1.
constexpr std::array<float, kAnodes> kAnodeWavelengths = {2.28962f, 1.93597f, 1.54051f, 0.70926f, 0.556363f};

// Coherent scattering lengths of the elements (natural isotopic mixture; B is
// the 11B value and D deuterium), in units of 1e-12 cm, after V. F. Sears,
// Neutron News 3(3), 26-37 (1992). Samarium is Sears' 0.080 (the program's
// older table held ten times that).
constexpr std::array<NeutronLengthRow, kNeutronLengthRows> kNeutronLengths = {{
    {"H   ", -0.3739f}, {"HE  ", 0.3260f},  {"LI  ", -0.1900f}, {"BE  ", 0.7790f},  {"B   ", 0.6650f},
    {"C   ", 0.6646f},  {"N   ", 0.9360f},  {"O   ", 0.5803f},  {"F   ", 0.5650f},  {"NE  ", 0.4566f},
    {"NA  ", 0.3630f},  {"MG  ", 0.5375f},  {"AL  ", 0.3449f},  {"SI  ", 0.4149f},  {"P   ", 0.5130f},
    {"S   ", 0.2847f},  {"CL  ", 0.9577f},  {"AR  ", 0.1909f},  {"K   ", 0.3670f},  {"CA  ", 0.4700f},
    {"SC  ", 1.2300f},  {"TI  ", -0.3438f}, {"V   ", -0.0382f}, {"CR  ", 0.3635f},  {"MN  ", -0.3730f},
    {"FE  ", 0.9450f},  {"CO  ", 0.2490f},  {"NI  ", 1.0300f},  {"CU  ", 0.7718f},  {"ZN  ", 0.5680f},
    {"GA  ", 0.7288f},  {"GE  ", 0.8190f},  {"AS  ", 0.6580f},  {"SE  ", 0.7970f},  {"BR  ", 0.6800f},
    {"KR  ", 0.7810f},  {"RB  ", 0.7090f},  {"SR  ", 0.7020f},  {"Y   ", 0.7750f},  {"ZR  ", 0.7160f},
    {"NB  ", 0.7054f},  {"MO  ", 0.6720f},  {"TC  ", 0.6800f},  {"RU  ", 0.7030f},  {"RH  ", 0.5880f},
    {"PD  ", 0.5910f},  {"AG  ", 0.5922f},  {"CD  ", 0.4870f},  {"IN  ", 0.4070f},  {"SN  ", 0.6225f},
    {"SB  ", 0.5570f},  {"TE  ", 0.5800f},  {"I   ", 0.5280f},  {"XE  ", 0.4920f},  {"CS  ", 0.5420f},
    {"BA  ", 0.5070f},  {"LA  ", 0.8240f},  {"CE  ", 0.4840f},  {"PR  ", 0.4580f},  {"ND  ", 0.7690f},
    {"EU  ", 0.7220f},  {"GD  ", 0.6500f},  {"TB  ", 0.7380f},  {"DY  ", 1.6900f},  {"HO  ", 0.8010f},
    {"ER  ", 0.7790f},  {"TM  ", 0.7070f},  {"YB  ", 1.2430f},  {"LU  ", 0.7210f},  {"HF  ", 0.7800f},
    {"TA  ", 0.6910f},  {"W   ", 0.4860f},  {"RE  ", 0.9200f},  {"OS  ", 1.0700f},  {"IR  ", 1.0600f},
    {"PT  ", 0.9600f},  {"AU  ", 0.7630f},  {"HG  ", 1.2690f},  {"TL  ", 0.8776f},  {"PB  ", 0.9405f},
    {"BI  ", 0.8532f},  {"TH  ", 1.0310f},  {"U   ", 0.8417f},  {"NP  ", 1.0600f},  {"PU  ", 0.7700f},
    {"D   ", 0.6671f},  {"PM  ", 1.2600f},  {"SM  ", 0.0800f},  {"RA  ", 1.0000f},  {"PA  ", 0.9100f},
    {"AM  ", 0.8300f},  {"CM  ", 0.9500f},
}};

// These keys are upper case and IsObjectKey does not fold case, so "sphs" is not an object type.
constexpr std::array<std::string_view, kObjectKeys> kObjectKeyList = {
    "SPHS", "PARA", "ELLI", "CYLI", "SASH", "TORE", "SPHE", "FUD2", "FUD3", "FUD4"};

// Symbols are two characters, blank-padded for one-letter elements, to match the two-character
// prefix that AtomicMass builds.
constexpr std::array<AtomicMassRow, kAtomicMassRows> kAtomicMasses = {{
    {"H ", 1.0f},     {"D ", 2.0f},     {"LI", 6.94f},    {"BE", 9.01f},    {"B ", 10.81f},
    {"C ", 12.01f},   {"N ", 14.01f},   {"O ", 16.0f},    {"F ", 19.0f},    {"NA", 22.99f},
    {"MG", 24.31f},   {"AL", 26.98f},   {"SI", 28.09f},   {"P ", 30.97f},   {"S ", 32.06f},
    {"CL", 35.45f},   {"K ", 39.1f},    {"CA", 40.08f},   {"SC", 44.96f},   {"TI", 47.9f},
    {"V ", 50.94f},   {"CR", 52.0f},    {"MN", 54.94f},   {"FE", 55.85f},   {"CO", 58.93f},
    {"NI", 58.71f},   {"CU", 63.55f},   {"ZN", 65.38f},   {"GA", 69.74f},   {"GE", 72.59f},
    {"AS", 74.92f},   {"SE", 78.96f},   {"BR", 79.9f},    {"RB", 85.47f},   {"SR", 87.62f},
    {"Y ", 88.91f},   {"ZR", 91.22f},   {"NB", 92.91f},   {"MO", 95.94f},   {"TC", 98.91f},
    {"RU", 101.07f},  {"RH", 102.91f},  {"PD", 106.4f},   {"AG", 107.87f},  {"CD", 112.41f},
    {"IN", 114.82f},  {"SN", 118.69f},  {"SB", 121.75f},  {"TE", 127.6f},   {"I ", 126.9f},
    {"CS", 132.91f},  {"BA", 137.33f},  {"LA", 138.91f},  {"HF", 178.49f},  {"TA", 180.95f},
    {"W ", 183.85f},  {"RE", 186.21f},  {"OS", 190.2f},   {"IR", 192.22f},  {"PT", 195.09f},
    {"AU", 196.97f},  {"HG", 200.59f},  {"TL", 204.37f},  {"PB", 207.2f},   {"BI", 208.98f},
    {"PO", 209.0f},   {"AT", 210.0f},   {"FR", 223.0f},   {"RA", 226.03f},  {"AC", 227.0f},
    {"CE", 140.12f},  {"PR", 140.91f},  {"ND", 144.24f},  {"PM", 145.0f},   {"SM", 150.4f},
    {"EU", 151.96f},  {"GD", 157.25f},  {"TB", 158.93f},  {"DY", 162.5f},   {"HO", 164.93f},
    {"ER", 167.26f},  {"TM", 168.93f},  {"YB", 173.04f},  {"LU", 174.97f},  {"TH", 232.04f},
    {"PA", 231.04f},  {"U ", 238.03f},  {"NP", 237.05f},  {"PU", 244.0f},   {"AM", 243.0f},
    {"CM", 247.0f},   {"BK", 247.0f},   {"CF", 251.0f},   {"ES", 254.0f},   {"FM", 257.0f},
    {"MD", 258.0f},   {"NO", 259.0f},   {"LR", 260.0f},
}};

// The key is cut or padded to four characters before the exact comparison, so "o" is searched as
// "o   " and "CU+2A" as "CU+2".
template <typename Row, std::size_t N>
const Row* FindByKey(const std::array<Row, N>& rows, std::string_view key) {
    const std::string wanted = Key4(key);
    for (const Row& row : rows) {
        if (row.key == wanted) return &row;
    }
    return nullptr;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const std::array<float, kAnodes>& AnodeWavelengths() { return kAnodeWavelengths; }
const std::array<NeutronLengthRow, kNeutronLengthRows>& NeutronLengthTable() { return kNeutronLengths; }
const std::array<std::string_view, kObjectKeys>& ObjectKeys() { return kObjectKeyList; }
const std::array<AtomicMassRow, kAtomicMassRows>& AtomicMassTable() { return kAtomicMasses; }

std::string Key4(std::string_view text) {
    // Takes at most four characters, then pads with blanks: "Fe" gives "Fe  ", and an empty text
    // gives four blanks.
    std::string key(text.substr(0, std::min<std::size_t>(text.size(), 4)));
    key.resize(4, ' ');
    return key;
}

// Only ASCII capitals change, so "CU+2" becomes "cu+2".
std::string LowerKey(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

std::string UpperKey(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}

const XrayFormFactorRow* FindXrayFormFactor(std::string_view key) {
    return FindByKey(XrayFormFactorTable(), key);
}

const NeutronLengthRow* FindNeutronLength(std::string_view key) { return FindByKey(kNeutronLengths, key); }

const MagneticFormFactorRow* FindMagneticFormFactor(std::string_view key) {
    return FindByKey(MagneticFormFactorTable(), key);
}

bool IsObjectKey(std::string_view key) {
    const std::string wanted = Key4(key);
    return std::find(kObjectKeyList.begin(), kObjectKeyList.end(), wanted) != kObjectKeyList.end();
}

// Worked example: lambda 1.5406 gives reach 1.6406. Anodes 1 and 2 are not below it and anode 3
// is, so the result is 3. lambda 0.4 gives reach 0.5, which no anode is below, so the result is 0.
int SelectAnode(float lambda) {
    const float reach = lambda + 0.1f;
    for (int i = 0; i < kAnodes; ++i) {
        if (kAnodeWavelengths[i] < reach) return i + 1;
    }
    return 0;
}

// Key4 guarantees two characters, so indexing symbol[1] is always in range. Characters from 'a'
// upward are shifted down by 32, which turns lower-case letters into capitals. For example, "fe3"
// reads as "FE", and an empty label reads as two blanks, which matches no row and yields nothing.
std::optional<float> AtomicMass(std::string_view label) {
    std::string symbol = Key4(label).substr(0, 2);
    for (char& c : symbol) {
        if (c >= 'a') c = static_cast<char>(c - 32);
    }
    if (!IsLetter(symbol[1])) symbol[1] = ' ';
    for (const AtomicMassRow& row : kAtomicMasses) {
        if (row.symbol == symbol) return row.mass;
    }
    return std::nullopt;
}

}  // namespace pellamar
