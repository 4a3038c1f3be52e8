/*
 * Checks whether the model can still be evaluated after a cycle's shifts, and supplies the pieces
 * for going back. ModelSnapshot copies the model, phases and atoms out and back in.
 * FindImpossibleState reports the first problem it finds, and StopImpossibleState ends the run
 * with the messages that problem calls for. The checks run in a fixed order: non-finite values
 * first, then the cell failure passed in, then, when Cry is 0, peak widths, so each call yields a
 * single reason.
 */
#include "refine/shift_halving.h"

#include <cmath>

#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// This text is both the kNotFinite state's text and the last box that StopImpossibleState shows.
constexpr const char* kNotFiniteBox = " A shift of the refinement gives a value that is not a number ";

bool Finite(const float* begin, const float* end) {
    for (const float* v = begin; v != end; ++v)
        if (!std::isfinite(*v)) return false;
    return true;
}

// Takes any container of floats that has data() and size().
template <class Array>
bool Finite(const Array& a) {
    return Finite(a.data(), a.data() + a.size());
}

bool ModelFinite(const ModelStore& store) {
    const Model& m = store.model;
    if (!Finite(m.globalValue) || !std::isfinite(m.lambda1) || !std::isfinite(m.Lambda2)) return false;
    for (const PhaseRecord& p : store.phases) {
        // Slots are 1-based, running from 1 to MPAR for phases and to NAT_P for atoms.
        for (int s = 1; s <= Limits::MPAR; ++s)
            if (!std::isfinite(p.slots.Value(s))) return false;
        for (const PropagationVector& k : p.propagation)
            if (!Finite(k.k)) return false;
    }
    for (const AtomRecord& a : store.atoms)
        for (int s = 1; s <= Limits::NAT_P; ++s)
            if (!std::isfinite(a.slots.Value(s))) return false;
    return true;
}

}  // namespace

void ModelSnapshot::Take(const ModelStore& store) {
    model = store.model;
    phases = store.phases;
    atoms = store.atoms;
}

void ModelSnapshot::Restore(ModelStore& store) const {
    store.model = model;
    store.phases = phases;
    store.atoms = atoms;
}

std::string ImpossibleState::Describe() const {
    switch (kind) {
        case Kind::kNotFinite: return "a value that is not a number";
        case Kind::kCell: return "impossible cell of phase " + std::to_string(phase) + ":" + text;
        case Kind::kWidth: return ImpossibleWidthText(tof, status, position, phase);
        case Kind::kNone: break;
    }
    // kNone describes as an empty string.
    return "";
}

ImpossibleState FindImpossibleState(ModelStore& store, const std::string& cellFailure, int cellPhase) {
    ImpossibleState state;
    if (!ModelFinite(store)) {
        state.kind = ImpossibleState::Kind::kNotFinite;
        state.text = kNotFiniteBox;
        return state;
    }
    if (!cellFailure.empty()) {
        state.kind = ImpossibleState::Kind::kCell;
        state.text = cellFailure;
        state.phase = cellPhase;
        return state;
    }
    // With Cry non-zero no width is checked, and the state stays kNone.
    if (store.model.Cry != 0) return state;
    for (int ph = 0; ph < static_cast<int>(store.phases.size()); ++ph) {
        // Phases with integrated intensities are passed over, and the first phase with an
        // impossible width wins.
        if (store.phases[static_cast<std::size_t>(ph)].IntegratedIntensities()) continue;
        float position = 0.0f;
        WidthStatus status = WidthStatus::kOk;
        if (!ImpossibleWidth(PhaseReflectionModelOf(store, ph), position, status)) continue;
        state.kind = ImpossibleState::Kind::kWidth;
        state.position = position;
        // The phase is stored 1-based; StopImpossibleState subtracts 1 to index phases.
        state.phase = ph + 1;
        state.status = status;
        state.tof = store.model.Uni == 1;
        return state;
    }
    return state;
}

void StopImpossibleState(ModelStore& store, const ImpossibleState& state) {
    switch (state.kind) {
        case ImpossibleState::Kind::kWidth: {
            // Only a width that is not time-of-flight goes to StopSquareWidth first.
            if (!state.tof) StopSquareWidth(state.position, state.phase);
            const PhaseRecord& p = store.phases[static_cast<std::size_t>(state.phase - 1)];
            if (state.status == WidthStatus::kExponentNotPositive)
                StopTimeOfFlightExponents(state.position, state.phase,
                                          {p.slots.Value(phase_slot::kAlph0), p.slots.Value(phase_slot::kAlph1),
                                           p.slots.Value(phase_slot::kBeta0), p.slots.Value(phase_slot::kBeta1)});
            // A negative Lorentzian width reports the three slots from kUr; any other status
            // reports the three from kU.
            const int first = state.status == WidthStatus::kLorentzianNegative ? phase_slot::kUr : phase_slot::kU;
            StopTimeOfFlightWidth(state.status, state.position, state.phase,
                                  {p.slots.Value(first), p.slots.Value(first + 1), p.slots.Value(first + 2)});
        }
        case ImpossibleState::Kind::kCell: store.log.FatalBox(state.text);
        case ImpossibleState::Kind::kNotFinite:
        case ImpossibleState::Kind::kNone: break;
    }
    // kNotFinite and kNone end here, with kNotFiniteBox.
    store.log.FatalBox(kNotFiniteBox);
}

}  // namespace pellamar
