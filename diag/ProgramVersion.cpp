#include "diag/ProgramVersion.h"

#include <cstdio>

namespace tarsen {
namespace {

struct Parts {
  int major = 0, minor = 0, patch = 0;
};

Parts VersionParts() {
  Parts parts;
  std::sscanf(TARSEN_VERSION, "%d.%d.%d", &parts.major, &parts.minor, &parts.patch);
  return parts;
}

}  // namespace

std::string ProgramVersion() { return TARSEN_VERSION; }

uint32_t ProgramBuildNumber() {
  const Parts parts = VersionParts();
  return static_cast<uint32_t>(parts.major * 10000 + parts.minor * 100 + parts.patch);
}

std::string ProgramFileVersion() {
  const Parts parts = VersionParts();
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%u", parts.major, parts.minor, parts.patch,
                ProgramBuildNumber());
  return text;
}

}  // namespace tarsen
