// Where an encrypted backup keeps the key of each file: the `file` archive of a Manifest.db row
// (an MBFile keyed archive: "EncryptionKey" refers to a data object, "ProtectionClass", "Size") or
// the encryption-key field of a Manifest.mbdb record. The stored key is a 4-byte little-endian
// protection class followed by the RFC 3394-wrapped file key; "ManifestKey" has the same shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarsen {

struct FileKeyRecord {
  uint32_t protectionClass = 0;
  std::string wrappedKey;
  int64_t size = -1;  // plain size in bytes the manifest records; -1 when it does not say
};

// Splits "<class, 4 bytes little-endian><wrapped key>". False when the field is too short to hold
// a wrapped 256-bit key.
bool SplitStoredKey(std::string_view field, uint32_t& protectionClass, std::string& wrappedKey);

// Reads the key of one file from its `file` archive. Returns false when the archive names no key
// (folders, links, files of an unencrypted backup). Throws Plist::Error when the archive is no
// property list or a reference leaves the object list.
bool ReadFileKeyArchive(std::string_view archive, FileKeyRecord& record);

}  // namespace tarsen
