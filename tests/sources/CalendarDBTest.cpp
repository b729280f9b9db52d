// Calendar and reminders on generated Calendar.sqlitedb files of two generations and on reminders
// app stores: live and deleted items mapped to their fields, no item twice, the export lines of
// both layouts (and the notes' lines), damaged files, and the category loader on a backup holding
// several stores.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "backup/FileListDB.h"
#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"
#include "sources/calendar/CalendarCategories.h"
#include "sources/calendar/CalendarDB.h"
#include "sources/notes/NoteItems.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CalendarFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::CalendarSchema;

constexpr double kAppleEpoch = 978307200.0;

const DBITEM_CalendarFriend* BySummary(const CCalendarDB& db, const std::string& summary) {
  const DBITEM_CalendarFriend* found = nullptr;
  int count = 0;
  for (const DBITEM_CalendarFriend* item : db.Items()) {
    if (item->m_summary != summary) continue;
    found = item;
    ++count;
  }
  EXPECT_LE(count, 1) << summary << " is listed more than once";
  return found;
}

// Loads `path` as the category of `entityType` reads it, with the failures of the run collected.
struct LoadedCalendar {
  LoadedCalendar(const fs::path& path, int entityType, CalendarStoreKind kind)
      : db(entityType, kind) {
    db.SetRunContext(&diagnostics, "calendar", std::stop_token());
    opened = db.Open(path.string(), 0);
  }
  CDiagnostics diagnostics;
  CCalendarDB db;
  int opened = 0;
};

TEST(CalendarDB, ItemsOfBothGenerationsAndTheDeletedOnesMapToTheirFields) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Generation {
    const char* what;
    CalendarSchema schema;
    int columns;
  };
  const Generation kGenerations[] = {{"iOS 9.3.5", CalendarSchema::kIos9, 62},
                                     {"iOS 14", CalendarSchema::kIos14, 76}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    const fixtures::CalendarFixture fixture = fixtures::BuildCalendarDb(dir.path(), g.schema);
    for (const int entity : {CCalendarDB::kEntityEvent, CCalendarDB::kEntityReminder}) {
      SCOPED_TRACE(entity);
      LoadedCalendar loaded(fixture.path, entity, CalendarStoreKind::kCalendar);
      ASSERT_EQ(loaded.opened, 1);
      EXPECT_EQ(loaded.db.ExpectedCellCount(), g.columns);
      int shown = 0;
      for (const DBITEM_CalendarFriend* item : loaded.db.Items()) shown += item->m_otherType != -1;
      int expected = 0;
      for (const fixtures::CalendarFixtureItem& want : fixture.items) {
        SCOPED_TRACE(want.summary);
        const DBITEM_CalendarFriend* item = BySummary(loaded.db, want.summary);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->m_deleted != 0, want.deleted);
        EXPECT_EQ(item->m_origin.m_carved, want.deleted);
        EXPECT_EQ(item->m_entityType, want.entityType);
        EXPECT_EQ(item->m_otherType == -1, want.entityType != entity);
        EXPECT_EQ(item->m_description, want.description);
        EXPECT_EQ(item->m_location, want.location);
        EXPECT_DOUBLE_EQ(item->m_rawStart, want.start);
        EXPECT_DOUBLE_EQ(item->m_time, want.start + kAppleEpoch);
        EXPECT_EQ(item->m_completionDate > 0, want.completion > 0);
        EXPECT_EQ(item->m_priority, want.priority);
        if (want.end > 0) {
          EXPECT_DOUBLE_EQ(item->m_rawEnd, want.end);
        }
        expected += want.entityType == entity;
      }
      EXPECT_EQ(shown, expected);
      // Deleted items lead the list.
      EXPECT_TRUE(loaded.db.Items().front()->m_deleted);
    }
  }
}

TEST(CalendarDB, LiveItemsAreNeverRecoveredAgain) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const fixtures::CalendarFixture fixture =
      fixtures::BuildCalendarDb(dir.path(), CalendarSchema::kIos14, false);
  LoadedCalendar loaded(fixture.path, CCalendarDB::kEntityEvent, CalendarStoreKind::kCalendar);
  ASSERT_EQ(loaded.opened, 1);
  EXPECT_EQ(loaded.db.RecoveredCount(), 0);
  EXPECT_EQ(loaded.db.Items().size(), fixture.items.size());
}

