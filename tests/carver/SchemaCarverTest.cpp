#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "carver/CarveOutput.h"
#include "carver/SchemaCarver.h"
#include "carver/TableSchema.h"
#include "tools/fixtures/CarverFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fixtures::ExecSql;
using fixtures::TempDir;

Bytes ReadBytes(const fs::path& path) {
  std::string text = fixtures::ReadFileBytes(path);
  return Bytes(text.begin(), text.end());
}

TEST(TableSchemaTest, ColumnsAffinitiesAndTheRowId) {
  using A = ColumnAffinity;
  struct Case {
    const char* what;
    const char* sql;
    std::string name;
    std::vector<std::string> columns;
    std::vector<A> affinities;
    std::vector<bool> notNull;
    int rowIdAlias;
    bool withoutRowId;
  };
  const Case kCases[] = {
      {"plain table",
       "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT NOT NULL, c)",
       "t",
       {"a", "b", "c"},
       {A::kInteger, A::kText, A::kBlob},
       {false, true, false},
       0,
       false},
      {"every quoting style, type names with sizes, constraints with expressions",
       "CREATE TABLE \"my \"\"t\"\"\" ('id' INT UNSIGNED NOT NULL, [x y] VARCHAR(20) DEFAULT 'a,b',"
       " `z` DOUBLE PRECISION CHECK (z > 0 AND z < 5), n NUMERIC DEFAULT (1 + 2), "
       "CONSTRAINT k UNIQUE (id, n))",
       "my \"t\"",
       {"id", "x y", "z", "n"},
       {A::kInteger, A::kText, A::kReal, A::kNumeric},
       {true, false, false, false},
       -1,
       false},
      {"table constraint PRIMARY KEY (x DESC) still names the row id",
       "CREATE TABLE t(id INTEGER, v, PRIMARY KEY (id DESC))",
       "t",
       {"id", "v"},
       {A::kInteger, A::kBlob},
       {false, false},
       0,
       false},
      {"INTEGER PRIMARY KEY DESC on the column is an ordinary column",
       "CREATE TABLE t(id INTEGER PRIMARY KEY DESC, v)",
       "t",
       {"id", "v"},
       {A::kInteger, A::kBlob},
       {false, false},
       -1,
       false},
      {"INT PRIMARY KEY is no row id",
       "CREATE TABLE t(id INT PRIMARY KEY, v)",
       "t",
       {"id", "v"},
       {A::kInteger, A::kBlob},
       {false, false},
       -1,
       false},
      {"WITHOUT ROWID",
       "CREATE TABLE IF NOT EXISTS main.kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID",
       "kv",
       {"k", "v"},
       {A::kText, A::kBlob},
       {false, false},
       -1,
       true},
      {"a virtual generated column has no place in the record",
       "CREATE TABLE g(a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL, c INT AS (a + 1) STORED, "
       "d FLOAT AS (a / 2.0))",
       "g",
       {"a", "c"},
       {A::kInteger, A::kInteger},
       {false, false},
       -1,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TableSchema table;
    std::string error;
    ASSERT_TRUE(ParseCreateTable(c.sql, table, error)) << error;
    EXPECT_EQ(table.m_name, c.name);
    ASSERT_EQ(table.m_columns.size(), c.columns.size());
    for (size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(table.m_columns[i].m_name, c.columns[i]);
      EXPECT_EQ(table.m_columns[i].m_affinity, c.affinities[i]) << i;
      EXPECT_EQ(table.m_columns[i].m_notNull, c.notNull[i]) << i;
    }
    EXPECT_EQ(table.m_rowIdAlias, c.rowIdAlias);
    EXPECT_EQ(table.m_withoutRowId, c.withoutRowId);
  }

  TableSchema table;
  std::string error;
  ASSERT_TRUE(ParseCreateTable("CREATE VIRTUAL TABLE f USING fts5(body)", table, error));
  EXPECT_TRUE(table.m_virtual);
  for (const char* bad : {"CREATE INDEX i ON t(a)", "CREATE TABLE t AS SELECT 1",
                          "CREATE TABLE t(a", "CREATE TABLE t(a TEXT DEFAULT 'x)", "", "("}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCreateTable(bad, table, error));
    EXPECT_FALSE(error.empty());
  }
}

