/*
 * Tests the SQLite deleted-row carver. The tests cover decoding single record values by serial
 * type, parsing the carver's option list, the status codes for bad input, and carving fixture
 * databases after SQL deletes. Each database test builds a file with a fixture helper, deletes
 * rows, then carves it with CarveDeletedRows or CarveFile. Carved cells are compared against the
 * values the fixture generator gives for the same index, or against what SQLite itself reads. The
 * helpers Carve, Describe, ByGuid, SameMessage and ExpectMessageCells are shared by the message
 * tests; kGuid and the other column constants index into carved message rows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "carver/SqliteCarver.h"
#include "tools/fixtures/CarverFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::CarverDeleteSql;
using fixtures::CarverMessage;
using fixtures::CarverMessageRow;
using fixtures::ExecSql;
using fixtures::TempDir;

constexpr int kMessageColumns = 60;  // iOS 10.2 message table
constexpr int kPersonColumns = 51;   // iOS 15.3.1 ABPerson
// Width of a ZNOTEBODY row; the retry test requires every carved notes row to have exactly this
// many cells.
constexpr int kNoteBodyColumns = 7;

// Column positions in the iOS 10.2 message table.
constexpr int kGuid = 1, kText = 2, kHandleId = 5, kAccountGuid = 13, kDate = 15, kDateRead = 16;

// Runs CarveDeletedRows and records a non-fatal failure if the status is not kCarveOk, but still
// returns what was collected so the caller can go on. As the tests use it, an empty page list
// carves the whole file, and a columns value of 0 is passed when no row width is given.
CarvedRows Carve(const fs::path& db, int profile, int columns = 0,
                 const std::vector<uint32_t>& pages = {}) {
  CarvedRows rows;
  EXPECT_EQ(CarveDeletedRows(pages, profile, db, columns, rows), kCarveOk);
  return rows;
}

// Flattens a row to one string so two carves can be compared with a single equality. The string
// holds page, offset, source name, the rowid-known flag (printed 0 or 1) with the rowid, and each
// cell's type, number and text, e.g. "3@8200 freeblock 0:0 [...]".
std::string Describe(const CarvedRow& row) {
  std::ostringstream out;
  out << row.m_page << '@' << row.m_offset << ' ' << CarveSourceName(row.m_source) << ' '
      << row.m_rowIdKnown << ':' << row.m_rowId;
  for (const auto& cell : row.m_cells)
    out << " [" << int(cell.m_type) << ',' << cell.m_number << ',' << cell.m_text << ']';
  return out.str();
}

// Carved message rows of the full length, keyed by guid (first occurrence in carver order).
std::map<std::string, const CarvedRow*> ByGuid(const CarvedRows& rows) {
  std::map<std::string, const CarvedRow*> index;
  for (const auto& row : rows)
    if (row.m_cells.size() == kMessageColumns) index.emplace(row.m_cells[kGuid].m_text, &row);
  return index;
}

// Non-asserting form of ExpectMessageCells, used to pick the one exact copy among several carved
// copies of a guid; it does not check cell types.
bool SameMessage(const CarvedRow& row, const CarverMessage& m) {
  return row.m_cells.size() == kMessageColumns && row.m_cells[kText].m_text == m.text &&
         row.m_cells[kHandleId].Int() == m.handleId &&
         row.m_cells[kAccountGuid].m_text == m.accountGuid && row.m_cells[kDate].Int() == m.date &&
         row.m_cells[kDateRead].Int() == m.dateRead;
}

// Message rows are carved without their rowid, so column 0 must be a rowid cell holding the text
// "0" with m_rowIdKnown false.
void ExpectMessageCells(const CarvedRow& row, const CarverMessage& m) {
  ASSERT_EQ(row.m_cells.size(), size_t(kMessageColumns));
  EXPECT_EQ(row.m_cells[0].m_type, kCellRowId);
  EXPECT_EQ(row.m_cells[0].m_text, "0");
  EXPECT_FALSE(row.m_rowIdKnown);
  EXPECT_EQ(row.m_cells[kGuid].m_type, kCellText);
  EXPECT_EQ(row.m_cells[kText].m_text, m.text);
  EXPECT_EQ(row.m_cells[kHandleId].Int(), m.handleId);
  EXPECT_EQ(row.m_cells[kAccountGuid].m_text, m.accountGuid);
  EXPECT_EQ(row.m_cells[kDate].Int(), m.date);
  EXPECT_EQ(row.m_cells[kDateRead].Int(), m.dateRead);
  // SQLite stores the integer 0 as serial type 8, with no payload bytes. Each nonzero dateRead the
  // fixture writes is expected as a 4-byte integer, serial type 4.
  EXPECT_EQ(row.m_cells[kDateRead].m_type, m.dateRead == 0 ? 8 : 4);
}

TEST(CarvedCellTest, DecodesEachSerialType) {
  // Builds the big-endian 8-byte image of a double, as a serial type 7 payload is laid out.
  auto be = [](double d) {
    uint64_t bits = std::bit_cast<uint64_t>(d);
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return out;
  };
  // For integers the expected type code equals the serial type; text and blobs map to kCellText
  // and kCellBlob. value is what Int() must return.
  struct Case {
    const char* what;
    uint64_t serialType;
    std::vector<uint8_t> bytes;
    uint8_t type;
    std::string text;
    int64_t value;
  };
  // Worked sizes: type 19 is text of (19-13)/2 = 3 bytes, type 16 is a blob of (16-12)/2 = 2
  // bytes, and type 12 is an empty blob. Int() gives -1 for NULL, text and blobs, and truncates
  // doubles toward zero, so -2.75 gives -2. The 24-bit 80 00 00 sign-extends to -8388608.
  const Case kCases[] = {
      {"NULL", 0, {}, 0, "", -1},
      {"8-bit negative", 1, {0x80}, 1, "-128", -128},
      {"16-bit FF FF is -1", 2, {0xff, 0xff}, 2, "-1", -1},
      {"24-bit 00 01 00 is 256", 3, {0x00, 0x01, 0x00}, 3, "256", 256},
      {"24-bit sign", 3, {0x80, 0x00, 0x00}, 3, "-8388608", -8388608},
      {"32-bit max", 4, {0x7f, 0xff, 0xff, 0xff}, 4, "2147483647", INT32_MAX},
      {"48-bit large", 5, {0x01, 0, 0, 0, 0, 0}, 5, "1099511627776", 1099511627776LL},
      {"48-bit negative", 5, {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, 5, "-2", -2},
      {"64-bit minimum", 6, {0x80, 0, 0, 0, 0, 0, 0, 0}, 6, "-9223372036854775808", INT64_MIN},
      {"double", 7, be(1.5), 7, "1.500000", 1},
      {"negative double truncates", 7, be(-2.75), 7, "-2.750000", -2},
      {"constant zero", 8, {}, 8, "0", 0},
      {"constant one", 9, {}, 9, "1", 1},
      {"text", 19, {'a', 'b', 'c'}, kCellText, "abc", -1},
      {"blob keeps bytes", 16, {0x00, 0xfe}, kCellBlob, std::string("\0\xfe", 2), -1},
      {"empty blob", 12, {}, kCellBlob, "", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CarvedCell cell;
    // The third argument is false here; the next test shows that true rejects text containing a
    // zero byte.
    ASSERT_TRUE(DecodeCarvedCell(c.serialType, c.bytes, false, cell));
    EXPECT_EQ(cell.m_type, c.type);
    EXPECT_EQ(cell.m_text, c.text);
    EXPECT_EQ(cell.Int(), c.value);
  }
  // Real() must return the exact double, since Int() truncates.
  CarvedCell real;
  ASSERT_TRUE(DecodeCarvedCell(7, be(-2.75), false, real));
  EXPECT_DOUBLE_EQ(real.Real(), -2.75);
}

TEST(CarvedCellTest, BlobLimitReservedTypesAndZeroBytesInText) {
  CarvedCell cell;
  std::vector<uint8_t> big(1048576, 'x');
  // Serial type 12 + 2*1048576 declares a 1048576-byte blob. At that size the text becomes the
  // placeholder "blob File", while one byte shorter keeps every byte.
  ASSERT_TRUE(DecodeCarvedCell(12 + 2 * big.size(), big, false, cell));
  EXPECT_EQ(cell.m_text, "blob File");
  big.pop_back();
  ASSERT_TRUE(DecodeCarvedCell(12 + 2 * big.size(), big, false, cell));
  EXPECT_EQ(cell.m_text.size(), big.size());

  // Serial types 10 and 11 are reserved in the record format, so decoding them fails.
  EXPECT_FALSE(DecodeCarvedCell(10, {}, false, cell));
  EXPECT_FALSE(DecodeCarvedCell(11, {}, false, cell));
  const std::vector<uint8_t> zeroText = {'a', 0, 'b'};
  // With the third flag true, a zero byte inside text rejects the cell; with it false the byte is
  // kept in m_text.
  EXPECT_FALSE(DecodeCarvedCell(19, zeroText, true, cell));
  ASSERT_TRUE(DecodeCarvedCell(19, zeroText, false, cell));
  EXPECT_EQ(cell.m_text, std::string("a\0b", 3));
}

// Accepted options that change nothing still return kCarveOk. Help and version flags, unknown
// options, a missing input path, a number with trailing junk and a page size of 100 all return
// kCarveBadArguments. A page size of 0 keeps the size given in the file header.
TEST(CarveOptionsTest, StatusPerOptionList) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int status;
  };
  const Case kCases[] = {
      {"input only", {"-i", "a.db"}, kCarveOk},
      {"options without effect",
       {"-v", "--no-blobs", "--blob-size-limit=5", "--page-start=1", "--page-end=9",
        "--freespace-minimum=3", "--cellcount-min=2", "--cellcount-max=9", "--rowsize-min=1",
        "--rowsize-max=-1", "--fine-search", "--freespace", "--removed-only", "-i", "a.db"},
       kCarveOk},
      {"no input", {"-d"}, kCarveBadArguments},
      {"-i without a path", {"-i"}, kCarveBadArguments},
      {"-h", {"-i", "a.db", "-h"}, kCarveBadArguments},
      {"-V", {"-i", "a.db", "-V"}, kCarveBadArguments},
      {"--help", {"-i", "a.db", "--help"}, kCarveBadArguments},
      {"--version", {"--version", "-i", "a.db"}, kCarveBadArguments},
      {"unknown long option", {"-i", "a.db", "--bogus"}, kCarveBadArguments},
      {"unknown short option", {"-i", "a.db", "-x"}, kCarveBadArguments},
      {"number with junk", {"-i", "a.db", "--page-size=4k"}, kCarveBadArguments},
      {"page size too small", {"-i", "a.db", "--page-size=100"}, kCarveBadArguments},
      {"page size zero keeps the header's", {"-i", "a.db", "--page-size=0"}, kCarveOk},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CarveRequest request;
    fs::path path;
    EXPECT_EQ(ParseCarveOptions(c.options, request, path), c.status);
  }
  CarveRequest request;
  fs::path path;
  ASSERT_EQ(ParseCarveOptions({"-d", "--page-size=1024", "-i", "x/a.db"}, request, path), kCarveOk);
  EXPECT_EQ(path, fs::path("x/a.db"));
  EXPECT_EQ(request.m_pageSize, 1024);
  // -d sends debug output to stderr.
  EXPECT_EQ(request.m_debug, stderr);
}

TEST(CarveStatusTest, MissingEmptyUnreadableAndOutOfRangeProfile) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  TempDir dir("tarsen-carver");
  fs::path empty = dir.path() / "empty.db";
  fixtures::WriteFileBytes(empty, "");
  fs::path db = dir.path() / "sms.db";
  fixtures::BuildCarverMessageDb(db, 20);

  CarvedRows rows;
  // An empty file reports kCarveFileMissing just as a nonexistent path does, while a directory
  // gives kCarveOpenFailed.
  EXPECT_EQ(CarveDeletedRows({}, kCarveProfileMessage, empty, 0, rows), kCarveFileMissing);
  EXPECT_EQ(CarveDeletedRows({}, kCarveProfileMessage, dir.path() / "none.db", 0, rows),
            kCarveFileMissing);
  EXPECT_EQ(CarveDeletedRows({}, kCarveProfileMessage, dir.path(), 0, rows), kCarveOpenFailed);
  EXPECT_EQ(
      CarveDeletedRowsWithOptions({}, kCarveProfileMessage, {"-i", db.string(), "--help"}, 0, rows),
      kCarveBadArguments);
  // None of the failing calls may add rows.
  EXPECT_TRUE(rows.empty());

  // A profile outside 0..kCarveProfileCount-1 still returns kCarveOk but carves nothing.
  EXPECT_EQ(CarveDeletedRows({}, kCarveProfileCount, db, 0, rows), kCarveOk);
  EXPECT_EQ(CarveDeletedRows({}, -1, db, 0, rows), kCarveOk);
  EXPECT_TRUE(rows.empty());
  // The same file is found through the option list.
  EXPECT_EQ(CarveDeletedRowsWithOptions({}, kCarveProfileMessage, {"-i", db.string()}, 0, rows),
            kCarveOk);
  // All 20 rows come back as full-length rows with distinct guids.
  EXPECT_EQ(ByGuid(rows).size(), 20u);
}

// Messages in every place a deleted row can lie: freeblocks (isolated deletes), freelist pages (a
// run of rows that empties whole pages) and the unallocated gap (the newest row of the last page).
class MessageCarveTest : public ::testing::Test {
 protected:
  static constexpr int64_t kCount = 400;
  // Index i is ROWID i+1, so this mirrors the DELETE below. For example, i = 13 is ROWID 14, and
  // 14 % 10 = 4 deletes it. Indexes 300..379 are ROWIDs 301..380, and i = 399 is ROWID 400, giving
  // 30 + 80 + 1 = 111 deleted rows.
  static bool Deleted(int64_t i) {
    return (i < 300 && i % 10 == 3) || (i >= 300 && i < 380) || i == kCount - 1;
  }
  void SetUp() override {
    TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
    fixtures::BuildCarverMessageDb(m_db, kCount);
    ExecSql(m_db, CarverDeleteSql("DELETE FROM message WHERE (ROWID <= 300 AND ROWID % 10 = 4) OR "
                                  "(ROWID > 300 AND ROWID <= 380) OR ROWID = 400;"));
  }
  // m_dir is declared before m_db so that it is built first and m_db's initializer can call
  // m_dir.path().
  TempDir m_dir{"tarsen-carver"};
  fs::path m_db = m_dir.path() / "sms.db";
};

TEST_F(MessageCarveTest, FindsLiveAndDeletedMessagesWithTheirCells) {
  CarvedRows rows = Carve(m_db, kCarveProfileMessage);
  // A multimap, because a live cell and stale copies can carry the same guid.
  std::multimap<std::string, const CarvedRow*> byGuid;
  for (const auto& row : rows)
    if (row.m_cells.size() == kMessageColumns) byGuid.emplace(row.m_cells[kGuid].m_text, &row);
  const std::string bytes = fixtures::ReadFileBytes(m_db);
  std::map<std::string, int> sources;
  int lost = 0;
  for (int64_t i = 0; i < kCount; ++i) {
    CarverMessage m = CarverMessageRow(i);
    SCOPED_TRACE("message " + std::to_string(i));
    // Rebalancing after the deletes reuses some freed space; what is gone cannot be carved. (Index
    // entries keep the guid but not the text that follows it in the table row.)
    if (Deleted(i) && bytes.find(m.guid + m.text) == std::string::npos) {
      ++lost;
      continue;
    }
    // Stale copies may be partly overwritten; one copy must carry every cell unchanged.
    const CarvedRow* exact = nullptr;
    auto range = byGuid.equal_range(m.guid);
    for (auto it = range.first; it != range.second; ++it) {
      if (SameMessage(*it->second, m)) {
        exact = it->second;
        if (Deleted(i)) {
          // A deleted row's exact copy must come from a freeblock, the freelist or unallocated
          // space.
          EXPECT_NE(exact->m_source, CarveSource::kCell) << "a deleted row is no live cell";
          ++sources[CarveSourceName(exact->m_source)];
        }
      }
    }
    ASSERT_NE(exact, nullptr);
    ExpectMessageCells(*exact, m);
  }
  // Fewer than 20 of the 111 deleted rows may be lost, and each of the three sources must supply
  // at least one row.
  EXPECT_LT(lost, 20);
  EXPECT_GT(sources["freeblock"], 0);
  EXPECT_GT(sources["freelist"], 0);
  EXPECT_GT(sources["unallocated"], 0);
}

// Carving must be deterministic: two runs give the same rows in the same order.
TEST_F(MessageCarveTest, SameRowsEveryRunAndOffsetsFollowAnOddPrefix) {
  CarvedRows first = Carve(m_db, kCarveProfileMessage);
  CarvedRows second = Carve(m_db, kCarveProfileMessage);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(Describe(first[i]), Describe(second[i]));

  const uint64_t kPrefix = 7;
  fs::path shifted = m_dir.path() / "shifted.bin";
  // Seven 0x5a bytes are prepended; m_baseOffset tells CarveFile where the database starts within
  // the file.
  fixtures::WriteFileBytes(shifted, std::string(kPrefix, '\x5a') + fixtures::ReadFileBytes(m_db));
  CarveRequest request;
  request.m_profile = kCarveProfileMessage;
  request.m_baseOffset = kPrefix;
  CarvedRows moved;
  ASSERT_EQ(CarveFile(shifted, request, [&](const CarvedRow& row) { moved.push_back(row); }),
            kCarveOk);
  ASSERT_EQ(moved.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // Every reported offset must move by exactly the prefix length. The offset is then reset so
    // Describe compares all other fields unchanged.
    EXPECT_EQ(moved[i].m_offset, first[i].m_offset + kPrefix);
    moved[i].m_offset = first[i].m_offset;
    ASSERT_EQ(Describe(moved[i]), Describe(first[i]));
  }
}

// The record offset points at the guid's serial type, right after column 0's.
TEST_F(MessageCarveTest, OffsetIsTheFirstWalkedSerialType) {
  std::string bytes = fixtures::ReadFileBytes(m_db);
  for (const auto& row : Carve(m_db, kCarveProfileMessage)) {
    ASSERT_LT(row.m_offset, bytes.size());
    // 85 is odd and at least 13, so it is text of (85-13)/2 = 36 bytes; every carved guid
    // therefore has that length.
    EXPECT_EQ(static_cast<uint8_t>(bytes[row.m_offset]), 85);
    // Pages are 4096 bytes and numbered from 1, so offset 8192 is on page 3.
    EXPECT_EQ(row.m_offset / 4096 + 1, row.m_page);
  }
}

TEST_F(MessageCarveTest, PageListCarvesTheChildrenOfAnInteriorPage) {
  sqlite3* handle = nullptr;
  // SQLite itself reports the message table's root page, so the test does not depend on where the
  // fixture placed the table.
  ASSERT_EQ(sqlite3_open_v2(m_db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, "SELECT rootpage FROM sqlite_master WHERE name='message'", -1, &stmt,
                     nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const uint32_t root = static_cast<uint32_t>(sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(handle);

  std::string bytes = fixtures::ReadFileBytes(m_db);
  // In the file format, a page type byte of 5 marks an interior table b-tree page.
  ASSERT_EQ(bytes[(root - 1) * 4096], 5) << "the message table should need an interior root";

  // The root's children, read the way the file format lays out an interior table page.
  std::set<uint32_t> reach = {root};
  // Reads a big-endian integer of width bytes at the given file position.
  auto be = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[at + k]);
    return v;
  };
  const size_t page = (root - 1) * 4096;
  // The interior page header holds the cell count at offset 3 (2 bytes) and the cell pointer array
  // at offset 12. Each cell begins with a 4-byte left child page number, and the right-most child
  // is stored at offset 8.
  for (uint32_t c = 0; c < be(page + 3, 2); ++c)
    reach.insert(be(page + be(page + 12 + 2 * c, 2), 4));
  reach.insert(be(page + 8, 4));
  ASSERT_GT(reach.size(), 10u);

  std::vector<std::string> expected;
  // The expected result is the whole-file carve restricted to the root and its children, in carver
  // order.
  for (const auto& row : Carve(m_db, kCarveProfileMessage))
    if (reach.count(row.m_page)) expected.push_back(Describe(row));

  auto check = [&](const fs::path& db) {
    std::vector<std::string> listed;
    std::set<std::string> guids;
    // Listing only the root must carve exactly those rows in the same order, so the children are
    // followed from the interior page.
    for (const auto& row : Carve(db, kCarveProfileMessage, 0, {root})) {
      listed.push_back(Describe(row));
      guids.insert(row.m_cells[kGuid].m_text);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_GT(guids.size(), 300u);
  };
  check(m_db);

  // A header whose page count is 0 (files written before SQLite 3.7.0) counts pages by size.
  bytes.replace(28, 4, std::string(4, '\0'));
  fs::path noCount = m_dir.path() / "nocount.db";
  fixtures::WriteFileBytes(noCount, bytes);
  SCOPED_TRACE("page count 0");
  check(noCount);
}

TEST(CarvePageSizeTest, PageSizeFieldOneMeans65536) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  TempDir dir("tarsen-carver");
  fs::path db = dir.path() / "sms.db";
  fixtures::BuildCarverMessageDb(db, 600, 65536);
  ExecSql(db, CarverDeleteSql("DELETE FROM message WHERE ROWID % 50 = 0;"));
  std::string bytes = fixtures::ReadFileBytes(db);
  // A 65536-byte page size does not fit the 2-byte field at offset 16, so the header stores 1.
  ASSERT_EQ(bytes.substr(16, 2), std::string("\x00\x01", 2));

  CarvedRows rows = Carve(db, kCarveProfileMessage);
  auto found = ByGuid(rows);
  // i = 49, 99, … are ROWIDs 50, 100, …, the 12 rows deleted by ROWID % 50 = 0.
  for (int64_t i = 49; i < 600; i += 50) {
    SCOPED_TRACE(i);
    auto it = found.find(CarverMessageRow(i).guid);
    ASSERT_NE(it, found.end());
    ExpectMessageCells(*it->second, CarverMessageRow(i));
    EXPECT_EQ(it->second->m_offset / 65536 + 1, it->second->m_page);
  }
}

TEST(CarveContactTest, ReadsRowIdsBackUnlessTooLongOrOverwritten) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  TempDir dir("tarsen-carver");
  fs::path db = dir.path() / "AddressBook.sqlitedb";
  // 2097151 is 2^21-1, the largest rowid that fits a 3-byte varint; 3000000 and up need 4 bytes.
  const std::vector<int64_t> ids = {5, 300, 70000, 2097151, 3000000, 3000001, 3000002};
  fixtures::BuildCarverContactDb(db, ids);
  ExecSql(db, CarverDeleteSql("DELETE FROM ABPerson WHERE ROWID IN (300, 3000001);"));

  std::map<std::string, const CarvedRow*> byFirst;
  CarvedRows rows = Carve(db, kCarveProfileContact, kPersonColumns);
  for (const auto& row : rows)
    if (row.m_cells.size() == kPersonColumns) byFirst.emplace(row.m_cells[1].m_text, &row);
  for (int64_t id : ids) {
    SCOPED_TRACE(id);
    fixtures::CarverPerson person = fixtures::CarverPersonRow(id);
    auto it = byFirst.find(person.first);
    ASSERT_NE(it, byFirst.end());
    const CarvedRow& row = *it->second;
    EXPECT_EQ(row.m_cells[2].m_text, person.last);
    EXPECT_EQ(row.m_cells[18].Int(), person.creationDate);
    EXPECT_EQ(row.m_cells[34].m_text, person.guid);
    const bool deleted = id == 300 || id == 3000001;
    // Deleted contacts must come from freeblocks, live ones from cells.
    EXPECT_EQ(row.m_source, deleted ? CarveSource::kFreeblock : CarveSource::kCell);
    // A rowid is read back only for a live row whose id is at most 2097151. Otherwise m_rowId is 0
    // and column 0 holds the text "0".
    const bool readable = !deleted && id <= 2097151;
    EXPECT_EQ(row.m_rowIdKnown, readable);
    EXPECT_EQ(row.m_rowId, readable ? id : 0);
    EXPECT_EQ(row.m_cells[0].m_type, kCellRowId);
    EXPECT_EQ(row.m_cells[0].m_text, std::to_string(readable ? id : 0));
  }
}

// A freed short row loses its first four bytes to the freeblock header; only the retry without the
// first-type test finds it, since its first walked type (constant one) is not in profile 5's set.
TEST(CarveRetryTest, FindsRowsBehindAnOverwrittenFreeblockHeader) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  TempDir dir("tarsen-carver");
  fs::path db = dir.path() / "notes.sqlite";
  fixtures::BuildCarverNotesDb(db, 300);
  // Z_PK % 25 = 0 deletes 12 of the 300 note bodies.
  ExecSql(db, CarverDeleteSql("DELETE FROM ZNOTEBODY WHERE Z_PK % 25 = 0;"));

  CarvedRows rows = Carve(db, kCarveProfileNotes);
  std::set<int64_t> owners;
  for (const auto& row : rows) {
    SCOPED_TRACE(Describe(row));
    ASSERT_EQ(row.m_cells.size(), size_t(kNoteBodyColumns));
    EXPECT_EQ(row.m_source, CarveSource::kFreeblock);
    EXPECT_FALSE(row.m_rowIdKnown);
    // Columns 1 and 2 must be serial type 9 (constant one), and column 4 must be NULL.
    EXPECT_EQ(row.m_cells[1].m_type, 9);
    EXPECT_EQ(row.m_cells[2].m_type, 9);
    EXPECT_EQ(row.m_cells[4].m_type, 0);
    owners.insert(row.m_cells[3].Int());
  }
  ASSERT_FALSE(owners.empty());
  for (int64_t owner : owners) {
    // Deleted Z_PK are multiples of 25, so their owners are (Z_PK - 1) % 100 + 2 = 26, 51, 76, 101.
    EXPECT_TRUE(owner == 26 || owner == 51 || owner == 76 || owner == 101) << owner;
  }
}

// Each real sample must carve cleanly under every profile; the WAL-mode sms.db must also give
// back its live messages exactly as SQLite reads them.
TEST(CarveRealSampleTest, EverySampleUnderEveryProfile) {
  const char* kSamples[] = {
      "tracy-ios4.2.1/AddressBook.sqlitedb",  // header page count 0
      "tracy-ios4.2.1/call_history.db",       // header page count 0
      "mvt-ios14.3-backup/Manifest.db",       // size not a multiple of the page size
      "mvt-ios14.3-backup/sms.db.trimmed",    //
      "mvt-ios14.3-backup/Info.plist",        // no database at all
      "magnetctf2020-ios12.4-sms/sms.db",     // WAL mode in the header
      "eichbaumj-ios5-sms/logical/sms.db",    //
      "eichbaumj-ios5-sms/wal/sms.db",        // one page, rest in the log
      "ileapp-ios15.3.1-addressbook/AddressBook.sqlitedb",
      "ileapp-ios15.3.1-whatsapp/ChatStorage.sqlite",
      "ileapp-ios17.3-notestore/NoteStore.sqlite",
  };
  // Without the shared sample directory, the whole test is skipped.
  if (fixtures::SharedFixture("real-samples").empty()) GTEST_SKIP() << "no shared samples";
  TempDir dir("tarsen-carver");
  for (const char* sample : kSamples) {
    SCOPED_TRACE(sample);
    // Each sample is copied into the temp directory, so carving never touches the shared copy.
    fs::path copy = dir.path() / fs::path(sample).filename();
    fs::copy_file(fixtures::SharedFixture(std::string("real-samples/") + sample), copy,
                  fs::copy_options::overwrite_existing);
    for (int profile = 0; profile < kCarveProfileCount; ++profile) {
      CarvedRows rows;
      ASSERT_EQ(CarveDeletedRows({}, profile, copy, 0, rows), kCarveOk) << profile;
      // A page list including page 1000000, far past any sample's end, must still return kCarveOk.
      ASSERT_EQ(CarveDeletedRows({1, 2, 3, 1000000}, profile, copy, 0, rows), kCarveOk);
    }
  }

  fs::path sms = dir.path() / "sms.db";
  fs::copy_file(fixtures::SharedFixture("real-samples/magnetctf2020-ios12.4-sms/sms.db"), sms,
                fs::copy_options::overwrite_existing);
  std::map<std::string, std::pair<std::string, int64_t>> live;
  sqlite3* handle = nullptr;
  // The immutable URI parameter makes SQLite take no locks and assume the file cannot change, so
  // the reference read sees only the main file.
  ASSERT_EQ(sqlite3_open_v2(("file:" + sms.string() + "?immutable=1").c_str(), &handle,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT guid, text, date FROM message", -1, &stmt, nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // A NULL text column is stored as an empty string, matching how carved NULL cells compare.
    live[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] = {
        text ? text : "", sqlite3_column_int64(stmt, 2)};
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  ASSERT_EQ(live.size(), 105u);

  // The iOS 12 message table has 68 columns, so this width is passed instead of kMessageColumns.
  const int kIos12MessageColumns = 68;
  size_t matched = 0;
  for (const auto& row : Carve(sms, kCarveProfileMessage, kIos12MessageColumns)) {
    ASSERT_EQ(row.m_cells.size(), size_t(kIos12MessageColumns));
    auto it = live.find(row.m_cells[kGuid].m_text);
    // Carved rows whose guid SQLite does not list, such as deleted messages, are skipped.
    if (it == live.end()) continue;
    ++matched;
    EXPECT_EQ(row.m_cells[kText].m_text, it->second.first);
    EXPECT_EQ(row.m_cells[kDate].Int(), it->second.second);
  }
  // The number of carved rows carrying a live guid must equal the 105 live messages.
  EXPECT_EQ(matched, live.size());
}

}  // namespace
}  // namespace tarsen
