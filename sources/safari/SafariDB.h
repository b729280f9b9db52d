// Safari's browsing history (History.db: visits joined to the pages they visited, and visits
// carved from deleted rows with their addresses recovered) and its bookmarks (Bookmarks.db, or
// the tabs of SafariTabs.db).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/common/LiveVersions.h"
#include "sources/safari/SafariItems.h"

namespace tarsen {

class CFileListDB;

class CSafariDB : public CDbSqlite {
 public:
  enum class Store {
    kHistory,    // History.db
    kBookmarks,  // Bookmarks.db
    kTabs,       // SafariTabs.db, the tab groups of iOS 15 and later
  };

  CSafariDB(CFileListDB* manifest, Store store);  // the manifest is not owned; may be null
  ~CSafariDB() override;
  CSafariDB(const CSafariDB&) = delete;
  CSafariDB& operator=(const CSafariDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 appends the entry of the row (nothing is returned).
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads the store the source was made for; history also carves deleted visits. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // Live entries in row order, then recovered visits in reverse carver order.
  const std::vector<DBITEM_Safari*>& Entries() const { return m_entries; }
  Store Kind() const { return m_store; }
  int RecoveredCount() const { return m_recoveredCount; }

 private:
  struct LiveFields {
    bool ready = false;
    int historyItem = -1, title = -1, url = -1, time = -1, type = -1;
  };
  void CarveHistory();
  std::string AddressOf(int64_t item);
  static std::string EntryKey(const DBITEM_Safari& entry);

  CFileListDB* m_manifest;
  Store m_store;
  CRecordArena m_arena;
  LiveFields m_live;
  std::vector<DBITEM_Safari*> m_entries;
  std::unordered_set<std::string> m_keys;
  // Visits read live, by page id and visit time (which a visit keeps when its title is written),
  // with their titles: the carver finds their rows again, and their earlier versions.
  CLiveVersions m_liveVisits;
  std::unordered_map<int64_t, std::string> m_carvedAddresses;  // page id -> address
  int m_recoveredCount = 0;
};

}  // namespace tarsen