// Long notes and large photos spill to overflow pages (1024-byte pages).
constexpr int kPeople = 90;
bool LongNote(int id) { return id % 6 == 0; }
bool BigPhoto(int id) { return id % 9 == 0; }
std::string Name(const char* table, int id) {
  return std::string(table) + "-" + std::to_string(id);
}
std::string Note(int id, const char* table = "people") {
  if (!LongNote(id)) return "short note " + std::to_string(id);
  std::string note;
  for (int k = 0; note.size() < 3000; ++k)
    note +=
        std::string(table) + " note " + std::to_string(id) + " line " + std::to_string(k) + ". ";
  return note;
}
std::string Photo(int id) {
  std::string photo(BigPhoto(id) ? 2500 : 8, '\0');
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 31 + id) & 0xff);
  return photo;
}
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
std::string Insert(const char* table, int id) {
  std::ostringstream sql;
  sql << "INSERT INTO " << table << " VALUES (" << id << ", '" << Name(table, id) << "', "
      << id * 1.5 << ", '" << Note(id, table) << "', X'" << Hex(Photo(id)) << "');";
  return sql.str();
}
bool Deleted(int id) { return id % 5 == 0 || (id >= 40 && id <= 58); }
// Longer than the note it replaces, so the new record cannot reuse the old one's place.
std::string Changed() { return "changed " + std::string(300, 'c'); }

constexpr int kDroppedRows = 30;
std::string DroppedText(int i) { return "dropped row " + std::to_string(i); }

// One database with every case: a table with overflow rows, deleted alone (freeblocks) and in a
// run (free pages), one updated row; a twin table of the same column types; a WITHOUT ROWID table;
// and a table that was dropped.
class SchemaCarveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir("tarsen-schema");
    s_db = s_dir->path() / "people.db";
    std::string sql =
        "PRAGMA page_size=1024; PRAGMA secure_delete=OFF; PRAGMA auto_vacuum=NONE;"
        "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL, note TEXT, "
        "photo BLOB);"
        "CREATE TABLE twin(id INTEGER PRIMARY KEY, name TEXT NOT NULL, score REAL, note TEXT, "
        "photo BLOB);"
        "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
        "CREATE TABLE gone(a INTEGER NOT NULL, b TEXT NOT NULL);"
        "BEGIN;";
    for (int id = 1; id <= kPeople; ++id) sql += Insert("people", id) + Insert("twin", id);
    for (int i = 0; i < kDroppedRows; ++i)
      sql +=
          "INSERT INTO gone VALUES (" + std::to_string(1000 + i) + ", '" + DroppedText(i) + "');";
    sql += "INSERT INTO kv VALUES ('a', 1), ('b', 2); COMMIT;";
    ExecSql(s_db, sql);
    // A free list with a trunk already, as a database in use has: freed overflow pages then
    // become its leaves and keep their content.
    ExecSql(s_db,
            "CREATE TABLE pad(b); INSERT INTO pad VALUES (zeroblob(8000)); DROP TABLE pad;"
            "PRAGMA secure_delete=OFF; DELETE FROM people WHERE id % 5 = 0 OR id BETWEEN 40 AND 58;"
            "UPDATE people SET note = '" +
                Changed() + "' WHERE id = 3; DROP TABLE gone;");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static std::vector<std::pair<std::string, CarvedRow>> Carve(
      const Bytes& bytes, const std::vector<std::string>& tables, int* status = nullptr,
      std::string* message = nullptr, uint64_t baseOffset = 0) {
    TableCarveRequest request;
    request.m_tables = tables;
    request.m_request.m_baseOffset = baseOffset;
    std::vector<std::pair<std::string, CarvedRow>> rows;
    std::string text;
    const int result = CarveTablesBytes(
        bytes, request,
        [&](const CarveTable& table, const CarvedRow& row) {
          rows.emplace_back(table.m_name, row);
        },
        text);
    if (status) *status = result;
    if (message) *message = text;
    if (!status) {
      EXPECT_EQ(result, kCarveOk) << text;
    }
    return rows;
  }

  static TempDir* s_dir;
  static fs::path s_db;
};

