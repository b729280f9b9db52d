// Calendar.sqlitedb (HomeDomain) serves both categories; reminders of iOS 13 and later come from
// the reminders app's store (AppDomainGroup-group.com.apple.reminders, Data-*.sqlite).
#include "sources/calendar/CalendarCategories.h"

#include <memory>
#include <vector>

#include "core/Events.h"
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
    auto reminders = std::make_unique<CCalendarDB>(entityType, CalendarStoreKind::kReminders);
    // The app keeps one store per account; the first one found is read.
    const AppDatabaseStatus store =
        OpenAppDatabase(holder, *reminders, "reminders", "AppDomainGroup-group.com.apple.reminders",
                        "Data-%.sqlite");
    if (store == AppDatabaseStatus::kLookupFailed) return 0;
    Collect(*data, *reminders);
    data->dbs.push_back(std::move(reminders));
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
