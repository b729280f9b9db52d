// Events and reminders of Calendar.sqlitedb (table CalendarItem, told apart by entity_type) and the
// reminders of the reminders app's own Core Data store (ZREMCDREMINDER, iOS 13 and later). Live
// rows are read by column name, deleted ones carved.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/calendar/CalendarItems.h"
#include "sources/common/SourceKit.h"

namespace tarsen {

// Which database an instance reads.
enum class CalendarStoreKind { kCalendar, kReminders };

class CCalendarDB : public CDbSqlite {
 public:
  static constexpr int kEntityEvent = 2;
  static constexpr int kEntityReminder = 3;
  static constexpr int kTableItems = 0;
  static constexpr int kTableLocation = 1;

  // `entityType` is the category's: 2 calendar, 3 reminders.
  CCalendarDB(int entityType, CalendarStoreKind kind = CalendarStoreKind::kCalendar);
  ~CCalendarDB() override;

  std::string GetTableName(int index) override;
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads live and carved items. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // Every item in display order (carved first), both entity types; views show those whose
  // m_otherType is not -1.
  const std::vector<DBITEM_CalendarFriend*>& Items() const { return m_items; }
  int ExpectedCellCount() const { return m_expectedCells; }
  int RecoveredCount() const { return m_recovered; }

 private:
  void LoadCalendar();
  void LoadReminders();
  void CarveItems();
  void CarveReminders();
  void AttachPending();
  static std::string ItemKey(const DBITEM_CalendarFriend& item);

  int m_entityType;
  CalendarStoreKind m_kind;
  CRecordArena m_arena;
  CTableColumns m_itemColumns;
  DBITEM_CalendarFriend* m_current = nullptr;  // the item whose location is being read
  std::map<std::string, DBITEM_CalendarFriend*> m_duplicates;
  std::vector<std::unique_ptr<DBITEM_CalendarFriend>> m_pending;
  std::vector<DBITEM_CalendarFriend*> m_items;
  int m_expectedCells = 0;
  int m_recovered = 0;
};

}  // namespace tarsen
