// Feeds arbitrary bytes as Calendar.sqlitedb, a reminders app store, NoteStore.sqlite and
// notes.sqlite to the calendar and notes sources: SQLite reads what it can, the carver walks every
// page with the calendar and note profiles and by the tables' own schemas, and the sources map
// whatever rows come back (note bodies through the gzip and document readers).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sources/calendar/CalendarDB.h"
#include "sources/notes/NoteDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tarsen-notes-fuzz-" + std::to_string(getpid()) + ".db";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  for (auto kind : {tarsen::CalendarStoreKind::kCalendar, tarsen::CalendarStoreKind::kReminders}) {
    tarsen::CCalendarDB calendar(tarsen::CCalendarDB::kEntityReminder, kind);
    calendar.Open(path, 0);
    calendar.Close();
  }
  for (auto kind : {tarsen::NoteStoreKind::kNoteStore, tarsen::NoteStoreKind::kNotesSqlite}) {
    std::vector<tarsen::DBITEM_Note*> notes;
    tarsen::CNoteDB db(nullptr, notes, kind);
    db.SetPassword("password");
    db.Open(path, 0);
    db.Close();
  }
  // One file per process is rewritten for every input; remove it so runs leave nothing behind.
  std::remove(path.c_str());
  return 0;
}
