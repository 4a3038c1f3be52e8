/*
 * Computes a phase's squared structure factor for one reflection, with the slopes of the refined
 * atom parameters, for nuclear, magnetic, combined and conical phases. With options.cycle > 0,
 * PreparePhase fills the phase's slots of the workspace once per cycle: atoms, propagation list,
 * point-atom layout, gradient routes and species lists. Each reflection then only hands in
 * scattering or form factors at its s2. With no cycle, every call rebuilds these in the
 * workspace's scratch members. The AtS2 and SlopeInS2 functions reuse the per-atom sums kept by
 * the last PhaseStructureFactor call on the same reflection, so they must follow it.
 * CheckStructureFactorModel rejects atom references out of range.
 */
#include "pattern/phase_structure_factors.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "pattern/scattering_factor.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// Each kind is tested with both signs of Jbt; the sign only selects spherical moment components
// (see MagneticPhaseOf).
bool Conical(const PhaseRecord& p) { return p.Jbt == 5 || p.Jbt == -5; }
bool Combined(const PhaseRecord& p) { return p.Jbt == 10 || p.Jbt == -10; }
bool PurelyMagnetic(const PhaseRecord& p) { return p.Jbt == 1 || p.Jbt == -1; }

// A magnetic atom: every atom of a magnetic or conical phase; in a combined
// phase those whose content code says so.
bool IsMagneticAtom(const PhaseRecord& p, const AtomRecord& a) {
    if (Combined(p)) return a.N_t == 1 || a.N_t == 3;
    return p.Magnetic();
}

// The time reversal of the inversion (the flag after the Nsym operators'
// flags, given for combined phases with a centrosymmetric group).
int InversionTimeReversal(const PhaseRecord& p) {
    const std::size_t n = static_cast<std::size_t>(p.symmetry.Nsym);
    // The flag sits just after the Nsym operators' flags: with Nsym = 4 it is timeReversal[4].
    // When the list is shorter, +1 is taken, so the inversion counts as keeping time.
    return p.timeReversal.size() > n ? p.timeReversal[n] : 1;
}

// Whether the phase needs the magnetic structure factor of some reflection.
bool NeedsMagnetic(const PhaseRecord& p) {
    if (PurelyMagnetic(p)) return true;
    // A combined phase needs the magnetic factor when it has magnetic matrix sets or propagation
    // vectors.
    if (Combined(p)) return p.symmetry.MagMat > 0 || p.Nvk > 0;
    return false;
}

std::span<const SymmetryOperator> ReducedOperators(const PhaseRecord& p) {
    // A negative Nsym gives no operators, and the count never exceeds the stored operators. The
    // span views p.symmetry.operators, so it is valid only while that vector is unchanged.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(p.symmetry.Nsym, 0)), p.symmetry.operators.size());
    return {p.symmetry.operators.data(), n};
}

const AtomRecord& Atom(ConstPhaseAtoms phase, int i) { return phase.atoms[static_cast<std::size_t>(i)]; }

// The s2 passed here sets each atom's scattering factor; PreparePhase passes 0 and
// HandScatteringFactors replaces the factors per reflection.
void FillNuclearAtoms(ConstPhaseAtoms phase, ScatteringEntries species, float s2, StructureFactorWorkspace& w) {
    const PhaseRecord& p = phase.record;
    if (p.UserModel()) {
        // The atoms the bodies generate, one per atom line.
        GenerateUserModelAtoms(phase, species, s2, w.user);
        // For a user model the generated atoms replace the atom lines, so their count may differ
        // from Nat.
        w.nuclear = w.user.atoms;
        return;
    }
    w.nuclear.resize(static_cast<std::size_t>(p.Nat));
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        NuclearAtom<float>& n = w.nuclear[static_cast<std::size_t>(i)];
        n.x = {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)};
        n.Biso = a.slots.Value(atom_slot::kBiso);
        n.Occ = a.slots.Value(atom_slot::kOcc);
        for (int m = 0; m < 6; ++m) n.beta[static_cast<std::size_t>(m)] = a.slots.Value(atom_slot::kBeta + m);
        n.In = a.In;
        n.Fin = a.Fin;
        n.object = species.table.IsObject(a.species);
        // The atom's number over all phases, not its index within this phase.
        n.atom = p.firstAtom + i;
        n.scattering = ScatteringFactor(species.table, a.species, species.Nsc, s2);
        // A group of slots is refined when any of them carries a parameter number of at least 1;
        // only then are the position or beta slopes asked for.
        const auto refined = [&a](int first, int count) {
            for (int slot = first; slot < first + count; ++slot)
                if (a.slots.Number(slot) >= 1) return true;
            return false;
        };
        n.positionSlopes = refined(atom_slot::kX, 3);
        n.betaSlopes = refined(atom_slot::kBeta, 6);
    }
}

