// Keybag reader on arbitrary bytes; a keybag that parses has its class keys unwrapped with a fixed
// key, which runs the unwrap on whatever lengths the input gave.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "backup/Keybag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const tarsen::Keybag keybag = tarsen::ParseKeybag(bytes);
    if (keybag.classKeys.empty() || keybag.iterations == 0) __builtin_trap();
    std::map<uint32_t, std::string> classKeys;
    tarsen::UnlockClassKeys(keybag, std::string(tarsen::kAesKeySize, 'k'), classKeys);
    // An unwrapped key is its wrapping less the 8-byte integrity block, and at least 16 bytes.
    for (const auto& [cls, key] : classKeys) {
      if (key.size() < 16) __builtin_trap();
    }
  } catch (const tarsen::KeybagError&) {
  }
  return 0;
}
