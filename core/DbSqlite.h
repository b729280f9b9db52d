// Base of every data source: opens one database of a backup read-only, runs queries and hands each
// row to the derived ParseRow. A SQLite error ends only the load it happened in: the rows read
// before it are kept, and the reason goes to the run's diagnostics so that a damaged table does
// not pass for an empty one.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "core/BaseItem.h"
#include "core/CppSQLite3.h"
#include "core/Diagnostics.h"
#include "core/LangLookup.h"

namespace tarsen {

class CDbSqlite {
 public:
  // Longer paths cannot be opened by the system (PATH_MAX); Open refuses them up front. The old
  // 259-byte limit of the original platform would silently hide backups stored under deep folders.
  static constexpr size_t kMaxPathBytes = 4095;
  static constexpr int kBusyTimeoutMs = 60000;

  CDbSqlite() = default;
  CDbSqlite(const CDbSqlite&) = delete;
  CDbSqlite& operator=(const CDbSqlite&) = delete;
  // Releases the list's storage but not the records in it; Close deletes those.
  virtual ~CDbSqlite();

  // Table expression (text placed after "From") for a table index; empty for none.
  virtual std::string GetTableName(int index) = 0;
  // Sets `out` to a new record for the row or to null. Overrides handle kinds >= 0 and then call
  // the base, which handles kind -1 (a sqlite_master row).
  virtual void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query);
  // Returns 1 when the file exists and opens, else 0. Derived sources load their category after it.
  virtual int Open(const std::string& path, int mode);

  // The database's write-ahead log when the backup stores it under a name of its own; call before
  // Open. Its committed frames are applied to a private copy, never to the backup.
  void SetLogPath(const std::string& walPath) { m_walPath = walPath; }
  const std::string& LogPath() const { return m_walPath; }

  // Where failures are reported (may be null) under the source's name, and the run's stop
  // request; call before Open.
  void SetRunContext(CDiagnostics* diagnostics, std::string sourceName, std::stop_token stop = {});
  // The run's language, for the names a source gives ("UnknownContacts" ...).
  void SetLang(LangLookup lang) { m_lang = std::move(lang); }
  // The text of `key` in the run's language, or the key itself.
  std::string LangText(const std::string& key) const { return LangTextOr(m_lang, key); }
  // True when a row loop or the open of this database failed since Open.
  bool LoadFailed() const { return m_loadFailed; }
  // Reports a failure the derived source met itself (a probe, a lookup).
  void NoteFailure(const std::string& table, const std::string& reason);

  int EnsureOpen();
  void Close();
  // Returns the column count of "Select * From <table expression>;", or 0 when nothing could run.
  int LoadTable(int index, ItemList& out);
  // 0 when the database cannot open or when an error ended the loop with `out` still empty.
  int RunQuery(int kind, const std::string& sql, ItemList& out);
  // Lookup form: kind 1, no EnsureOpen, no result.
  void RunQuery(const std::string& sql, ItemList& out);
  // `pattern` is placed into the LIKE clause as is, so it may close the quote and add an ESCAPE.
  int ListTables(const std::string& pattern, ItemList& out);

  int OpenCount() const { return m_openCount; }
  int Mode() const { return m_mode; }
  const std::string& DatabasePath() const { return m_dbPath; }
  const std::string& DatabaseFolder() const { return m_dbFolder; }
  ItemList& Records() { return m_records; }

 protected:
  // Opens m_dbPath (with its log) on the existing connection object; counts it as open.
  int OpenStoredPath();
  // Runs `sql` and appends a record per row; returns the column count, or -1 when preparing failed.
  // `failed` tells whether an SQLite error ended the loop.
  int RunRowLoop(int kind, const char* sql, ItemList& out, bool* failed = nullptr,
                 const std::string& table = std::string());

  std::unique_ptr<CppSQLite3DB> m_db;
  int m_openCount = 0;
  int m_mode = -1;
  std::unique_ptr<CppSQLite3Query> m_heldQuery;
  std::string m_dbPath;
  std::string m_dbFolder;  // ends with the path separator
  std::string m_walPath;
  ItemList m_records;
  CDiagnostics* m_diagnostics = nullptr;
  LangLookup m_lang;
  std::string m_sourceName;
  std::stop_token m_stop;
  bool m_loadFailed = false;
};

}  // namespace tarsen