// Fills one entry per atom even in a combined phase; non-magnetic atoms get form factor 0 so that
// they add nothing to the magnetic sum.
void FillMagneticAtoms(ConstPhaseAtoms phase, ScatteringEntries species, float s2, StructureFactorWorkspace& w) {
    const PhaseRecord& p = phase.record;
    w.magnetic.resize(static_cast<std::size_t>(p.Nat));
    const bool combined = Combined(p);
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        MagneticAtom<float>& m = w.magnetic[static_cast<std::size_t>(i)];
        m.magnetic = IsMagneticAtom(p, a);
        m.x = {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)};
        m.Biso = a.slots.Value(atom_slot::kBiso);
        m.Occ = a.slots.Value(atom_slot::kOcc);
        // The magnetic form reads beta11, beta22, beta33 only; the others stay 0.
        for (int k = 0; k < 6; ++k) m.beta[static_cast<std::size_t>(k)] = a.slots.Value(atom_slot::kBeta + k);
        for (int c = 0; c < 3; ++c) {
            m.real[static_cast<std::size_t>(c)] = a.slots.Value(atom_slot::kMoment + c);
            m.imaginary[static_cast<std::size_t>(c)] = a.slots.Value(atom_slot::kImaginary + c);
        }
        // A combined phase refines the magnetic phase as an atom slot; the other magnetic phases
        // take the fixed value of the atom record.
        m.MagPh = combined ? a.slots.Value(atom_slot::kMagneticPhase) : a.MagPh;
        m.Mag = a.Mag;
        m.Vek = a.Vek;
        m.formFactor = m.magnetic ? MagneticFormFactor(species.table, a.magneticSpecies, species.Nsc, s2)
                                  : 0.0f;
    }
}

// The cone moment, half angle and phase come from refinable slots; the cone axis is read once per
// phase by ConicalPhaseOf.
void FillConicalAtoms(ConstPhaseAtoms phase, ScatteringEntries species, float s2, StructureFactorWorkspace& w) {
    const PhaseRecord& p = phase.record;
    w.conical.resize(static_cast<std::size_t>(p.Nat));
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        ConicalAtom<float>& c = w.conical[static_cast<std::size_t>(i)];
        c.x = {a.slots.Value(atom_slot::kX), a.slots.Value(atom_slot::kY), a.slots.Value(atom_slot::kZ)};
        c.Biso = a.slots.Value(atom_slot::kBiso);
        c.Occ = a.slots.Value(atom_slot::kOcc);
        c.moment = a.slots.Value(atom_slot::kConeMoment);
        c.halfAngle = a.slots.Value(atom_slot::kConeHalfAngle);
        c.phase = a.slots.Value(atom_slot::kConePhase);
        c.formFactor = MagneticFormFactor(species.table, a.magneticSpecies, species.Nsc, s2);
    }
}

// The phase is acentric for Cen = 1, or for a combined phase whose inversion reverses time. A
// combined centrosymmetric phase whose inversion keeps time gets a prefactor of 0.5, and every
// other case gets 1.
MagneticPhase<float> MagneticPhaseOf(const PhaseRecord& p, const PropagationList& list) {
    MagneticPhase<float> m;
    m.operators = ReducedOperators(p);
    m.spherical = p.Jbt < 0;
    const bool inversionOdd = Combined(p) && InversionTimeReversal(p) == -1;
    m.acentric = p.symmetry.Cen == 1 || inversionOdd;
    m.prefactorScale = (Combined(p) && p.symmetry.Cen == 2 && !inversionOdd) ? 0.5f : 1.0f;
    DirectCell(p, m.cellLengths, m.cellCosines);
    // The clamp turns a rounding excess of |cos gamma| above 1 into sin gamma = 0 instead of a
    // NaN.
    m.sinGamma = std::sqrt(std::max(0.0f, 1.0f - m.cellCosines[2] * m.cellCosines[2]));
    // Only the address of `list` is kept, so the list must outlive the returned value.
    m.vectors = &list;
    return m;
}

// The refined atom slots of the phase, atom by atom, in slot order.
void AtomRoutes(ConstPhaseAtoms phase, std::vector<GradientRoute>& routes) {
    routes.clear();
    for (int i = 0; i < phase.record.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        for (int slot = 1; slot <= kAtomParameters; ++slot)
            if (const int k = a.slots.Number(slot); k >= 1) routes.push_back({i, slot - 1, k - 1, a.slots.Code(slot)});
    }
}

