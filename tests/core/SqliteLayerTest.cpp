#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/CppSQLite3.h"
#include "core/DbSqlite.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarsen-core-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(m_path); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

void Exec(const fs::path& db, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
}

// A source over a table "t(a, b)" that turns each row into a FriendItem named after column b.
class CTestDB : public CDbSqlite {
 public:
  std::string GetTableName(int index) override { return index == 0 ? m_table : std::string(); }
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override {
    out = nullptr;
    if (kind == 0 || kind == 1) {
      auto* item = new FriendItem;
      const char* b = ColumnText(query, "b");
      item->m_name = b ? b : "";
      out = item;
    }
    CDbSqlite::ParseRow(kind, out, query);
  }
  std::string m_table = "t";
};

// Custom SQL function that fails once its argument reaches 3, to end a loop after some rows.
void FailAtThree(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_int(argv[0]) >= 3) {
    sqlite3_result_error(ctx, "stop here", -1);
  } else {
    sqlite3_result_int(ctx, sqlite3_value_int(argv[0]));
  }
}

TEST(SqliteExceptionTest, MessageFormatAndCodeNames) {
  struct Case {
    int code;
    const char* name;
  };
  const Case kCases[] = {{0, "SQLITE_OK"},          {11, "SQLITE_CORRUPT"}, {25, "SQLITE_RANGE"},
                         {26, "UNKNOWN_ERROR"},     {100, "SQLITE_ROW"},    {101, "SQLITE_DONE"},
                         {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"},  {266, "UNKNOWN_ERROR"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(c.code), c.name);
  }
  CppSQLite3Exception e(1000, "Database not open");
  CppSQLite3Exception copy = e;
  EXPECT_STREQ(copy.errorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
  EXPECT_NE(copy.errorMessage(), e.errorMessage());
  EXPECT_STREQ(CppSQLite3Exception(1, nullptr).errorMessage(), "SQLITE_ERROR[1]: ");
}

TEST(SqliteQueryTest, FieldAccessIsBoundsChecked) {
  TempDir dir;
  fs::path db = dir.path() / "q.db";
  Exec(db, "create table t(ROWID2 integer, b text); insert into t values(1,'x'),(2,NULL);");
  CppSQLite3DB conn;
  conn.OpenDatabase(db.c_str());
  CppSQLite3Query q = conn.RunSelect("select ROWID2, b from t order by ROWID2");
  ASSERT_FALSE(q.AtEnd());
  EXPECT_EQ(q.FieldCount(), 2);
  EXPECT_EQ(q.FieldIndex("ROWID2"), 0);
  EXPECT_EQ(q.FieldIndex("rowid2"), -1) << "names compare case-sensitively";
  EXPECT_STREQ(ColumnText(q, "b"), "x");
  EXPECT_EQ(ColumnText(q, "missing"), nullptr);
  try {
    q.FieldText(2);
    FAIL() << "index equal to the column count must raise";
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), 1000);
    EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
  }
  EXPECT_THROW(q.FieldName(-1), CppSQLite3Exception);
  q.NextRow();
  EXPECT_EQ(q.FieldText(1), nullptr) << "SQL NULL reads as null";
  EXPECT_EQ(q.FieldType(1), SQLITE_NULL);
  q.NextRow();
  EXPECT_TRUE(q.AtEnd());

  CppSQLite3Query empty = conn.RunSelect("select * from t where 0");
  EXPECT_TRUE(empty.AtEnd()) << "a first step of done is at end at once";

  try {
    conn.RunSelect("select * from nope");
    FAIL();
  } catch (const CppSQLite3Exception& e) {
    EXPECT_EQ(e.errorCode(), 1);
    EXPECT_STREQ(e.errorMessage(), "SQLITE_ERROR[1]: no such table: nope");
  }
  CppSQLite3DB closed;
  try {
    closed.RunSelect("select 1");
    FAIL();
  } catch (const CppSQLite3Exception& e) {
    EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
  }
}

TEST(SqliteQueryTest, FailedStepLeavesANullStatement) {
  TempDir dir;
  fs::path db = dir.path() / "q.db";
  Exec(db, "create table t(a integer); insert into t values(1),(2),(3),(4);");
  CppSQLite3DB conn;
  conn.OpenDatabase(db.c_str());
  sqlite3_create_function(conn.Handle(), "fail_at_three", 1, SQLITE_UTF8, nullptr, FailAtThree,
                          nullptr, nullptr);
  CppSQLite3Query q = conn.RunSelect("select fail_at_three(a) from t");
  q.NextRow();
  EXPECT_THROW(q.NextRow(), CppSQLite3Exception);
  try {
    q.AtEnd();
    FAIL();
  } catch (const CppSQLite3Exception& e) {
    EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
  }
}

