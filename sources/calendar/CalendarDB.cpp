// Events and reminders. Calendar.sqlitedb (HomeDomain, Library/Calendar/Calendar.sqlitedb): column
// facts from the CalendarItem schemas of iOS 6.1.6 (51 columns) to 14 (76) and Location (8 to 13).
// Reminders of iOS 13 and later: AppDomainGroup-group.com.apple.reminders,
// Container_v1/Stores/Data-*.sqlite, table ZREMCDREMINDER (Core Data; ZTITLE, ZNOTES, ZCOMPLETED,
// ZCOMPLETIONDATE, ZCREATIONDATE, ZLASTMODIFIEDDATE, ZDUEDATE, ZPRIORITY, ZMARKEDFORDELETION), as
// public forensic parsers of that store describe it.
#include "sources/calendar/CalendarDB.h"

#include "carver/SchemaCarver.h"
#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"

namespace tarsen {

namespace {

const char* const kItemTable = "CalendarItem";
const char* const kLocationTable = "Location";
const char* const kReminderTable = "ZREMCDREMINDER";
// The calendar profile's rules hold for the item tables of iOS 9 and later.
constexpr int kMinCarvedCells = 62;
constexpr size_t kKeySummaryChars = 12;
constexpr int kPriorityHigh = 1;

int32_t FieldInt(CppSQLite3Query& query, const char* name) {
  return static_cast<int32_t>(TextToInt64(ColumnText(query, name)));
}

double FieldReal(CppSQLite3Query& query, const char* name) {
  return TextToReal(ColumnText(query, name));
}

std::string FieldText(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

// A carved row is a deleted item, except that a row in an allocated cell of a database whose live
// read failed may be a live item the read never reached: nothing says it was deleted.
void MarkCarved(DBITEM_CalendarFriend& item, const CarvedRow& row, bool liveComplete) {
  if (!liveComplete && row.m_source == CarveSource::kCell && row.m_walFrame == 0) {
    item.m_deleted = 0;
    item.m_state = RecordState::kDamagedDatabase;
  } else {
    item.m_deleted = 1;
  }
}

// The record's time; empty when the store gave none (a carved row whose date was overwritten),
// never the epoch.
RecordColumn KnownTimeColumn(const char* name) {
  return {name, ColumnType::kTime, [](const BaseItem& r, const ColumnContext&) -> CellValue {
            return r.m_time > 0 ? CellValue(r.m_time) : CellValue();
          }};
}

}  // namespace

CCalendarDB::CCalendarDB(int entityType, CalendarStoreKind kind)
    : m_entityType(entityType), m_kind(kind) {}

CCalendarDB::~CCalendarDB() = default;

std::string CCalendarDB::GetTableName(int index) {
  if (m_mode != 0) return std::string();
  if (m_kind == CalendarStoreKind::kReminders) {
    return index == kTableItems ? kReminderTable : std::string();
  }
  if (index == kTableItems) return kItemTable;
  if (index == kTableLocation) return kLocationTable;
  return std::string();
}

void CCalendarDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_kind == CalendarStoreKind::kCalendar && kind == kTableItems) {
    auto* item = m_arena.Make<DBITEM_CalendarFriend>();
    item->m_rowId = FieldInt(query, "ROWID");
    item->m_summary = FieldText(query, "summary");
    item->m_locationId = FieldInt(query, "location_id");
    item->m_description = FieldText(query, "description");
    item->m_entityType = FieldInt(query, "entity_type");
    item->m_otherType = item->m_entityType != m_entityType ? -1 : 0;
    item->m_priority = FieldInt(query, "priority");
    item->m_completionDate = FieldReal(query, "completion_date");
    item->m_rawStart = FieldReal(query, "start_date");
    if (item->m_rawStart <= 0) item->m_rawStart = FieldReal(query, "creation_date");
    item->m_rawEnd = FieldReal(query, "end_date");
    if (item->m_rawEnd <= 0) item->m_rawEnd = FieldReal(query, "last_modified");
    item->m_time = item->m_rawStart > 0 ? AppleSecondsToUnix(item->m_rawStart) : 0.0;
    out = item;
  } else if (m_kind == CalendarStoreKind::kCalendar && kind == kTableLocation) {
    if (m_current) m_current->m_location = FieldText(query, "title");
  } else if (m_kind == CalendarStoreKind::kReminders && kind == kTableItems) {
    auto* item = m_arena.Make<DBITEM_CalendarFriend>();
    item->m_rowId = FieldInt(query, "Z_PK");
    item->m_summary = FieldText(query, "ZTITLE");
    item->m_description = FieldText(query, "ZNOTES");
    item->m_entityType = kEntityReminder;
    item->m_otherType = m_entityType == kEntityReminder ? 0 : -1;
    item->m_priority = FieldInt(query, "ZPRIORITY");
    item->m_completionDate = FieldReal(query, "ZCOMPLETIONDATE");
    if (item->m_completionDate <= 0 && FieldInt(query, "ZCOMPLETED")) item->m_completionDate = 1;
    item->m_rawStart = FieldReal(query, "ZDUEDATE");
    if (item->m_rawStart <= 0) item->m_rawStart = FieldReal(query, "ZCREATIONDATE");
    item->m_rawEnd = FieldReal(query, "ZLASTMODIFIEDDATE");
    item->m_time = item->m_rawStart > 0 ? AppleSecondsToUnix(item->m_rawStart) : 0.0;
    // A reminder the user deleted waits in the store, marked, until the app purges it.
    item->m_deleted = FieldInt(query, "ZMARKEDFORDELETION") ? 1 : 0;
    out = item;
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CCalendarDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;
  if (m_kind == CalendarStoreKind::kReminders) {
    LoadReminders();
  } else {
    LoadCalendar();
  }
  return 1;
}

void CCalendarDB::LoadCalendar() {
  ItemList live;
  m_expectedCells = LoadTable(kTableItems, live);
  m_itemColumns = m_db ? CTableColumns(*m_db, kItemTable) : CTableColumns();
  // A file SQLite cannot read any more may still hold the table's statement and its cells.
  if (m_itemColumns.Empty()) m_itemColumns = CTableColumns::FromFile(m_dbPath, kItemTable);
  if (m_expectedCells == 0) m_expectedCells = static_cast<int>(m_itemColumns.Count());
  for (BaseItem* record : live) {
    auto* item = static_cast<DBITEM_CalendarFriend*>(record);
    m_items.push_back(item);
    if (item->m_locationId == 0) continue;
    m_current = item;
    ItemList none;
    RunQuery(kTableLocation,
             FormatText("SELECT * FROM Location WHERE ROWID=%d;", item->m_locationId), none);
  }
  m_current = nullptr;
  ThrowIfStopped(m_stop);
  for (DBITEM_CalendarFriend* item : m_items) m_duplicates[ItemKey(*item)] = item;
  if (m_expectedCells >= kMinCarvedCells) CarveItems();
  const size_t liveCount = m_items.size();
  AttachPending();
  // A deleted event's place often outlives it: its Location row is removed with the item only
  // when the app cleans up.
  for (size_t i = 0; i + liveCount < m_items.size(); ++i) {
    DBITEM_CalendarFriend* item = m_items[i];
    if (item->m_locationId <= 0) continue;
    m_current = item;
    ItemList none;
    RunQuery(kTableLocation,
             FormatText("SELECT * FROM Location WHERE ROWID=%d;", item->m_locationId), none);
  }
  m_current = nullptr;
}

void CCalendarDB::LoadReminders() {
  ItemList live;
  m_expectedCells = LoadTable(kTableItems, live);
  for (BaseItem* record : live) {
    auto* item = static_cast<DBITEM_CalendarFriend*>(record);
    if (item->m_deleted) {
      m_items.insert(m_items.begin(), item);
    } else {
      m_items.push_back(item);
    }
    m_duplicates[ItemKey(*item)] = item;
  }
  ThrowIfStopped(m_stop);
  // Rows the app has purged are carved by the table's own schema (no fixed profile fits the
  // Core Data table, whose columns vary with the app's version).
  if (m_expectedCells > 0) CarveReminders();
  AttachPending();
}

void CCalendarDB::CarveReminders() {
  if (!m_db) return;
  const CTableColumns columns(*m_db, kReminderTable);
  const bool liveComplete = !LoadFailed();
  TableCarveRequest request;
  request.m_tables = {kReminderTable};
  request.m_request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  std::string message;
  // The store runs in WAL mode: a reminder deleted since the last checkpoint is in the log only.
  const int status = CarveTablesFileWithLog(
      m_dbPath, LogPath(), request,
      [&](const CarveTable&, const CarvedRow& row) {
        // Rows in allocated cells of the file are the live ones, read above unless the live read
        // failed; the log hands over only rows that are not live.
        if (liveComplete && row.m_source == CarveSource::kCell && row.m_walFrame == 0) return;
        if (row.m_cells.size() != columns.Count()) return;
        const CCarvedCells cells(row, columns);
        auto item = std::make_unique<DBITEM_CalendarFriend>();
        item->m_rowId = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : cells.Int("Z_PK"));
        item->m_summary = cells.Text("ZTITLE");
        if (item->m_summary.empty()) return;
        item->m_description = cells.Text("ZNOTES");
        item->m_entityType = kEntityReminder;
        item->m_otherType = m_entityType == kEntityReminder ? 0 : -1;
        item->m_priority = static_cast<int32_t>(cells.Int("ZPRIORITY"));
        item->m_completionDate = cells.Real("ZCOMPLETIONDATE");
        if (item->m_completionDate <= 0 && cells.Int("ZCOMPLETED")) item->m_completionDate = 1;
        item->m_rawStart = cells.Real("ZDUEDATE");
        if (item->m_rawStart <= 0) item->m_rawStart = cells.Real("ZCREATIONDATE");
        item->m_rawEnd = cells.Real("ZLASTMODIFIEDDATE");
        item->m_time = item->m_rawStart > 0 ? AppleSecondsToUnix(item->m_rawStart) : 0.0;
        MarkCarved(*item, row, liveComplete);
        item->m_origin = cells.Origin();
        m_pending.push_back(std::move(item));
      },
      message);
  if (status != kCarveOk) {
    NoteFailure(kReminderTable,
                message.empty() ? FormatText("carving stopped (%d)", status) : message);
  }
}

