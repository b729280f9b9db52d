// Records of WeChat: a contact, the conversation with it (a record of its own, so that the
// contacts category stays a flat list while the chat category groups messages under it), one
// message, one row of the full-text index, and the account, which is the contact record of the
// phone's own user and owns every contact of its contacts database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/BaseItem.h"

namespace tarsen {

class CWxLocalUser;
struct DBITEM_WxConversation;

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
  std::vector<DBITEM_WxFriend*> m_members;          // a chat room's members
  std::vector<DBITEM_WxFriend*> m_rooms;            // the chat rooms a member belongs to
  CWxLocalUser* m_account = nullptr;                // the account that registered it
  DBITEM_WxConversation* m_conversation = nullptr;  // made when its first message is added
};

// One row of a full-text content table ("fts_message_table_<n>_content"), live or carved.
struct DBITEM_WxBakChatContent : BaseItem {
  DBITEM_WxBakChatContent() { m_keyText = m_displayText = &m_message; }

  int32_t m_docId = 0;
  int32_t m_userNameId = -1;  // the conversation's id in fts_username_id
  int32_t m_mesLocalId = -1;
  int32_t m_createTime = 0;  // Unix seconds
  std::string m_message;
};

// Media kinds of a message; the numbers are kept in exports.
enum WxMediaKind : int32_t {
  kWxMediaNone = 0,
  kWxMediaPicture = 3,  // also a video known only by its thumbnail, and a custom emoji
  kWxMediaFileMissing = 6,
  kWxMediaPictureHd = 33,
  kWxMediaVoice = 34,
  kWxMediaVideo = 43,
  kWxMediaFile = 49,
};

// Where a message was found, for the views and exports.
enum class WxMessageSource : uint8_t {
  kChatTable,  // a live row of a Chat_ or Hello_ table (m_database names the file)
  kCarved,     // a deleted row carved from a message database or its log (m_origin says where)
  kFullText,   // only the full-text index still holds it
  kSession,    // only a conversation's session data file still holds it (its last message)
  kBrandTimeline,
};

// One message.
struct DBITEM_WxChat : BaseItem {
  DBITEM_WxChat() { m_keyText = m_displayText = &m_shown; }

  int32_t m_tableVer = 0;
  int32_t m_mesLocalId = -1;  // per-conversation number; names the message's media files
  int64_t m_msgServerId = 0;
  int32_t m_createTime = 0;  // Unix seconds
  std::string m_text;        // as stored, less a group sender's "name:\n" prefix
  int32_t m_status = 0;
  int32_t m_mediaKind = kWxMediaNone;
  int32_t m_type = -1;  // 1 text, 3 picture, 34 voice, 43 video, 49 app message, 10000 system ...
  int32_t m_des = -1;   // 0 sent by the account, 1 received, -1 unknown
  std::string m_mediaPath;
  int32_t m_mediaState = 0;  // 0 no media, 1 media named but its file absent, 2 file present
  DBITEM_WxBakChatContent* m_fullText = nullptr;  // the full-text row of this message, if any
  std::string m_shown;                            // the text shown: own text, else the row's
  WxMessageSource m_source = WxMessageSource::kChatTable;
  std::string m_database;  // file name of the database it was read or carved from
  bool m_partial = false;  // carved with part of its record overwritten
};

// One session data file of the account ("session/data/<2 hex>/<30 hex>"): the conversation it
// describes and the last message it still holds.
struct WxSessionRecord {
  int32_t m_time = 0;  // Unix seconds, 0 unknown
  std::string m_conversationUser;
  std::string m_senderUser;
  std::string m_path;      // the stored file
  std::string m_relative;  // below the account folder, when known ("session/data/...")
  std::string m_text;
  std::string m_altText;
  bool m_created = false;  // its last message was known nowhere else and became a message
  DBITEM_WxChat* m_message = nullptr;
};

// The conversation with one contact: its messages in m_children, oldest first once loaded.
struct DBITEM_WxConversation : FriendItem {
  DBITEM_WxFriend* m_contact = nullptr;
  // By message key: MesLocalID in the high half; a message known only from the full-text index
  // adds its time in the low half.
  std::map<int64_t, DBITEM_WxChat*> m_messageIndex;
  // By time (decimal) followed directly by the shown text.
  std::unordered_map<std::string, DBITEM_WxChat*> m_textTimeIndex;
  int32_t m_deletedCount = 0;
  WxSessionRecord* m_lastSession = nullptr;
};

struct RecordKind;
// The columns of a WeChat contact in every export and view.
const RecordKind& WxContactRecordKind();
// The columns of a WeChat message in every export and view.
const RecordKind& WxChatRecordKind();

}  // namespace tarsen
