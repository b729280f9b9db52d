// Records of the messages category: one message of sms.db and the conversation that groups the
// messages exchanged with one correspondent or inside one group chat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseItem.h"

namespace tarsen {

// A file sent with a message: its name as sent ("IMG_0066.HEIC") and its kind (a MIME type, or
// the platform's type identifier when the MIME type is missing).
struct MessageAttachment {
  std::string name;
  std::string kind;
  // The stored file as the database names it ("~/Library/SMS/Attachments/ab/11/<id>/x.jpg");
  // empty for MMS parts, which name no file. The attachment audit looks it up in the backup.
  std::string path = {};
};

struct DBITEM_Message : BaseItem {
  DBITEM_Message() {
    m_keyText = &m_uncanonicalizedId;
    m_displayText = &m_text;
  }

  int32_t m_rowId = -1;
  std::string m_guid;  // bytes as stored
  // The text as shown: each object-replacement character (U+FFFC) the phone stores in place of
  // an attachment is replaced by "[name, kind]" of that attachment.
  std::string m_text;
  std::vector<MessageAttachment> m_attachments;
  int32_t m_handleId = 0;
  std::string m_account;
  int32_t m_isSent = 0;  // non-zero: the phone owner sent it
  std::string m_destinationCallerId;
  std::string m_id;                 // correspondent address as the handle table stores it
  std::string m_uncanonicalizedId;  // correspondent key; `m_id` when the handle has none
};

// One conversation: a correspondent, or a group chat (m_key is then the chat's GUID). m_name is
// the contact's display name, the key when no contact matches, or for a group the chat's own name
// or else its members' names; m_children holds its messages (deleted ones first), owned by the
// messages source.
struct DBITEM_MsgFriend : FriendItem {
  std::string m_key;
  int32_t m_deletedCount = 0;
};

struct RecordKind;
// The columns of a message in every export and view.
const RecordKind& MessageRecordKind();

}  // namespace tarsen
