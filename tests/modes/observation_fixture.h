// The fixtures of the jobs refined or searched against integrated intensities.
#pragma once

#include <filesystem>
#include <string>

#include "support/reference_file.h"

namespace pellamar::testing {

inline const std::filesystem::path kObservationData = std::filesystem::path(PELLAMAR_TEST_DATA) / "modes";

inline std::string ObservationFixture(const std::string& name) { return ReadReferenceFile(kObservationData / name); }

}  // namespace pellamar::testing
