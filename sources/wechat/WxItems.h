// Records of WeChat: a contact (which is also the conversation with it; its messages hang in
// m_children once they are read) and the account, which is the contact record of the phone's own
// user and owns every contact of its contacts database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseItem.h"

namespace tarsen {

class CWxLocalUser;

// Contact categories; the numbers are shown to the views and kept in exports.
enum WxContactCategory : int32_t {
  kWxAccountItself = 0,
  kWxPerson = 1,
  kWxChatRoom = 2,
  kWxServiceAccount = 4,
  kWxOrphan = 5,  // known only from deleted rows or other secondary data
};

// One Friend row. m_name is the name shown (nickname, else remark, else user name).
struct DBITEM_WxFriend : FriendItem {
  DBITEM_WxFriend() { m_keyText = &m_userName; }

  int32_t m_category = -1;
  int32_t m_deletedMessages = 0;
  std::string m_userName;  // wxid_..., <digits>@chatroom, gh_..., or an older custom id
  int32_t m_type = -1;     // bit field: 1 I added them, 2 they added me, 4 chat-room member ...
  int32_t m_certificationFlag = 0;
  int32_t m_imgStatus = 0;
  std::string m_encodeUserName;
  // Packed columns as stored; decoded into the fields below when the contact is registered.
  std::string m_remarkBlob;
  std::string m_headImageBlob;
  std::string m_profileBlob;
  std::string m_socialBlob;
  std::string m_chatRoomBlob;
  std::string m_location;
  std::string m_signature;
  std::string m_phone;
  std::string m_brand;  // dbContactBrand up to its first zero byte
  int32_t m_extFlag = 0;
  std::string m_openImAppId;
  int32_t m_fullTextUserId = -1;
  int32_t m_fullTextTable = -1;
  std::string m_accountKey;  // lower-case hexadecimal MD5 of the user name
  std::string m_inviter;     // chat-room member: who invited them
  int32_t m_memberFlag = -1;
  int32_t m_gender = 0;  // 0 unknown, 1 male, 2 female
  std::string m_remark;
  std::string m_alias;  // the WeChat ID the user chose
  std::string m_remarkField6;
  std::string m_labelIds;
  std::string m_socialText7;
  std::string m_socialText8;
  std::string m_smallAvatar;
  std::string m_largeAvatar;
  std::vector<DBITEM_WxFriend*> m_members;  // a chat room's members
  std::vector<DBITEM_WxFriend*> m_rooms;    // the chat rooms a member belongs to
  CWxLocalUser* m_account = nullptr;        // the account that registered it
};

struct RecordKind;
// The columns of a WeChat contact in every export and view.
const RecordKind& WxContactRecordKind();

}  // namespace tarsen