TempDir* SchemaCarveTest::s_dir = nullptr;
fs::path SchemaCarveTest::s_db;

TEST_F(SchemaCarveTest, ListsLiveAndDroppedTables) {
  std::vector<CarveTable> tables;
  ASSERT_EQ(ListCarveTables(ReadBytes(s_db), {}, tables), kCarveOk);
  std::map<std::string, const CarveTable*> byName;
  for (const auto& table : tables) byName[table.m_name] = &table;
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_FALSE(byName["people"]->m_dropped);
  EXPECT_TRUE(byName["kv"]->m_schema.m_withoutRowId);
  ASSERT_TRUE(byName.count("gone"));
  EXPECT_TRUE(byName["gone"]->m_dropped);
  EXPECT_EQ(byName["gone"]->m_sql, "CREATE TABLE gone(a INTEGER NOT NULL, b TEXT NOT NULL)");
  EXPECT_GT(byName["gone"]->m_rootPage, 1u);
}

// Every deleted row still in the file comes back whole, overflow included, from freeblocks and
// from free pages; rows of the twin table never come out as people; live rows carry their row id.
TEST_F(SchemaCarveTest, DeletedRowsWithOverflowFromFreeblocksAndFreePages) {
  const Bytes bytes = ReadBytes(s_db);
  const std::string text(bytes.begin(), bytes.end());
  const auto rows = Carve(bytes, {"people"});
  std::map<std::string, std::vector<const CarvedRow*>> byName;
  for (const auto& [table, row] : rows) {
    EXPECT_EQ(table, "people");
    ASSERT_EQ(row.m_cells.size(), 5u);
    EXPECT_EQ(row.m_cells[1].m_text.rfind("twin-", 0), std::string::npos) << "twin row as people";
    byName[row.m_cells[1].m_text].push_back(&row);
  }
  int gone = 0, deletedWhole = 0;
  std::set<std::string> overflowSources;
  for (int id = 1; id <= kPeople; ++id) {
    SCOPED_TRACE(id);
    const CarvedRow* whole = nullptr;
    for (const CarvedRow* row : byName[Name("people", id)]) {
      const bool live = row->m_source == CarveSource::kCell;
      if (row->m_partial || row->m_cells[3].m_text != (id == 3 && live ? Changed() : Note(id)))
        continue;
      EXPECT_TRUE(!live || !Deleted(id)) << "a deleted row is no live cell";
      // A live row's copy from its cell is the one to check.
      if (!whole || live) whole = row;
    }
    if (!whole && Deleted(id)) {
      // Rebalancing after the deletes rewrites pages: what is gone cannot be carved, and a
      // record a newer cell partly covers comes back partial.
      if (text.find(Name("people", id)) == std::string::npos) {
        ++gone;
      } else {
        bool partial = false;
        for (const CarvedRow* row : byName[Name("people", id)]) partial |= row->m_partial;
        EXPECT_TRUE(partial) << "still in the file, but not carved";
      }
      continue;
    }
    if (Deleted(id)) ++deletedWhole;
    ASSERT_NE(whole, nullptr);
    if (!Deleted(id)) {
      EXPECT_EQ(whole->m_source, CarveSource::kCell);
    }
    if (whole->m_rowIdKnown || !Deleted(id)) {
      EXPECT_TRUE(whole->m_rowIdKnown);
      EXPECT_EQ(whole->m_rowId, id);
    }
    EXPECT_EQ(whole->m_cells[0].m_type, kCellRowId);
    EXPECT_DOUBLE_EQ(whole->m_cells[2].Real(), id * 1.5);
    EXPECT_EQ(whole->m_cells[4].m_text, Photo(id));
    EXPECT_EQ(whole->m_overflow, LongNote(id) || BigPhoto(id));
    if (Deleted(id) && whole->m_overflow) overflowSources.insert(CarveSourceName(whole->m_source));
  }
  EXPECT_LT(gone, 20);
  EXPECT_GE(deletedWhole, 12);
  EXPECT_TRUE(overflowSources.count("freeblock") || overflowSources.count("unallocated"));
  EXPECT_TRUE(overflowSources.count("freelist"));
}

