// Session data files come from the backup as they are: the walker must end on any bytes without
// reading past them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sources/wechat/WxSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarsen::WalkSessionData(std::span<const uint8_t>(data, size));
  return 0;
}
