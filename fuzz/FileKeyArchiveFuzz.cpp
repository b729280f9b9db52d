// Reader of the per-file key archive (a Manifest.db row's `file` blob) on arbitrary bytes, and the
// split of the stored key field it and the mbdb records share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/FileKeys.h"
#include "backup/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarsen::FileKeyRecord record;
  try {
    if (tarsen::ReadFileKeyArchive(bytes, record) && record.wrappedKey.size() < 40) {
      __builtin_trap();
    }
  } catch (const tarsen::Plist::Error&) {
  }
  uint32_t protectionClass = 0;
  std::string wrapped;
  if (tarsen::SplitStoredKey(bytes, protectionClass, wrapped) && wrapped.size() + 4 != size) {
    __builtin_trap();
  }
  return 0;
}
