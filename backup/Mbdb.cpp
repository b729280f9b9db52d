// Manifest.mbdb reader. A record is five length-prefixed texts, 40 fixed bytes and a property list;
// every read is checked against the end of the data, and a record that does not fit ends the list.
#include "backup/Mbdb.h"

#include <openssl/evp.h>

#include <cstring>

namespace tarsen {
namespace {

// Parses a Manifest.mbdb image into MbdbRecord values and computes the name under which a file is
// stored. ParseMbdb checks the header, then has ParseRecord read records through a Cursor until
// the data ends or a record fails. The records before a failure are kept, and the offset where the
// failed record began is reported. BackupFileId stands apart from the parser: it is the SHA-1 of
// domain and path in lowercase hex.
constexpr char kMbdbMagic[] = {'m', 'b', 'd', 'b', 0x05, 0x00};
constexpr uint16_t kAbsentLength = 0xFFFF;

class Cursor {
 public:
  explicit Cursor(std::string_view data, size_t pos) : m_data(data), m_pos(pos) {}

  // Reads `width` bytes big-endian and advances. The check subtracts from the size, which m_pos
  // never exceeds, so a read that is too wide fails without moving the cursor.
  bool Unsigned(size_t width, uint64_t& value) {
    if (width > m_data.size() - m_pos) return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) {
      value = (value << 8) | static_cast<unsigned char>(m_data[m_pos + i]);
    }
    m_pos += width;
    return true;
  }

  // A length of 0 or 0xFFFF means the field is absent and no bytes follow, unless `literal`.
  bool Text(std::string& out, bool literal = false) {
    uint64_t length = 0;
    if (!Unsigned(2, length)) return false;
    if (!literal && length == kAbsentLength) length = 0;
    // Property names and values are read literal, so there 0xFFFF asks for 65535 bytes.
    if (length > m_data.size() - m_pos) return false;
    out.assign(m_data.substr(m_pos, length));
    m_pos += length;
    return true;
  }

  size_t Position() const { return m_pos; }

 private:
  std::string_view m_data;
  size_t m_pos;
};

bool ParseRecord(Cursor& cursor, MbdbRecord& record) {
  if (!cursor.Text(record.domain) || !cursor.Text(record.path) || !cursor.Text(record.linkTarget) ||
      !cursor.Text(record.dataHash) || !cursor.Text(record.encryptionKey)) {
    return false;
  }
  uint64_t v[11];
  // The ten widths sum to the 40 fixed bytes: mode 2, inode 8, user and group 4 each, three times
  // 4, size 8, protection class 1 and property count 1.
  static constexpr size_t kWidths[11] = {2, 8, 4, 4, 4, 4, 4, 8, 1, 1, 0};
  for (size_t i = 0; i < 10; ++i) {
    if (!cursor.Unsigned(kWidths[i], v[i])) return false;
  }
  record.mode = static_cast<uint16_t>(v[0]);
  record.inode = v[1];
  record.userId = static_cast<uint32_t>(v[2]);
  record.groupId = static_cast<uint32_t>(v[3]);
  record.lastModified = static_cast<uint32_t>(v[4]);
  record.lastAccessed = static_cast<uint32_t>(v[5]);
  record.created = static_cast<uint32_t>(v[6]);
  record.size = v[7];
  record.protectionClass = static_cast<uint8_t>(v[8]);
  // The count is one byte wide, so at most 255 name/value pairs follow.
  const uint64_t propertyCount = v[9];
  for (uint64_t i = 0; i < propertyCount; ++i) {
    std::string name, value;
    if (!cursor.Text(name, true) || !cursor.Text(value, true)) return false;
    record.properties.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

}  // namespace

bool ParseMbdb(std::string_view bytes, std::vector<MbdbRecord>& records, size_t* cutAt) {
  records.clear();
  // Preset to the full size, so a caller sees no cut when every record parses or the header is
  // rejected.
  if (cutAt) *cutAt = bytes.size();
  // Only a bad header gives false; `records` was cleared first, so it is then empty.
  if (bytes.size() < kMbdbHeaderSize ||
      std::memcmp(bytes.data(), kMbdbMagic, kMbdbHeaderSize) != 0) {
    return false;
  }
  Cursor cursor(bytes, kMbdbHeaderSize);
  while (cursor.Position() < bytes.size()) {
    MbdbRecord record;
    // Taken before parsing, so on failure it gives where the bad record starts.
    record.offset = cursor.Position();
    // A damaged tail must not cost the records before it.
    if (!ParseRecord(cursor, record)) {
      if (cutAt) *cutAt = record.offset;
      break;
    }
    records.push_back(std::move(record));
  }
  return true;
}

// Joins domain and path with "-" before hashing, so "HomeDomain" and "a/b" hash "HomeDomain-a/b".
// Returns empty when the digest fails, else two lowercase hex digits per byte, with 0xA3 giving
// "a3".
std::string BackupFileId(std::string_view domain, std::string_view path) {
  std::string joined;
  joined.reserve(domain.size() + 1 + path.size());
  joined.append(domain).append("-").append(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace tarsen
