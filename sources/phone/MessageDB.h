// SMS and iMessage messages of sms.db: live rows of the message/handle join, messages carved from
// deleted rows of the same file, grouped into one conversation per correspondent and named after
// the matching contact.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/phone/MessageItems.h"

namespace tarsen {

class CFileListDB;
class CAddressBookDB;
class CCarvedCells;

class CMessageDB : public CDbSqlite {
 public:
  static constexpr int kTableMessageJoin = 0;
  static constexpr int kTableHandle = 1;

  // Neither is owned; both may be null (no contacts: conversations are named by their key).
  CMessageDB(CFileListDB* manifest, const CAddressBookDB* contacts);
  ~CMessageDB() override;
  CMessageDB(const CMessageDB&) = delete;
  CMessageDB& operator=(const CMessageDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 attaches a message of the joined row to its conversation (nothing is returned).
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads live and carved messages. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // Conversations in display order: those holding carved messages first (the conversation of the
  // earliest carved row leads), then the others in the order their first message was read.
  const std::vector<DBITEM_MsgFriend*>& Conversations() const { return m_conversationList; }

  // The stand-in for the phone owner: the sender of every sent message of this load.
  const DBITEM_MsgFriend& SelfConversation() const { return m_self; }

  // Number of carved cells a message row must have; derived from the message table itself.
  int ExpectedCellCount() const { return m_expectedCells; }
  int LiveCount() const { return m_liveCount; }
  int RecoveredCount() const { return m_recoveredCount; }

 private:
  struct LiveFields {
    bool ready = false;
    int handleId = -1, account = -1, date = -1, isSent = -1, destinationCallerId = -1;
    int uncanonicalizedId = -1, id = -1;
  };
  void AddMessage(std::unique_ptr<DBITEM_Message> message);
  void ResolveDeletedMessages();
  void CarveMessages();
  void LoadLiveGuids();
  std::unique_ptr<DBITEM_Message> CarvedMessage(const CCarvedCells& cells) const;
  static std::string DuplicateKey(const DBITEM_Message& message);
  bool HasDuplicate(const std::string& key) const;
  void FinishConversationOrder();

  CFileListDB* m_manifest;
  const CAddressBookDB* m_contacts;
  CRecordArena m_arena;  // every message and conversation of the load
  DBITEM_MsgFriend m_self;
  LiveFields m_live;
  // Duplicate index: hash of the duplicate key -> messages; the key itself is rebuilt to confirm,
  // which keeps the index small for databases of a million messages.
  std::unordered_multimap<uint64_t, DBITEM_Message*> m_duplicates;
  std::unordered_map<std::string, DBITEM_MsgFriend*> m_conversationIndex;
  std::vector<std::unique_ptr<DBITEM_Message>> m_pending;
  // GUIDs of every live message row, joined or not, with a hash of the row's text: a carved row
  // with one of them is that live row found again, never a deleted message, unless it is an
  // earlier version of it with other text. Views point into m_guidArena.
  std::string m_guidArena;
  std::unordered_map<std::string_view, uint64_t> m_liveGuids;
  int m_expectedCells = 0;
  // Display order is settled once loading ends: conversations that received a carved message
  // (most recent first), then the ones created by live messages.
  std::vector<DBITEM_MsgFriend*> m_frontMoves;
  std::vector<DBITEM_MsgFriend*> m_appended;
  std::vector<DBITEM_MsgFriend*> m_conversationList;
  // Per conversation, carved messages in the reverse of their final order until loading ends.
  std::unordered_map<DBITEM_MsgFriend*, std::vector<BaseItem*>> m_deletedHeads;
  int m_liveCount = 0;
  int m_recoveredCount = 0;
};

}  // namespace tarsen
