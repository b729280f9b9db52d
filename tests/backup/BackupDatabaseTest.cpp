#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "core/DbSqlite.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::BackupFile;
using fixtures::TempDir;

class CNamesDB : public CDbSqlite {
 public:
  std::string GetTableName(int index) override { return index == 0 ? "people" : ""; }
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override {
    out = nullptr;
    if (kind == 0) {
      auto* item = new FriendItem;
      item->m_name = ColumnText(query, "name") ? ColumnText(query, "name") : "";
      out = item;
    }
    CDbSqlite::ParseRow(kind, out, query);
  }
};

// A WAL database whose second row lives only in the log: the database file and the log are kept
// apart, as a backup stores them.
void MakeWalDatabase(const fs::path& folder) {
  fs::path db = folder / "people.db";
  fixtures::ExecSql(db,
                    "pragma journal_mode=wal; create table people(name text);"
                    "insert into people values('checkpointed');");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "pragma wal_autocheckpoint=0; insert into people values('in the log');",
               nullptr, nullptr, nullptr);
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(writer);
}

std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string()] = fixtures::ReadFileBytes(entry.path());
  return files;
}

TEST(BackupDatabaseTest, AppliesTheLogStoredUnderItsOwnName) {
  TempDir work;
  MakeWalDatabase(work.path());
  const std::string domain = "HomeDomain";
  const std::string relative = "Library/People/people.db";
  std::vector<BackupFile> files = {
      {domain, relative, work.path() / "people.db", ""},
      {domain, relative + "-wal", work.path() / "people.db-wal", ""},
  };
  struct Layout {
    const char* what;
    fs::path (*build)(const fs::path&, const std::vector<BackupFile>&,
                      const fixtures::BackupDevice&);
  };
  const Layout kLayouts[] = {{"Manifest.db", fixtures::BuildManifestDbBackup},
                             {"Manifest.mbdb", fixtures::BuildMbdbBackup},
                             {"plain folder", fixtures::BuildPlainFolderBackup}};
  for (const auto& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    TempDir backup;
    layout.build(backup.path(), files, {});
    auto before = Listing(backup.path());

    CFileListDB index;
    ASSERT_EQ(index.Open(backup.path().string(), CFileListDB::kModePlainFolder), 1);
    BackupDatabaseFiles found = FindBackupDatabase(index, domain, relative);
    EXPECT_FALSE(found.database.empty());
    EXPECT_FALSE(found.wal.empty());

    CNamesDB source;
    ASSERT_EQ(OpenBackupDatabase(source, index, domain, relative), 1);
    ItemList rows;
    source.LoadTable(0, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(static_cast<FriendItem*>(rows[1])->m_name, "in the log");
    DeleteItems(rows);
    source.Close();
    index.Close();
    EXPECT_TRUE(Listing(backup.path()) == before) << "the backup must not change";
  }
}

// Counts the rows of one table; the table is chosen per case.
class CCountDB : public CDbSqlite {
 public:
  explicit CCountDB(std::string table) : m_table(std::move(table)) {}
  std::string GetTableName(int index) override { return index == 0 ? m_table : ""; }
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override {
    out = nullptr;
    if (kind == 0) out = new FriendItem;
    CDbSqlite::ParseRow(kind, out, query);
  }

 private:
  std::string m_table;
};

TEST(BackupDatabaseTest, RealDatabasesLoadWithTheirStoredLog) {
  struct Case {
    const char* what;
    const char* folder;
    const char* file;
    const char* table;
    size_t withLog;
    size_t withoutLog;
  };
  const Case kCases[] = {
      // The database file is a single page: the message table exists only in the log.
      {"iOS 5 sms.db", "real-samples/eichbaumj-ios5-sms/wal", "sms.db", "message", 4, 0},
      // The log holds the last three transactions of the notes' change history.
      {"iOS 17.3 NoteStore", "real-samples/ileapp-ios17.3-notestore", "NoteStore.sqlite", "ACHANGE",
       528, 523},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path sample = fixtures::SharedFixture(c.folder);
    if (sample.empty()) GTEST_SKIP() << "shared real samples not present";
    const std::string relative = std::string("Library/Test/") + c.file;
    TempDir backup;
    fixtures::BuildManifestDbBackup(backup.path(), {{"HomeDomain", relative, sample / c.file, ""},
                                                    {"HomeDomain", relative + "-wal",
                                                     sample / (std::string(c.file) + "-wal"), ""}});
    auto before = Listing(backup.path());
    CFileListDB index;
    ASSERT_EQ(index.Open(backup.path().string()), 1);

    CCountDB withLog(c.table);
    ASSERT_EQ(OpenBackupDatabase(withLog, index, "HomeDomain", relative), 1);
    ItemList rows;
    withLog.LoadTable(0, rows);
    EXPECT_EQ(rows.size(), c.withLog);
    DeleteItems(rows);
    withLog.Close();

    CCountDB withoutLog(c.table);
    ASSERT_EQ(withoutLog.Open(index.FindBackupFile("HomeDomain", relative), 0), 1);
    withoutLog.LoadTable(0, rows);
    EXPECT_EQ(rows.size(), c.withoutLog);
    DeleteItems(rows);
    withoutLog.Close();
    index.Close();
    EXPECT_TRUE(Listing(backup.path()) == before) << "the backup must not change";
  }
}

TEST(BackupDatabaseTest, MissingDatabaseOpensNothing) {
  TempDir backup;
  fixtures::BuildManifestDbBackup(backup.path(), {{"HomeDomain", "Library/x.txt", {}, "x"}});
  CFileListDB index;
  ASSERT_EQ(index.Open(backup.path().string()), 1);
  CNamesDB source;
  EXPECT_EQ(OpenBackupDatabase(source, index, "HomeDomain", "Library/People/people.db"), 0);
  EXPECT_EQ(source.OpenCount(), 0);
}

}  // namespace
}  // namespace tarsen
