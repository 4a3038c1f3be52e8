// A value with its standard uncertainty in the bracket notation of
// crystallographic papers and CIFs, "0.18793(7)": the uncertainty is
// rounded to two significant digits when they read 10 to 19 and to one
// digit otherwise (the "rule of 19", IUCr Notes for Authors; Schwarzenbach
// et al., Acta Cryst. A45 (1989) 63), and the value is rounded to the same
// last place. Independent of the locale.
#pragma once

#include <string>

namespace pellamar::text {

// The value and its uncertainty, without blanks. An uncertainty of 0 (a
// fixed value), a negative one or one that is not finite gives the plain
// value with `plainDecimals` decimals.
std::string ValueWithEsd(double value, double esd, int plainDecimals = 6);

// The shortest text that reads back as the same single-precision value
// ("123.45", "1e-07"), for columns of a table that other programs read.
std::string ShortestReal(float value);

}  // namespace pellamar::text
