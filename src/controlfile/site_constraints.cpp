#include "controlfile/site_constraints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "controlfile/code_renumbering.h"
#include "controlfile/codewords.h"
#include "crystal/site_symmetry.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr const char* kCoordinateNames[3] = {"X", "Y", "Z"};
constexpr const char* kBetaNames[6] = {"B11", "B22", "B33", "B12", "B13", "B23"};

// One atom's constrained kind of values (coordinates or betas).
struct ConstrainedSlots {
    int first;                  // the first slot
    const char* const* names;   // the labels of the slots
};

void WriteSiteLine(ModelStore& store, const AtomRecord& atom, const std::string& text) {
    const std::string line = " => Site symmetry of " + std::string(TrimRight(atom.label)) + ": " + text;
    store.units[unit::kListing].WriteLine(line);
    store.log.LogLine(line);
}

std::string Ratio(float r) { return std::string(TrimLeft(text::FormatF(r, 10, 4))); }

// Makes the codes of the values of the atom follow the constraints.
template <std::size_t N>
void Constrain(ModelStore& store, AtomRecord& atom, const std::array<ParameterConstraint, N>& constraints,
               const ConstrainedSlots& slots) {
    auto& v = atom.slots;
    for (std::size_t i = 0; i < N; ++i) {
        const int s = slots.first + static_cast<int>(i);
        const ParameterConstraint& c = constraints[i];
        if (c.mark == ConstraintMark::kFixed) {
            if (v.Number(s) == 0) continue;
            v.Number(s) = 0;
            v.Code(s) = 0.0f;
            WriteSiteLine(store, atom, std::string(slots.names[i]) + " cannot move; its code is set to 0");
            continue;
        }
        if (c.mark != ConstraintMark::kTied || c.partner < 0 || c.ratio == 0.0f) continue;
        const int f = slots.first + c.partner;
        const std::string tie = std::string(slots.names[i]) + " = " + Ratio(c.ratio) + " * " + slots.names[c.partner];
        if (v.Number(f) != 0) {
            const float m = c.ratio * v.Code(f);
            if (v.Number(s) == v.Number(f) && v.Code(s) == m) continue;
            v.Number(s) = v.Number(f);
            v.Code(s) = m;
            WriteSiteLine(store, atom, std::string(slots.names[i]) + " moves with " + slots.names[c.partner] + " (" +
                                           tie + ")");
        } else if (v.Number(s) != 0) {
            // The free one of the pair was left fixed: it moves with the coded one.
            v.Number(f) = v.Number(s);
            v.Code(f) = v.Code(s) / c.ratio;
            WriteSiteLine(store, atom, std::string(slots.names[c.partner]) + " moves with " + slots.names[i] + " (" +
                                           tie + ")");
        }
    }
}

bool AnyCode(const AtomRecord& atom, int first, int count) {
    for (int s = first; s < first + count; ++s)
        if (atom.slots.Number(s) != 0) return true;
    return false;
}

}  // namespace

void ApplySiteConstraints(ModelStore& store) {
    std::set<int> before, after;
    ForEachCode(store, [&](float&, int& number) { before.insert(number); });

    for (const PhaseRecord& p : store.phases) {
        if (p.Jbt != 0) continue;
        for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
            AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
            const bool betas = std::abs(atom.N_t) == 2;
            if (!AnyCode(atom, atom_slot::kX, 3) && !(betas && AnyCode(atom, atom_slot::kBeta, atom_slot::kBetaCount)))
                continue;
            const float x = atom.slots.Value(atom_slot::kX), y = atom.slots.Value(atom_slot::kY),
                        z = atom.slots.Value(atom_slot::kZ);
            const SiteSymmetryResult site = SiteSymmetry(p.symmetry, x, y, z, nullptr);
            // A position near a site but not on it, or one that the site
            // finder had to permute, is left as the user wrote it.
            if (site.unresolved || site.position != std::array<float, 3>{x, y, z}) continue;
            Constrain(store, atom, site.coordinates, {atom_slot::kX, kCoordinateNames});
            if (betas) Constrain(store, atom, site.betas, {atom_slot::kBeta, kBetaNames});
        }
    }

    // A number that only the changed codes carried leaves a hole: the codes
    // are numbered again without it, as the new control file will hold them.
    ForEachCode(store, [&](float&, int& number) { after.insert(number); });
    if (after == before) return;
    const std::string line = " => The refined parameters are numbered again without those the site symmetry fixes";
    store.units[unit::kListing].WriteLine(line);
    store.log.LogLine(line);
    RenumberCodes(store);
}

}  // namespace pellamar
