// The control file after the global flags: the refinable global parameters,
// the pattern, the phase sections, the hard limits and the search-control
// line, with the decoding of every codeword and the checks that close the
// reading.
#pragma once

#include <array>
#include <string>

#include "controlfile/control_line_reader.h"
#include "model/model_store.h"

namespace pellamar {

// Goes on from the line after the global section with the same reader: the
// number of refined parameters and the refinable global lines, the pattern,
// then for each phase its header, symmetry, atoms, profile and cell block,
// codes and constraints, then the lines after the last phase and the closing
// checks. Writes its echo to the listing, the summary and the log; fatal
// input ends the run through the stop box.
void ReadPhases(ModelStore& store, ControlLineReader& reader);

// The reciprocal metric of a cell (a, b, c in angstrom, alpha, beta, gamma
// in degrees): the coefficients A, B, C, F, E, D of
// 1/d^2 = A h^2 + B k^2 + C l^2 + D hk + E hl + F kl, in that order
// (International Tables Vol. B, 1.1.2). Right angles give exact zero cosines.
// On failure gives the message of the stop: "Bad cell parameters!" for a
// length or an angle out of range, "Bad G*-metric tensor!" when the metric
// cannot be inverted.
bool ReciprocalMetric(const std::array<float, 6>& cell, std::array<float, 6>& metric, std::string& failure);

}  // namespace pellamar