TEST(CalendarDB, DamagedFilesLoadWhatTheyHoldAndSaySo) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const fixtures::CalendarFixture fixture =
      fixtures::BuildCalendarDb(dir.path(), CalendarSchema::kIos14);
  std::string bytes = fixtures::ReadFileBytes(fixture.path);
  ASSERT_GT(bytes.size(), 8192u);
  {
    SCOPED_TRACE("garbage");
    const fs::path path = dir.path() / "garbage.sqlitedb";
    std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
    LoadedCalendar loaded(path, CCalendarDB::kEntityEvent, CalendarStoreKind::kCalendar);
    EXPECT_TRUE(loaded.db.Items().empty());
    EXPECT_FALSE(loaded.opened == 1 && loaded.diagnostics.Empty());
  }
  {
    SCOPED_TRACE("its last quarter cut off");
    const fs::path path = dir.path() / "cut.sqlitedb";
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4);
    LoadedCalendar loaded(path, CCalendarDB::kEntityEvent, CalendarStoreKind::kCalendar);
    EXPECT_FALSE(loaded.diagnostics.Empty());
    // SQLite reads nothing of it any more; the table's statement and the cells left are carved
    // (two of the six items, as measured).
    EXPECT_EQ(loaded.db.ExpectedCellCount(), fixture.itemColumns);
    EXPECT_GE(loaded.db.Items().size(), 2u);
    for (const DBITEM_CalendarFriend* item : loaded.db.Items()) {
      SCOPED_TRACE(item->m_summary);
      bool known = false;
      for (const fixtures::CalendarFixtureItem& want : fixture.items) {
        if (want.summary != item->m_summary) continue;
        known = true;
        EXPECT_DOUBLE_EQ(item->m_rawStart, want.start);
        // A row in free space is a deleted one; one in an allocated cell is not known to be.
        EXPECT_EQ(item->m_deleted != 0, item->m_state != RecordState::kDamagedDatabase);
        if (want.deleted) {
          EXPECT_TRUE(item->m_deleted);
        }
      }
      EXPECT_TRUE(known);
    }
  }
}

TEST(RemindersStore, LiveTrashedAndPurgedRemindersMapToTheirFields) {
  fixtures::TempDir dir;
  const fixtures::RemindersFixture store =
      fixtures::BuildRemindersStore(dir.path(), "Data-1C2D3E4F.sqlite");
  LoadedCalendar loaded(store.path, CCalendarDB::kEntityReminder, CalendarStoreKind::kReminders);
  ASSERT_EQ(loaded.opened, 1);
  EXPECT_TRUE(loaded.diagnostics.Empty());
  EXPECT_EQ(loaded.db.Items().size(), store.items.size());
  for (const fixtures::ReminderFixtureItem& want : store.items) {
    SCOPED_TRACE(want.title);
    const DBITEM_CalendarFriend* item = BySummary(loaded.db, want.title);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_deleted != 0, want.trashed || want.deleted);
    EXPECT_EQ(item->m_origin.m_carved, want.deleted);
    EXPECT_EQ(item->m_description, want.notes);
    EXPECT_EQ(item->m_priority, want.priority);
    EXPECT_EQ(item->m_completionDate > 0, want.completion > 0);
    EXPECT_DOUBLE_EQ(item->m_rawStart, want.due > 0 ? want.due : want.created + 0.5);
    EXPECT_NE(item->m_otherType, -1);
  }
  EXPECT_EQ(loaded.db.RecoveredCount(), 1);
}