// Adds m * dF2/dp of every refined atom parameter into the derivative
// vector; with `kept`, the coordinates', Biso's and Occ's slopes are read
// from those columns (atoms' order), the others from the gradients.
void RouteGradients(std::span<const GradientRoute> routes, std::span<const AtomGradient<float>> gradients,
                    std::span<float> derivatives,
                    const std::array<std::vector<float>, kPointAtomSlopes>* kept = nullptr) {
    for (const GradientRoute& r : routes) {
        // Parameters beyond the derivative vector are skipped, not written.
        if (r.parameter >= static_cast<int>(derivatives.size())) continue;
        const auto atom = static_cast<std::size_t>(r.atom), slot = static_cast<std::size_t>(r.slot);
        // The kept columns are indexed [slot][atom], the reverse of the gradients' [atom][slot].
        // They serve only the slots below kPointAtomSlopes.
        const float slope = kept != nullptr && r.slot < kPointAtomSlopes ? (*kept)[slot][atom] : gradients[atom][slot];
        derivatives[static_cast<std::size_t>(r.parameter)] += r.multiplier * slope;
    }
}

std::array<float, 3> ScatteringVector(const StructureFactorReflection& r, const ReflectionVector& v) {
    // The scattering vector is the Miller indices plus the components of the reflection's
    // propagation vector.
    return {static_cast<float>(r.hkl[0]) + v.k[0], static_cast<float>(r.hkl[1]) + v.k[1],
            static_cast<float>(r.hkl[2]) + v.k[2]};
}

void Reject(MessageLog& log, const std::string& line, std::string_view box) {
    // The detail line reaches the log before the fatal box with its title.
    log.LogLine(line);
    log.FatalBox(box);
}


ConicalPhase<float> ConicalPhaseOf(ConstPhaseAtoms phase) {
    const PhaseRecord& p = phase.record;
    ConicalPhase<float> c;
    // The cone axis is taken from the first atom's slots; a phase with no atoms keeps the defaults
    // of ConicalPhase.
    if (p.Nat > 0) {
        const AtomRecord& first = Atom(phase, 0);
        c.axisPhi = first.slots.Value(atom_slot::kConeAxisPhi);
        c.axisTheta = first.slots.Value(atom_slot::kConeAxisTheta);
    }
    std::array<float, 3> cosines{};
    DirectCell(p, c.cellLengths, cosines);
    c.cosGamma = cosines[2];
    c.sinGamma = std::sqrt(std::max(0.0f, 1.0f - c.cosGamma * c.cosGamma));
    return c;
}

std::size_t SpeciesIndex(int number) {
    const int n = std::abs(number);
    // The sign is dropped and numbers outside 1..N_spe map to index 0: -3 gives 3, and N_spe + 1
    // gives 0.
    return static_cast<std::size_t>(n >= 1 && n <= SpeciesTable::N_spe ? n : 0);
}

// One magnetic form factor per magnetic species and reflection, handed to
// the magnetic atoms of the phase's prepared list.
template <class MagneticKind>
void HandMagneticFormFactors(ConstPhaseAtoms phase, ScatteringEntries species, float s2, StructureFactorWorkspace& w,
                             std::vector<MagneticKind>& atoms) {
    // Cleared per call, so each species' form factor is computed once per reflection at this s2
    // and shared by its atoms.
    w.magneticDone.fill(false);
    for (int i = 0; i < phase.record.Nat; ++i) {
        MagneticKind& atom = atoms[static_cast<std::size_t>(i)];
        // Kinds with a `magnetic` member skip the atoms it marks false; kinds without it give
        // every atom a form factor.
        if constexpr (requires { atom.magnetic; }) {
            if (!atom.magnetic) continue;
        }
        const int number = Atom(phase, i).magneticSpecies;
        const auto k = SpeciesIndex(number);
        if (!w.magneticDone[k]) {
            w.magneticFactor[k] = MagneticFormFactor(species.table, number, species.Nsc, s2);
            w.magneticDone[k] = true;
        }
        atom.formFactor = w.magneticFactor[k];
    }
}

}  // namespace

void PhasePropagationList(const PhaseRecord& p, PropagationList& list) {
    list.k.clear();
    list.augmented = p.augmented;
    list.Hel = p.Hel;
    for (const PropagationVector& v : p.propagation) list.k.push_back(v.k);
    // The negated vectors are appended after all the given ones, so with two vectors the list
    // holds k1, k2, -k1, -k2.
    if (p.augmented)
        for (const PropagationVector& v : p.propagation) list.k.push_back({-v.k[0], -v.k[1], -v.k[2]});
}

bool NoFriedelAverage(const PhaseRecord& p, int observationKind) {
    // The Friedel pairs are kept apart only for Jtyp 0 with integrated intensities and an
    // observation kind below 2.
    return p.Jtyp == 0 && p.IntegratedIntensities() && observationKind < 2;
}

