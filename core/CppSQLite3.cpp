// SQLite wrapper. Errors keep SQLite's own text behind a fixed "NAME[code]: " prefix so that a
// log line names the failure class even when SQLite's message is empty.
#include "core/CppSQLite3.h"

#include <stdlib.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/SafeOpen.h"
#include "core/TempFolders.h"

namespace tarsen {
namespace {

[[noreturn]] void Raise(int code, const char* detail) { throw CppSQLite3Exception(code, detail); }

[[noreturn]] void RaiseFrom(sqlite3* db, int code) { Raise(code, db ? sqlite3_errmsg(db) : ""); }

// "file:" URI of a path; characters with a meaning in URIs are percent-encoded.
std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri;
}

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : m_code(code),
      m_message(
          sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(code), code, detail ? detail : "")) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_code(other.m_code),
      m_message(other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) {
  if (this != &other) {
    char* copy = other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr;
    sqlite3_free(m_message);
    m_message = copy;
    m_code = other.m_code;
  }
  return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(m_message); }

const char* CppSQLite3Exception::errorCodeAsString(int code) {
  static const char* const kNames[] = {
      "SQLITE_OK",       "SQLITE_ERROR",     "SQLITE_INTERNAL", "SQLITE_PERM",
      "SQLITE_ABORT",    "SQLITE_BUSY",      "SQLITE_LOCKED",   "SQLITE_NOMEM",
      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",    "SQLITE_CORRUPT",
      "SQLITE_NOTFOUND", "SQLITE_FULL",      "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
      "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
      "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS",    "SQLITE_AUTH",
      "SQLITE_FORMAT",   "SQLITE_RANGE"};
  if (code >= 0 && code <= 25) return kNames[code];
  if (code == 100) return "SQLITE_ROW";
  if (code == 101) return "SQLITE_DONE";
  if (code == kCppSQLiteError) return "CPPSQLITE_ERROR";
  return "UNKNOWN_ERROR";
}

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStatement)
    : m_db(db),
      m_stmt(stmt),
      m_atEnd(atEnd),
      m_columnCount(stmt ? sqlite3_column_count(stmt) : 0),
      m_ownStatement(ownStatement) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_atEnd(other.m_atEnd),
      m_columnCount(other.m_columnCount),
      m_ownStatement(other.m_ownStatement) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) {
  if (this != &other) {
    Finalize();
    m_db = other.m_db;
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_atEnd = other.m_atEnd;
    m_columnCount = other.m_columnCount;
    m_ownStatement = other.m_ownStatement;
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  try {
    Finalize();
  } catch (const CppSQLite3Exception&) {
    // A destructor must not throw; the statement is gone either way.
  }
}

void CppSQLite3Query::CheckStatement() const {
  if (!m_stmt) Raise(kCppSQLiteError, "Null Virtual Machine pointer");
}

void CppSQLite3Query::CheckIndex(int index) const {
  CheckStatement();
  if (index < 0 || index >= m_columnCount) Raise(kCppSQLiteError, "Invalid field index requested");
}

bool CppSQLite3Query::AtEnd() const {
  CheckStatement();
  return m_atEnd;
}

void CppSQLite3Query::NextRow() {
  CheckStatement();
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_DONE) {
    m_atEnd = true;
  } else if (rc != SQLITE_ROW) {
    // sqlite3_finalize returns the step's code again; the connection keeps the message.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    RaiseFrom(m_db, rc);
  }
}

int CppSQLite3Query::FieldCount() const {
  CheckStatement();
  return m_columnCount;
}

const char* CppSQLite3Query::FieldText(int index) const {
  CheckIndex(index);
  return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
}

const unsigned char* CppSQLite3Query::FieldBlob(int index, int& length) const {
  CheckIndex(index);
  auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, index));
  length = sqlite3_column_bytes(m_stmt, index);
  return bytes;
}

const char* CppSQLite3Query::FieldName(int index) const {
  CheckIndex(index);
  return sqlite3_column_name(m_stmt, index);
}

int CppSQLite3Query::FieldType(int index) const {
  CheckIndex(index);
  return sqlite3_column_type(m_stmt, index);
}

int CppSQLite3Query::FieldIndex(const char* name) const {
  CheckStatement();
  if (!name) return -1;
  for (int i = 0; i < m_columnCount; ++i) {
    const char* column = sqlite3_column_name(m_stmt, i);
    if (column && std::string_view(column) == name) return i;
  }
  return -1;
}

void CppSQLite3Query::Finalize() {
  if (m_stmt && m_ownStatement) {
    int rc = sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    if (rc != SQLITE_OK) RaiseFrom(m_db, rc);
  }
}

CppSQLite3DB::~CppSQLite3DB() {
  if (m_db) sqlite3_close_v2(m_db);
  RemoveStaging();
}

