// Safari history from History.db (HomeDomain on older phones, AppDomain-com.apple.mobilesafari on
// newer ones; the layout is the same from iOS 8 on: 13 visit and 9 page columns since iOS 10, 11
// and 8 on iOS 9), bookmarks from Bookmarks.db (HomeDomain, table `bookmarks`) and the tabs of the
// tab groups from SafariTabs.db (HomeDomain, iOS 15 and later, a `bookmarks` table of the same
// kind). Column facts come from the shared schemas and the public forensic parsers.
#include "sources/safari/SafariDB.h"

#include <cstdlib>

#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"

namespace tarsen {

namespace {

constexpr const char* kHistoryJoin =
    "history_visits inner join history_items on history_visits.history_item=history_items.id";
constexpr const char* kBookmarkTable = "bookmarks";
constexpr const char* kVisitTable = "history_visits";
constexpr const char* kItemTable = "history_items";
constexpr const char* kAddressSql = "SELECT url FROM history_items WHERE id=?;";
constexpr size_t kKeyChars = 256;
// Apple seconds outside 2001 .. 2100 are no visit time; a header matched by chance reads one.
constexpr double kLatestVisit = 3124000000.0;

const char* StoreName(CSafariDB::Store store) {
  switch (store) {
    case CSafariDB::Store::kHistory:
      return "History.db";
    case CSafariDB::Store::kBookmarks:
      return "Bookmarks.db";
    case CSafariDB::Store::kTabs:
      return "SafariTabs.db";
  }
  return "";
}

std::string FieldString(CppSQLite3Query& query, int index) {
  return index < 0 ? std::string() : Utf8ToWide(query.FieldText(index));
}

// A visit is known by its page and time; the live read gets the time through text, so it is
// compared to the microsecond. A page's title is often written after its visit (once it has
// loaded): the visit as it read before is an earlier version.
std::string VisitKey(int64_t item, double appleTime) {
  return FormatText("%lld|%.6f", static_cast<long long>(item), appleTime);
}

}  // namespace

CSafariDB::CSafariDB(CFileListDB* manifest, Store store) : m_manifest(manifest), m_store(store) {}

CSafariDB::~CSafariDB() = default;

std::string CSafariDB::GetTableName(int index) {
  if (m_mode != 0 || index != 0) return std::string();
  return m_store == Store::kHistory ? kHistoryJoin : kBookmarkTable;
}

std::string CSafariDB::EntryKey(const DBITEM_Safari& entry) {
  // The visit time is part of the key: a deleted visit of a page visited again is still a visit.
  return FormatText("%s|%s|%.6f", FirstCodePoints(entry.m_title, kKeyChars).c_str(),
                    FirstCodePoints(entry.m_url, kKeyChars).c_str(), entry.m_time);
}

void CSafariDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_mode == 0 && kind == 0) {
    if (!m_live.ready) {
      // In the join the visit's own columns come first, so "title" is the visit's title.
      m_live.historyItem = query.FieldIndex("history_item");
      m_live.title = query.FieldIndex("title");
      m_live.url = query.FieldIndex("url");
      m_live.time = query.FieldIndex("visit_time");
      m_live.ready = true;
    }
    auto* entry = m_arena.Make<DBITEM_Safari>();
    entry->m_store = StoreName(m_store);
    entry->m_title = FieldString(query, m_live.title);
    entry->m_url = FieldString(query, m_live.url);
    if (m_store == Store::kHistory) {
      entry->m_kind = DBITEM_Safari::kVisit;
      entry->m_historyItem =
          m_live.historyItem < 0
              ? -1
              : static_cast<int32_t>(TextToInt64(query.FieldText(m_live.historyItem)));
      const char* time = m_live.time < 0 ? nullptr : query.FieldText(m_live.time);
      const double apple = time ? std::strtod(time, nullptr) : 0.0;
      if (apple > 0) entry->m_time = AppleSecondsToUnix(apple);
      m_liveVisits.Add(VisitKey(entry->m_historyItem, apple), ContentHash({entry->m_title}));
    } else {
      entry->m_kind = m_store == Store::kBookmarks ? DBITEM_Safari::kBookmark : DBITEM_Safari::kTab;
    }
    // Folders, tab groups and the bookmark bar's own rows have no address: nothing to list.
    if (m_store == Store::kHistory || !entry->m_url.empty()) {
      m_entries.push_back(entry);
      m_keys.insert(EntryKey(*entry));
    }
  }
  CDbSqlite::ParseRow(kind, out, query);
}

int CSafariDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;
  m_live = LiveFields();
  ItemList none;
  LoadTable(0, none);
  ThrowIfStopped(m_stop);
  // A damaged History.db may still hold deleted visits in its pages.
  if (m_store == Store::kHistory) CarveHistory();
  m_liveVisits.Clear();
  return 1;
}

std::string CSafariDB::AddressOf(int64_t item) {
  auto carved = m_carvedAddresses.find(item);
  if (carved != m_carvedAddresses.end()) return carved->second;
  // Only the visit was deleted: the page row is still live.
  if (!m_db || !m_db->IsOpen()) return std::string();
  try {
    CppSQLite3Query query = m_db->RunSelect(kAddressSql, {item});
    if (!query.AtEnd()) return Utf8ToWide(query.FieldText(0));
  } catch (const CppSQLite3Exception& e) {
    NoteFailure(kItemTable, e.errorMessage());
  }
  return std::string();
}

void CSafariDB::CarveHistory() {
  CTableColumns items = m_db ? CTableColumns(*m_db, kItemTable) : CTableColumns();
  CTableColumns visits = m_db ? CTableColumns(*m_db, kVisitTable) : CTableColumns();
  // The layout of iOS 10 and later, for tables whose schema cannot be read.
  items.SetFallback({{"id", 0}, {"url", 1}});
  visits.SetFallback({{"history_item", 1}, {"visit_time", 2}, {"title", 3}});
  const int itemCells = items.Empty() ? CarveDefaultColumns(kCarveProfileSafariHistoryItem)
                                      : static_cast<int>(items.Count());
  const int visitCells = visits.Empty() ? CarveDefaultColumns(kCarveProfileSafariVisit)
                                        : static_cast<int>(visits.Count());

  CarveRequest request;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  request.m_profile = kCarveProfileSafariHistoryItem;
  request.m_expectedColumns = itemCells;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != itemCells) return;
    const CCarvedCells cells(row, items);
    const int64_t id = row.m_rowIdKnown ? row.m_rowId : cells.Int("id");
    std::string url = cells.Text("url");
    if (id <= 0 || url.empty()) return;
    // The first copy found is kept; later ones are older page versions of the same row.
    m_carvedAddresses.emplace(id, std::move(url));
  });

  std::vector<DBITEM_Safari*> pending;
  request.m_profile = kCarveProfileSafariVisit;
  request.m_expectedColumns = visitCells;
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != visitCells) return;
    const CCarvedCells cells(row, visits);
    const int64_t item = cells.Int("history_item");
    const double time = cells.Real("visit_time");
    if (item <= 0 || time <= 0 || time > kLatestVisit) return;
    std::string title = cells.Text("title");
    const CarvedVersion version = m_liveVisits.Classify(VisitKey(item, time), ContentHash({title}));
    // A partly overwritten copy of a live visit is no evidence of what it said before.
    if (version == CarvedVersion::kLiveCopy ||
        (version != CarvedVersion::kNoLiveRow && row.m_partial))
      return;
    auto* visit = m_arena.Make<DBITEM_Safari>();
    visit->m_store = StoreName(m_store);
    visit->m_historyItem = static_cast<int32_t>(item);
    visit->m_title = std::move(title);
    visit->m_time = AppleSecondsToUnix(time);
    visit->m_deleted = 1;
    if (version == CarvedVersion::kEarlierVersion) MarkEarlierVersion(*visit);
    visit->m_origin = cells.Origin();
    pending.push_back(visit);
  });
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    DBITEM_Safari* visit = *it;
    visit->m_url = AddressOf(visit->m_historyItem);
    if (!m_keys.insert(EntryKey(*visit)).second) continue;
    m_entries.push_back(visit);
    ++m_recoveredCount;
  }
  m_carvedAddresses.clear();
}

const RecordKind& SafariRecordKind() {
  static const RecordKind kKind = {
      "ExportHeadSafari",
      {
          {"title", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_Safari&>(r).m_title;
           }},
          {"url", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<const DBITEM_Safari&>(r).m_url;
           }},
          {"time", ColumnType::kTime,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return r.m_time > 0 ? CellValue(r.m_time) : CellValue();
           },
           kInJson | kInShow},
          {"kind", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             switch (static_cast<const DBITEM_Safari&>(r).m_kind) {
               case DBITEM_Safari::kBookmark:
                 return std::string("bookmark");
               case DBITEM_Safari::kTab:
                 return std::string("tab");
               default:
                 return std::string("visit");
             }
           },
           kInJson | kInShow},
          {"store", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return std::string(static_cast<const DBITEM_Safari&>(r).m_store);
           },
           kInJson},
      }};
  return kKind;
}

}  // namespace tarsen
