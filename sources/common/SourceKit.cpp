// The toolkit every data source shares.
#include "sources/common/SourceKit.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "carver/SqliteCarver.h"
#include "core/CategorySource.h"
#include "core/FileListItem.h"
#include "core/SafeOpen.h"
#include "core/TextConv.h"

namespace tarsen {

namespace {

// 3000-01-01 00:00:00 UTC: later values are no plausible Unix time.
constexpr int64_t kYear3000 = 32503680000;
// Around 1993-01-01 UTC; local time can move the year boundary by at most a day either way, so only
// values inside this window need the time zone to decide.
constexpr int64_t kBefore1993Local = 725760000;  // 1992-12-31 00:00 UTC
constexpr int64_t kAfter1993Local = 725932800;   // 1993-01-02 00:00 UTC

// True when `seconds` converts to a local time in 1993 or later (and before the year 3000).
bool IsUnixTimeSince1993(int64_t seconds) {
  if (seconds < 0 || seconds >= kYear3000) return false;
  if (seconds < kBefore1993Local) return false;
  if (seconds >= kAfter1993Local) return true;
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return false;
  return local.tm_year >= 93;
}

}  // namespace

double NormalizeAppleTime(int64_t raw) {
  double t = static_cast<double>(raw);
  if (IsUnixTimeSince1993(raw)) return t;
  if (t > 4294967295.0) t /= 1e9;
  return t + kAppleEpochOffset;
}

std::string RemoveNoBreakSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xa0') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string FormatText(const char* format, ...) {
  char buffer[1280];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

CarveOrigin OriginOf(const CarvedRow& row) {
  CarveOrigin origin;
  origin.m_carved = true;
  origin.m_page = row.m_page;
  origin.m_offset = row.m_offset;
  origin.m_walFrame = row.m_walFrame;
  switch (row.m_source) {
    case CarveSource::kCell:
      origin.m_site = CarveSite::kCell;
      break;
    case CarveSource::kFreeblock:
      origin.m_site = CarveSite::kFreeblock;
      break;
    case CarveSource::kUnallocated:
      origin.m_site = CarveSite::kUnallocated;
      break;
    case CarveSource::kFreelistPage:
      origin.m_site = CarveSite::kFreelistPage;
      break;
    case CarveSource::kOtherPage:
      origin.m_site = CarveSite::kOtherPage;
      break;
  }
  switch (row.m_walState) {
    case WalFrameState::kNone:
      origin.m_walState = CarveLogState::kNone;
      break;
    case WalFrameState::kCommitted:
      origin.m_walState = CarveLogState::kCommitted;
      break;
    case WalFrameState::kUncommitted:
      origin.m_walState = CarveLogState::kUncommitted;
      break;
    case WalFrameState::kInvalid:
      origin.m_walState = CarveLogState::kInvalid;
      break;
  }
  return origin;
}

CTableColumns::CTableColumns(CppSQLite3DB& db, const std::string& table) {
  if (!db.IsOpen()) return;
  try {
    CppSQLite3Query query = db.RunSelect("SELECT name FROM pragma_table_info(?);", {table});
    while (!query.AtEnd()) {
      const char* name = query.FieldText(0);
      m_positions.emplace(name ? name : "", static_cast<int>(m_names.size()));
      m_names.emplace_back(name ? name : "");
      query.NextRow();
    }
  } catch (const CppSQLite3Exception&) {
    // An unreadable schema reads as a missing table; the caller falls back to its defaults.
    m_names.clear();
    m_positions.clear();
  }
}

CTableColumns CTableColumns::FromStatement(const std::string& createSql, const std::string& table) {
  CTableColumns out;
  sqlite3* db = nullptr;
  // The text comes from untrusted bytes: run one statement only, and only a table definition.
  sqlite3_stmt* create = nullptr;
  const char* rest = nullptr;
  const bool created = createSql.rfind("CREATE TABLE ", 0) == 0 &&
                       sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       nullptr) == SQLITE_OK &&
                       sqlite3_prepare_v2(db, createSql.c_str(), static_cast<int>(createSql.size()),
                                          &create, &rest) == SQLITE_OK &&
                       create && rest && *rest == '\0' && sqlite3_step(create) == SQLITE_DONE;
  sqlite3_finalize(create);
  if (created) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?);", -1, &query, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(query) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        out.m_positions.emplace(name ? name : "", static_cast<int>(out.m_names.size()));
        out.m_names.emplace_back(name ? name : "");
      }
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return out;
}