void CppSQLite3DB::RemoveStaging() {
  if (m_stagingFolder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(m_stagingFolder, ec);
  UnregisterTempFolder(m_stagingFolder);
  m_stagingFolder.clear();
}

void CppSQLite3DB::OpenDatabase(const char* path, const std::string& walPath) {
  namespace fs = std::filesystem;
  Close();
  std::string target = path ? path : "";
  std::error_code ec;
  // SQLite would follow a link and block on a FIFO; the file must pass before SQLite sees its name.
  std::string refusal;
  if (!CheckStoredFile({}, target, refusal)) Raise(SQLITE_CANTOPEN, refusal.c_str());
  std::string wal = walPath.empty() && !target.empty() ? target + "-wal" : walPath;
  // An empty log holds no frames; opening the file in place is then equivalent and cheaper.
  bool hasLog = !wal.empty() && fs::is_regular_file(wal, ec) && fs::file_size(wal, ec) > 0 && !ec;
  if (hasLog && fs::is_regular_file(target, ec)) {
    std::string pattern = (fs::temp_directory_path(ec) / "tarsen-wal-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Raise(SQLITE_CANTOPEN, "cannot create a staging folder");
    m_stagingFolder = pattern;
    RegisterTempFolder(m_stagingFolder);
    fs::path copy = fs::path(m_stagingFolder) / "database.sqlite";
    std::string why;
    if (CopyStoredFile({}, target, copy, why) != 1 ||
        CopyStoredFile({}, wal, copy.string() + "-wal", why) != 1) {
      RemoveStaging();
      Raise(SQLITE_CANTOPEN, ("cannot stage the database: " + why).c_str());
    }
    target = copy.string();
  }
  // In place, the file is opened as immutable: a read-only open of a WAL-mode database would
  // otherwise still create "-wal" and "-shm" files beside it, inside the backup.
  std::string uri = target;
  if (m_stagingFolder.empty()) uri = FileUri(target) + "?mode=ro&immutable=1";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db,
                           SQLITE_OPEN_READONLY | (m_stagingFolder.empty() ? SQLITE_OPEN_URI : 0),
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "";
    sqlite3_close(db);
    RemoveStaging();
    Raise(rc, message.c_str());
  }
  m_db = db;
  m_schemaTolerant = false;
  sqlite3_extended_result_codes(m_db, 1);
  SetBusyTimeout(m_busyTimeoutMs);
  if (m_stop.stop_possible()) SetStopToken(m_stop);
}

void CppSQLite3DB::Close() {
  if (!m_db) return;
  int rc = sqlite3_close(m_db);
  if (rc != SQLITE_OK) Raise(kCppSQLiteError, "Unable to close database");
  m_db = nullptr;
  RemoveStaging();
}

void CppSQLite3DB::SetBusyTimeout(int ms) {
  m_busyTimeoutMs = ms;
  if (m_db) sqlite3_busy_timeout(m_db, ms > 0 ? ms : 0);
}

int CppSQLite3DB::Prepare(const char* sql, sqlite3_stmt*& stmt) {
  int rc = sqlite3_prepare_v2(m_db, sql ? sql : "", -1, &stmt, nullptr);
  // One schema entry that no longer parses (its page cut short or garbled) makes every statement
  // fail, the intact tables included. Only then is SQLite told to skip broken entries: the same
  // setting also lets it read pages past the end of a cut file as empty ones, which turns up
  // rows of nothing in a database that would otherwise have read fine. The connection is
  // read-only, so nothing can be written through it.
  if (rc != SQLITE_OK && !m_schemaTolerant &&
      std::string_view(sqlite3_errmsg(m_db)).starts_with("malformed database schema")) {
    m_schemaTolerant = true;
    sqlite3_exec(m_db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    rc = sqlite3_prepare_v2(m_db, sql ? sql : "", -1, &stmt, nullptr);
  }
  return rc;
}

CppSQLite3Query CppSQLite3DB::RunSelect(const char* sql) {
  if (!m_db) Raise(kCppSQLiteError, "Database not open");
  sqlite3_stmt* stmt = nullptr;
  int rc = Prepare(sql, stmt);
  if (rc != SQLITE_OK) RaiseFrom(m_db, rc);
  if (!stmt) return CppSQLite3Query(m_db, nullptr, true);  // empty SQL text
  return Step(stmt);
}

CppSQLite3Query CppSQLite3DB::RunSelect(const char* sql, std::initializer_list<SqlParam> params) {
  if (!m_db) Raise(kCppSQLiteError, "Database not open");
  sqlite3_stmt* stmt = nullptr;
  int rc = Prepare(sql, stmt);
  if (rc != SQLITE_OK) RaiseFrom(m_db, rc);
  if (!stmt) return CppSQLite3Query(m_db, nullptr, true);
  int index = 1;
  for (const SqlParam& param : params) {
    if (const auto* text = std::get_if<std::string_view>(&param)) {
      rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else if (const auto* number = std::get_if<int64_t>(&param)) {
      rc = sqlite3_bind_int64(stmt, index, *number);
    } else if (const auto* real = std::get_if<double>(&param)) {
      rc = sqlite3_bind_double(stmt, index, *real);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      RaiseFrom(m_db, rc);
    }
    ++index;
  }
  return Step(stmt);
}

CppSQLite3Query CppSQLite3DB::Step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false);
  sqlite3_finalize(stmt);
  RaiseFrom(m_db, rc);
}

namespace {
int StopRequested(void* token) {
  return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}
}  // namespace

void CppSQLite3DB::SetStopToken(std::stop_token stop) {
  m_stop = std::move(stop);
  if (m_db)
    sqlite3_progress_handler(m_db, m_stop.stop_possible() ? 1000 : 0, StopRequested, &m_stop);
}

const char* ColumnText(const CppSQLite3Query& query, const char* name) {
  int index = query.FieldIndex(name);
  return index < 0 ? nullptr : query.FieldText(index);
}

}  // namespace tarsen
