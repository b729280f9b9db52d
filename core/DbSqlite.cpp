// Shared open/query logic of the data sources. Errors in a row loop end that loop only; the reason
// goes to the diagnostics of the run.
#include "core/DbSqlite.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/TextConv.h"

namespace tarsen {

void DeleteItems(ItemList& items) {
  for (BaseItem* item : items) delete item;
  items.clear();
}

CDbSqlite::~CDbSqlite() = default;

void CDbSqlite::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  if (kind != -1) return;
  auto row = std::make_unique<DBITEM_TbNameList>();
  auto text = [&](int i) {
    const char* t = query.FieldText(i);
    return t ? std::string(t) : std::string();
  };
  row->m_type = text(0);
  row->m_name = text(1);
  row->m_tblName = text(2);
  row->m_rootPage = static_cast<int32_t>(TextToInt64(query.FieldText(3)));
  row->m_sql = text(4);
  out = row.release();
}

void CDbSqlite::SetRunContext(CDiagnostics* diagnostics, std::string sourceName,
                              std::stop_token stop) {
  m_diagnostics = diagnostics;
  m_sourceName = std::move(sourceName);
  m_stop = std::move(stop);
  if (m_db) m_db->SetStopToken(m_stop);
}

void CDbSqlite::NoteFailure(const std::string& table, const std::string& reason) {
  m_loadFailed = true;
  // An interrupted query is the user's stop, not damage.
  if (m_stop.stop_requested()) return;
  if (m_diagnostics) m_diagnostics->Report({m_sourceName, m_dbPath, table, reason});
}

int CDbSqlite::Open(const std::string& path, int mode) {
  m_mode = mode;
  m_loadFailed = false;
  m_dbPath = path;
  std::filesystem::path p(path);
  m_dbFolder = p.has_parent_path() ? p.parent_path().string() + "/" : std::string();
  m_db = std::make_unique<CppSQLite3DB>(kBusyTimeoutMs);
  return OpenStoredPath();
}

int CDbSqlite::OpenStoredPath() {
  if (m_dbPath.empty() || m_dbPath.size() > kMaxPathBytes) return 0;
  if (!m_db) m_db = std::make_unique<CppSQLite3DB>(kBusyTimeoutMs);
  m_db->SetStopToken(m_stop);
  std::error_code ec;
  if (!std::filesystem::exists(m_dbPath, ec)) return 0;
  try {
    m_db->OpenDatabase(AnsiToUtf8(m_dbPath).c_str(), m_walPath);
  } catch (const CppSQLite3Exception& e) {
    NoteFailure(std::string(), e.errorMessage());
    return 0;
  }
  ++m_openCount;
  return 1;
}

int CDbSqlite::EnsureOpen() {
  if (m_dbPath.empty()) return 0;
  if (m_openCount > 0 && m_db && m_db->IsOpen()) return 1;
  return OpenStoredPath();
}

void CDbSqlite::Close() {
  DeleteItems(m_records);
  m_heldQuery.reset();
  if (m_openCount > 0 && m_db) {
    try {
      m_db->Close();
    } catch (const CppSQLite3Exception&) {
      // The handle is unusable either way; dropping the object releases it.
      m_db.reset();
    }
  }
  m_openCount = 0;
}

int CDbSqlite::RunRowLoop(int kind, const char* sql, ItemList& out, bool* failed,
                          const std::string& table) {
  int columns = -1;
  if (failed) *failed = false;
  try {
    CppSQLite3Query query = m_db->RunSelect(sql);
    columns = query.FieldCount();
    while (!query.AtEnd()) {
      BaseItem* record = nullptr;
      ParseRow(kind, record, query);
      if (record) out.push_back(record);
      query.NextRow();
    }
    query.Finalize();
  } catch (const CppSQLite3Exception& e) {
    // Rows appended before the failure stay; the caller judges by the output list.
    if (failed) *failed = true;
    NoteFailure(table.empty() ? std::string(sql) : table, e.errorMessage());
  }
  return columns;
}

namespace {
std::string FormatSql(const char* format, const std::string& arg) {
  // The historic query buffer: longer texts are cut at 8192 bytes.
  std::vector<char> buffer(8192);
  std::snprintf(buffer.data(), buffer.size(), format, arg.c_str());
  return buffer.data();
}
}  // namespace

int CDbSqlite::LoadTable(int index, ItemList& out) {
  if (!EnsureOpen()) return 0;
  std::string sql = FormatSql("Select * From %s;", GetTableName(index));
  int columns = RunRowLoop(index, sql.c_str(), out, nullptr, GetTableName(index));
  return columns < 0 ? 0 : columns;
}

int CDbSqlite::RunQuery(int kind, const std::string& sql, ItemList& out) {
  if (!EnsureOpen()) return 0;
  bool failed = false;
  RunRowLoop(kind, sql.c_str(), out, &failed);
  return failed && out.empty() ? 0 : 1;
}

void CDbSqlite::RunQuery(const std::string& sql, ItemList& out) {
  if (!m_db || !m_db->IsOpen()) return;
  RunRowLoop(1, sql.c_str(), out);
}

int CDbSqlite::ListTables(const std::string& pattern, ItemList& out) {
  if (!EnsureOpen()) return 0;
  std::string sql =
      FormatSql("Select * From sqlite_master where tbl_name like '%s' and type='table';", pattern);
  bool failed = false;
  RunRowLoop(-1, sql.c_str(), out, &failed);
  return failed && out.empty() ? 0 : 1;
}

}  // namespace tarsen
