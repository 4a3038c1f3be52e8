// A peak shape given as a table (the shape file): up to four profiles, each
// tabulated at one angle as values and slopes on a common grid of reduced
// abscissas x = Delta/H.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/message_log.h"
#include "pattern/profile_functions.h"
#include "io/units.h"
#include "model/numerical_profile_table.h"

namespace pellamar {

// Reads the shape file: one title line, then free-format records: the number
// of points, the number of profiles and one angle per profile; then one
// record per point with the abscissa and, per profile, the value and the
// slope. More than 150 points stops with " => Too many points in numerical
// profile!"; more than four profiles, an unreadable or short file show a stop
// box.
void ReadNumericalProfile(const std::function<bool(std::string&)>& nextLine,
                          NumericalProfileTable& table, MessageLog& log);
void ReadNumericalProfile(const std::vector<std::string>& lines, NumericalProfileTable& table,
                          MessageLog& log);
void ReadNumericalProfile(TextFile& file, NumericalProfileTable& table, MessageLog& log);

// Omega = P(x)/H with P interpolated linearly in x and, between the two
// tabulated angles around the position, linearly in angle (extrapolated
// below the first and above the last angle); 0 outside the abscissa range.
// Fills omega, D, dT, dH.
template <typename T>
ProfileValue<T> NumericalProfile(T delta, T H, T position, const NumericalProfileTable& table);

}  // namespace pellamar
