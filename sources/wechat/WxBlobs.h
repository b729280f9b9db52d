// Decoders of the packed columns of WeChat's Friend table (dbContactRemark, dbContactHeadImage,
// dbContactProfile, dbContactSocial, dbContactChatRoom). Each column is protocol-buffer wire format
// with base-128 varint lengths (strings longer than 127 bytes take two length bytes; readers that
// assume one byte misread them). Field meanings come from public forensic readers of real phones.
// Every decoder takes untrusted bytes, stops at the first field that would run past the blob and
// keeps what it decoded before.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

// One field of a packed column. Varint fields have an empty `bytes` and their value in `value`.
struct WxBlobField {
  uint32_t number = 0;
  uint8_t wireType = 0;  // 0 varint, 1 fixed 64, 2 length-delimited, 5 fixed 32
  uint64_t value = 0;
  std::string bytes;
};

// The fields of `blob` in stored order, up to the first one that is malformed or cut short.
std::vector<WxBlobField> DecodeWxFields(std::string_view blob);

// dbContactRemark: field 1 nickname, 2 WeChat ID (alias), 3 remark name, 6 not yet understood,
// 8 the contact's label ids as "18,42".
struct WxRemark {
  std::string nickname;  // trimmed of white space at both ends
  std::string alias;
  std::string remark;
  std::string field6;
  std::string labelIds;
};
WxRemark DecodeWxRemark(std::string_view blob);

// dbContactHeadImage: field 2 the small avatar address (ends in "/132"), field 3 the large one
// (ends in "/0"). Addresses of five characters or fewer are no addresses and stay empty.
struct WxHeadImage {
  std::string small;
  std::string large;
};
WxHeadImage DecodeWxHeadImage(std::string_view blob);

// dbContactProfile: field 1 gender (0 unknown, 1 male, 2 female; other values read as male),
// 2 country, 3 province, 4 city, 5 signature. The location joins them as
// "country/province city", leaving out empty parts.
struct WxProfile {
  int32_t gender = 0;
  std::string location;
  std::string signature;
};
WxProfile DecodeWxProfile(std::string_view blob);

// dbContactSocial: its layout is known only by position. Each field counts, varints included;
// entry 7 and entry 8 are kept (entry 8 is an avatar address some contacts have only here) and
// entry 10 is the phone number.
struct WxSocial {
  std::string text7;
  std::string text8;
  std::string phone;
};
WxSocial DecodeWxSocial(std::string_view blob);

// A member of a chat room as the room's member list names it.
struct WxRoomMember {
  std::string userName;
  std::string displayName;
  std::string inviter;
  int32_t flag = -1;
};

// dbContactChatRoom: field 6 holds the member list as XML (<RoomData><Member UserName="...">
// <DisplayName>..</DisplayName><InviterUserName>..</InviterUserName><Flag>..</Flag></Member>..).
// `isRoomData` is set when the blob had such a field; a document that is not well-formed gives no
// members.
std::vector<WxRoomMember> DecodeWxChatRoom(std::string_view blob, bool* isRoomData = nullptr);
// The member list of one RoomData document.
std::vector<WxRoomMember> ParseWxRoomData(std::string_view xml);

}  // namespace tarsen