void DirectCell(const PhaseRecord& p, std::array<float, 3>& lengths, std::array<float, 3>& cosines) {
    // G* from its six coefficients (A, B, C, F, E, D), then G = (G*)^-1.
    const auto& m = p.reciprocalMetric;
    // The off-diagonal coefficients are twice the metric entries, hence the halving. For a cubic
    // cell with a = 4, m[0] = 1/16, the determinant is 1/4096, g[0][0] = (1/256)/(1/4096) = 16,
    // and the length is 4.
    const double s[3][3] = {{m[0], m[5] / 2.0, m[4] / 2.0}, {m[5] / 2.0, m[1], m[3] / 2.0}, {m[4] / 2.0, m[3] / 2.0, m[2]}};
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                       s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                       s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    // The negated test also catches a NaN determinant; a singular metric yields unit lengths and
    // right angles.
    if (!(std::abs(det) > 0.0)) {
        lengths = {1.0f, 1.0f, 1.0f};
        cosines = {0.0f, 0.0f, 0.0f};
        return;
    }
    double g[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic index pairs give each 2x2 minor with its sign built in; taking rows from j
            // and columns from i transposes it into the adjugate.
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            g[i][j] = (s[i1][j1] * s[i2][j2] - s[i1][j2] * s[i2][j1]) / det;
        }
    const double a = std::sqrt(g[0][0]), b = std::sqrt(g[1][1]), c = std::sqrt(g[2][2]);
    lengths = {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)};
    // Right angles stay exact: the off-diagonal terms vanish.
    cosines = {static_cast<float>(g[1][2] / (b * c)), static_cast<float>(g[0][2] / (a * c)),
               static_cast<float>(g[0][1] / (a * b))};
}

void ConicalSetUp(PhaseAtoms phase) {
    PhaseRecord& p = phase.record;
    for (int i = 0; i < p.Nat; ++i) {
        float& conePhase = phase.atoms[static_cast<std::size_t>(i)].slots.Value(atom_slot::kConePhase);
        // Keeps only the fractional part, with its sign: 1.3 becomes 0.3 and -1.3 becomes -0.3.
        conePhase -= std::trunc(conePhase);
    }
    // A conical phase is then treated as acentric with no operators, so ReducedOperators returns
    // an empty span for it. A second call changes nothing further.
    p.symmetry.Cen = 1;
    p.symmetry.Nsym = 0;
}

