// One database of a QQ account. Role 0 is "QQ.db": its partners (the one-to-one tables listed in
// tb_c2cTables, the group tables) and each partner's messages. Role 1 is "FTSMsg.db", the
// full-text index, whose rows keep a message's text after the message row is gone: a row that no
// live message matches becomes a deleted message. Both roles carve their file for deleted rows.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/DbSqlite.h"

namespace tarsen {

class CQqLocalUser;
struct DBITEM_QqChat;
class CCarvedCells;

class CTencentQQDB : public CDbSqlite {
 public:
  static constexpr int kRoleMessages = 0;
  static constexpr int kRoleFullText = 1;
  // Role 0 tables; 2 and 3 stand for the table of the partner being read.
  static constexpr int kTableC2cList = 0;
  static constexpr int kTableTroopList = 1;
  static constexpr int kTableC2cMessages = 2;
  static constexpr int kTableTroopMessages = 3;
  static constexpr int kTableDiscussMessages = 4;  // a discussion group's table
  static constexpr int kTableSingleC2c = 5;        // tb_message of older builds
  // Role 1 tables.
  static constexpr int kTableIndexC2c = 0;
  static constexpr int kTableIndexDiscuss = 1;
  static constexpr int kTableIndexTroop = 2;

  // The records go to `account`, which must outlive the loading.
  explicit CTencentQQDB(CQqLocalUser& account) : m_account(account) {}

  // Called with a share of the load's progress as partners finish (role 0). May be empty.
  void SetProgressStep(std::function<void(double)> add) { m_addProgress = std::move(add); }

  std::string GetTableName(int index) override;
  // Registers the row's partner or message with the account; hands no record back.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Loads everything of the role. 1 when the file opened.
  int Open(const std::string& path, int mode) override;
  // Reads one table: role 0 steps 0 and 1 list partners, steps 2 to 4 read the one-to-one, group
  // or discussion-group messages of partner `partner` (an index into the account's partner list),
  // step 5 the one table older builds kept every one-to-one chat in; role 1 steps 0 to 2 read the
  // index rows of one-to-one chats, discussion groups and groups.
  void LoadQQTable(int partner, int step);
  // Carves the open file for deleted rows (role 0: profiles 3 and 4, role 1: profile 0) and hands
  // them to the account's carved rows; cells are read by the column names of the live tables.
  void CarveQQ();

 private:
  void ListTables();
  bool HasTable(const std::string& name) const { return m_tables.count(name) != 0; }
  void AddTablePartners();
  void AddPartnerNames();
  void ParseMessageRow(int kind, CppSQLite3Query& query);
  void ParseIndexRow(CppSQLite3Query& query);
  void CarveMessages();
  void CarveIndex();
  // The first live table whose name starts with `prefix`, or "".
  std::string FirstTableLike(const std::string& prefix) const;

  CQqLocalUser& m_account;
  std::function<void(double)> m_addProgress;
  std::set<std::string> m_tables;
  std::string m_currentTable;
  int m_currentPartner = -1;
  int m_indexStep = 0;
};

}  // namespace tarsen
