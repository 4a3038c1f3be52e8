// The PbSO4 neutron example with its symmetric-profile control file, shared by
// the refinements that start from it.
#pragma once

#include <filesystem>

namespace pellamar::testing {

inline const std::filesystem::path kExample =
    std::filesystem::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples" / "pbso4";
inline const std::filesystem::path kControl =
    std::filesystem::path(PELLAMAR_TEST_DATA) / "refine" / "measured" / "pbso4n_symmetric.pcr";

}  // namespace pellamar::testing