void CCalendarDB::CarveItems() {
  const CTableColumns& columns = m_itemColumns;
  if (static_cast<int>(columns.Count()) != m_expectedCells) return;
  CarveRequest request;
  request.m_profile = kCarveProfileCalendarItem;
  request.m_expectedColumns = m_expectedCells;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  const bool liveComplete = !LoadFailed();
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_expectedCells) return;
    const CCarvedCells cells(row, columns);
    auto item = std::make_unique<DBITEM_CalendarFriend>();
    item->m_rowId = static_cast<int32_t>(cells.Int("ROWID"));
    item->m_summary = cells.Text("summary");
    item->m_locationId = static_cast<int32_t>(cells.Int("location_id"));
    item->m_description = cells.Text("description");
    item->m_entityType = static_cast<int32_t>(cells.Int("entity_type"));
    item->m_otherType = item->m_entityType != m_entityType ? -1 : 0;
    item->m_priority = static_cast<int32_t>(cells.Int("priority"));
    item->m_completionDate = cells.Real("completion_date");
    item->m_rawStart = cells.Real("start_date");
    if (item->m_rawStart <= 0) item->m_rawStart = cells.Real("creation_date");
    item->m_rawEnd = cells.Real("end_date");
    if (item->m_rawEnd <= 0) item->m_rawEnd = cells.Real("last_modified");
    item->m_time = item->m_rawStart > 0 ? AppleSecondsToUnix(item->m_rawStart) : 0.0;
    MarkCarved(*item, row, liveComplete);
    item->m_origin = cells.Origin();
    m_pending.push_back(std::move(item));
  });
}