// An UPDATE leaves the earlier record in free space: both versions come back, the live one from
// a cell, the earlier one from free space, each with where it lay.
TEST_F(SchemaCarveTest, AnUpdatedRowKeepsItsEarlierVersion) {
  std::vector<const CarvedRow*> versions;
  const auto rows = Carve(ReadBytes(s_db), {"people"});
  for (const auto& entry : rows)
    if (entry.second.m_cells[1].m_text == Name("people", 3)) versions.push_back(&entry.second);
  bool live = false, earlier = false;
  for (const CarvedRow* row : versions) {
    if (row->m_source == CarveSource::kCell && row->m_cells[3].m_text == Changed()) live = true;
    if (row->m_source != CarveSource::kCell && row->m_cells[3].m_text == Note(3)) {
      earlier = true;
      EXPECT_GT(row->m_page, 1u);
      EXPECT_GT(row->m_offset, 0u);
    }
  }
  EXPECT_TRUE(live);
  EXPECT_TRUE(earlier);
}

TEST_F(SchemaCarveTest, DroppedTableComesBackFromTheFreePages) {
  const auto rows = Carve(ReadBytes(s_db), {"gone"});
  std::set<int64_t> found;
  for (const auto& [table, row] : rows) {
    ASSERT_EQ(row.m_cells.size(), 2u);
    EXPECT_NE(row.m_source, CarveSource::kCell);
    const int64_t a = row.m_cells[0].Int();
    EXPECT_EQ(row.m_cells[1].m_text, DroppedText(static_cast<int>(a - 1000)));
    found.insert(a);
  }
  EXPECT_EQ(found.size(), static_cast<size_t>(kDroppedRows));
}

TEST_F(SchemaCarveTest, RefusesWithoutRowidAndUnknownTables) {
  int status = 0;
  std::string message;
  auto rows = Carve(ReadBytes(s_db), {"people", "kv"}, &status, &message);
  EXPECT_EQ(status, kCarveTableUnsupported);
  EXPECT_NE(message.find("\"kv\""), std::string::npos) << message;
  EXPECT_NE(message.find("WITHOUT ROWID"), std::string::npos) << message;
  EXPECT_TRUE(rows.empty());

  rows = Carve(ReadBytes(s_db), {"nosuch"}, &status, &message);
  EXPECT_EQ(status, kCarveNoSuchTable);
  EXPECT_NE(message.find("nosuch"), std::string::npos);

  // Every table: kv is passed over with its reason, the others are carved.
  rows = Carve(ReadBytes(s_db), {}, &status, &message);
  EXPECT_EQ(status, kCarveOk);
  EXPECT_NE(message.find("WITHOUT ROWID"), std::string::npos);
  std::set<std::string> tables;
  for (const auto& entry : rows) tables.insert(entry.first);
  EXPECT_EQ(tables, (std::set<std::string>{"gone", "people", "twin"}));
}

TEST_F(SchemaCarveTest, OffsetsFollowAnOddPrefix) {
  const Bytes bytes = ReadBytes(s_db);
  const auto plain = Carve(bytes, {});
  const std::string prefixed = std::string(7, '\x5a') + std::string(bytes.begin(), bytes.end());
  const Bytes shifted(prefixed.begin(), prefixed.end());
  const auto moved = Carve(shifted, {}, nullptr, nullptr, 7);
  ASSERT_EQ(moved.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(moved[i].second.m_offset, plain[i].second.m_offset + 7);
    EXPECT_EQ(moved[i].second.m_cells.size(), plain[i].second.m_cells.size());
  }
}

