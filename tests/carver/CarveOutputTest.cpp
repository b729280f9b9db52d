// The JSON lines of `tarsen carve`: every kind of cell, escaping at every position of the
// eight-byte copy, text that is not UTF-8, rows written across the point where the buffer is
// flushed, and records formatted straight from the file reading as their decoded cells do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "carver/CarveOutput.h"
#include "carver/SqliteCarver.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

// Writes the rows through a writer into memory and returns what came out.
template <typename Rows>
std::string WriteAll(const Rows& rows, const std::string* table = nullptr) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  {
    CCarveJsonWriter writer(out);
    for (const CarvedRow& row : rows) writer.Write(row, table);
    EXPECT_TRUE(writer.Flush());
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

CarvedCell Cell(uint8_t type, std::string text, int64_t number = -1) {
  CarvedCell cell;
  cell.m_type = type;
  cell.m_text = std::move(text);
  cell.m_number = number;
  return cell;
}

TEST(CarveOutput, WritesEveryKindOfCell) {
  CarvedRow row;
  row.m_cells = {Cell(kCellRowId, "0"),
                 Cell(0, ""),
                 Cell(4, "-70000", -70000),
                 Cell(8, "0", 0),
                 Cell(7, "1.500000", 0x3FF8000000000000),
                 Cell(kCellText, "plain"),
                 Cell(kCellText, "\xE4\xB8\xAD\xE6\x96\x87"),
                 Cell(kCellText, std::string("bad \xC0\xAF", 6)),
                 Cell(kCellBlob, std::string("\x00\xff", 2))};
  row.m_cells.back().m_cut = true;
  row.m_rowId = 42;
  row.m_rowIdKnown = true;
  row.m_page = 3;
  row.m_offset = 8200;
  row.m_source = CarveSource::kFreeblock;
  row.m_partial = true;
  const std::string table = "message";
  EXPECT_EQ(WriteAll(std::vector<CarvedRow>{row}, &table),
            "{\"table\":\"message\",\"cells\":[42,null,-70000,0,{\"real\":1.5},\"plain\","
            "\"\xE4\xB8\xAD\xE6\x96\x87\",{\"text_hex\":\"62616420c0af\"},{\"cut\":{\"blob\":"
            "\"00ff\"}}],\"rowid\":42,\"page\":3,\"offset\":8200,\"source\":\"freeblock\","
            "\"partial\":true}\n");

  CarvedRow logRow;
  logRow.m_cells = {Cell(kCellRowId, "0"), Cell(7, "", 0x7FF8000000000000)};
  logRow.m_walFrame = 5;
  logRow.m_walState = WalFrameState::kUncommitted;
  logRow.m_overflow = true;
  EXPECT_EQ(WriteAll(std::vector<CarvedRow>{logRow}),
            "{\"cells\":[null,{\"real\":\"NaN\"}],\"rowid\":null,\"page\":0,\"offset\":0,"
            "\"source\":\"other\",\"wal_frame\":5,\"wal_valid\":false,\"wal_state\":"
            "\"uncommitted\",\"overflow\":true}\n");
}

TEST(CarveOutput, EscapesWhereverTheCharacterFalls) {
  struct EscapeCase {
    const char* what;
    std::string raw;
    std::string escaped;
  };
  const EscapeCase kCases[] = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"line feed", "\n", "\\n"},
      {"tab", "\t", "\\t"},
      {"carriage return", "\r", "\\r"},
      {"other control byte", "\x01", "\\u0001"},
      {"zero byte", std::string(1, '\0'), "\\u0000"},
      {"unit separator", "\x1f", "\\u001f"},
  };
  for (const EscapeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Before, inside and after the eight-byte words, with multi-byte text around it.
    for (size_t at = 0; at <= 17; ++at) {
      SCOPED_TRACE(at);
      const std::string before = std::string(at, 'a');
      const std::string after = "\xC3\xA9" + std::string(9, 'z');
      CarvedRow row;
      row.m_cells = {Cell(kCellText, before + c.raw + after)};
      const std::string line = WriteAll(std::vector<CarvedRow>{row});
      EXPECT_EQ(line.substr(0, line.find("],")),
                "{\"cells\":[\"" + before + c.escaped + after + "\"");
    }
  }
}

