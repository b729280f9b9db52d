// Feeds arbitrary bytes to the update descriptor readers: as the hexadecimal answer of the update
// server and as deciphered XML. A text without zero bytes must come back unchanged from its own
// encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/UpdateDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string plain = tarsen::DecodeDescriptor(bytes);
  if (plain.size() > bytes.size() / 2 || plain.find('\0') != std::string::npos) std::abort();
  tarsen::ParseDescriptor(plain);
  tarsen::ParseDescriptor(bytes);
  const std::string text = bytes.substr(0, bytes.find('\0'));
  if (tarsen::DecodeDescriptor(tarsen::EncodeDescriptor(text)) != text) std::abort();
  return 0;
}
