// Calendar.sqlitedb (HomeDomain) serves both categories; reminders of iOS 13 and later come from
// the reminders app's store (AppDomainGroup-group.com.apple.reminders, Data-*.sqlite).
#include "sources/calendar/CalendarCategories.h"

#include <memory>
#include <vector>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "core/Events.h"
#include "core/FileListItem.h"
#include "sources/calendar/CalendarDB.h"
#include "sources/common/SourceKit.h"

namespace tarsen {

namespace {

struct CalendarData : ICategoryData {
  std::vector<std::unique_ptr<CCalendarDB>> dbs;
  ItemList results;
  const ItemList& Results() const override { return results; }
};

void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

// Adds the items of `db` of the category's entity type.
void Collect(CalendarData& data, const CCalendarDB& db) {
  for (DBITEM_CalendarFriend* item : db.Items()) {
    if (item->m_otherType != -1) data.results.push_back(item);
  }
}

constexpr const char* kRemindersDomain = "AppDomainGroup-group.com.apple.reminders";

// The reminders app keeps one store per account (Data-<UUID>.sqlite, and Data-local.sqlite for
// the phone's own list): every one is read. Each path comes with the log that belongs to it.
// False when the manifest could not be searched.
bool ReminderStores(CFileListDB& index, std::vector<BackupDatabaseFiles>& stores) {
  if (index.Mode() == CFileListDB::kModePlainFolder) {
    std::vector<std::string> paths;
    index.FindBackupFiles("Data-%.sqlite", kRemindersDomain, paths);
    for (const std::string& path : paths) stores.push_back({path, std::string()});
    return true;
  }
  ItemList records;
  if (!index.FindBackupFileRecords(0, kRemindersDomain, "/Data-%.sqlite", records)) {
    DeleteItems(records);
    return false;
  }
  for (const BaseItem* item : records) {
    const auto* record = static_cast<const DBITEM_FileList*>(item);
    BackupDatabaseFiles files = FindBackupDatabase(index, record->m_domain, record->m_relativePath);
    if (files.database.empty()) files.database = record->m_localPath;
    stores.push_back(std::move(files));
  }
  DeleteItems(records);
  return true;
}

int LoadCalendarItems(CCategoryHolder& holder, int entityType) {
  auto data = std::make_unique<CalendarData>();
  ReportProgress(holder, 10);
  auto calendar = std::make_unique<CCalendarDB>(entityType);
  const AppDatabaseStatus status =
      OpenAppDatabase(holder, *calendar, "calendar", "HomeDomain", "Calendar.sqlitedb");
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
  Collect(*data, *calendar);
  data->dbs.push_back(std::move(calendar));
  ReportProgress(holder, 60);
  if (entityType == CCalendarDB::kEntityReminder) {
    std::vector<BackupDatabaseFiles> stores;
    if (!ReminderStores(*holder.m_index, stores)) return 0;
    for (const BackupDatabaseFiles& store : stores) {
      if (store.database.empty()) continue;
      auto reminders = std::make_unique<CCalendarDB>(entityType, CalendarStoreKind::kReminders);
      reminders->SetRunContext(&holder.m_diagnostics, "reminders", holder.m_stop);
      reminders->SetLang(holder.m_lang);
      reminders->SetLogPath(store.wal);
      reminders->Open(store.database, 0);
      reminders->Close();
      Collect(*data, *reminders);
      data->dbs.push_back(std::move(reminders));
    }
  }
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

}  // namespace

int LoadCalendarCategory(CCategoryHolder& holder) {
  return LoadCalendarItems(holder, CCalendarDB::kEntityEvent);
}

int LoadRemindersCategory(CCategoryHolder& holder) {
  return LoadCalendarItems(holder, CCalendarDB::kEntityReminder);
}

}  // namespace tarsen
