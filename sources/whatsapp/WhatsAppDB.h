// WhatsApp chats of ChatStorage.sqlite: live messages, messages carved from deleted rows of the
// same file and its log, filed under their chat, with the sender of each group message named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/common/LiveVersions.h"
#include "sources/whatsapp/WhatsAppItems.h"

namespace tarsen {

class CFileListDB;
class CCarvedCells;

class CWhatsAppDB : public CDbSqlite {
 public:
  static constexpr int kTableMessage = 0;

  explicit CWhatsAppDB(CFileListDB* manifest);  // not owned; may be null
  ~CWhatsAppDB() override;
  CWhatsAppDB(const CWhatsAppDB&) = delete;
  CWhatsAppDB& operator=(const CWhatsAppDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 files a message of the row under its chat (nothing is returned).
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads chats, live and carved messages and media items. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // Chats in display order: those holding carved messages first (the chat of the earliest carved
  // row leads), then the others in the order their first message was read.
  const std::vector<DBITEM_WhatsAppFriend*>& Conversations() const { return m_conversationList; }
  // Media items of live rows, in row order.
  const std::vector<DBITEM_WhatsAppMedia*>& MediaItems() const { return m_media; }

  int ExpectedCellCount() const { return m_expectedCells; }
  int LiveCount() const { return m_liveCount; }
  int RecoveredCount() const { return m_recoveredCount; }

 private:
  struct Session {
    std::string jid;
    std::string name;
    bool group = false;
  };
  struct Member {
    std::string jid;
    std::string name;
  };
  struct LiveFields {
    bool ready = false;
    int pk = -1, text = -1, isFromMe = -1, fromJid = -1, toJid = -1, pushName = -1, date = -1;
    int stanzaId = -1, type = -1, session = -1, member = -1, media = -1;
  };

  void LoadLookups();
  void LoadMedia();
  void CarveMessages();
  std::unique_ptr<DBITEM_WhatsApp> CarvedMessage(const CCarvedCells& cells) const;
  void ResolveChatAndSender(DBITEM_WhatsApp& message);
  DBITEM_WhatsAppFriend* ConversationOf(const DBITEM_WhatsApp& message);
  void AddMessage(std::unique_ptr<DBITEM_WhatsApp> message);
  void ResolveDeletedMessages();
  void FinishConversationOrder();
  static std::string DuplicateKey(const DBITEM_WhatsApp& message);

  CFileListDB* m_manifest;
  CRecordArena m_arena;
  LiveFields m_live;
  std::unordered_map<int64_t, Session> m_sessions;           // by Z_PK
  std::unordered_map<int64_t, Member> m_members;             // by Z_PK
  std::unordered_map<std::string, std::string> m_pushNames;  // JID -> name the person chose
  std::unordered_map<int64_t, std::string> m_mediaPaths;     // media Z_PK -> local path
  // Stanza id and text of every live message: a carved row with both is that row found again,
  // with the stanza id alone an earlier version of it.
  CLiveVersions m_liveStanzas;
  std::unordered_map<std::string, DBITEM_WhatsApp*> m_duplicates;
  std::unordered_map<std::string, DBITEM_WhatsAppFriend*> m_conversationIndex;  // by JID
  std::vector<std::unique_ptr<DBITEM_WhatsApp>> m_pending;
  std::vector<DBITEM_WhatsAppFriend*> m_frontMoves;
  std::vector<DBITEM_WhatsAppFriend*> m_appended;
  std::vector<DBITEM_WhatsAppFriend*> m_conversationList;
  std::unordered_map<DBITEM_WhatsAppFriend*, std::vector<BaseItem*>> m_deletedHeads;
  std::vector<DBITEM_WhatsAppMedia*> m_media;
  int m_expectedCells = 0;
  int m_liveCount = 0;
  int m_recoveredCount = 0;
};

}  // namespace tarsen
