// Refinement codewords and the bookkeeping of the refined parameters: the
// decoding of every code of the control file into a parameter number and a
// multiplier, the listing of each phase's codes, the hard limits and the
// search-control line after the last phase, and the checks that close the
// reading (the hole check, the zero-variance repair, the room check).
#pragma once

#include <vector>

#include "controlfile/control_line_reader.h"
#include "model/model_store.h"

namespace pellamar {

// A codeword c: the value it follows is refined as parameter k (0: fixed)
// and moves by m times the shift of k.
struct Codeword {
    int number = 0;          // k = trunc(|c| * 0.1)
    float multiplier = 0.0f; // m = s * (|c| - 10 k), s the sign of c (of its sign bit)

    // k is the integer part of |c| times the single-precision constant 0.1,
    // the product taken exactly (in double: a product of two floats is exact
    // there), so that 30.5 gives 3 and 9.99 gives 0.
    static Codeword Decode(float c);
    // c = s * (10 k + |m|), s the sign of m (its sign bit): decoding and
    // encoding again gives the code read; a fixed code comes back unchanged.
    float Encode() const;
};

// Every slot of the model that carries a code: visit(code, number).
template <class Visit>
void ForEachCode(ModelStore& store, Visit&& visit) {
    for (int s = 0; s < Limits::NGL; ++s)
        visit(store.model.globalCode[static_cast<std::size_t>(s)], store.parameters.globalNumber[static_cast<std::size_t>(s)]);
    for (PhaseRecord& p : store.phases) {
        for (int s = 1; s <= Limits::MPAR; ++s) visit(p.slots.Code(s), p.slots.Number(s));
        for (PropagationVector& v : p.propagation)
            for (int i = 0; i < 3; ++i) visit(v.code[static_cast<std::size_t>(i)], v.number[static_cast<std::size_t>(i)]);
    }
    for (AtomRecord& a : store.atoms)
        for (int s = 1; s <= Limits::NAT_P; ++s) visit(a.slots.Code(s), a.slots.Number(s));
}

// Decodes one code into its number table and code slot (which then holds the
// multiplier). A number above MSZ ends the run with " Error in a code ".
void DecodeCode(float& code, int& number, MessageLog& log);

// The 32 codes of every atom of the phase (0-based phase index); nothing for
// a profile-matching phase.
void DecodeAtomCodes(ModelStore& store, int phase);
// The codeword listing of the phase, then its 150 codes and the codes of its
// propagation vectors.
void DecodePhaseCodes(ModelStore& store, int phase);
// The 40 global codes.
void DecodeGlobalCodes(ModelStore& store);

// The codeword listing of a phase (unit 7), written from the codes as read.
void WriteCodewordListing(ModelStore& store, int phase);

// Codes that carry a parameter number above P (but at most MSZ) are kept as
// fixed values: the number becomes 0 and the code slot holds the code itself,
// which is written back unchanged. The numbers are named in one warning line
// (none for a pattern calculation, which refines nothing).
void FixCodesBeyondRefinedCount(ModelStore& store);

// The Nre hard-limit lines after the last phase section.
void ReadParameterLimits(ModelStore& store, ControlLineReader& reader);
// The search-control line (Cry = 2) with its echo.
void ReadSearchControl(ModelStore& store, ControlLineReader& reader);

// Every parameter number 1 to P must be carried by some value; each missing
// one is reported and the run then ends with " Hole(s) in the Normal Matrix ".
// Counts the refined parameters of each phase's atoms.
void CheckParameterNumbering(ModelStore& store);
// The numbers 1 to P that no code carries.
std::vector<int> MissingParameterNumbers(ModelStore& store);
// Points with a variance of 1.0E-6 or less get the intensity 1 and the variance 1.0E6.
void RepairZeroVariance(ModelStore& store);
// The reflections and integrated-intensity observations of all phases share
// the IDSZ entries with the pattern points.
void CheckRoomForReflections(ModelStore& store, long long reflections, long long observations);

}  // namespace pellamar