void CCalendarDB::AttachPending() {
  std::vector<DBITEM_CalendarFriend*> kept;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    const std::string key = ItemKey(**it);
    if (m_duplicates.count(key)) continue;
    DBITEM_CalendarFriend* item = m_arena.Adopt(std::move(*it));
    kept.push_back(item);
    m_duplicates[key] = item;
  }
  m_pending.clear();
  m_recovered = static_cast<int>(kept.size());
  m_items.insert(m_items.begin(), kept.rbegin(), kept.rend());
}

std::string CCalendarDB::ItemKey(const DBITEM_CalendarFriend& item) {
  return FormatText("%s%f", FirstCodePoints(item.m_summary, kKeySummaryChars).c_str(),
                    item.m_rawStart);
}

const RecordKind& CalendarRecordKind() {
  using C = const DBITEM_CalendarFriend&;
  static const RecordKind kKind = {"ExportHeadCalendar",
                                   {
                                       {"summary", ColumnType::kText,
                                        [](const BaseItem& r, const ColumnContext&) -> CellValue {
                                          return static_cast<C>(r).m_summary;
                                        }},
                                       KnownTimeColumn("start"),
                                       {"end", ColumnType::kTime,
                                        [](const BaseItem& r, const ColumnContext&) -> CellValue {
                                          const double raw = static_cast<C>(r).m_rawEnd;
                                          return raw > 0 ? CellValue(AppleSecondsToUnix(raw))
                                                         : CellValue();
                                        }},
                                       {"location", ColumnType::kField,
                                        [](const BaseItem& r, const ColumnContext&) -> CellValue {
                                          return static_cast<C>(r).m_location;
                                        }},
                                       {"description", ColumnType::kText,
                                        [](const BaseItem& r, const ColumnContext&) -> CellValue {
                                          return static_cast<C>(r).m_description;
                                        }},
                                   }};
  return kKind;
}

const RecordKind& ReminderRecordKind() {
  using C = const DBITEM_CalendarFriend&;
  static const RecordKind kKind = {
      "ExportHeadRemind",
      {
          {"summary", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<C>(r).m_summary;
           }},
          {"", ColumnType::kField,
           [](const BaseItem&, const ColumnContext& c) -> CellValue { return c.Lang("Remind"); },
           kInTable},
          {"status", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             return c.Lang(static_cast<C>(r).m_completionDate > 0 ? "Completed" : "Incomplete");
           }},
          KnownTimeColumn("time"),
          {"location", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<C>(r).m_location;
           }},
          {"priority", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             return c.Lang(static_cast<C>(r).m_priority == kPriorityHigh ? "High" : "Normal");
           }},
          {"description", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<C>(r).m_description;
           }},
      }};
  return kKind;
}

}  // namespace tarsen