namespace {

// The object atoms of the phase, prepared for the object factor (set anew
// each time, so that it always points into this workspace).
void UseObjects(const StructureFactorModel& model, bool listing, StructureFactorWorkspace& w) {
    // When the objects cannot be prepared, objectFactor is left as it was. The listing is handed
    // on only when asked for.
    if (!PrepareObjects(model.phase, model.species.table, model.log, listing ? &model.listing : nullptr, w.objects))
        return;
    // The lambda captures a reference to this workspace's objects.
    w.objectFactor = [&objects = w.objects](int atom, float s2, const std::array<float, 3>& h, bool derivatives) {
        return objects(atom, s2, h, derivatives);
    };
}

// The phase's atoms, propagation vectors and cell terms for one cycle (the
// conical set-up first, as it changes the atoms and the operators).
void PreparePhase(const StructureFactorModel& model, int cycle, bool listObjects, StructureFactorWorkspace& w) {
    const PhaseAtoms phase = model.phase;
    const PhaseRecord& p = phase.record;
    const auto slot = static_cast<std::size_t>(phase.index);
    // The propagation list is rebuilt at each preparation; MagneticPhaseOf below keeps its
    // address.
    PhasePropagationList(p, w.phaseVectors[slot]);
    if (Conical(p)) {
        int& done = w.conicalCycle[slot];
        // ConicalSetUp runs at most once per cycle for each phase, since it rewrites the record it
        // reads.
        if (done != cycle) {
            ConicalSetUp(phase);
            done = cycle;
        }
        // Form factors at s2 = 0 are placeholders; HandMagneticFormFactors sets them for each
        // reflection.
        FillConicalAtoms(phase, model.species, 0.0f, w);
        w.phaseConical[slot].assign(w.conical.begin(), w.conical.end());
        w.conicalPhase[slot] = ConicalPhaseOf(phase);
    } else {
        UseObjects(model, listObjects, w);
        FillNuclearAtoms(phase, model.species, 0.0f, w);
        w.phaseAtoms[slot].assign(w.nuclear.begin(), w.nuclear.end());
        if (p.UserModel()) w.phaseUser[slot] = w.user;
        // The point-atom layout is sized by the number of reduced operators of the phase.
        PreparePointAtoms(w.phaseAtoms[slot], static_cast<int>(ReducedOperators(p).size()), w.phasePoints[slot]);
        if (p.Magnetic() || Combined(p)) {
            FillMagneticAtoms(phase, model.species, 0.0f, w);
            w.phaseMagnetic[slot].assign(w.magnetic.begin(), w.magnetic.end());
            w.magneticPhase[slot] = MagneticPhaseOf(p, w.phaseVectors[slot]);
        }
    }
    AtomRoutes(phase, w.phaseRoutes[slot]);
    std::vector<std::size_t>& species = w.atomSpecies[slot];
    std::vector<int>& numbers = w.phaseSpecies[slot];
    species.resize(static_cast<std::size_t>(p.Nat));
    numbers.clear();
    bool coefficients = true;
    std::array<bool, SpeciesTable::N_spe + 1> seen{};
    for (int i = 0; i < p.Nat; ++i) {
        const int number = Atom(phase, i).species;
        const std::size_t k = SpeciesIndex(number);
        species[static_cast<std::size_t>(i)] = k;
        // `numbers` keeps the signed number of each species' first atom, once per index: species 2
        // then -2 record only 2.
        if (!seen[k]) numbers.push_back(number);
        seen[k] = true;
        const int n = std::abs(number);
        // Only when every atom's species is in range, is not an object and uses no scattering
        // table do the nine-coefficient slopes hold; the slope in s2 needs this. A phase with no
        // atoms leaves it true.
        coefficients = coefficients && n >= 1 && n <= SpeciesTable::N_spe && !model.species.table(n).object &&
                       !UsesScatteringTable(model.species.table(n), n, model.species.Nsc);
    }
    w.coefficientSpecies[slot] = coefficients;
    // Set last, so a slot counts as prepared only once everything above is filled.
    w.preparedCycle[slot] = cycle;
}

// The prepared atoms of a phase take the scattering factors of their species
// at s2, one computed per species.
void HandScatteringFactors(ScatteringEntries entries, std::size_t slot, float s2, StructureFactorWorkspace& work,
                           std::vector<NuclearAtom<float>>& atoms) {
    // One ScatteringFactor call per distinct species, which also stores the df/ds2 slope read by
    // PhaseStructureFactorSlopeInS2.
    for (const int number : work.phaseSpecies[slot]) {
        const std::size_t k = SpeciesIndex(number);
        work.speciesFactor[k] =
            ScatteringFactor(entries.table, number, entries.Nsc, s2, &work.speciesSlope[k]);
    }
    const std::vector<std::size_t>& species = work.atomSpecies[slot];
    for (std::size_t i = 0; i < atoms.size(); ++i) atoms[i].scattering = work.speciesFactor[species[i]];
}

// The generated atoms' gradients carried to their bodies (routed here) and
// to the body-frame coordinates of the atom lines (routed with the atoms).
void ChainUserModel(UserModelAtoms& user, std::span<AtomGradient<float>> gradients, std::span<float> derivatives) {
    // Body gradients are zeroed per call before accumulation, and atoms tied to no body (body < 0)
    // add nothing. RouteBodyGradients then adds them into the derivative vector.
    for (auto& g : user.gradient) g.fill(0.0f);
    for (std::size_t i = 0; i < user.jacobians.size() && i < gradients.size(); ++i) {
        const BodyAtomJacobian<float>& J = user.jacobians[i];
        if (J.body < 0) continue;
        ChainBodyGradient<float>(J, gradients[i], std::span<float, kBodyParameters>(user.gradient[static_cast<std::size_t>(J.body)]));
    }
    RouteBodyGradients(user, derivatives);
}

// The phase adds the partial structure factor read with each reflection.
bool TakesPartialStructureFactors(const PhaseRecord& p) { return p.Irf == 3 || p.Irf == -4; }

// The atoms' sums over the operators that PhaseStructureFactor kept for the
// reflection it evaluated last serve another evaluation of that reflection:
// a main reflection of a nuclear phase of point atoms prepared for the
// cycle.
bool KeptSumsServe(const PhaseRecord& p, int phase, const StructureFactorReflection& reflection,
                   const StructureFactorOptions& options, const StructureFactorWorkspace& work) {
    const auto slot = static_cast<std::size_t>(phase);
    // Nothing is kept without a cycle, or when this phase was prepared for another cycle.
    if (options.cycle <= 0 || work.preparedCycle[slot] != options.cycle) return false;
    if (p.Jbt != 0 || reflection.vector != 0) return false;
    const std::vector<NuclearAtom<float>>& atoms = work.phaseAtoms[slot];
    // The kept per-atom sums must match this phase's prepared atoms in count.
    if (static_cast<int>(atoms.size()) != p.Nat || work.nuclearWork.A.size() != atoms.size()) return false;
    return std::none_of(atoms.begin(), atoms.end(), [](const NuclearAtom<float>& a) { return a.object; });
}

}  // namespace