// The store runs in WAL mode: a reminder added and deleted since its last checkpoint lives only
// in the log, and is carved from the log's frames as a deleted reminder.
TEST(RemindersStore, AReminderDeletedSinceTheCheckpointComesBackFromTheLog) {
  fixtures::TempDir dir;
  const fs::path live = dir.path() / "live";
  fs::create_directories(live);
  const fixtures::RemindersFixture store =
      fixtures::BuildRemindersStore(live, "Data-1C2D3E4F.sqlite", false);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(store.path.c_str(), &handle), SQLITE_OK);
  const char* sql =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA secure_delete=OFF;"
      "CREATE TEMP TABLE r AS SELECT * FROM ZREMCDREMINDER ORDER BY Z_PK LIMIT 1;"
      "UPDATE r SET Z_PK = 900, ZTITLE = 'Only in the log', ZNOTES = 'gone before a checkpoint';"
      "INSERT INTO ZREMCDREMINDER SELECT * FROM r;"
      "DELETE FROM ZREMCDREMINDER WHERE Z_PK = 900;";
  ASSERT_EQ(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  // Copied while the connection is open, so that no checkpoint empties the log first.
  const fs::path copy = dir.path() / "Data-1C2D3E4F.sqlite";
  fs::copy_file(store.path, copy);
  fs::copy_file(store.path.string() + "-wal", copy.string() + "-wal");
  sqlite3_close(handle);

  LoadedCalendar loaded(copy, CCalendarDB::kEntityReminder, CalendarStoreKind::kReminders);
  ASSERT_EQ(loaded.opened, 1);
  EXPECT_EQ(loaded.db.Items().size(), store.items.size() + 1);
  const DBITEM_CalendarFriend* gone = BySummary(loaded.db, "Only in the log");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->m_deleted, 1);
  EXPECT_TRUE(gone->m_origin.m_carved);
  EXPECT_EQ(gone->m_description, "gone before a checkpoint");
  for (const fixtures::ReminderFixtureItem& want : store.items) {
    const DBITEM_CalendarFriend* item = BySummary(loaded.db, want.title);
    ASSERT_NE(item, nullptr) << want.title;
    EXPECT_EQ(item->m_origin.m_carved, false) << want.title;
  }
}

TEST(RemindersStore, TheCategoryReadsTheCalendarAndEveryStoreOfTheApp) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fixtures::CalendarFixture calendar =
      fixtures::BuildCalendarDb(work.path(), CalendarSchema::kIos14);
  const fs::path second = work.path() / "second";
  fs::create_directories(second);
  const fixtures::RemindersFixture first =
      fixtures::BuildRemindersStore(work.path(), "Data-1C2D3E4F.sqlite");
  fixtures::RemindersFixture local = fixtures::BuildRemindersStore(second, "Data-local.sqlite");
  std::vector<fixtures::BackupFile> files(3);
  files[0].domain = "HomeDomain";
  files[0].relativePath = "Library/Calendar/Calendar.sqlitedb";
  files[0].source = calendar.path;
  files[1].domain = "AppDomainGroup-group.com.apple.reminders";
  files[1].relativePath = "Container_v1/Stores/Data-1C2D3E4F.sqlite";
  files[1].source = first.path;
  files[2].domain = files[1].domain;
  files[2].relativePath = "Container_v1/Stores/Data-local.sqlite";
  files[2].source = local.path;
  const fs::path backup = fixtures::BuildManifestDbBackup(work.path() / "backup", files);

  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string(), CFileListDB::kModePlainFolder), 1);
  CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_code = 9;
  ASSERT_EQ(LoadRemindersCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  std::map<std::string, int> titles;
  for (const BaseItem* item : holder.m_data->Results()) {
    const auto* reminder = static_cast<const DBITEM_CalendarFriend*>(item);
    EXPECT_EQ(reminder->m_entityType, CCalendarDB::kEntityReminder);
    ++titles[reminder->m_summary];
  }
  EXPECT_EQ(titles["Buy birthday present"], 1);
  EXPECT_EQ(titles["Call the landlord about the heating"], 1);
  EXPECT_EQ(titles["Renew the passport before the trip"], 2);  // one in each store
  EXPECT_EQ(titles["Book a table for the anniversary dinner"], 2);
  EXPECT_EQ(titles.count("Dentist appointment with Dr. Lin"), 0u);
}

LangLookup Lang() {
  return fixtures::LangOf(
      {{"ExportHeadCalendar", "标题,开始时间,结束时间,地点,备注"},
       {"ExportHeadRemind", "标题,类型,状态,时间,地点,优先级,备注"},
       {"ExportHeadNote", "标题,时间,内容"},
       {"NoteLocked", "[已加密的备忘录]"},
       {"NoteWrongPassword", "[已加密的备忘录：所给密码无法打开]"},
       {"NotePasswordHint", "密码提示"},
       {"NoteKeyOnDevice",
        "[已加密的备忘录：密码正确，但该备忘录以手机锁屏密码加密，其密钥只保存在手机上]"},
       {"ExportColRecovered", "删除/位置"},
       {"Remind", "提醒"},
       {"Completed", "已完成"},
       {"Incomplete", "未完成"},
       {"High", "高"},
       {"Normal", "普通"}});
}