std::string ReadStream(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// The command's output: one line per row naming its table, a refusal on standard error.
TEST_F(SchemaCarveTest, CommandWritesJsonLinesAndItsStatus) {
  struct Case {
    const char* what;
    std::vector<std::string> tables;
    int status;
    const char* inOut;
    const char* inErr;
  };
  const Case kCases[] = {
      {"one table",
       {"gone"},
       0,
       "{\"table\":\"gone\",\"cells\":[1000,\"dropped row 0\"]",
       "30 rows"},
      {"every table", {}, 0, "\"table\":\"twin\"", "\"kv\" is not carved"},
      {"WITHOUT ROWID", {"kv"}, 2, "", "WITHOUT ROWID"},
      {"no such table", {"nosuch"}, 2, "", "no table named \"nosuch\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(CarveTablesToJson(s_db, c.tables, {}, out, err), c.status);
    const std::string lines = ReadStream(out), messages = ReadStream(err);
    std::fclose(out);
    std::fclose(err);
    EXPECT_NE(messages.find(c.inErr), std::string::npos) << messages;
    if (*c.inOut) {
      EXPECT_NE(lines.find(c.inOut), std::string::npos) << lines.substr(0, 300);
    }
    if (c.status != 0) {
      EXPECT_TRUE(lines.empty());
    }
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) {
      ASSERT_EQ(line.rfind("{\"table\":\"", 0), 0u) << line;
      ASSERT_EQ(line.back(), '}');
    }
  }
  // A partial row says so, and its cut cells hold what was read.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  ASSERT_EQ(CarveTablesToJson(s_db, {"people"}, {}, out, err), 0);
  const std::string lines = ReadStream(out);
  std::fclose(out);
  std::fclose(err);
  EXPECT_NE(lines.find("{\"cut\":"), std::string::npos);
  EXPECT_NE(lines.find(",\"partial\":true}"), std::string::npos);
  EXPECT_NE(lines.find(",\"overflow\":true"), std::string::npos);
}

// A chain cut in the middle gives the row as partial: the note holds what the intact pages held.
TEST_F(SchemaCarveTest, BrokenOverflowChainGivesAPartialRow) {
  Bytes bytes = ReadBytes(s_db);
  // A deleted row whose long note comes back whole from its chain.
  int id = 0;
  for (const auto& [table, row] : Carve(bytes, {"people"})) {
    const int candidate = static_cast<int>(row.m_cells[2].Real() / 1.5);
    if (!id && !row.m_partial && row.m_source != CarveSource::kCell && LongNote(candidate) &&
        row.m_cells[3].m_text == Note(candidate))
      id = candidate;
  }
  ASSERT_NE(id, 0);
  SCOPED_TRACE(id);
  const std::string note = Note(id);
  // The free page holding the note's last line: its next-page pointer goes out of range.
  const std::string tail = note.substr(note.size() - 200);
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.rfind(tail);
  ASSERT_NE(at, std::string::npos);
  const size_t page = at / 1024;
  for (int i = 0; i < 4; ++i) bytes[page * 1024 + i] = 0xff;

  bool partial = false;
  for (const auto& [table, row] : Carve(bytes, {"people"})) {
    if (row.m_cells[1].m_text != Name("people", id)) continue;
    ASSERT_FALSE(!row.m_partial && row.m_cells[3].m_text == note) << "chain taken as intact";
    if (!row.m_partial) continue;
    partial = true;
    EXPECT_TRUE(row.m_overflow);
    EXPECT_TRUE(row.m_cells[3].m_cut);
    EXPECT_LT(row.m_cells[3].m_text.size(), note.size());
    EXPECT_GT(row.m_cells[3].m_text.size(), 100u);
    EXPECT_EQ(note.compare(0, row.m_cells[3].m_text.size(), row.m_cells[3].m_text), 0);
    EXPECT_TRUE(row.m_cells[4].m_cut);  // the photo came after the note
  }
  EXPECT_TRUE(partial);
}

// A row freed and then partly covered by a newer cell (SQLite takes space from the end of a
// freeblock) comes back as partial: the cells still in the block whole, the rest cut.
TEST(SchemaCarvePartialTest, BodyOverwrittenByANewerCellIsPartial) {
  TempDir dir("tarsen-schema");
  const fs::path db = dir.path() / "t.db";
  // Row ids of three bytes and payloads over 127 bytes: the freeblock header leaves the record
  // header whole.
  std::string sql =
      "PRAGMA page_size=4096; PRAGMA secure_delete=OFF;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT); BEGIN;";
  for (int i = 0; i < 6; ++i)
    sql += "INSERT INTO t VALUES (" + std::to_string(20000 + i) + ", '" +
           std::string(150, 'a' + i) + "', '" + std::string(150, 'A' + i) + "');";
  sql += "COMMIT;";
  ExecSql(db, sql);
  ExecSql(db, "PRAGMA secure_delete=OFF; DELETE FROM t WHERE id = 20002;");
  ExecSql(db, "INSERT INTO t VALUES (30000, 'x', 'y');");

  TableCarveRequest request;
  std::string message;
  bool partial = false;
  ASSERT_EQ(CarveTablesBytes(
                ReadBytes(db), request,
                [&](const CarveTable&, const CarvedRow& row) {
                  if (row.m_cells[1].m_text != std::string(150, 'c')) return;
                  EXPECT_TRUE(row.m_partial);
                  EXPECT_FALSE(row.m_cells[1].m_cut);
                  EXPECT_TRUE(row.m_cells[2].m_cut);
                  EXPECT_LT(row.m_cells[2].m_text.size(), 150u);
                  EXPECT_EQ(row.m_cells[2].m_text, std::string(row.m_cells[2].m_text.size(), 'C'));
                  partial = row.m_partial;
                },
                message),
            kCarveOk);
  EXPECT_TRUE(partial);
}

// The message profile follows a long text's overflow chain out of free space. Freed overflow
// pages become leaves of the free list's trunk, content intact; with no free list yet, the first
// one becomes the trunk itself, whose page list overwrites the chain: the row is then partial.
TEST(ProfileOverflowTest, DeletedMessageWithALongText) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  std::string text;
  for (int k = 0; text.size() < 9000; ++k) text += "long message line " + std::to_string(k) + ". ";
  for (bool freelistBefore : {true, false}) {
    SCOPED_TRACE(freelistBefore ? "free list present" : "first free page becomes the trunk");
    TempDir dir("tarsen-overflow");
    const fs::path db = dir.path() / "sms.db";
    fixtures::BuildCarverMessageDb(db, 60);
    ExecSql(db, "UPDATE message SET text = '" + text + "' WHERE ROWID = 30;");
    if (freelistBefore)
      ExecSql(db, "CREATE TABLE pad(b); INSERT INTO pad VALUES (zeroblob(20000)); DROP TABLE pad;");
    ExecSql(db, fixtures::CarverDeleteSql("DELETE FROM message WHERE ROWID = 30;"));

    const std::string guid = fixtures::CarverMessageRow(29).guid;
    CarvedRows rows;
    ASSERT_EQ(CarveDeletedRows({}, kCarveProfileMessage, db, 0, rows), kCarveOk);
    int whole = 0, partial = 0;
    for (const auto& row : rows) {
      if (row.m_cells.size() != 60 || row.m_cells[1].m_text != guid) continue;
      EXPECT_TRUE(row.m_overflow);
      EXPECT_NE(row.m_source, CarveSource::kCell);
      if (!row.m_partial) {
        EXPECT_EQ(row.m_cells[2].m_text, text);
        ++whole;
      } else {
        EXPECT_TRUE(row.m_cells[2].m_cut);
        EXPECT_LT(row.m_cells[2].m_text.size(), text.size());
        EXPECT_EQ(text.compare(0, row.m_cells[2].m_text.size(), row.m_cells[2].m_text), 0);
        ++partial;
      }
    }
    EXPECT_EQ(whole, freelistBefore ? 1 : 0);
    EXPECT_EQ(partial, freelistBefore ? 0 : 1);
  }
}

