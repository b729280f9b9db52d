// Thin object layer over SQLite: one exception type with a fixed message format and bounds-checked
// column access. Every data source reads its databases through it; the carver does not.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace tarsen {

// A value bound to a "?" of a statement. Text is bound as given (UTF-8), never pasted into SQL, so
// names and numbers read from a phone can be looked up whatever they hold.
using SqlParam = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

constexpr int kCppSQLiteError = 1000;

class CppSQLite3Exception {
 public:
  // Builds "NAME[code]: detail"; a null detail is taken as the empty text.
  CppSQLite3Exception(int code, const char* detail);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
  virtual ~CppSQLite3Exception();

  int errorCode() const { return m_code; }
  const char* errorMessage() const { return m_message ? m_message : ""; }
  // The fixed name of a result code ("SQLITE_ERROR", "CPPSQLITE_ERROR", "UNKNOWN_ERROR", ...).
  static const char* errorCodeAsString(int code);

 private:
  int m_code;
  char* m_message;  // sqlite3_malloc'd
};

class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStatement = true);
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  // Finalises this query's own statement first, then takes over the other's.
  CppSQLite3Query& operator=(CppSQLite3Query&& other);
  virtual ~CppSQLite3Query();

  bool AtEnd() const;
  // A step that fails finalises the statement before raising, so later calls see a null statement.
  void NextRow();
  int FieldCount() const;
  const char* FieldText(int index) const;  // null for SQL NULL
  const unsigned char* FieldBlob(int index, int& length) const;
  const char* FieldName(int index) const;
  int FieldType(int index) const;
  // First column named exactly `name` (case-sensitive), or -1.
  int FieldIndex(const char* name) const;
  void Finalize();

 private:
  void CheckStatement() const;
  void CheckIndex(int index) const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_atEnd = true;
  int m_columnCount = 0;
  bool m_ownStatement = false;
};

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  explicit CppSQLite3DB(int busyTimeoutMs) : m_busyTimeoutMs(busyTimeoutMs) {}
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens `path` (UTF-8) read-only: a backup is evidence and must never change, and a read-write
  // open of a WAL database would checkpoint and delete its log. A database with a write-ahead log
  // is read from a private copy of both files, because even a read-only reader of a WAL database
  // writes its shared-memory index next to it. `walPath` names the log when a backup stores it
  // under a name of its own; when empty, a non-empty "<path>-wal" beside the file is used.
  void OpenDatabase(const char* path, const std::string& walPath = std::string());
  // The folder holding the private copy, or empty when the file was opened in place.
  const std::string& StagingFolder() const { return m_stagingFolder; }
  void Close();
  bool IsOpen() const { return m_db != nullptr; }
  CppSQLite3Query RunSelect(const char* sql);
  // Runs `sql` with its "?" parameters bound to `params` in order.
  CppSQLite3Query RunSelect(const char* sql, std::initializer_list<SqlParam> params);
  // Interrupts every statement of this connection once `stop` is requested: a long query of a
  // large database then fails with SQLITE_INTERRUPT instead of running on after the user stopped.
  void SetStopToken(std::stop_token stop);
  void SetBusyTimeout(int ms);
  sqlite3* Handle() const { return m_db; }

 private:
  void RemoveStaging();

  CppSQLite3Query Step(sqlite3_stmt* stmt);
  int Prepare(const char* sql, sqlite3_stmt*& stmt);

  sqlite3* m_db = nullptr;
  bool m_schemaTolerant = false;  // broken schema entries are being skipped
  int m_busyTimeoutMs = 60000;
  std::string m_stagingFolder;
  std::stop_token m_stop;
};

// Column of the current row by name; null when the column is absent from this database version.
const char* ColumnText(const CppSQLite3Query& query, const char* name);

}  // namespace tarsen
