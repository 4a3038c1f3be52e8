// The refinable values of a job by name, for scripts: every value of the
// control file that carries a codeword, named from the labels of the
// control-file line it stands on, with its place in the store, so that a
// script can read it with its standard deviation, set it, free it or fix it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model_store.h"
#include "refine/parameter_update.h"

namespace pellamar {

struct RefinableValue {
    enum class Owner { kGlobal, kPhase, kAtom, kVector };
    // "Zero", "ph1.Scale", "ph1.Pb.X", "ph1.kx" (a repeated name gets "_2", "_3", ...).
    std::string name;
    Owner owner = Owner::kGlobal;
    int index = 0;   // phase (kPhase, kVector) or atom (kAtom), 0-based
    int vector = 0;  // propagation vector of kVector, 0-based
    int slot = 0;    // 0-based place in the value, code and number arrays
    // The control-file line of values and the item's label: its range.
    std::string_view line, label;

    float& Value(ModelStore& store) const;
    // After the reading the code slot holds the multiplier of the shift.
    float& Multiplier(ModelStore& store) const;
    // The refined parameter k that moves the value; 0: fixed.
    int& Number(ModelStore& store) const;
    // The standard deviation of the value in the update `record` (0 before a cycle).
    float Sigma(const UpdateRecord& record) const;
};

// Every refinable value present in the control file as read, in file order.
std::vector<RefinableValue> RefinableValues(ModelStore& store);

// Sets the value when the range table (and, for a cell constant, the cell)
// takes it: otherwise the job stays as it was and the text says why, naming
// the value.
std::string SetValue(ModelStore& store, const RefinableValue& value, double to);

// Frees a fixed value as a new refined parameter P + 1 with multiplier 1
// (nothing for a refined one; a stop when P would pass MSZ).
void FreeValue(ModelStore& store, const RefinableValue& value);

// Fixes a refined value. When no other value carries its parameter k, the
// parameters above k move down by one, with their hard limits, so that the
// numbering stays without holes.
void FixValue(ModelStore& store, const RefinableValue& value);

}  // namespace pellamar
