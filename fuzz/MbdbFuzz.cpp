// Manifest.mbdb reader on arbitrary bytes behind a valid header, plus the file-ID hashing of every
// record it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backup/Mbdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes("mbdb\x05\x00", 6);
  bytes.append(reinterpret_cast<const char*>(data), size);
  std::vector<tarsen::MbdbRecord> records;
  tarsen::ParseMbdb(bytes, records);
  for (const tarsen::MbdbRecord& record : records) {
    if (record.offset < 6 || record.offset >= bytes.size()) __builtin_trap();
    tarsen::BackupFileId(record.domain, record.path);
  }
  return 0;
}
