#include "sources/wechat/WxSettings.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>

#include "backup/Plist.h"
#include "core/TextConv.h"
#include "sources/wechat/WxBlobs.h"

namespace tarsen {
namespace {

// Positional layout of the strings-first archives.
constexpr size_t kArchiveMinimumEntries = 7;
constexpr size_t kArchiveUserName = 2;
constexpr size_t kArchiveNickname = 3;
constexpr size_t kArchiveText4 = 4;
constexpr size_t kArchiveText5 = 5;
constexpr size_t kAliasScanEntries = 26;
constexpr size_t kAliasScanFirst = 15;
constexpr size_t kAliasScanLast = 24;
constexpr size_t kAvatarScanFirst = 40;

// MMKV: a 4-byte payload size, then the payload, which opens with a 4-byte item-count varint.
constexpr size_t kMmkvSizeBytes = 4;
constexpr size_t kMmkvFirstRecord = 8;
constexpr size_t kMmkvCrcSizeOffset = 32;
constexpr const char* kMmkvUserName = "86";
constexpr const char* kMmkvAlias = "87";
constexpr const char* kMmkvNickname = "88";
constexpr const char* kSmallAvatarKey = "headimgurl";
constexpr const char* kLargeAvatarKey = "headhdimgurl";

constexpr uint32_t kLoginAccounts = 1;
constexpr uint32_t kLoginUserName = 1;
constexpr uint32_t kLoginAlias = 2;
constexpr uint32_t kLoginNickname = 3;

const std::string* TextAt(const PlistValue::Array& objects, size_t i) {
  return i < objects.size() ? objects[i].AsString() : nullptr;
}

// Archive references are read as the big-endian bytes of the index.
bool UidIndex(const PlistValue* value, size_t& index) {
  const std::string* bytes = value ? value->AsString() : nullptr;
  if (!bytes || bytes->empty() || bytes->size() > 4) return false;
  index = 0;
  for (unsigned char c : *bytes) index = (index << 8) | c;
  return true;
}

const PlistValue* Follow(const PlistValue::Array& objects, const PlistValue* value) {
  size_t index = 0;
  if (!UidIndex(value, index) || index >= objects.size()) return nullptr;
  return &objects[index];
}

std::string FollowText(const PlistValue::Array& objects, const PlistValue* value) {
  const PlistValue* target = Follow(objects, value);
  const std::string* text = target ? target->AsString() : nullptr;
  return text ? SanitizeUtf8(*text) : std::string();
}

// An NSDictionary of the archive: parallel "NS.keys" and "NS.objects" arrays of references.
std::string DictionaryText(const PlistValue::Array& objects, const PlistValue* dictionary,
                           std::string_view key) {
  if (!dictionary) return std::string();
  const PlistValue* keys = dictionary->Find("NS.keys");
  const PlistValue* values = dictionary->Find("NS.objects");
  if (!keys || !values || !keys->AsArray() || !values->AsArray()) return std::string();
  const auto& keyList = *keys->AsArray();
  const auto& valueList = *values->AsArray();
  for (size_t i = 0; i < keyList.size() && i < valueList.size(); ++i) {
    if (FollowText(objects, &keyList[i]) == key) return FollowText(objects, &valueList[i]);
  }
  return std::string();
}

bool ReadKeyedArchive(const PlistValue::Array& objects, WxAccountSettings& out) {
  if (objects.size() < 2 || !objects[1].AsDictionary() || !objects[1].Find("UsrName")) {
    return false;
  }
  const PlistValue& root = objects[1];
  out.userName = FollowText(objects, root.Find("UsrName"));
  out.nickname = FollowText(objects, root.Find("NickName"));
  out.alias = FollowText(objects, root.Find("AliasName"));
  const PlistValue* settings = Follow(objects, root.Find("new_dicsetting"));
  out.smallAvatar = DictionaryText(objects, settings, kSmallAvatarKey);
  out.largeAvatar = DictionaryText(objects, settings, kLargeAvatarKey);
  return true;
}

bool StartsWithHttp(const std::string& text) {
  if (text.size() < 4) return false;
  const char* http = "http";
  for (int i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != http[i]) return false;
  }
  return true;
}

bool ReadPositionalArchive(const PlistValue::Array& objects, WxAccountSettings& out) {
  if (objects.size() < kArchiveMinimumEntries) return false;
  auto text = [&](size_t i) {
    const std::string* t = TextAt(objects, i);
    return t ? SanitizeUtf8(*t) : std::string();
  };
  out.userName = text(kArchiveUserName);
  out.nickname = text(kArchiveNickname);
  out.archiveText4 = text(kArchiveText4);
  out.archiveText5 = text(kArchiveText5);
  if (out.nickname.empty() && objects.size() >= kAliasScanEntries) {
    // The alias follows an entry that starts with "0"; its position moves between builds.
    for (size_t i = kAliasScanFirst; i <= kAliasScanLast; ++i) {
      const std::string* marker = TextAt(objects, i);
      const std::string* next = TextAt(objects, i + 1);
      if (!marker || !next || marker->empty() || (*marker)[0] != '0') continue;
      if (next->find(kWxPlaceholderAliasMarker) == std::string::npos) {
        out.alias = SanitizeUtf8(*next);
      }
      break;
    }
  }
  for (size_t i = kAvatarScanFirst; i < objects.size(); ++i) {
    const std::string* address = TextAt(objects, i);
    if (!address || !StartsWithHttp(*address)) continue;
    if (address->back() == '0') out.largeAvatar = SanitizeUtf8(*address);
    if (address->back() == '2') out.smallAvatar = SanitizeUtf8(*address);
  }
  return true;
}

bool ReadVarint32(std::string_view bytes, size_t& pos, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= bytes.size()) return false;
    const auto byte = static_cast<uint8_t>(bytes[pos++]);
    value |= static_cast<uint32_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

uint32_t LittleEndian32(std::string_view bytes, size_t at) {
  if (bytes.size() < at + 4) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

bool ReadWxSettingsArchive(std::string_view bytes, WxAccountSettings& out) {
  out = WxAccountSettings();
  try {
    const PlistValue root = ParsePropertyList(bytes);
    const PlistValue::Array* objects = ArchiveObjects(root);
    if (!objects) return false;
    // A keyed archive whose references cannot be followed still has the strings-first layout
    // most builds write, so position is the fallback.
    if (!ReadKeyedArchive(*objects, out) || out.userName.empty()) {
      out = WxAccountSettings();
      if (!ReadPositionalArchive(*objects, out)) return false;
    }
  } catch (const Plist::Error&) {
    return false;
  }
  return !out.userName.empty();
}

bool ReadWxMmkvSettings(std::string_view bytes, std::string_view crcBytes, WxAccountSettings& out) {
  out = WxAccountSettings();
  uint64_t size = LittleEndian32(bytes, 0);
  if (size == 0) size = LittleEndian32(crcBytes, kMmkvCrcSizeOffset);
  const size_t end = static_cast<size_t>(std::min<uint64_t>(kMmkvSizeBytes + size, bytes.size()));
  size_t pos = kMmkvFirstRecord;
  while (pos < end) {
    const std::string_view payload = bytes.substr(0, end);
    uint32_t keyLength = 0;
    if (!ReadVarint32(payload, pos, keyLength) || keyLength > end - pos) break;
    const std::string key(payload.substr(pos, keyLength));
    pos += keyLength;
    uint32_t valueLength = 0;
    if (!ReadVarint32(payload, pos, valueLength) || valueLength > end - pos) break;
    const std::string_view value = payload.substr(pos, valueLength);
    pos += valueLength;
    // A text value is itself a length and the UTF-8 bytes.
    size_t inner = 0;
    uint32_t textLength = 0;
    if (!ReadVarint32(value, inner, textLength) || textLength > value.size() - inner) continue;
    const std::string text = SanitizeUtf8(value.substr(inner, textLength));
    if (key == kMmkvUserName) out.userName = text;
    if (key == kMmkvAlias) out.alias = text;
    if (key == kMmkvNickname) out.nickname = text;
    if (key == kSmallAvatarKey) out.smallAvatar = text;
    if (key == kLargeAvatarKey) out.largeAvatar = text;
  }
  return !out.userName.empty();
}

std::vector<WxAccountSettings> ReadWxLoginInfo(std::string_view bytes) {
  std::vector<WxAccountSettings> accounts;
  for (const WxBlobField& list : DecodeWxFields(bytes)) {
    if (list.number != kLoginAccounts || list.wireType != 2) continue;
    // A run of records, each behind its varint length.
    const std::string_view run = list.bytes;
    size_t pos = 0;
    while (pos < run.size()) {
      uint32_t length = 0;
      if (!ReadVarint32(run, pos, length) || length > run.size() - pos) break;
      WxAccountSettings account;
      for (const WxBlobField& field : DecodeWxFields(run.substr(pos, length))) {
        if (field.wireType != 2) continue;
        if (field.number == kLoginUserName) account.userName = SanitizeUtf8(field.bytes);
        if (field.number == kLoginAlias) account.alias = SanitizeUtf8(field.bytes);
        if (field.number == kLoginNickname) account.nickname = SanitizeUtf8(field.bytes);
      }
      pos += length;
      if (!account.userName.empty()) accounts.push_back(std::move(account));
    }
  }
  return accounts;
}

std::string WxAccountKey(std::string_view userName) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(userName.data(), userName.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace tarsen
