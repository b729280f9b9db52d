// Record of the calendar (6) and reminders (9) categories: one CalendarItem row of
// Calendar.sqlitedb, or one reminder of the reminders app's own store (iOS 13 and later).
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_CalendarFriend : BaseItem {
  DBITEM_CalendarFriend() { m_keyText = m_displayText = &m_summary; }

  int32_t m_otherType = 0;  // -1 when the item is of the other category's entity type
  int32_t m_rowId = -1;
  std::string m_summary;
  int32_t m_locationId = 0;
  int32_t m_entityType = 0;  // 2 event, 3 reminder
  int32_t m_priority = 0;    // reminders: 1 high, 5 medium, 9 low, 0 none
  std::string m_description;
  double m_completionDate = 0.0;  // seconds since 2001; above 0 when the reminder is done
  double m_rawStart = 0.0;        // seconds since 2001 as stored; m_time is its Unix time
  double m_rawEnd = 0.0;
  std::string m_location;
};

struct RecordKind;
// The columns of an event and of a reminder in every export and view.
const RecordKind& CalendarRecordKind();
const RecordKind& ReminderRecordKind();

}  // namespace tarsen
