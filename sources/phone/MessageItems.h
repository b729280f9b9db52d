// Records of the messages category: one message of sms.db and the conversation that groups the
// messages exchanged with one correspondent.
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_Message : BaseItem {
  DBITEM_Message() {
    m_keyText = &m_uncanonicalizedId;
    m_displayText = &m_text;
  }

  int32_t m_rowId = -1;
  std::string m_guid;  // bytes as stored
  std::string m_text;
  int32_t m_handleId = 0;
  std::string m_account;
  int32_t m_isSent = 0;  // non-zero: the phone owner sent it
  std::string m_destinationCallerId;
  std::string m_id;                 // correspondent address as the handle table stores it
  std::string m_uncanonicalizedId;  // conversation key; `m_id` when the handle has none
};

// One conversation. m_name is the contact's display name, or the key when no contact matches;
// m_children holds its messages (deleted ones first), owned by the messages source.
struct DBITEM_MsgFriend : FriendItem {
  std::string m_key;
  int32_t m_deletedCount = 0;
};

struct RecordKind;
// The columns of a message in every export and view.
const RecordKind& MessageRecordKind();

}  // namespace tarsen