CTableColumns CTableColumns::FromFile(const std::string& path, const std::string& table) {
  // The schema lies in the first pages; a statement beyond this is not looked for.
  constexpr size_t kSearchBytes = 8u << 20;
  std::string why;
  const int fd = OpenStoredFile({}, path, why);
  if (fd < 0) return CTableColumns();
  std::string bytes(kSearchBytes, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  const std::string head = "CREATE TABLE " + table + " (";
  const size_t start = bytes.find(head);
  if (start == std::string::npos) return CTableColumns();
  int depth = 0;
  for (size_t i = start + head.size() - 1; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\0') break;  // the text ends inside its cell: the rest went to an overflow page
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return FromStatement(bytes.substr(start, i + 1 - start), table);
  }
  return CTableColumns();
}

void CTableColumns::SetFallback(std::initializer_list<std::pair<const char*, int>> positions) {
  if (!m_names.empty()) return;
  for (const auto& [name, position] : positions) m_positions.emplace(name, position);
}

int CTableColumns::Position(std::string_view name) const {
  auto found = m_positions.find(name);
  return found == m_positions.end() ? -1 : found->second;
}

const CarvedCell* CCarvedCells::Cell(std::string_view name) const {
  const int at = m_columns.Position(name);
  if (at < 0 || static_cast<size_t>(at) >= m_row.m_cells.size()) return nullptr;
  return &m_row.m_cells[static_cast<size_t>(at)];
}

bool CCarvedCells::IsNull(std::string_view name) const {
  const CarvedCell* cell = Cell(name);
  return !cell || cell->m_type == 0;
}

std::string_view CCarvedCells::Bytes(std::string_view name) const {
  const CarvedCell* cell = Cell(name);
  if (!cell || cell->m_type == 0) return {};
  return cell->m_text;
}

std::string CCarvedCells::Text(std::string_view name) const { return SanitizeUtf8(Bytes(name)); }

int64_t CCarvedCells::Int(std::string_view name) const {
  const CarvedCell* cell = Cell(name);
  if (!cell || cell->m_type == 0) return 0;
  return cell->Int();
}

double CCarvedCells::Real(std::string_view name) const {
  const CarvedCell* cell = Cell(name);
  if (!cell || cell->m_type == 0) return 0.0;
  return cell->Real();
}

CarveOrigin CCarvedCells::Origin() const { return OriginOf(m_row); }

AppDatabaseStatus OpenAppDatabase(CCategoryHolder& holder, CDbSqlite& db, const char* sourceName,
                                  const std::string& domain, const std::string& fileName) {
  if (!holder.m_index) return AppDatabaseStatus::kLookupFailed;
  CFileListDB& index = *holder.m_index;
  std::string path;
  std::string wal;
  if (index.Mode() == CFileListDB::kModePlainFolder) {
    // The log of an extracted database lies beside it, where the opening path finds it itself.
    std::vector<std::string> paths;
    index.FindBackupFiles(fileName, domain, paths);
    if (paths.empty()) return AppDatabaseStatus::kAbsent;
    path = paths.front();
  } else {
    ItemList records;
    if (!index.FindBackupFileRecords(0, domain, "/" + fileName, records)) {
      return AppDatabaseStatus::kLookupFailed;
    }
    if (!records.empty()) {
      const auto* record = static_cast<const DBITEM_FileList*>(records.front());
      path = record->m_localPath;
      // The log must belong to the database chosen: same domain, same relative path + "-wal".
      wal = FindBackupDatabase(index, record->m_domain, record->m_relativePath).wal;
    }
    DeleteItems(records);
    if (path.empty()) {
      // App-group stores (NoteStore.sqlite) lie at the root of their domain, with no folder in
      // front of the name for the suffix to match.
      const BackupDatabaseFiles atRoot = FindBackupDatabase(index, domain, fileName);
      path = atRoot.database;
      wal = atRoot.wal;
    }
    if (path.empty()) return AppDatabaseStatus::kAbsent;
  }
  db.SetRunContext(&holder.m_diagnostics, sourceName, holder.m_stop);
  db.SetLang(holder.m_lang);
  db.SetLogPath(wal);
  const int opened = db.Open(path, 0);
  db.Close();
  return opened ? AppDatabaseStatus::kOpened : AppDatabaseStatus::kUnreadable;
}

}  // namespace tarsen