void PhaseStructureFactor(const StructureFactorModel& model, const StructureFactorReflection& reflection,
                          const StructureFactorOptions& options, StructureFactorWorkspace& work,
                          StructureFactorValues& out, std::span<float> derivatives) {
    // The output is reset so no value carries over; a profile-matching phase returns with
    // `computed` still false.
    out = StructureFactorValues{};
    const PhaseAtoms phase = model.phase;
    const ScatteringEntries species = model.species;
    const PhaseRecord& p = phase.record;
    if (p.ProfileMatching()) return;
    out.computed = true;
    const float s2 = reflection.s2;
    const auto slot = static_cast<std::size_t>(phase.index);
    const bool once = options.cycle > 0;
    if (once && work.preparedCycle[slot] != options.cycle)
        PreparePhase(model, options.cycle, options.listObjects, work);
    // Without a cycle the propagation list goes to the shared scratch list, rebuilt on every call.
    if (!once) PhasePropagationList(p, work.vectors);
    const PropagationList& list = once ? work.phaseVectors[slot] : work.vectors;
    const ReflectionVector v = ResolveReflectionVector(list, reflection.vector);
    const std::array<float, 3> H = ScatteringVector(reflection, v);
    const bool derive = options.derivatives && !derivatives.empty();
    // One zeroed gradient per atom when slopes are wanted, none otherwise.
    work.gradients.assign(derive ? static_cast<std::size_t>(p.Nat) : 0, AtomGradient<float>{});
    const std::span<AtomGradient<float>> gradients(work.gradients);
    if (derive && !once) AtomRoutes(phase, work.routes);
    const std::span<const GradientRoute> routes = once ? work.phaseRoutes[slot] : work.routes;

    if (Conical(p)) {
        std::span<const ConicalAtom<float>> atoms;
        ConicalPhase<float> c;
        if (once) {
            HandMagneticFormFactors(phase, species, s2, work, work.phaseConical[slot]);
            atoms = work.phaseConical[slot];
            c = work.conicalPhase[slot];
        } else {
            // Without a cycle the conical set-up runs on every call and rewrites the phase record.
            ConicalSetUp(phase);
            FillConicalAtoms(phase, species, s2, work);
            atoms = work.conical;
            c = ConicalPhaseOf(phase);
        }
        const ConicalResult<float> r =
            ConicalStructureFactor<float>(c, atoms, H, s2, v.index != 0, MagneticPhaseSign(v), gradients);
        out.F2 = r.F2;
        if (derive) RouteGradients(routes, gradients, derivatives);
        return;
    }

    const bool satellite = v.index != 0;
    const std::array<std::vector<float>, kPointAtomSlopes>* keptSlopes = nullptr;
    // Case choice: a combined phase computes the nuclear part at main reflections only. Its
    // magnetic part comes at satellites, or at main reflections when it has matrix sets and no
    // propagation vectors. In that last case both parts are summed.
    const bool nuclear = p.Jbt == 0 || p.UserModel() || (Combined(p) && !satellite);
    const bool magnetic = PurelyMagnetic(p) || (Combined(p) && (satellite || (p.symmetry.MagMat > 0 && list.Nvk() == 0)));
    if (nuclear) {
        std::span<const NuclearAtom<float>> atoms;
        if (once) {
            std::vector<NuclearAtom<float>>& prepared = work.phaseAtoms[slot];
            HandScatteringFactors(species, slot, s2, work, prepared);
            atoms = prepared;
        } else {
            UseObjects(model, false, work);
            FillNuclearAtoms(phase, species, s2, work);
            atoms = work.nuclear;
        }
        NuclearPhase<float> n;
        n.operators = ReducedOperators(p);
        n.Cen = p.symmetry.Cen;
        n.noFriedel = options.noFriedel;
        // The object factor is passed only when one has been set up.
        n.objectFactor = work.objectFactor ? &work.objectFactor : nullptr;
        if (!once) PreparePointAtoms(atoms, static_cast<int>(n.operators.size()), work.points);
        n.points = once ? &work.phasePoints[slot] : &work.points;
        // A nuclear phase alone routes its point atoms' slopes straight from
        // the vector loop's columns, where the loop leaves them there.
        n.keepPointSlopes = derive && p.Jbt == 0;
        const bool partial = TakesPartialStructureFactors(p);
        const NuclearResult<float> r = NuclearStructureFactor<float>(
            n, atoms, H, s2, partial ? &reflection.partial : nullptr, work.nuclearWork, gradients);
        // Kept slopes are used only when the nuclear loop actually left them.
        if (work.nuclearWork.slopesKept) keptSlopes = &work.nuclearWork.slopes;
        out.F2 = r.F2;
        out.A = r.A();
        out.B = r.B();
        // A, B and the other components are flagged for storing only when no partial structure
        // factor was added.
        out.storeComponents = !partial;
        if (options.phase) out.phase = StructureFactorPhase(r, p.symmetry.Cen);
    }
    if (magnetic) {
        std::span<const MagneticAtom<float>> atoms;
        MagneticPhase<float> m;
        if (once) {
            HandMagneticFormFactors(phase, species, s2, work, work.phaseMagnetic[slot]);
            atoms = work.phaseMagnetic[slot];
            m = work.magneticPhase[slot];
        } else {
            FillMagneticAtoms(phase, species, s2, work);
            atoms = work.magnetic;
            m = MagneticPhaseOf(p, list);
        }
        const MagneticResult<float> r = MagneticStructureFactor<float>(m, atoms, H, s2, v, work.magneticWork, gradients);
        // The magnetic intensity adds to any nuclear one; a combined phase also records it alone.
        out.F2 += r.F2;
        if (Combined(p)) out.F2mag = r.F2;
    }
    // The body chain runs before the atom routing, and both add into the same derivative vector.
    if (derive && p.UserModel()) ChainUserModel(once ? work.phaseUser[slot] : work.user, gradients, derivatives);
    if (derive) RouteGradients(routes, gradients, derivatives, keptSlopes);
}

