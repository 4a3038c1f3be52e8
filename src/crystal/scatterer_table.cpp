/*
 * Gives each atom of a phase a species number in a shared SpeciesTable. A name already in the
 * table is reused; otherwise a row from the internal scattering tables is appended as a new
 * species and echoed to the listing unit. AssignSpecies chooses by the phase's radiation: an X-ray
 * pass, or for neutrons a nuclear pass, a magnetic pass, or both. All passes share a running count
 * k that starts at table.NSpecies and is stored back at the end. A failed lookup or too many
 * species ends the run through the Stop helpers. Object types get negative numbers, and magnetic
 * species go to a separate vector.
 */
#include "crystal/scatterer_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "crystal/scattering_tables.h"
#include "io/units.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

void Listing(MessageLog& log, const std::string& line) { log.units()[unit::kListing].WriteLine(line); }

[[noreturn]] void Stop(MessageLog& log, std::string_view text) {
    log.FatalBox(text);
}

[[noreturn]] void TooManySpecies(MessageLog& log) {
    log.LogLine(text::Record().A(" => Maximum number of chemical species: ").I(SpeciesTable::N_spe, 2).str());
    Stop(log, " Too many chemical species");
}

[[noreturn]] void CoefficientsNotFound(MessageLog& log, std::string_view name) {
    const std::string line = " => Scattering coefficients NOT FOUND for *" + std::string(name) + "*";
    Listing(log, line);
    log.LogLine(line);
    Stop(log, " Some scattering coefficients NOT FOUND");
}

[[noreturn]] void LengthNotFound(MessageLog& log, std::string_view key) {
    const std::string line = " => scattering length NOT FOUND for *" + text::FormatA(key, 4) + "*";
    Listing(log, line);
    log.LogLine(line);
    Stop(log, " Some scattering length NOT FOUND");
}

// Takes the next species number, k + 1, for a new species.
int NewSpecies(SpeciesTable& table, int& k, MessageLog& log) {
    // The check comes before the increment, so k never passes N_spe. The new slot is reset to a
    // default Species so that none of its earlier contents carry over.
    if (k >= SpeciesTable::N_spe) TooManySpecies(log);
    ++k;
    table(k) = Species{};
    return k;
}

// First species 1..k named `key`, or 0.
int FindSpecies(const SpeciesTable& table, int k, const std::string& key) {
    // Searches only species 1..k, so control-file entries and species added for earlier atoms or
    // phases are found first. Names are compared exactly after Key4, so case matters; X-ray
    // species are stored under lower-case names.
    for (int j = 1; j <= k; ++j) {
        if (Key4(table(j).name) == key) return j;
    }
    return 0;
}

// The species number an atom gets for species j: objects are marked negative.
int AtomSpecies(const SpeciesTable& table, int j) { return table(j).object ? -j : j; }

// An object type: every atom of one object key shares one species, marked
// negative so that the structure factor evaluates the object's form factor
// with that atom's own object parameters.
int ObjectSpecies(SpeciesTable& table, int& k, const std::string& key, SpeciesAssignment& result,
                  MessageLog& log) {
    // Only object species are searched, so every atom of one object key reuses the same negative
    // number. The key used is the type as written, not lower-cased.
    for (int j = 1; j <= k; ++j) {
        if (table(j).object && Key4(table(j).name) == key) return -j;
    }
    const int j = NewSpecies(table, k, log);
    table(j).name = key;
    table(j).object = true;
    ++result.objectCount;
    Listing(log, text::Record().X(1).A(key, 4).X(1).A("  Form-factor of an user-supplied object").str());
    return -j;
}

