// A cycle whose shifts would leave the model impossible to evaluate (a value
// that is not finite, a cell whose metric cannot be inverted, a squared peak
// width that is not positive) does not end the refinement and lose its
// progress: the model goes back to where it stood before the shifts and half
// of them are applied, up to kShiftHalvings times, each time with a listing
// line. Only when every halving fails does the stop follow, with the model
// before the shifts (the last good one) in the store.
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "pattern/peak_widths.h"

namespace pellamar {

inline constexpr int kShiftHalvings = 4;

// The values an update moves: the model's global values, the phases and the
// atoms. Taken before the shifts of a cycle, put back when they fail.
// Assignment reuses the storage of the earlier snapshot.
struct ModelSnapshot {
    Model model;
    std::vector<PhaseRecord> phases;
    std::vector<AtomRecord> atoms;
    void Take(const ModelStore& store);
    void Restore(ModelStore& store) const;
};

// What makes the present model impossible to evaluate.
struct ImpossibleState {
    enum class Kind { kNone, kNotFinite, kCell, kWidth };
    Kind kind = Kind::kNone;
    std::string text;    // the stop's text (cell: the cell's failure)
    float position = 0;  // kWidth: the reflection's position
    int phase = 0;       // kWidth, kCell: 1-based phase
    WidthStatus status = WidthStatus::kOk;
    bool tof = false;    // kWidth: a time-of-flight width
    explicit operator bool() const { return kind != Kind::kNone; }
    // One line for the listing: what is impossible and where.
    std::string Describe() const;
};

// The first impossibility of the model as it stands, after an update whose
// cell failure (if any) is `cellFailure` of phase `cellPhase` (1-based).
ImpossibleState FindImpossibleState(ModelStore& store, const std::string& cellFailure, int cellPhase);

// The stop that the impossibility calls for (the width messages of the
// refinement, the cell's own failure, or the non-finite value's box).
[[noreturn]] void StopImpossibleState(ModelStore& store, const ImpossibleState& state);

}  // namespace pellamar