bool NuclearPointAtoms(ConstPhaseAtoms phase, const SpeciesTable& species) {
    // True only for a nuclear phase with no object atoms; a phase with no atoms qualifies.
    if (phase.record.Jbt != 0) return false;
    for (int i = 0; i < phase.record.Nat; ++i)
        if (species.IsObject(Atom(phase, i).species)) return false;
    return true;
}

bool StructureFactorsReadOnly(ConstPhaseAtoms phase, const SpeciesTable& species) {
    return phase.record.ProfileMatching() || NuclearPointAtoms(phase, species);
}

bool PhaseStructureFactorAtS2(ConstPhaseAtoms phase, ScatteringEntries species,
                              const StructureFactorReflection& reflection, const StructureFactorOptions& options,
                              StructureFactorWorkspace& work, StructureFactorValues& out) {
    const PhaseRecord& p = phase.record;
    // This reuses the per-atom sums kept by the last evaluation of this reflection and returns
    // false when they cannot serve.
    if (!KeptSumsServe(p, phase.index, reflection, options, work)) return false;
    std::vector<NuclearAtom<float>>& atoms = work.phaseAtoms[static_cast<std::size_t>(phase.index)];
    const float s2 = reflection.s2;
    // This overwrites the prepared atoms' factors and the per-species factors and slopes with
    // those at this s2.
    HandScatteringFactors(species, static_cast<std::size_t>(phase.index), s2, work, atoms);
    NuclearPhase<float> n;
    n.Cen = p.symmetry.Cen;
    n.noFriedel = options.noFriedel;
    const bool partial = TakesPartialStructureFactors(p);
    const NuclearResult<float> r = NuclearSums<float>(n, atoms, s2, partial ? &reflection.partial : nullptr,
                                                      work.nuclearWork);
    out = StructureFactorValues{};
    out.computed = true;
    // Only F2 is set; the components stay at their reset values.
    out.F2 = r.F2;
    return true;
}

bool PhaseStructureFactorSlopeInS2(ConstPhaseAtoms phase, const StructureFactorReflection& reflection,
                                   const StructureFactorOptions& options, const StructureFactorWorkspace& work,
                                   float& dF2ds2) {
    const PhaseRecord& p = phase.record;
    if (!KeptSumsServe(p, phase.index, reflection, options, work)) return false;
    const std::vector<NuclearAtom<float>>& atoms = work.phaseAtoms[static_cast<std::size_t>(phase.index)];
    // df/ds2 of each species, kept by the scattering factors at this s2
    // (the structure factor just evaluated), where every species takes the
    // nine coefficients.
    const auto slot = static_cast<std::size_t>(phase.index);
    // Without nine-coefficient species the slopes are not available, and the caller gets false.
    if (!work.coefficientSpecies[slot]) return false;
    const std::vector<std::size_t>& species = work.atomSpecies[slot];
    float AR = 0.0f, BR = 0.0f, AI = 0.0f, BI = 0.0f, dAR = 0.0f, dBR = 0.0f, dAI = 0.0f, dBI = 0.0f;
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const float slope = work.speciesSlope[species[j]];
        const NuclearAtom<float>& a = atoms[j];
        const NuclearWorkspace<float>& w = work.nuclearWork;
        const float A = w.A[j], B = w.B[j], fo = w.fo[j], fi = w.fi[j];
        // d(f exp(-Biso s2))/ds2 = f' exp(-Biso s2) - Biso f exp(-Biso s2); f'' is constant.
        const float dfo = a.Occ * (slope * w.temperature[j] - a.Biso * w.foOcc[j]);
        const float dfi = -a.Biso * fi;
        AR += fo * A;
        BR += fo * B;
        AI += fi * A;
        BI += fi * B;
        dAR += dfo * A;
        dBR += dfo * B;
        dAI += dfi * A;
        dBI += dfi * B;
    }
    // The partial structure factor is added to the real sums only; it does not depend on s2.
    if (TakesPartialStructureFactors(p)) {
        AR += reflection.partial[0];
        BR += reflection.partial[1];
    }
    // For F2 = AR² + BR² + AI² + BI², each term contributes 2x dx.
    dF2ds2 = 2.0f * (AR * dAR + BR * dBR + AI * dAI + BI * dBI);
    // Without the Friedel average, F2 also contains the cross terms 2(AI BR - BI AR), whose slope
    // is added here.
    if (options.noFriedel) dF2ds2 += 2.0f * (dAI * BR + AI * dBR - dBI * AR - BI * dAR);
    return true;
}

