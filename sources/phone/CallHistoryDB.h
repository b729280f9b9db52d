// Call history of CallHistory.storedata (Core Data, table ZCALLRECORD): live calls, calls carved
// from deleted rows, named after the matching contact. The call table of the older
// call_history.db (iOS 4 to 7) is read as well, without carving.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/phone/CallItems.h"

namespace tarsen {

class CFileListDB;
class CAddressBookDB;

class CCallHistoryDB : public CDbSqlite {
 public:
  static constexpr int kTableCallRecord = 0;
  static constexpr int kTableLegacyCall = 1;

  // Neither is owned; both may be null.
  CCallHistoryDB(CFileListDB* manifest, const CAddressBookDB* contacts);
  ~CCallHistoryDB() override;
  CCallHistoryDB(const CCallHistoryDB&) = delete;
  CCallHistoryDB& operator=(const CCallHistoryDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 returns a call for a ZCALLRECORD row, kind 1 for a row of the older call table.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads live and carved calls. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // Calls in display order: carved calls in carver order, then the live ones in row order.
  const std::vector<DBITEM_CallHistory*>& Calls() const { return m_callList; }
  int ExpectedCellCount() const { return m_expectedCells; }
  int LiveCount() const { return m_liveCount; }
  int RecoveredCount() const { return static_cast<int>(m_callList.size()) - m_liveCount; }

 private:
  void CarveCalls();
  static std::string CallKey(const DBITEM_CallHistory& call);

  CFileListDB* m_manifest;
  const CAddressBookDB* m_contacts;
  CRecordArena m_arena;  // every call of the load
  std::map<std::string, DBITEM_CallHistory*> m_duplicates;
  std::map<int32_t, DBITEM_CallHistory*> m_rowIndex;
  std::vector<std::unique_ptr<DBITEM_CallHistory>> m_pending;
  std::vector<DBITEM_CallHistory*> m_callList;
  int m_expectedCells = 0;
  int m_liveCount = 0;
};

}  // namespace tarsen
