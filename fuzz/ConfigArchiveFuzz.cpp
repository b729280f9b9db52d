// Opens arbitrary bytes as the configuration archive, both as given and unscrambled, and reads
// every entry: a damaged or crafted archive must fail cleanly, never read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/shell/ConfigArchive.h"

namespace {

void ReadAll(std::string bytes) {
  tarsen::CConfigArchive archive;
  if (!archive.Open(std::move(bytes))) return;
  for (const std::string& name : archive.EntryNames()) archive.ReadEntry(name);
  archive.ReadEntry("Brand/VerCfg.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadAll(bytes);
  tarsen::ScrambleConfigArchive(bytes);
  ReadAll(bytes);
  return 0;
}
