#include "sources/wechat/WxBlobs.h"

#include <pugixml.hpp>

#include "core/TextConv.h"

namespace tarsen {
namespace {

// Tags and lengths are at most five bytes in what WeChat writes; a longer run is damage.
constexpr int kMaxTagBytes = 5;
constexpr int kMaxValueBytes = 10;

constexpr uint32_t kRemarkNickname = 1;
constexpr uint32_t kRemarkAlias = 2;
constexpr uint32_t kRemarkName = 3;
constexpr uint32_t kRemarkField6 = 6;
constexpr uint32_t kRemarkLabels = 8;
constexpr uint32_t kHeadSmall = 2;
constexpr uint32_t kHeadLarge = 3;
constexpr size_t kShortestAvatar = 6;
constexpr uint32_t kProfileGender = 1;
constexpr uint32_t kProfileCountry = 2;
constexpr uint32_t kProfileProvince = 3;
constexpr uint32_t kProfileCity = 4;
constexpr uint32_t kProfileSignature = 5;
constexpr size_t kSocialText7 = 7;
constexpr size_t kSocialText8 = 8;
constexpr size_t kSocialPhone = 10;
constexpr uint32_t kChatRoomMembers = 6;

// Reads a varint of at most `maxBytes` at `pos`; false when it is cut short or too long.
bool ReadVarint(std::string_view bytes, size_t& pos, uint64_t& value, int maxBytes) {
  value = 0;
  for (int i = 0; i < maxBytes; ++i) {
    if (pos >= bytes.size()) return false;
    const auto byte = static_cast<uint8_t>(bytes[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

std::string TextOf(const std::string& bytes) { return SanitizeUtf8(bytes); }

std::string Trim(const std::string& text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::vector<WxBlobField> DecodeWxFields(std::string_view blob) {
  std::vector<WxBlobField> fields;
  size_t pos = 0;
  while (pos < blob.size()) {
    uint64_t tag = 0;
    if (!ReadVarint(blob, pos, tag, kMaxTagBytes) || (tag >> 3) == 0) break;
    WxBlobField field;
    field.number = static_cast<uint32_t>(tag >> 3);
    field.wireType = static_cast<uint8_t>(tag & 7);
    if (field.wireType == 0) {
      if (!ReadVarint(blob, pos, field.value, kMaxValueBytes)) break;
    } else if (field.wireType == 2) {
      uint64_t length = 0;
      if (!ReadVarint(blob, pos, length, kMaxTagBytes) || length > blob.size() - pos) break;
      field.bytes.assign(blob.substr(pos, static_cast<size_t>(length)));
      pos += static_cast<size_t>(length);
    } else if (field.wireType == 1 || field.wireType == 5) {
      const size_t width = field.wireType == 1 ? 8 : 4;
      if (width > blob.size() - pos) break;
      for (size_t i = 0; i < width; ++i) {
        field.value |= static_cast<uint64_t>(static_cast<uint8_t>(blob[pos + i])) << (8 * i);
      }
      pos += width;
    } else {
      // Groups (3, 4) and the reserved types never occur in these columns.
      break;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

WxRemark DecodeWxRemark(std::string_view blob) {
  WxRemark remark;
  for (const WxBlobField& field : DecodeWxFields(blob)) {
    if (field.wireType != 2) continue;
    switch (field.number) {
      case kRemarkNickname:
        remark.nickname = Trim(TextOf(field.bytes));
        break;
      case kRemarkAlias:
        remark.alias = TextOf(field.bytes);
        break;
      case kRemarkName:
        remark.remark = TextOf(field.bytes);
        break;
      case kRemarkField6:
        remark.field6 = TextOf(field.bytes);
        break;
      case kRemarkLabels:
        remark.labelIds = TextOf(field.bytes);
        break;
      default:
        break;
    }
  }
  return remark;
}

WxHeadImage DecodeWxHeadImage(std::string_view blob) {
  WxHeadImage head;
  for (const WxBlobField& field : DecodeWxFields(blob)) {
    if (field.wireType != 2 || field.bytes.size() < kShortestAvatar) continue;
    if (field.number == kHeadSmall) head.small = TextOf(field.bytes);
    if (field.number == kHeadLarge) head.large = TextOf(field.bytes);
  }
  return head;
}

WxProfile DecodeWxProfile(std::string_view blob) {
  WxProfile profile;
  std::string country, province, city;
  for (const WxBlobField& field : DecodeWxFields(blob)) {
    if (field.number == kProfileGender && field.wireType == 0) {
      profile.gender = field.value <= 2 ? static_cast<int32_t>(field.value) : 1;
    } else if (field.wireType == 2) {
      if (field.number == kProfileCountry) country = TextOf(field.bytes);
      if (field.number == kProfileProvince) province = TextOf(field.bytes);
      if (field.number == kProfileCity) city = TextOf(field.bytes);
      if (field.number == kProfileSignature) profile.signature = TextOf(field.bytes);
    }
  }
  profile.location = country;
  if (!province.empty()) profile.location += (profile.location.empty() ? "" : "/") + province;
  if (!city.empty()) profile.location += (profile.location.empty() ? "" : " ") + city;
  return profile;
}

WxSocial DecodeWxSocial(std::string_view blob) {
  WxSocial social;
  const std::vector<WxBlobField> fields = DecodeWxFields(blob);
  auto text = [&](size_t i) { return i < fields.size() ? TextOf(fields[i].bytes) : std::string(); };
  social.text7 = text(kSocialText7);
  social.text8 = text(kSocialText8);
  social.phone = text(kSocialPhone);
  return social;
}

std::vector<WxRoomMember> ParseWxRoomData(std::string_view xml) {
  std::vector<WxRoomMember> members;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return members;
  const pugi::xml_node root = document.child("RoomData");
  for (pugi::xml_node node : root.children()) {
    if (std::string_view(node.name()).substr(0, 6) != "Member") continue;
    WxRoomMember member;
    member.userName = SanitizeUtf8(node.attribute("UserName").as_string());
    member.displayName = SanitizeUtf8(node.child_value("DisplayName"));
    member.inviter = SanitizeUtf8(node.child_value("InviterUserName"));
    if (node.child("Flag")) {
      member.flag = static_cast<int32_t>(TextToInt64(node.child_value("Flag")));
    }
    members.push_back(std::move(member));
  }
  return members;
}

std::vector<WxRoomMember> DecodeWxChatRoom(std::string_view blob, bool* isRoomData) {
  if (isRoomData) *isRoomData = false;
  for (const WxBlobField& field : DecodeWxFields(blob)) {
    if (field.number != kChatRoomMembers || field.wireType != 2) continue;
    if (isRoomData) *isRoomData = true;
    return ParseWxRoomData(field.bytes);
  }
  return {};
}

}  // namespace tarsen