namespace {

// The further parameters of a user model name body parameters; each atom
// line's body is one the phase has.
void CheckRigidBodies(ConstPhaseAtoms phase, MessageLog& log, const std::string& number) {
    RigidBodyLayout layout;
    std::string failure;
    // A layout that cannot be read is rejected together with the reader's own failure text.
    if (!ReadRigidBodyLayout(phase.record, layout, failure))
        Reject(log, failure + ", phase:" + number, " Wrong rigid-body parameters ");
    for (int i = 0; i < phase.record.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        const int body = AtomBody(a);
        // Body 0 ties the atom to no body. Other values must lie in 1..kMaxBodies and name a body
        // the layout defines, at index body - 1.
        if (body == 0) continue;
        if (body < 0 || body > kMaxBodies || !layout.defined[static_cast<std::size_t>(body - 1)]) {
            Reject(log,
                   " => Rigid body" + text::FormatI(body, 4) + " not defined for atom " + text::FormatA(a.label, 4) +
                       " of phase:" + number,
                   " Wrong rigid body of an atom ");
        }
    }
}

}  // namespace

void CheckStructureFactorModel(ConstPhaseAtoms phase, const SpeciesTable& speciesTable, MessageLog& log) {
    const PhaseRecord& p = phase.record;
    const std::string number = text::FormatI(phase.index + 1, 2);
    // Rigid bodies are checked before the profile-matching return, so even such phases are
    // checked.
    if (p.UserModel()) CheckRigidBodies(phase, log, number);
    if (p.ProfileMatching()) return;
    const int Nsym = p.symmetry.Nsym;
    const int species = speciesTable.NSpecies;
    const bool nuclear = p.Jbt == 0 || p.UserModel() || Combined(p);
    for (int i = 0; i < p.Nat; ++i) {
        const AtomRecord& a = Atom(phase, i);
        const std::string atom = " for atom " + text::FormatA(a.label, 4) + " of phase:" + number;
        if (nuclear) {
            // Operator numbers must lie in 0..Nsym: with Nsym = 8, In = 9 is rejected.
            if (a.In < 0 || a.In > Nsym || a.Fin < 0 || a.Fin > Nsym) {
                Reject(log,
                       " => Operators" + text::FormatI(a.In, 4) + text::FormatI(a.Fin, 4) + " outside 0 to" +
                           text::FormatI(Nsym, 4) + atom,
                       " Wrong symmetry-operator range of an atom ");
            }
            // A negative species number passes when its magnitude is within the table; 0 is
            // rejected.
            if (a.species == 0 || std::abs(a.species) > species) {
                Reject(log, " => Chemical species" + text::FormatI(a.species, 4) + " not in the table" + atom,
                       " Wrong chemical species of an atom ");
            }
        }
        if (!IsMagneticAtom(p, a)) continue;
        if (a.magneticSpecies < 1 || a.magneticSpecies > species) {
            Reject(log, " => Magnetic species" + text::FormatI(a.magneticSpecies, 4) + " not in the table" + atom,
                   " Wrong magnetic species of an atom ");
        }
        // Matrix sets are checked only for phases that need the magnetic factor, and must lie in
        // 1..MagMat.
        if (NeedsMagnetic(p) && (a.Mag < 1 || a.Mag > p.symmetry.MagMat)) {
            Reject(log,
                   " => Magnetic matrix set" + text::FormatI(a.Mag, 4) + " outside 1 to" +
                       text::FormatI(p.symmetry.MagMat, 4) + atom,
                   " Wrong magnetic-matrix set of an atom ");
        }
    }
}

}  // namespace pellamar
