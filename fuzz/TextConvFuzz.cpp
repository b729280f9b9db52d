// Feeds arbitrary bytes through the text conversions: every input must convert without a crash and
// the UTF-8 results must round-trip through UTF-16 unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/TextConv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string clean = tarsen::SanitizeUtf8(bytes);
  if (tarsen::Utf16ToUtf8(tarsen::Utf8ToUtf16(clean)) != clean) std::abort();
  tarsen::Utf16LeBytesToUtf8(bytes);
  tarsen::GbkToUtf8(bytes);
  tarsen::Utf8ToGbk(bytes);
  tarsen::FirstCodePoints(bytes, size % 17);
  tarsen::TextToInt64(clean.c_str());
  return 0;
}