// A freed cell whose payload length and row id took one byte each lost them, its header length and
// column 0's serial type to the freeblock header. When the live rows agree on column 0's type the
// row comes back whole; when they do not, it comes back partial with column 0 cut.
TEST(SchemaShortRowTest, ColumnZeroLostToTheFreeblockHeader) {
  struct Case {
    const char* what;
    const char* tableVer;  // SQL of a live row's column 0, by row number `i`
    bool partial;
  };
  const Case kCases[] = {
      {"live rows all hold 1", "1", false},
      {"live rows hold NULL, 0 and 1", "CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN 0 ELSE 1 END",
       true},
  };
  const std::set<int> deleted = {5, 11, 17};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir("tarsen-schema");
    const fs::path db = dir.path() / "chat.db";
    ExecSql(db, std::string("PRAGMA page_size=4096; PRAGMA secure_delete=OFF;"
                            "CREATE TABLE Chat(TableVer integer default 1, MesLocalID integer "
                            "primary key autoincrement, MesSvrID bigint default 0, CreateTime "
                            "integer default 0, Message text, Status integer default 0, ImgStatus "
                            "integer default 0, Type integer, Des integer);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                            "i < 20) INSERT INTO Chat SELECT ") +
                    c.tableVer +
                    ", i, 5000000000000000000 + i, 1600000000 + i, 'msg ' || i, 2, 1, 1, i % 2 "
                    "FROM n;"
                    "DELETE FROM Chat WHERE MesLocalID IN (5, 11, 17);");
    TableCarveRequest request;
    request.m_tables = {"Chat"};
    std::string message;
    std::set<int> found;
    ASSERT_EQ(CarveTablesBytes(
                  ReadBytes(db), request,
                  [&](const CarveTable&, const CarvedRow& row) {
                    if (row.m_source == CarveSource::kCell) return;
                    ASSERT_EQ(row.m_cells.size(), 9u);
                    const int i = static_cast<int>(row.m_cells[3].Int() - 1600000000);
                    EXPECT_EQ(row.m_cells[4].m_text, "msg " + std::to_string(i));
                    EXPECT_EQ(row.m_cells[2].Int(), 5000000000000000000LL + i);
                    EXPECT_EQ(row.m_cells[8].Int(), i % 2);
                    EXPECT_EQ(row.m_partial, c.partial);
                    EXPECT_EQ(row.m_cells[0].m_cut, c.partial);
                    if (!c.partial) {
                      EXPECT_EQ(row.m_cells[0].Int(), 1);
                    }
                    found.insert(i);
                  },
                  message),
              kCarveOk);
    EXPECT_EQ(found, deleted);
  }
}

