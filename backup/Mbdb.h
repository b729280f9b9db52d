// Reader of Manifest.mbdb, the binary manifest of iOS 4 to 9 backups: the header "mbdb" 05 00, then
// records to the end of the file (all integers big-endian). Layout from the public descriptions of
// the format; no real file was available, so the tests build their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsen {

struct MbdbRecord {
  std::string domain;  // empty when the length was 0 or 0xFFFF
  std::string path;
  std::string linkTarget;
  std::string dataHash;  // raw bytes
  std::string encryptionKey;
  uint16_t mode = 0;  // 0x8000 file, 0x4000 folder, 0xA000 symbolic link
  uint64_t inode = 0;
  uint32_t userId = 0;
  uint32_t groupId = 0;
  uint32_t lastModified = 0;  // Unix seconds
  uint32_t lastAccessed = 0;
  uint32_t created = 0;
  uint64_t size = 0;
  uint8_t protectionClass = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  size_t offset = 0;  // of the record in the file
};

constexpr size_t kMbdbHeaderSize = 6;
// Bytes after the five variable-length fields up to the property count, inclusive.
constexpr size_t kMbdbFixedSize = 40;

// Parses a whole Manifest.mbdb. Returns false (and no records) when the header is wrong or the data
// is empty. A record cut short or running past the end ends the list: the records before it stay,
// and `cutAt` (when given) receives the offset of the record that could not be read; it is the
// file's size when every record was whole.
bool ParseMbdb(std::string_view bytes, std::vector<MbdbRecord>& records, size_t* cutAt = nullptr);

// Lowercase hexadecimal SHA-1 of "<domain>-<path>", the name under which a backup stores a file.
std::string BackupFileId(std::string_view domain, std::string_view path);

}  // namespace tarsen