TEST(DbSqliteTest, OpenMissingFileKeepsPathAndCount) {
  CTestDB source;
  EXPECT_EQ(source.Open("/nonexistent/dir/file.db", 0), 0);
  EXPECT_EQ(source.DatabasePath(), "/nonexistent/dir/file.db");
  EXPECT_EQ(source.DatabaseFolder(), "/nonexistent/dir/");
  EXPECT_EQ(source.OpenCount(), 0);
  EXPECT_EQ(source.Mode(), 0);
  ItemList out;
  EXPECT_EQ(source.LoadTable(0, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(DbSqliteTest, DeepPathsOpenAndOverlongOnesAreRefused) {
  TempDir dir;
  fs::path deep = dir.path();
  // Backups under deep folders (long Chinese folder names) easily pass 260 bytes.
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  Exec(deep / "x.db", "create table t(a, b);");
  CTestDB source;
  EXPECT_EQ(source.Open((deep / "x.db").string(), 0), 1);
  source.Close();

  const std::string overlong = "/" + std::string(CDbSqlite::kMaxPathBytes, 'x');
  CTestDB refused;
  EXPECT_EQ(refused.Open(overlong, 0), 0);
  EXPECT_EQ(refused.DatabasePath(), overlong);
  EXPECT_EQ(refused.OpenCount(), 0);
}

TEST(DbSqliteTest, NonDatabaseFileOpensButYieldsNoRows) {
  TempDir dir;
  fs::path file = dir.path() / "notes.txt";
  std::ofstream(file) << std::string(4096, 'x');
  CTestDB source;
  EXPECT_EQ(source.Open(file.string(), 0), 1);
  ItemList out;
  EXPECT_EQ(source.LoadTable(0, out), 0);
  EXPECT_EQ(source.RunQuery(0, "select * from t", out), 0);
  EXPECT_TRUE(out.empty());
  source.Close();
}

TEST(DbSqliteTest, LoadTableReadsRowsAndAbsorbsErrors) {
  TempDir dir;
  fs::path db = dir.path() / "x.db";
  Exec(db, "create table t(a integer, b text); insert into t values(1,'one'),(2,'two');");
  CTestDB source;
  ASSERT_EQ(source.Open(db.string(), 0), 1);
  ItemList out;
  EXPECT_EQ(source.LoadTable(0, out), 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(static_cast<FriendItem*>(out[1])->m_name, "two");

  source.m_table = "missing_table";
  ItemList none;
  EXPECT_EQ(source.LoadTable(0, none), 0) << "no such table ends the load quietly";
  EXPECT_TRUE(none.empty());

  ItemList nothing;
  EXPECT_EQ(source.RunQuery(0, "select * from t where 0", nothing), 1)
      << "a query without rows and without error succeeds";
  DeleteItems(out);
  source.Close();
  EXPECT_EQ(source.OpenCount(), 0);
}

TEST(DbSqliteTest, RunQueryKeepsRowsReadBeforeAFailure) {
  TempDir dir;
  fs::path db = dir.path() / "x.db";
  Exec(db, "create table t(a integer, b text); insert into t values(1,'a'),(2,'b'),(3,'c');");
  CTestDB source;
  ASSERT_EQ(source.Open(db.string(), 0), 1);
  ASSERT_EQ(source.EnsureOpen(), 1);
  // The hook needs the live connection; EnsureOpen has it open now.
  class Access : public CTestDB {
   public:
    static sqlite3* Handle(CDbSqlite& s) { return static_cast<Access&>(s).m_db->Handle(); }
  };
  sqlite3_create_function(Access::Handle(source), "fail_at_three", 1, SQLITE_UTF8, nullptr,
                          FailAtThree, nullptr, nullptr);
  const char* failing = "select fail_at_three(a) as a, b from t";
  ItemList out;
  EXPECT_EQ(source.RunQuery(0, failing, out), 1);
  EXPECT_EQ(out.size(), 2u) << "rows before the failing one stay";

  ItemList empty;
  EXPECT_EQ(source.RunQuery(0, "select fail_at_three(a + 5) as a, b from t", empty), 0);
  // Records already in the list before the call count as read.
  ItemList prefilled{new FriendItem};
  EXPECT_EQ(source.RunQuery(0, "select fail_at_three(a + 5) as a, b from t", prefilled), 1);
  DeleteItems(out);
  DeleteItems(prefilled);
}

TEST(DbSqliteTest, ListTablesTakesThePatternVerbatim) {
  TempDir dir;
  fs::path db = dir.path() / "x.db";
  Exec(db,
       "create table Chat_abc(x); create table Chat_abd(x); create table ChatXabc(x);"
       "create index i on Chat_abc(x); create view Chat_v as select 1;");
  CTestDB source;
  ASSERT_EQ(source.Open(db.string(), 0), 1);
  ItemList out;
  EXPECT_EQ(source.ListTables("Chat\\_%' escape '\\", out), 1);
  ASSERT_EQ(out.size(), 2u) << "escaped underscore excludes ChatXabc, type excludes index and view";
  auto* row = dynamic_cast<DBITEM_TbNameList*>(out[0]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_type, "table");
  EXPECT_EQ(row->m_name, "Chat_abc");
  EXPECT_GT(row->m_rootPage, 0);
  EXPECT_EQ(row->m_sql, "CREATE TABLE Chat_abc(x)");
  DeleteItems(out);
}

// File name -> content hash, so that a failure lists names instead of megabytes of bytes.
std::map<std::string, size_t> Snapshot(const fs::path& folder) {
  std::map<std::string, size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = std::hash<std::string>{}(bytes.str());
  }
  return files;
}

TEST(DbSqliteTest, ReadingNeverChangesTheBackup) {
  TempDir dir;
  fs::path db = dir.path() / "wal.db";
  // A WAL database with un-checkpointed frames: a read-write open would checkpoint and delete the
  // log.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "pragma journal_mode=wal; pragma wal_autocheckpoint=0;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(writer, "create table t(a, b); insert into t values(1,'x'),(2,'y');", nullptr,
               nullptr, nullptr);
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(writer);
  ASSERT_TRUE(fs::exists(dir.path() / "wal.db-wal"));
  auto before = Snapshot(dir.path());

  {
    CTestDB source;
    ASSERT_EQ(source.Open(db.string(), 0), 1);
    ItemList out;
    EXPECT_EQ(source.LoadTable(0, out), 2);
    EXPECT_EQ(out.size(), 2u);
    DeleteItems(out);
    source.Close();
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DbSqliteTest, LogStoredUnderItsOwnNameIsApplied) {
  TempDir dir;
  fs::path db = dir.path() / "db";
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer,
               "pragma journal_mode=wal; pragma wal_autocheckpoint=0;"
               "create table t(a, b); insert into t values(1,'only in the log');",
               nullptr, nullptr, nullptr);
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(writer);
  fs::rename(db.string() + "-wal", dir.path() / "log");
  fs::remove(db.string() + "-shm");
  auto before = Snapshot(dir.path());

  CTestDB without;
  ASSERT_EQ(without.Open(db.string(), 0), 1);
  ItemList none;
  EXPECT_EQ(without.LoadTable(0, none), 0) << "without its log the table does not exist yet";
  without.Close();

  CTestDB source;
  source.SetLogPath((dir.path() / "log").string());
  ASSERT_EQ(source.Open(db.string(), 0), 1);
  ItemList out;
  EXPECT_EQ(source.LoadTable(0, out), 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(static_cast<FriendItem*>(out[0])->m_name, "only in the log");
  DeleteItems(out);
  source.Close();
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DbSqliteTest, WalModeDatabaseWithoutLogCreatesNothingBesideIt) {
  // Backups store a database's log under a name of its own, so the file usually stands alone.
  TempDir dir;
  fs::path db = dir.path() / "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
  Exec(db, "pragma journal_mode=wal; create table t(a, b); insert into t values(1,'x');");
  ASSERT_FALSE(fs::exists(db.string() + "-wal"));
  auto before = Snapshot(dir.path());
  CTestDB source;
  ASSERT_EQ(source.Open(db.string(), 0), 1);
  ItemList out;
  EXPECT_EQ(source.LoadTable(0, out), 2);
  EXPECT_EQ(out.size(), 1u);
  DeleteItems(out);
  EXPECT_EQ(Snapshot(dir.path()), before) << "no -wal or -shm may appear in the backup";
  source.Close();
}

TEST(DbSqliteTest, CloseOnNeverOpenedSourceDeletesRecords) {
  CTestDB source;
  source.Records().push_back(new FriendItem);
  source.Close();
  EXPECT_TRUE(source.Records().empty());
  EXPECT_EQ(source.OpenCount(), 0);
}

}  // namespace
}  // namespace tarsen
