// The keyed archive newer phones store as a locked note's ZDATA, and the split of its parts into
// the fields a decryption takes. No password is tried: the key derivation would only slow the run.
#include <cstddef>
#include <cstdint>
#include <span>

#include "backup/Plist.h"
#include "sources/notes/NoteCrypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (!tarsen::IsNoteCryptoArchive(bytes)) return 0;
  try {
    const tarsen::NoteCryptoArchive archive = tarsen::ReadNoteCryptoArchive(bytes);
    tarsen::NoteCryptoFields fields;
    tarsen::TakeNoteCryptoArchive(archive, fields);
  } catch (const tarsen::Plist::Error&) {
  }
  return 0;
}
