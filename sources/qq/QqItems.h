// Records of QQ (and its office edition TIM): one message, and one conversation partner (a friend,
// a group, or both when the same number is each), whose messages hang in m_children. The account
// itself is a partner too (CQqLocalUser), so that it can be a message's sender.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

class CQqLocalUser;
struct DBITEM_QqChat;

// Conversation kinds; kept in exports.
enum QqConversationKind : int32_t {
  kQqUnknownKind = -1,
  kQqFriend = 1,
  kQqGroup = 2,
  kQqFriendAndGroup = 3,
};

// One partner. m_name is the display name; a partner nobody named shows its number.
struct DBITEM_QqFriend : FriendItem {
  std::string m_uin;        // QQ number (or group code) as stored
  std::string m_avatarUrl;  // empty unless an avatar host is configured
  int32_t m_kind = kQqUnknownKind;
  int64_t m_uinNumber = 0;
  std::string m_c2cTable;      // "tb_c2cMsg_<uin>", as tb_c2cTables lists it
  std::string m_troopTable;    // "tb_TroopMsg_<code>"
  std::string m_discussTable;  // "tb_discussGrp_<id>": a discussion group, kind 2
  // Known only from deleted or index-only data: every message of it is deleted.
  int32_t m_orphan = 0;
  int32_t m_deletedCount = 0;
  CQqLocalUser* m_account = nullptr;
  // Message key (sender number, time, content) -> message of this conversation.
  std::map<std::string, DBITEM_QqChat*> m_messageIndex;
};

// One message of QQ.db (a tb_c2cMsg_* or tb_TroopMsg_* row), of FTSMsg.db (an index row that may
// outlive its message) or carved from either.
struct DBITEM_QqChat : BaseItem {
  DBITEM_QqChat() {
    m_keyText = &m_senderUin;
    m_displayText = &m_content;
  }

  int32_t m_docId = 0;
  int64_t m_msgId = -1;
  std::string m_senderUin;  // one-to-one tables: the peer's number; groups: the sender's
  int32_t m_type = 0;       // 0 text, 1 picture, 3 voice, 4 file, 181 video, 337 location ...
  int32_t m_flag = 0;       // one-to-one: 0 sent by the account, 1 received
  std::string m_nickName;   // the sender's name in a group
  std::string m_content;
  std::string m_picUrl;  // media description, a JSON array
  // The backup's copy of its picture, voice note, video or file, and that file's own name; empty
  // when the backup holds none.
  std::string m_mediaPath;
  std::string m_mediaName;
  std::string m_conversationUin;  // index and carved rows: the conversation; empty when unknown
  int32_t m_indexDeleted = 0;     // FTSMsg.db: the index's own deleted mark
  bool m_partial = false;         // carved with part of its record overwritten
  int32_t m_conversationKind = kQqUnknownKind;  // kQqFriend or kQqGroup when the row tells
};

// The message key a conversation and its account index messages by.
std::string QqMessageKey(const DBITEM_QqChat& message);

struct RecordKind;
// The columns of a QQ message in every export and view.
const RecordKind& QqRecordKind();

}  // namespace tarsen
