// SMS and iMessage messages of sms.db: every live message row, messages carved from deleted rows
// of the same file, grouped into one conversation per correspondent (named after the matching
// contact) or per group chat (named by the chat or its members).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/phone/MessageItems.h"

namespace tarsen {

class CFileListDB;
class CAddressBookDB;
class CCarvedCells;
class CTableColumns;

class CMessageDB : public CDbSqlite {
 public:
  static constexpr int kTableMessageJoin = 0;  // iOS 6 and later: message with handle and chat
  static constexpr int kTableHandle = 1;
  static constexpr int kTableAddressMessage = 2;  // iOS 5 and before: address in the message row

  // How the database lays out its messages.
  enum class Layout { kUnknown, kHandle, kAddress };

  // Neither is owned; both may be null (no contacts: conversations are named by their key).
  CMessageDB(CFileListDB* manifest, const CAddressBookDB* contacts);
  ~CMessageDB() override;
  CMessageDB(const CMessageDB&) = delete;
  CMessageDB& operator=(const CMessageDB&) = delete;

  std::string GetTableName(int index) override;
  // Kinds 0 and 2 attach the message of the row to its conversation (nothing is returned).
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
  // Carved rows of a damaged database that may be live rows the live read never reached.
  int DamagedCount() const { return m_damagedCount; }
  Layout MessageLayout() const { return m_layout; }

 private:
  struct LiveFields {
    bool ready = false;
    int handleId = -1, account = -1, date = -1, isSent = -1, destinationCallerId = -1;
    int uncanonicalizedId = -1, id = -1, chatId = -1;
    // The iOS 5 row.
    int address = -1, text = -1, flags = -1, groupId = -1, isMadrid = -1, madridHandle = -1;
    int madridGuid = -1, madridFlags = -1, madridRoom = -1;
  };
  // A chat (iOS 6 and later) or message group (iOS 5): who is in it and what it is called.
  struct Chat {
    std::string key;  // GUID, or the group's number; the conversation key of a group
    std::string displayName;
    std::vector<std::string> members;  // addresses
    bool group = false;
  };
  void ReadHandleLayout(const CTableColumns& columns);
  void ReadAddressLayout();
  void LoadChats();
  void LoadAttachments();
  void LoadAddressGroups();
  void LoadAddressAttachments();
  void ReadLogVersions();
  void ReadLogVersion(const std::vector<std::string_view>& pages, uint32_t pageCount,
                      size_t pageSize, const CarveOrigin& origin);
  void ParseAddressRow(CppSQLite3Query& query);
  void FinishMessage(std::unique_ptr<DBITEM_Message> message, int64_t rowId, const Chat* chat,
                     std::string leadingText = std::string());
  bool ReadLive(int table);
  void AddMessage(std::unique_ptr<DBITEM_Message> message, const Chat* chat = nullptr);
  DBITEM_MsgFriend* NewConversation(const std::string& key, const Chat* chat);
  FriendItem* SenderOf(const std::string& address);
  std::string NameOf(const std::string& address) const;
  void ResolveDeletedMessages();
  void CarveMessages(const CTableColumns& columns);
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
  // Senders inside group chats, one per address; never listed as conversations.
  std::unordered_map<std::string, FriendItem*> m_senderIndex;
  std::unordered_map<int64_t, Chat> m_chats;      // by chat, or by iOS 5 message group
  std::unordered_map<std::string, Chat> m_rooms;  // iOS 5 iMessage groups, by room name
  std::unordered_map<int64_t, std::vector<MessageAttachment>> m_attachments;
  std::unordered_map<int64_t, std::string> m_pieceTexts;  // iOS 5 MMS text parts
  std::string m_messageFrom;                              // table expression of the live read
  Layout m_layout = Layout::kUnknown;
  // iOS 5: the row versions read live, and those of earlier database states in the log; while
  // such a state is read, where it was found.
  std::unordered_set<std::string> m_liveVersions;
  std::unordered_set<int64_t> m_liveRowIds;
  std::unordered_set<std::string> m_logVersions;
  const CarveOrigin* m_logVersion = nullptr;
  bool m_liveComplete = true;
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
  int m_damagedCount = 0;
};

}  // namespace tarsen