void XrayPart(const SpeciesPhaseInput& phase, SpeciesTable& table, int& k, SpeciesAssignment& result,
              MessageLog& log) {
    Listing(log, "");
    Listing(log, " => X-ray scattering coeff. (A1,B1,A2,...C,Dfp,Dfpp)");
    Listing(log, "");
    // The anode is chosen once per phase and applies to every tabulated species that this pass
    // adds.
    const int anode = PhaseAnode(phase);
    if (anode == 0) {
        // No anode line at or below this wavelength: the table species get no
        // anomalous terms.
        const std::string warning = " => No anode for this wavelength: Dfp = Dfpp = 0 for tabulated species";
        Listing(log, warning);
        log.LogLine(warning);
    }
    for (std::size_t i = 0; i < phase.atoms.size(); ++i) {
        // Raising k to at least entryCount before each atom keeps table species off the numbers
        // reserved for control-file entries, even when NSpecies starts below |Nsc|.
        k = std::max(k, phase.entryCount);
        const std::string written = Key4(phase.atoms[i].type);
        // The lower-case key matches the X-ray table's keys. The lookups run in this order: an
        // existing species, then a table row, then an object type, and otherwise a fatal stop.
        const std::string key = LowerKey(written);
        if (const int j = FindSpecies(table, k, key); j != 0) {
            result.species[i] = AtomSpecies(table, j);
        } else if (const XrayFormFactorRow* row = FindXrayFormFactor(key); row != nullptr) {
            const int n = NewSpecies(table, k, log);
            Species& s = table(n);
            s.name = key;
            std::copy(row->coefficients.begin(), row->coefficients.end(), s.values.begin());
            if (anode != 0) {
                // The row number is stored as a float and rounded to the nearest integer. A value
                // outside 1..kAnomalousRows leaves Dfp and Dfpp as the reset gave them.
                const long r = std::lround(row->anomalousRow);
                if (r >= 1 && r <= kAnomalousRows) {
                    const auto& anomalous = AnomalousDispersionTable()[static_cast<std::size_t>(r - 1)];
                    // Columns 0..4 hold f' and columns 5..9 hold f'', so anode 3 reads column 2
                    // for Dfp and column 7 for Dfpp.
                    s.Dfp = anomalous[static_cast<std::size_t>(anode - 1)];
                    s.Dfpp = anomalous[static_cast<std::size_t>(anode - 1 + kAnodes)];
                }
            }
            result.species[i] = n;
            text::Record line;
            // The listing shows the key in upper case, then the nine coefficients and Dfp and
            // Dfpp, each in a field 9 wide with 4 decimals.
            line.X(1).A(UpperKey(key), 4).X(1);
            for (int c = 0; c < 9; ++c) line.F(s.values[static_cast<std::size_t>(c)], 9, 4);
            line.F(s.Dfp, 9, 4).F(s.Dfpp, 9, 4);
            Listing(log, line.str());
        } else if (IsObjectKey(written)) {
            result.species[i] = ObjectSpecies(table, k, written, result, log);
        } else {
            CoefficientsNotFound(log, text::FormatA(written, 4));
        }
    }
}

// Steps 1-3 of a neutron lookup: a species of that name, a table length, an
// object. Returns the atom's species number, or 0 when none applies.
int TryNeutronKey(const std::string& key, const std::string& written, SpeciesTable& table, int& k,
                  SpeciesAssignment& result, MessageLog& log) {
    if (const int j = FindSpecies(table, k, key); j != 0) return AtomSpecies(table, j);
    if (const NeutronLengthRow* row = FindNeutronLength(key); row != nullptr) {
        const int n = NewSpecies(table, k, log);
        table(n).name = key;
        // A neutron species keeps its scattering length in the Dfp field, and its values stay as
        // reset.
        table(n).Dfp = row->length;
        Listing(log, text::Record().X(1).A(key, 4).X(1).F(row->length, 8, 4).str());
        return n;
    }
    // The object test uses the type as written. That type does not change between retries, so this
    // step gives the same answer on every attempt.
    if (IsObjectKey(written)) return ObjectSpecies(table, k, written, result, log);
    return 0;
}

// The element symbol of a key: its leading letters (the part before a charge).
std::string LeadingLetters(const std::string& key) {
    // Stops at the first non-letter, so "CU+2" gives "CU" and a key that begins with a digit gives
    // an empty symbol.
    std::string symbol;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
        symbol += c;
    }
    return symbol;
}

void NuclearPart(const SpeciesPhaseInput& phase, SpeciesTable& table, int& k, SpeciesAssignment& result,
                 MessageLog& log) {
    Listing(log, " => Scattering lengths:");
    Listing(log, "");
    const bool combined = std::abs(phase.Jbt) == 10;
    for (std::size_t i = 0; i < phase.atoms.size(); ++i) {
        k = std::max(k, phase.entryCount);
        const SpeciesAtomInput& atom = phase.atoms[i];
        const std::string written = Key4(atom.type);
        std::string key = written;
        if (combined && (atom.N_t == 1 || atom.N_t == 3)) key = written.substr(1, 2) + "  ";  // "MFE3" -> "FE"
        int j = TryNeutronKey(key, written, table, k, result, log);
        if (j == 0) {
            // Retries, in this order: the element symbol of the key (its letters
            // before a charge: "CU+2" is copper, "MN+2" manganese, "V0" of "MV0"
            // vanadium), then the type's second character alone. A retry that
            // succeeds is written to the listing.
            const std::string symbol = Key4(LeadingLetters(key));
            // The symbol retry is skipped when the symbol equals the key or is all blanks. For
            // example, "CU+2" retries with "CU  ", while "FE  " goes straight to the
            // second-character retry.
            if (symbol != key && symbol != "    ") {
                key = symbol;
                j = TryNeutronKey(key, written, table, k, result, log);
            }
            if (j == 0) {
                key = Key4(written.substr(1, 1));
                j = TryNeutronKey(key, written, table, k, result, log);
            }
            // The message reports the last key tried. Stop does not return, so the line below is
            // written only after a retry has succeeded.
            if (j == 0) LengthNotFound(log, key);
            Listing(log, " => Scattering length of *" + written + "* taken from *" + key + "*");
        }
        // The value is negative for an object species, which the magnetic pass later strips with
        // abs.
        result.species[i] = j;
    }
}