TEST(CarveOutput, KeepsEveryRowAcrossFlushes) {
  // Rows of all sizes, some larger than the buffer itself, in one stream.
  std::vector<CarvedRow> rows(40);
  std::string expected;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string text(i % 7 == 6 ? (3u << 20) : 1000 * i, static_cast<char>('a' + i % 26));
    rows[i].m_cells = {Cell(kCellText, text), Cell(kCellBlob, std::string(i, '\x11'))};
    expected += "{\"cells\":[\"" + text + "\",{\"blob\":\"" + std::string(2 * i, '1') + "\"}]," +
                "\"rowid\":null,\"page\":0,\"offset\":0,\"source\":\"other\"}\n";
  }
  const std::string written = WriteAll(rows);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// The rows carved from `file` under `request`, as the writer puts them out.
std::string CarveToJson(const std::string& file, const CarveRequest& request) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  {
    CCarveJsonWriter writer(out);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_EQ(CarveBytes(std::span<const uint8_t>(bytes, file.size()), request,
                         [&](const CarvedRow& row) { writer.Write(row); }),
              kCarveOk);
    EXPECT_TRUE(writer.Flush());
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// Both ways must agree on every value: integers of each width, reals (infinite too), 0 and 1,
// text that is not UTF-8 or needs escaping, a blob whose size makes it "blob File", the row-id
// cell, whole rows in cells, in freeblocks and spilled to overflow pages.
TEST(CarveOutput, RecordsFromTheFileReadAsTheirDecodedCells) {
  fixtures::TempDir dir("tarsen-carve-output");
  const std::filesystem::path db = dir.path() / "people.sqlite";
  // Laid out for the contacts profile (47 columns): texts, a column that is never NULL, two
  // 32-bit integers, then columns of any kind.
  std::string create = "PRAGMA secure_delete=OFF; PRAGMA page_size=4096; CREATE TABLE person(";
  for (int c = 0; c < 47; ++c) create += (c ? ", c" : "c") + std::to_string(c);
  create += ");";
  std::string sql = create;
  const char* kAnything[] = {"7",   "-300",  "70000",  "-8388608", "2147483647", "-140737488355328",
                             "1.5", "9e999", "-9e999", "0",        "1",          "x'00ff10'"};
  for (int row = 0; row < 40; ++row) {
    sql += "INSERT INTO person VALUES(NULL";
    for (int c = 1; c < 17; ++c)
      sql +=
          c % 5 == 0 ? ", NULL" : ", 'name " + std::to_string(row) + "_" + std::to_string(c) + "'";
    sql += row % 10 == 3 ? ", zeroblob(1048576)" : ", 'kept'";
    sql += ", 1000000000, -1000000000";
    for (int c = 20; c < 24; ++c) sql += ", 0";
    for (int c = 24; c < 34; ++c) sql += ", " + std::string(kAnything[(row + c) % 12]);
    sql += ", CAST(x'c0af41' AS TEXT), '\"quoted\" ' || char(9) || char(1), ";
    sql += "'\u4e2d\u6587'";
    for (int c = 37; c < 47; ++c) sql += c % 3 ? ", NULL" : ", 0";
    sql += ");";
  }
  sql += "DELETE FROM person WHERE rowid % 4 = 0;";
  fixtures::ExecSql(db, sql);
  const std::string file = fixtures::ReadFileBytes(db);

  CarveRequest request;
  request.m_profile = kCarveProfileContact;
  const std::string decoded = CarveToJson(file, request);
  request.m_rawRows = true;
  const std::string raw = CarveToJson(file, request);
  EXPECT_TRUE(raw == decoded);
  for (const char* expected :
       {"\"Infinity\"", "-140737488355328", "\"text_hex\":\"c0af41\"", "\\\"quoted\\\" \\t\\u0001",
        "626c6f622046696c65", "\"source\":\"freeblock\"", "\"source\":\"cell\""})
    EXPECT_NE(decoded.find(expected), std::string::npos) << expected;

  // Every real sample under every profile, where there are samples to read.
  const std::filesystem::path samples = fixtures::SharedFixture("real-samples");
  if (samples.empty()) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(samples)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() ||
        (name.find(".db") == std::string::npos && name.find(".sqlite") == std::string::npos))
      continue;
    const std::string sample = fixtures::ReadFileBytes(entry.path());
    for (int profile = 0; profile < kCarveProfileCount; ++profile) {
      SCOPED_TRACE(entry.path().string() + " profile " + std::to_string(profile));
      CarveRequest each;
      each.m_profile = profile;
      const std::string cells = CarveToJson(sample, each);
      each.m_rawRows = true;
      EXPECT_TRUE(CarveToJson(sample, each) == cells);
    }
  }
}

}  // namespace
}  // namespace tarsen
