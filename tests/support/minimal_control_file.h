// The smallest control file a job reads through: a title, the main and the
// output flags, the instrument and the cycle line of an X-ray pattern
// calculation, the refinable global lines and one phase of one atom.
#pragma once

namespace pellamar::testing {

inline constexpr const char* kMinimalControlFile =
    "COMM demo\n"
    "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n"
    "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0\n"
    " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0 0.0 0.0\n"
    "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0\n"
    "   0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0 1.5406 0.0 0\n"
    " 100.0 0.0 0.0 0.0 0.0 0.0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0\n"
    "demo\n"
    "   1   0   0 0.0 0.0 0.0   0   0   0   0   0     0.0   0   0   0\n"
    "P m 3 m\n"
    "Cu   CU     0.0 0.0 0.0 0.5 1.0   0   0   0\n"
    "  0.0 0.0 0.0 0.0 0.0\n"
    " 1.0 0.5 0.0 0.0 0.0 0.0 0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0\n"
    " 0.01 -0.01 0.01 0.0 0.0 0.0 0.0 0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
    " 3.61 3.61 3.61 90.0 90.0 90.0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0\n"
    " 0.0 0.0 0.0 0.0 0.0 0.0\n";

}  // namespace pellamar::testing