void MagneticPart(const SpeciesPhaseInput& phase, SpeciesTable& table, int& k, SpeciesAssignment& result,
                  MessageLog& log) {
    Listing(log, "");
    Listing(log, " => Magnetic form-factor coeff. (A,a,B,b,C,c,D)");
    Listing(log, "");
    const bool combined = std::abs(phase.Jbt) == 10;
    for (std::size_t i = 0; i < phase.atoms.size(); ++i) {
        k = std::max(k, phase.entryCount);
        const SpeciesAtomInput& atom = phase.atoms[i];
        if (combined && atom.N_t != 1 && atom.N_t != 3) {
            // A non-magnetic atom of a crystal + magnetic phase keeps its
            // nuclear species; the magnetic structure factor skips it.
            result.magneticSpecies[i] = std::abs(result.species[i]);
            continue;
        }
        // The magnetic key is used as written, with no case change, unlike the X-ray key.
        const std::string key = Key4(atom.type);
        if (const int j = FindSpecies(table, k, key); j != 0) {
            result.magneticSpecies[i] = j;
        } else if (const MagneticFormFactorRow* row = FindMagneticFormFactor(key); row != nullptr) {
            const int n = NewSpecies(table, k, log);
            Species& s = table(n);
            s.name = key;
            std::copy(row->coefficients.begin(), row->coefficients.end(), s.values.begin());
            result.magneticSpecies[i] = n;
            text::Record line;
            line.X(1).A(key, 4).X(1);
            // Magnetic rows have seven coefficients, so only the first seven values are listed.
            for (int c = 0; c < 7; ++c) line.F(s.values[static_cast<std::size_t>(c)], 9, 4);
            Listing(log, line.str());
        } else {
            CoefficientsNotFound(log, key);
        }
    }
}

}  // namespace

int PhaseAnode(const SpeciesPhaseInput& phase) {
    const bool xrayPhase = phase.Jtyp == 0 || std::abs(phase.Jtyp) == 2;
    // The first test wins: an X-ray-type phase with Irf ±4 never falls back to lambda1. Otherwise
    // the global Job decides, so a phase of any Jtyp under an X-ray Job gets the anode for
    // lambda1.
    if (xrayPhase && std::abs(phase.Irf) == 4) return SelectAnode(phase.intensityWavelength);
    if (phase.Job == 0 || phase.Job == 2) return SelectAnode(phase.lambda1);
    return 0;
}

void AssignSpecies(const SpeciesPhaseInput& phase, SpeciesTable& table, SpeciesAssignment& result,
                   MessageLog& log) {
    const std::size_t atoms = phase.atoms.size();
    // Both vectors are sized to the atoms and zeroed, so any atom a pass does not touch reads as
    // having no species, such as magnetic species under X-rays.
    result.species.assign(atoms, 0);
    result.magneticSpecies.assign(atoms, 0);
    result.objectCount = 0;
    // An over-large entry count stops the run before any species is looked up.
    if (phase.entryCount > SpeciesTable::N_spe) TooManySpecies(log);

    int k = table.NSpecies;
    Listing(log, " => Scattering coefficients from internal table");
    Listing(log, "");
    const int radiation = std::abs(phase.Jtyp);
    // Any radiation other than 1 or 3, including 0 and 2, takes the X-ray path.
    if (radiation != 1 && radiation != 3) {
        XrayPart(phase, table, k, result, log);
    } else {
        const int kind = std::abs(phase.Jbt);
        // When |Jbt| is 10 the nuclear pass runs first, so the magnetic pass can copy
        // result.species for the non-magnetic atoms.
        if (kind != 1 && kind != 5) NuclearPart(phase, table, k, result, log);
        if (kind == 1 || kind == 5 || kind == 10) MagneticPart(phase, table, k, result, log);
    }
    table.NSpecies = k;
}

// A missing row is fatal, and Stop does not return, so row is not null when it is read. Dfp and
// Dfpp are left unchanged.
void LookupXrayCoefficients(SpeciesTable& table, int number, MessageLog& log) {
    Species& s = table(number);
    const std::string written = Key4(s.name);
    const std::string key = LowerKey(written);
    const XrayFormFactorRow* row = FindXrayFormFactor(key);
    if (row == nullptr) CoefficientsNotFound(log, written);
    std::copy(row->coefficients.begin(), row->coefficients.end(), s.values.begin());
    s.name = key;
}

}  // namespace pellamar