class CalendarExport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static void Compare(const std::string& name, const std::string& actual) {
    const fs::path path = fs::path(TARSEN_SOURCES_GOLDEN_DIR) / name;
    if (std::getenv("TARSEN_UPDATE_GOLDEN")) {
      std::ofstream(path, std::ios::binary) << actual;
      return;
    }
    EXPECT_EQ(actual, fixtures::ReadFileBytes(path)) << name;
  }
};

TEST_F(CalendarExport, BothLayoutsMatchGolden) {
  DBITEM_CalendarFriend event, deleted, reminder, done;
  event.m_summary = "Quarterly planning, budget";
  event.m_rawStart = 600086400;
  event.m_rawEnd = 600093600;
  event.m_time = event.m_rawStart + kAppleEpoch;
  event.m_location = "Room 4";
  event.m_description = "bring \"laptops\"\nand chargers";
  deleted.m_summary = "Secret surprise party";
  deleted.m_rawStart = 600172800;
  deleted.m_time = deleted.m_rawStart + kAppleEpoch;
  deleted.m_deleted = 1;
  deleted.m_origin.m_carved = true;
  deleted.m_origin.m_page = 7;
  deleted.m_origin.m_offset = 28811;
  deleted.m_origin.m_site = CarveSite::kFreeblock;
  reminder.m_summary = "Buy birthday present";
  reminder.m_entityType = CCalendarDB::kEntityReminder;
  reminder.m_rawStart = 600259200;
  reminder.m_time = reminder.m_rawStart + kAppleEpoch;
  reminder.m_priority = 1;
  done = reminder;
  done.m_summary = "Call the landlord";
  done.m_completionDate = 600350000;
  done.m_priority = 0;
  done.m_deleted = 1;

  CExportWriter calendar(FindCategory(6)->Label(), nullptr, Lang());
  BeginRecords(calendar, CalendarRecordKind(), 2);
  WriteRecord(calendar, event, nullptr);
  WriteRecord(calendar, deleted, nullptr);
  Compare("calendar.csv", calendar.CsvText());
  Compare("calendar.rows.html", calendar.TableRows());

  CExportWriter reminders(FindCategory(9)->Label(), nullptr, Lang());
  BeginRecords(reminders, ReminderRecordKind(), 2);
  WriteRecord(reminders, reminder, nullptr);
  WriteRecord(reminders, done, nullptr);
  Compare("reminders.csv", reminders.CsvText());
  Compare("reminders.rows.html", reminders.TableRows());
}

TEST_F(CalendarExport, NotesLinesMatchGolden) {
  DBITEM_Note plain, untitled, locked, wrong, onDevice, carved, trashed;
  plain.m_title = "Shopping, weekend";
  plain.m_body = "Shopping, weekend\nmilk, \"oat\" bread\n=SUM(A1)";
  plain.m_rawModified = 600000000;
  plain.m_time = plain.m_rawModified + kAppleEpoch;
  untitled.m_body = "A note without a title line that runs long";
  untitled.m_time = 1578307300.0;
  locked.m_title = "Bank codes";
  locked.m_lock = NoteLockState::kLocked;
  wrong.m_title = "Diary";
  wrong.m_lock = NoteLockState::kWrongPassword;
  wrong.m_passwordHint = "first pet";
  onDevice.m_title = "Passcode note";
  onDevice.m_lock = NoteLockState::kKeyOnDevice;
  trashed.m_title = "New Note";
  trashed.m_body = "New Note\nstill in the bin";
  trashed.m_deleted = 1;
  trashed.m_origin.m_place = "Recently Deleted folder";
  carved.m_body = "Old note 2<div>plain text</div>";
  carved.m_deleted = 1;
  carved.m_origin.m_carved = true;
  carved.m_origin.m_page = 3;
  carved.m_origin.m_offset = 9000;
  carved.m_origin.m_site = CarveSite::kFreeblock;
  CExportWriter writer(FindCategory(8)->Label(), nullptr, Lang());
  BeginRecords(writer, NoteRecordKind(), 7);
  for (const DBITEM_Note* note :
       {&plain, &untitled, &locked, &wrong, &onDevice, &carved, &trashed}) {
    WriteRecord(writer, *note, nullptr);
  }
  Compare("notes.csv", writer.CsvText());
  Compare("notes.rows.html", writer.TableRows());
}

}  // namespace
}  // namespace tarsen