// A reminders store in WAL mode, copied with its log before any checkpoint: a reminder added and
// deleted since the last checkpoint lives only in the log, as does a table created since.
class SchemaLogCarveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path live = m_dir.path() / "live";
    fs::create_directories(live);
    const fs::path db = live / "Data.sqlite";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    auto exec = [&](const std::string& sql) {
      ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(handle);
    };
    exec(
        "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA secure_delete=OFF;"
        "PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE ZREMCDREMINDER(Z_PK INTEGER PRIMARY KEY, ZCOMPLETED INTEGER, ZTITLE "
        "VARCHAR, ZNOTES VARCHAR);");
    for (int i = 1; i <= 10; ++i)
      exec("INSERT INTO ZREMCDREMINDER VALUES (" + std::to_string(i) + ", 0, '" + FileTitle(i) +
           "', 'note " + std::to_string(i) + "');");
    exec("PRAGMA wal_checkpoint(TRUNCATE);");
    exec(
        "INSERT INTO ZREMCDREMINDER VALUES (50, 1, 'only in the log', 'gone before any "
        "checkpoint');"
        "DELETE FROM ZREMCDREMINDER WHERE Z_PK IN (50, 3);"
        "CREATE TABLE later(a TEXT NOT NULL);"
        "INSERT INTO later VALUES ('kept'), ('dropped later'), ('kept too');"
        "DELETE FROM later WHERE a = 'dropped later';");
    m_db = m_dir.path() / "Data.sqlite";
    fs::copy_file(db, m_db);
    fs::copy_file(live / "Data.sqlite-wal", m_dir.path() / "Data.sqlite-wal");
    sqlite3_close(handle);
  }

  static std::string FileTitle(int i) { return "file reminder " + std::to_string(i); }

  std::vector<CarvedRow> Carve(const std::string& table, bool withLog, int& status) {
    TableCarveRequest request;
    request.m_tables = {table};
    std::string message;
    std::vector<CarvedRow> rows;
    const TableRowSink keep = [&](const CarveTable&, const CarvedRow& row) { rows.push_back(row); };
    status = withLog ? CarveTablesFileWithLog(m_db, {}, request, keep, message)
                     : CarveTablesFile(m_db, request, keep, message);
    return rows;
  }

  TempDir m_dir{"tarsen-schema-log"};
  fs::path m_db;
};

