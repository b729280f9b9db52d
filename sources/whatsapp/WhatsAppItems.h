// Records of the WhatsApp category: one message of ChatStorage.sqlite, the chat it belongs to, and
// one media item of a message (what the WhatsApp files category lists).
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_WhatsApp : BaseItem {
  DBITEM_WhatsApp() {
    m_keyText = &m_chatJid;
    m_displayText = &m_text;
  }

  int32_t m_rowId = -1;  // Z_PK; -1 when a carved row did not give it back
  std::string m_text;
  int32_t m_isFromMe = 0;
  std::string m_fromJid;
  std::string m_toJid;
  // As stored. Current WhatsApp builds keep encoded metadata here rather than a name, so it never
  // names a sender or a chat.
  std::string m_pushName;
  std::string m_stanzaId;
  int32_t m_messageType = 0;
  int64_t m_chatSession = 0;  // Z_PK of the chat, 0 when unknown
  int64_t m_groupMember = 0;  // Z_PK of the group member who sent it, 0 for none
  int64_t m_mediaItem = 0;
  std::string m_chatJid;     // the conversation the message is filed under
  std::string m_senderJid;   // empty for the phone owner's own messages
  std::string m_senderName;  // push name or contact name of the sender, when the store has one
  std::string m_mediaPath;   // the media file, relative to the app group folder
};

// One chat: a person or a group. m_name is the chat's name as WhatsApp shows it, or its JID.
struct DBITEM_WhatsAppFriend : FriendItem {
  std::string m_jid;
  int64_t m_sessionId = 0;  // Z_PK of the chat session; 0 for a chat known only from carved rows
  bool m_group = false;
  int32_t m_deletedCount = 0;
};

// A media file a message refers to. Paths are relative to the WhatsApp app group folder
// (domain "AppDomainGroup-group.net.whatsapp.WhatsApp.shared").
struct DBITEM_WhatsAppMedia : BaseItem {
  DBITEM_WhatsAppMedia() {
    m_keyText = &m_chatJid;
    m_displayText = &m_localPath;
  }

  int32_t m_rowId = -1;
  int64_t m_messageId = 0;
  std::string m_localPath;
  std::string m_thumbnailPath;
  std::string m_title;
  int64_t m_fileSize = 0;
  std::string m_chatJid;
};

struct RecordKind;
// The columns of a WhatsApp message in every export and view.
const RecordKind& WhatsAppRecordKind();

}  // namespace tarsen
