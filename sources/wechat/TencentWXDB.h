// One database of a WeChat account. Role 0 is the contacts database "DB/WCDB_Contact.sqlite": its
// live Friend rows and the Friend rows carved from its free space (and from its write-ahead log,
// which WeChat's database library keeps beside every database) become the account's contacts.
// Role 1 is a message database ("DB/MM.sqlite", "DB/message_<n>.sqlite"), role 2 the
// service-account timeline, role 3 the older session database and role 4 the full-text index
// "fts/fts_message.db"; their loading lives in TencentWXDBMessages.cpp.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/DbSqlite.h"

namespace tarsen {

class CWxLocalUser;
class CTableColumns;
struct CarvedRow;
struct DBITEM_WxConversation;

class CTencentWXDB : public CDbSqlite {
 public:
  static constexpr int kRoleContacts = 0;
  static constexpr int kRoleMessages = 1;
  static constexpr int kRoleBrandTimeline = 2;
  static constexpr int kRoleSessions = 3;
  static constexpr int kRoleFullText = 4;
  static constexpr int kTableFriend = 0;
  static constexpr int kTableChat = 0;
  static constexpr int kTableChatExt2 = 1;
  static constexpr int kTableHello = 2;
  static constexpr int kTableBrandTimeline = 0;
  static constexpr int kTableSessionAbstract = 0;
  static constexpr int kTableFtsUserNameId = 0;
  static constexpr int kTableFtsContent = 1;
  // Load steps of LoadWeChatDatabase.
  static constexpr int kStepChats = 0;
  static constexpr int kStepFullTextContent = 1;
  static constexpr int kStepGreetings = 2;

  // The records go to `account`, which must outlive the loading.
  explicit CTencentWXDB(CWxLocalUser& account) : m_account(account) {}

  // The name messages say they were found in ("MM.sqlite"); a backup stores its files under
  // hashed names. Call before Open; the file's own name otherwise.
  void SetFileLabel(std::string label) { m_fileName = std::move(label); }

  std::string GetTableName(int index) override;
  // Role 0, table 0: registers the Friend row with the account; hands no record back.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Role 0: loads the live Friend rows, then carves deleted ones. Role 1: lists the chat and
  // greeting tables; 1 only when there is one. Role 4: registers the full-text user ids. Other
  // roles: 1 when the file opened.
  int Open(const std::string& path, int mode) override;
  // Role 1, steps 0 (chats) and 2 (greetings): the live rows of every table whose suffix is the
  // key of a known contact. Role 2, step 0: the service-account posts. Role 3, step 0: registers
  // the session data files its rows name. Role 4, step 1: the full-text rows of the contact at
  // `index` of the account's contact list.
  void LoadWeChatDatabase(int step, int index = 0);
  // Role 1: the deleted rows of the chat and greeting tables, carved by each table's own column
  // order from the file, and from the pages its write-ahead log last wrote.
  void CarveMessages();
  // Role 4: user-id rows (profile 2) and content rows (profile 1) carved from the file and its
  // log; the content rows wait in the account's carved full-text rows.
  void CarveFullText();
  const std::vector<std::string>& ChatTables() const { return m_chatTables; }
  const std::vector<std::string>& GreetingTables() const { return m_helloTables; }
  // Adds the Friend rows found in the file's free space and log that name no known contact, as
  // orphans with the deleted flag. Reads cells by the column names of the live table.
  void CarveContacts();

 private:
  struct MessageFields {
    bool ready = false;
    int tableVer = -1, createTime = -1, mesLocalId = -1, type = -1, des = -1, message = -1;
    int serverId = -1, status = -1;
  };

  // The table of a role other than 0 at `index`; the "_xxx" names of role 1 are placeholders.
  static std::string MessageTableName(int role, int index);
  int OpenMessageRole();
  void ParseMessageRow(int kind, BaseItem*& out, CppSQLite3Query& query);
  void LoadChatTables(const std::vector<std::string>& tables, int kind);
  void CarveMessageFile(const std::string& path);
  void AddCarvedMessage(const std::string& table, const CTableColumns& columns,
                        const CarvedRow& row);
  DBITEM_WxConversation* ConversationOfTable(const std::string& table);

  CWxLocalUser& m_account;
  DBITEM_WxConversation* m_current = nullptr;
  MessageFields m_fields;
  std::vector<std::string> m_chatTables;
  std::vector<std::string> m_helloTables;
  std::vector<std::string> m_fullTextTables;
  std::string m_fileName;
};

}  // namespace tarsen