TEST_F(SchemaLogCarveTest, DeletedRowsOfTheLogComeBackCreditedToTheirFrame) {
  int status = 0;
  std::map<std::string, std::vector<CarvedRow>> byTitle;
  for (const CarvedRow& row : Carve("ZREMCDREMINDER", true, status)) {
    ASSERT_EQ(row.m_cells.size(), 4u);
    byTitle[row.m_cells[2].m_text].push_back(row);
  }
  ASSERT_EQ(status, kCarveOk);
  const auto& onlyInLog = byTitle["only in the log"];
  ASSERT_FALSE(onlyInLog.empty());
  bool freed = false;
  for (const CarvedRow& row : onlyInLog) {
    EXPECT_NE(row.m_walFrame, 0u);
    EXPECT_EQ(row.m_walState, WalFrameState::kCommitted);
    EXPECT_EQ(row.m_cells[3].m_text, "gone before any checkpoint");
    freed = freed || row.m_source != CarveSource::kCell;
  }
  EXPECT_TRUE(freed) << "the frame that deleted it holds it in free space";
  // Reminder 3 is a live cell of the file and a freed row of the log's version of its page.
  bool deletedInLog = false;
  for (const CarvedRow& row : byTitle[FileTitle(3)])
    deletedInLog = deletedInLog || (row.m_walFrame != 0 && row.m_source != CarveSource::kCell);
  EXPECT_TRUE(deletedInLog);
  // The live reminders come from the file alone, never again from the frames that repeat them.
  for (int i = 1; i <= 10; ++i) {
    if (i == 3) continue;
    SCOPED_TRACE(FileTitle(i));
    ASSERT_EQ(byTitle[FileTitle(i)].size(), 1u);
    EXPECT_EQ(byTitle[FileTitle(i)].front().m_walFrame, 0u);
    EXPECT_EQ(byTitle[FileTitle(i)].front().m_source, CarveSource::kCell);
  }

  // Without the log the deleted reminder is not there to find.
  for (const CarvedRow& row : Carve("ZREMCDREMINDER", false, status))
    EXPECT_NE(row.m_cells[2].m_text, "only in the log");
}

// `tarsen carve --table` reads the log beside the database unless told not to.
TEST_F(SchemaLogCarveTest, CommandReadsTheLogUnlessToldNot) {
  for (const bool read : {true, false}) {
    SCOPED_TRACE(read ? "with the log" : "--no-wal");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    TableLogChoice log;
    log.m_read = read;
    EXPECT_EQ(CarveTablesToJson(m_db, {"ZREMCDREMINDER"}, {}, out, err, log), 0);
    const std::string lines = ReadStream(out), messages = ReadStream(err);
    std::fclose(out);
    std::fclose(err);
    bool found = false;
    std::istringstream each(lines);
    for (std::string line; std::getline(each, line);) {
      if (line.find("\"only in the log\"") == std::string::npos) continue;
      found = true;
      EXPECT_NE(line.find("\"wal_frame\":"), std::string::npos) << line;
    }
    EXPECT_EQ(found, read);
    EXPECT_EQ(messages.find("was not read") != std::string::npos, !read) << messages;
  }
}

TEST_F(SchemaLogCarveTest, ATableCreatedSinceTheCheckpointIsReadFromTheLog) {
  int status = 0;
  Carve("later", false, status);
  EXPECT_EQ(status, kCarveNoSuchTable);
  // The deleted row is a cell of the frame its insert wrote; the live rows are not handed over.
  std::multiset<std::string> texts;
  for (const CarvedRow& row : Carve("later", true, status)) {
    EXPECT_NE(row.m_walFrame, 0u);
    texts.insert(row.m_cells[0].m_text);
  }
  EXPECT_EQ(status, kCarveOk);
  EXPECT_EQ(texts.count("dropped later"), 1u);
  EXPECT_EQ(texts.count("kept"), 0u);
  EXPECT_EQ(texts.count("kept too"), 0u);
}

}  // namespace
}  // namespace tarsen
