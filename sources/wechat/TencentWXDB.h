// One database of a WeChat account. Role 0 is the contacts database "DB/WCDB_Contact.sqlite": its
// live Friend rows and the Friend rows carved from its free space (and from its write-ahead log,
// which WeChat's database library keeps beside every database) become the account's contacts. The
// roles of the message, service-account and full-text databases come with the messages.
#pragma once

#include <string>

#include "core/DbSqlite.h"

namespace tarsen {

class CWxLocalUser;

class CTencentWXDB : public CDbSqlite {
 public:
  static constexpr int kRoleContacts = 0;
  static constexpr int kTableFriend = 0;

  // The records go to `account`, which must outlive the loading.
  explicit CTencentWXDB(CWxLocalUser& account) : m_account(account) {}

  std::string GetTableName(int index) override;
  // Role 0, table 0: registers the Friend row with the account; hands no record back.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Role 0: loads the live Friend rows, then carves deleted ones. 1 when the file opened.
  int Open(const std::string& path, int mode) override;
  // Adds the Friend rows found in the file's free space and log that name no known contact, as
  // orphans with the deleted flag. Reads cells by the column names of the live table.
  void CarveContacts();

 private:
  CWxLocalUser& m_account;
};

}  // namespace tarsen
