// The program's own version in the forms the diagnostics and the update check use. The version is
// the project's "major.minor.patch"; its build number, the fourth part of the file version, is
// major * 10000 + minor * 100 + patch, so a later release always has a higher build number.
#pragma once

#include <cstdint>
#include <string>

namespace tarsen {

// "0.1.0": the version label shown to the user and sent to the update server.
std::string ProgramVersion();
// "0.1.0.100": "%d.%d.%d.%d" with the build number as the fourth part.
std::string ProgramFileVersion();
// 100 for version 0.1.0.
uint32_t ProgramBuildNumber();

}  // namespace tarsen
