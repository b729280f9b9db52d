/*
 * Tests that carving a SQLite write-ahead log recovers row versions the database file lacks, and
 * that each frame gets the state SQLite's replay would give it. A suite-wide fixture builds one
 * database and its log once, and every test reads them. Helpers turn carved rows into comparable
 * strings (Content for what a row holds, Where for where it was found), find a full message row by
 * guid and text, and work out the expected frame states for a chain broken at a given frame. The
 * tests flip, cut or prefix the log bytes in memory, restrict carving to a table's pages, and vary
 * which files exist. A last test runs over real sample logs when the shared fixtures are present.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "carver/SqliteCarver.h"
#include "tools/fixtures/CarverFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WalCarverFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fixtures::CarverMessageRow;
using fixtures::TempDir;

constexpr int kMessageColumns = 60;  // iOS 10.2 message table
// Cell indexes of the guid and the text within a message row; FindMessage matches on both.
constexpr int kGuid = 1, kText = 2;
// Byte sizes of the log header and of each frame header; with 4096-byte pages, frame n's header
// starts at 32 + (n-1)*4120, so frame 2's header starts at 4152.
constexpr size_t kWalHeader = 32, kFrameHeader = 24;

// Copies the whole file into a byte vector so tests can flip or cut bytes without touching the
// fixture on disk.
Bytes ReadBytes(const fs::path& path) {
  std::string text = fixtures::ReadFileBytes(path);
  return Bytes(text.begin(), text.end());
}

// What a row holds, without where it was found.
std::string Content(const CarvedRow& row) {
  std::ostringstream out;
  // The row-id-known flag goes first, so an unknown id of 0 and a known id of 0 give different
  // strings.
  out << row.m_rowIdKnown << ':' << row.m_rowId;
  // Each text's length comes before the text, so two rows whose cell texts split at different
  // places cannot give the same string.
  for (const auto& cell : row.m_cells)
    out << '|' << int(cell.m_type) << ',' << cell.m_number << ',' << cell.m_text.size() << ','
        << cell.m_text;
  return out.str();
}

// Location only: frame, frame state, page and byte offset. It labels failures and, paired with
// Content, makes the summaries compared in DatabaseAndLogFiles.
std::string Where(const CarvedRow& row) {
  std::ostringstream out;
  out << "frame " << row.m_walFrame << ' ' << WalFrameStateName(row.m_walState) << " page "
      << row.m_page << " @" << row.m_offset;
  return out.str();
}

// The first full-width message row holding message `i` with `text`, or null.
const CarvedRow* FindMessage(const CarvedRows& rows, int64_t i, const std::string& text) {
  // The fixture's guid picks the message, and the text tells its versions apart, so a changed
  // message's old and new text are found separately.
  const std::string guid = CarverMessageRow(i).guid;
  // Only rows with all 60 cells can match, so shorter partial carvings are passed over. The
  // pointer points into `rows` and is valid only while `rows` lives.
  for (const auto& row : rows)
    if (row.m_cells.size() == kMessageColumns && row.m_cells[kGuid].m_text == guid &&
        row.m_cells[kText].m_text == text)
      return &row;
  return nullptr;
}

// With keepRepeats set, the log's repeated copies of a row are also returned; the first test shows
// this yields more rows, including copies from invalid frames.
CarveRequest MessageRequest(bool keepRepeats = false) {
  CarveRequest request;
  request.m_profile = kCarveProfileMessage;
  request.m_expectedColumns = kMessageColumns;
  request.m_keepRepeatedLogRows = keepRepeats;
  return request;
}

// Carves the log bytes alone, without a database file. The status check is EXPECT, not ASSERT, so
// a failing call still returns whatever rows were collected.
CarvedRows CarveLog(const Bytes& wal, const CarveRequest& request) {
  CarvedRows rows;
  EXPECT_EQ(CarveWalBytes(wal, request, [&](const CarvedRow& row) { rows.push_back(row); }),
            kCarveOk);
  return rows;
}

// The default request reads the frames with no profile, which is enough to get each frame's state,
// number and image position.
WalLog ReadLog(const Bytes& wal, const CarveRequest& request = {}) {
  WalLog log;
  EXPECT_EQ(ReadWalLog(wal, request, log), kCarveOk);
  return log;
}

// Frame states in frame order, so a whole log can be compared with one EXPECT_EQ.
std::vector<WalFrameState> States(const WalLog& log) {
  std::vector<WalFrameState> states;
  for (const auto& frame : log.m_frames) states.push_back(frame.m_state);
  return states;
}

// The states SQLite's replay gives when the chain breaks at frame `broken` (1-based): the frames
// before it up to their last commit frame are committed, the rest before it uncommitted.
std::vector<WalFrameState> StatesBrokenAt(const WalLog& intact, size_t broken) {
  // Frames at and after the break keep kInvalid.
  std::vector<WalFrameState> states(intact.m_frames.size(), WalFrameState::kInvalid);
  size_t lastCommit = 0;
  // `i + 1 < broken` walks frames 1 to broken-1; `i < states.size()` stops a break past the last
  // frame from reading beyond the log.
  for (size_t i = 0; i + 1 < broken && i < states.size(); ++i) {
    // A frame already invalid in the intact log ends the chain there as well, since replay cannot
    // reach past it.
    if (intact.m_frames[i].m_state == WalFrameState::kInvalid) break;
    states[i] = WalFrameState::kUncommitted;
    // A nonzero commit size marks a commit frame; lastCommit keeps the 1-based number of the last
    // one seen.
    if (intact.m_frames[i].m_commitSize != 0) lastCommit = i + 1;
  }
  // Example: commit frames 2 and 5, broken = 5. Frames 1 to 4 are first set uncommitted, then
  // lastCommit = 2 makes frames 1 and 2 committed, leaving 3 and 4 uncommitted and 5 onward
  // invalid.
  for (size_t i = 0; i < lastCommit; ++i) states[i] = WalFrameState::kCommitted;
  return states;
}

class WalCarveTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Tests only read s_files; those that damage the log work on
  // in-memory copies or copied files.
  static void SetUpTestSuite() {
    // Held on the heap so it outlives every test of the suite; TearDownTestSuite deletes it.
    s_dir = new TempDir("tarsen-wal");
    s_files = fixtures::BuildWalCarverMessageDb(s_dir->path());
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static TempDir* s_dir;
  static fixtures::WalCarverFiles s_files;
};

TempDir* WalCarveTest::s_dir = nullptr;
fixtures::WalCarverFiles WalCarveTest::s_files;

// Versions the database file never held are found in the log's frames, each once, with the frame
// it came from; what the file holds is reported from the file.
TEST_F(WalCarveTest, LogGivesBackVersionsTheFileLacks) {
  // fileOnly is carved from the database alone, and both from the database with its log.
  CarvedRows fileOnly, both;
  ASSERT_EQ(CarveDeletedRows({}, kCarveProfileMessage, s_files.db, kMessageColumns, fileOnly),
            kCarveOk);
  ASSERT_EQ(CarveDeletedRowsWithLog({}, kCarveProfileMessage, s_files.db, s_files.wal,
                                    kMessageColumns, both),
            kCarveOk);
  // Every row found in the log must have an offset inside the log file.
  const uint64_t walSize = fs::file_size(s_files.wal);

  struct Case {
    const char* what;
    int64_t message;
    std::string text;
    bool inFile;
  };
  // inFile says whether carving the database alone already finds that version. Such rows must come
  // back attributed to the file, with frame 0, even though the log also holds copies.
  const Case kCases[] = {
      {"inserted and deleted in the log", fixtures::kWalDeletedInLog,
       CarverMessageRow(fixtures::kWalDeletedInLog).text, false},
      {"changed in the log: the old text", fixtures::kWalChangedInLog,
       CarverMessageRow(fixtures::kWalChangedInLog).text, false},
      {"changed in the log: the new text", fixtures::kWalChangedInLog,
       fixtures::WalChangedText(fixtures::kWalChangedInLog), false},
      {"inserted by the last transaction", fixtures::kWalLastInserted,
       CarverMessageRow(fixtures::kWalLastInserted).text, false},
      {"deleted in the log, still live in the file", fixtures::kWalDeletedFromFile,
       CarverMessageRow(fixtures::kWalDeletedFromFile).text, true},
      {"changed in the log: the file's old text", fixtures::kWalChangedFromFile,
       CarverMessageRow(fixtures::kWalChangedFromFile).text, true},
      {"changed in the log: the new text of a file row", fixtures::kWalChangedFromFile,
       fixtures::WalChangedText(fixtures::kWalChangedFromFile), false},
      {"checkpointed from the first log generation", 50, CarverMessageRow(50).text, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindMessage(fileOnly, c.message, c.text) != nullptr, c.inFile);
    const CarvedRow* row = FindMessage(both, c.message, c.text);
    ASSERT_NE(row, nullptr);
    SCOPED_TRACE(Where(*row));
    // Rows from the file carry frame 0 and the kNone state.
    if (c.inFile) {
      EXPECT_EQ(row->m_walFrame, 0u);
      EXPECT_EQ(row->m_walState, WalFrameState::kNone);
    } else {
      EXPECT_GE(row->m_walFrame, 1u);
      EXPECT_EQ(row->m_walState, WalFrameState::kCommitted);
      EXPECT_LT(row->m_offset, walSize);
      // The offset lies beyond the first frame header, so it is inside a page image, that is past
      // byte 56.
      EXPECT_GT(row->m_offset, kWalHeader + kFrameHeader);
    }
  }

  // Every frame repeats its whole page: none of those copies may come back a second time.
  std::set<std::string> seen;
  size_t fromLog = 0;
  for (const auto& row : both) {
    // The insert happens before file rows are skipped, so a log copy of a row the file already
    // gave counts as a repeat.
    bool first = seen.insert(Content(row)).second;
    if (row.m_walFrame == 0) continue;
    ++fromLog;
    EXPECT_TRUE(first) << Where(row);
  }
  // The number of file rows is the same with or without the log, so adding the log neither drops
  // nor adds rows from the file.
  EXPECT_EQ(both.size() - fromLog, fileOnly.size());

  // Asked for every copy, the first generation's frames left behind come back, marked invalid.
  CarvedRows every;
  // MessageRequest(true) keeps repeated log rows, so copies in frames left over from the first
  // generation are returned too.
  ASSERT_EQ(CarveFileWithLog(s_files.db, s_files.wal, MessageRequest(true),
                             [&](const CarvedRow& row) { every.push_back(row); }),
            kCarveOk);
  EXPECT_GT(every.size(), both.size());
  bool staleFirstGeneration = false;
  // Looks for a full message row with fixture row 70's guid taken from a frame in the kInvalid
  // state.
  for (const auto& row : every)
    if (row.m_walState == WalFrameState::kInvalid && row.m_cells.size() == kMessageColumns &&
        row.m_cells[kGuid].m_text == CarverMessageRow(70).guid)
      staleFirstGeneration = true;
  EXPECT_TRUE(staleFirstGeneration);
}

// The log as SQLite left it: a valid header, the second generation committed from frame 1, and
// the first generation's tail behind it under the old salts.
TEST_F(WalCarveTest, FramesOfAnEarlierGenerationAreInvalid) {
  const WalLog log = ReadLog(ReadBytes(s_files.wal));
  EXPECT_TRUE(log.m_headerValid);
  // The fixture database uses 4096-byte pages.
  EXPECT_EQ(log.m_pageSize, 4096u);
  ASSERT_GT(log.m_frames.size(), 10u);
  size_t committed = 0;
  // Counts the leading run of committed frames.
  while (committed < log.m_frames.size() &&
         log.m_frames[committed].m_state == WalFrameState::kCommitted)
    ++committed;
  ASSERT_GE(committed, 4u);
  // That run must end on a commit frame, i.e. one with a nonzero commit size.
  EXPECT_NE(log.m_frames[committed - 1].m_commitSize, 0u);
  ASSERT_LT(committed, log.m_frames.size());
  // Every frame after the committed run is invalid; the failure message gives the 1-based frame
  // number.
  for (size_t i = committed; i < log.m_frames.size(); ++i)
    EXPECT_EQ(log.m_frames[i].m_state, WalFrameState::kInvalid) << i + 1;
  for (size_t i = 0; i < log.m_frames.size(); ++i) {
    EXPECT_EQ(log.m_frames[i].m_number, i + 1);
    // Example: frame 1's image starts at 32 + 24 = 56, and frame 2's at 56 + 4120 = 4176.
    EXPECT_EQ(log.m_frames[i].m_imageOffset, kWalHeader + i * (kFrameHeader + 4096) + kFrameHeader);
    EXPECT_EQ(log.m_frames[i].m_imageLength, 4096u);
  }
}

// A broken salt or checksum ends the log SQLite would replay, but the frames are still carved and
// say so.
TEST_F(WalCarveTest, DamagedLogStillCarvesWithItsState) {
  const Bytes intact = ReadBytes(s_files.wal);
  const WalLog intactLog = ReadLog(intact);
  const std::string deletedText = CarverMessageRow(fixtures::kWalDeletedInLog).text;
  const CarvedRow* first = nullptr;
  CarvedRows intactRows = CarveLog(intact, MessageRequest());
  first = FindMessage(intactRows, fixtures::kWalDeletedInLog, deletedText);
  ASSERT_NE(first, nullptr);
  // The 1-based frame that holds the deleted row. ASSERT_LT makes sure a frame follows it, which
  // the next-frame cases need.
  const size_t frame = first->m_walFrame;
  ASSERT_LT(frame, intactLog.m_frames.size());

  auto frameHeader = [&](size_t number) {
    // Byte offset of frame `number`'s 24-byte header: 32 + (number-1)*4120.
    return kWalHeader + (number - 1) * (kFrameHeader + 4096);
  };
  struct Case {
    const char* what;
    size_t at;           // byte to change
    size_t brokenFrame;  // first frame the chain loses; 1 when the header fails
  };
  // In SQLite's log format, frame-header bytes 8 to 15 are the salts and 16 to 23 the checksum;
  // log-header bytes 0 to 3 are the magic number, 4 to 7 the format version and 16 to 23 the
  // salts. A page-image byte breaks the chain at that same frame because the frame checksum covers
  // the image.
  const Case kCases[] = {
      {"a byte of the page image of the row's frame", frameHeader(frame) + kFrameHeader + 40,
       frame},
      {"the checksum of the next frame", frameHeader(frame + 1) + 16, frame + 1},
      {"the salt of the next frame", frameHeader(frame + 1) + 8, frame + 1},
      {"the salt in the log header", 16, 1},
      {"the magic number", 3, 1},
      {"the format version", 7, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = intact;
    // Flips the lowest bit of a single byte, so exactly one field is damaged.
    damaged[c.at] ^= 0x01;
    const WalLog log = ReadLog(damaged);
    // Only the cases that damage the log header make it invalid; damage inside a frame leaves the
    // header valid.
    EXPECT_EQ(log.m_headerValid, c.brokenFrame != 1);
    // Damage changes frame states but not how many frames are read.
    ASSERT_EQ(log.m_frames.size(), intactLog.m_frames.size());
    const std::vector<WalFrameState> expected = StatesBrokenAt(intactLog, c.brokenFrame);
    EXPECT_EQ(States(log), expected);

    CarvedRows rows = CarveLog(damaged, MessageRequest());
    const CarvedRow* row = FindMessage(rows, fixtures::kWalDeletedInLog, deletedText);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->m_walFrame, frame);
    // The row is still carved from the same frame, and its state follows the chain as SQLite would
    // replay it.
    EXPECT_EQ(row->m_walState, expected[frame - 1]);
  }
}

// A log cut anywhere gives the frames before the cut and what the cut frame still holds; a
// transaction whose commit frame is cut off is uncommitted.
TEST_F(WalCarveTest, TruncatedLogKeepsWhatParses) {
  const Bytes intact = ReadBytes(s_files.wal);
  const WalLog intactLog = ReadLog(intact);
  // Repeats are kept so that every copy found in a cut log can be matched with a copy from the
  // intact log.
  const CarveRequest request = MessageRequest(true);
  const CarvedRows intactRows = CarveLog(intact, request);
  std::set<std::string> intactFound;
  for (const auto& row : intactRows)
    intactFound.insert(std::to_string(row.m_walFrame) + "@" + std::to_string(row.m_offset) +
                       Content(row));

  size_t lastCommit = 0;  // the second generation's last commit frame, 1-based
  for (const auto& frame : intactLog.m_frames)
    if (frame.m_state == WalFrameState::kCommitted) lastCommit = frame.m_number;
  ASSERT_GE(lastCommit, 2u);
  // The frame before the last commit frame must belong to the same transaction. The check after
  // the loop relies on this.
  ASSERT_EQ(intactLog.m_frames[lastCommit - 2].m_commitSize, 0u)
      << "the last transaction should span more than one frame";
  const size_t lastCommitImage = intactLog.m_frames[lastCommit - 1].m_imageOffset;

  struct Case {
    const char* what;
    size_t size;
  };
  const Case kCases[] = {
      {"inside the log header", 20},
      {"the log header alone", kWalHeader},
      {"inside the first frame header", kWalHeader + 10},
      {"inside the first page image", kWalHeader + kFrameHeader + 100},
      {"inside the last commit frame's image", lastCommitImage + 3000},
      {"inside the last commit frame's header", lastCommitImage - 4},
      {"inside the file's last page image", intact.size() - 50},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Exactly sized, so that a read past the cut is a sanitizer error.
    const Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(c.size));
    const WalLog log = ReadLog(cut);
    // Example: size 156 = 32 + 24 + 100 gives whole = 0 and rest = 124, so one partial frame with
    // a 100-byte image. Size 42 gives rest = 10, only part of a frame header, so no frame.
    size_t whole = c.size < kWalHeader ? 0 : (c.size - kWalHeader) / (kFrameHeader + 4096);
    size_t rest = c.size < kWalHeader ? 0 : (c.size - kWalHeader) % (kFrameHeader + 4096);
    // A trailing piece counts as a frame only when it holds more than its 24-byte header.
    ASSERT_EQ(log.m_frames.size(), whole + (rest > kFrameHeader ? 1 : 0));
    if (rest > kFrameHeader) {
      EXPECT_EQ(log.m_frames.back().m_imageLength, rest - kFrameHeader);
      // A frame whose image is cut short is invalid.
      EXPECT_EQ(log.m_frames.back().m_state, WalFrameState::kInvalid);
    }
    // The chain breaks at the first frame that is not whole, frame whole+1.
    std::vector<WalFrameState> expected = StatesBrokenAt(intactLog, whole + 1);
    // Shrinks the expected states to the frames the cut log holds; a partial frame's entry is
    // already invalid.
    expected.resize(log.m_frames.size(), WalFrameState::kInvalid);
    EXPECT_EQ(States(log), expected);

    for (const auto& row : CarveLog(cut, request)) {
      EXPECT_TRUE(intactFound.count(std::to_string(row.m_walFrame) + "@" +
                                    std::to_string(row.m_offset) + Content(row)))
          << Where(row);
      // No row may be reported past the cut.
      EXPECT_LT(row.m_offset, c.size);
    }
  }

  // Cut exactly where the last commit frame's image starts: only its 24-byte header remains, so
  // that frame is not read. The transaction's earlier frame then has no commit after it and must
  // be uncommitted.
  const Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(lastCommitImage));
  EXPECT_EQ(ReadLog(cut).m_frames.at(lastCommit - 2).m_state, WalFrameState::kUncommitted);
}

// Offsets are file offsets: behind a prefix of odd length every one moves by exactly its length.
TEST_F(WalCarveTest, OffsetsMoveWithAnOddPrefix) {
  const Bytes wal = ReadBytes(s_files.wal);
  // Three bytes, an odd length, put the log at an unaligned position.
  Bytes prefixed = {'a', 'b', 'c'};
  prefixed.insert(prefixed.end(), wal.begin(), wal.end());
  CarveRequest request = MessageRequest(true);
  const CarvedRows plain = CarveLog(wal, request);
  const WalLog plainLog = ReadLog(wal, request);
  // With m_baseOffset set to 3 for the prefixed bytes, the same rows must come back with every
  // offset exactly 3 larger.
  request.m_baseOffset = 3;
  const CarvedRows shifted = CarveLog(prefixed, request);
  const WalLog shiftedLog = ReadLog(prefixed, request);

  ASSERT_FALSE(plain.empty());
  // Same rows in the same order, so they can be compared index by index.
  ASSERT_EQ(plain.size(), shifted.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(Where(plain[i]));
    EXPECT_EQ(shifted[i].m_offset, plain[i].m_offset + 3);
    EXPECT_EQ(shifted[i].m_walFrame, plain[i].m_walFrame);
    EXPECT_EQ(shifted[i].m_walState, plain[i].m_walState);
    EXPECT_EQ(shifted[i].m_page, plain[i].m_page);
    EXPECT_EQ(Content(shifted[i]), Content(plain[i]));
  }
  ASSERT_EQ(plainLog.m_frames.size(), shiftedLog.m_frames.size());
  for (size_t i = 0; i < plainLog.m_frames.size(); ++i)
    EXPECT_EQ(shiftedLog.m_frames[i].m_imageOffset, plainLog.m_frames[i].m_imageOffset + 3);
}

// Returns 0 when the open, prepare or step fails; the test asserts a root above 0.
uint32_t RootPage(const fs::path& db, const std::string& table) {
  sqlite3* handle = nullptr;
  uint32_t root = 0;
  // The schema predates the log, so the file's own copy names the root pages.
  if (sqlite3_open_v2(("file:" + db.string() + "?immutable=1").c_str(), &handle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Only the literal names "message" and "handle" are passed here.
    std::string sql = "SELECT rootpage FROM sqlite_master WHERE name='" + table + "'";
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      root = static_cast<uint32_t>(sqlite3_column_int(stmt, 0));
    // sqlite3_finalize and sqlite3_close accept null handles, so cleanup runs on every path.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return root;
}

// With a page list, frames of the table's pages are carved (children named by any version of the
// root), and frames of other tables are not.
TEST_F(WalCarveTest, PageListSelectsTheTablesFrames) {
  const uint32_t messageRoot = RootPage(s_files.db, "message");
  const uint32_t handleRoot = RootPage(s_files.db, "handle");
  ASSERT_GT(messageRoot, 0u);
  ASSERT_GT(handleRoot, 0u);
  const std::string text = CarverMessageRow(fixtures::kWalDeletedInLog).text;

  CarvedRows all, table, other;
  ASSERT_EQ(CarveDeletedRowsWithLog({}, kCarveProfileMessage, s_files.db, s_files.wal,
                                    kMessageColumns, all),
            kCarveOk);
  // Limited to the message table's root; child pages count if any version of the root names them.
  ASSERT_EQ(CarveDeletedRowsWithLog({messageRoot}, kCarveProfileMessage, s_files.db, s_files.wal,
                                    kMessageColumns, table),
            kCarveOk);
  // Limited to the handle table's root, which must not yield the message row.
  ASSERT_EQ(CarveDeletedRowsWithLog({handleRoot}, kCarveProfileMessage, s_files.db, s_files.wal,
                                    kMessageColumns, other),
            kCarveOk);
  const CarvedRow* row = FindMessage(table, fixtures::kWalDeletedInLog, text);
  ASSERT_NE(row, nullptr);
  EXPECT_GE(row->m_walFrame, 1u);
  EXPECT_EQ(FindMessage(other, fixtures::kWalDeletedInLog, text), nullptr);
  std::set<std::string> everywhere;
  for (const auto& r : all) everywhere.insert(Content(r));
  // Every row carved for the table is also among the rows carved with no page list.
  for (const auto& r : table) EXPECT_TRUE(everywhere.count(Content(r))) << Where(r);
}

// Which files take part: the log beside the database, an empty log, a database that is all log,
// and a log that cannot be read.
TEST_F(WalCarveTest, DatabaseAndLogFiles) {
  // A separate directory where each database gets the log arrangement a case needs.
  TempDir dir("tarsen-wal-files");
  const fs::path beside = dir.path() / "beside.db";
  fs::copy_file(s_files.db, beside);
  // Named with the "-wal" suffix, so an empty log path finds this log beside the database.
  fs::copy_file(s_files.wal, dir.path() / "beside.db-wal");
  const fs::path emptyLog = dir.path() / "empty.db";
  fs::copy_file(s_files.db, emptyLog);
  // An empty log file beside the database.
  fixtures::WriteFileBytes(dir.path() / "empty.db-wal", "");
  const fs::path folderLog = dir.path() / "folder.db";
  fs::copy_file(s_files.db, folderLog);
  // A directory where the log should be, so opening it fails.
  fs::create_directory(dir.path() / "folder.db-wal");

  // Returns the rows and reports the status through the out parameter.
  auto carve = [](const fs::path& db, const fs::path& wal, int& status) {
    CarvedRows rows;
    status = CarveFileWithLog(db, wal, MessageRequest(),
                              [&](const CarvedRow& row) { rows.push_back(row); });
    return rows;
  };
  auto summary = [](const CarvedRows& rows) {
    std::string text;
    for (const auto& row : rows) text += Where(row) + Content(row) + "\n";
    return text;
  };
  int status = 0;
  const CarvedRows both = carve(s_files.db, s_files.wal, status);
  ASSERT_EQ(status, kCarveOk);
  CarvedRows fileOnly;
  ASSERT_EQ(CarveDeletedRows({}, kCarveProfileMessage, s_files.db, kMessageColumns, fileOnly),
            kCarveOk);
  CarvedRows logOnly = CarveLog(ReadBytes(s_files.wal), MessageRequest());

  // An empty log path picks up the log beside the database, with the same rows and locations as
  // passing the log explicitly.
  EXPECT_EQ(summary(carve(beside, "", status)), summary(both));
  EXPECT_EQ(status, kCarveOk);
  // An empty log gives exactly what carving the file alone gives.
  EXPECT_EQ(summary(carve(emptyLog, "", status)), summary(fileOnly));
  EXPECT_EQ(status, kCarveOk);
  // A missing database with a log present still succeeds and carves only the log.
  EXPECT_EQ(summary(carve(dir.path() / "missing.db", s_files.wal, status)), summary(logOnly));
  EXPECT_EQ(status, kCarveOk);
  // A log that cannot be opened gives no rows and kCarveOpenFailed.
  EXPECT_TRUE(carve(folderLog, "", status).empty());
  EXPECT_EQ(status, kCarveOpenFailed);
  // With neither file present, the status is kCarveFileMissing.
  EXPECT_TRUE(carve(dir.path() / "missing.db", dir.path() / "missing.db-wal", status).empty());
  EXPECT_EQ(status, kCarveFileMissing);
}

// The real logs: each copy carves under the profiles its category uses; the iOS 16.3 contact
// exists only in the log. Carving leaves the copies' bytes as they were.
TEST(WalCarveRealSampleTest, RealLogs) {
  // The test is skipped when the shared sample folder is absent.
  if (fixtures::SharedFixture("real-samples").empty()) GTEST_SKIP() << "no shared samples";
  struct Case {
    const char* folder;
    const char* db;
    size_t frames;
    int profile;
    int columns;
  };
  const Case kCases[] = {
      {"ileapp-ios16.3-addressbook", "AddressBook.sqlitedb", 235, kCarveProfileContact, 51},
      {"ileapp-ios16.3-addressbook", "AddressBook.sqlitedb", 235, kCarveProfileContactSearch, 26},
      {"ileapp-ios15.3.1-addressbook", "AddressBook.sqlitedb", 598, kCarveProfileContact, 51},
      {"ileapp-ios15.3.1-addressbook", "AddressBook.sqlitedb", 598, kCarveProfileContactSearch, 26},
      {"ileapp-ios17.3-notestore", "NoteStore.sqlite", 38, kCarveProfileNoteStoreOther, 0},
      {"eichbaumj-ios5-sms/wal", "sms.db", 546, kCarveProfileMessage, 33},
  };
  TempDir dir("tarsen-wal-real");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + " profile " + std::to_string(c.profile));
    const fs::path source = fixtures::SharedFixture(std::string("real-samples/") + c.folder);
    const fs::path copy = dir.path() / c.folder;
    fs::create_directories(copy);
    // The database, log and shared-memory file are copied, so carving works on copies and the
    // originals can be compared afterwards.
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::copy_file(source / (std::string(c.db) + suffix), copy / (std::string(c.db) + suffix),
                    fs::copy_options::overwrite_existing);
    const fs::path db = copy / c.db;

    const WalLog log = ReadLog(ReadBytes(fs::path(db.string() + "-wal")));
    EXPECT_TRUE(log.m_headerValid);
    EXPECT_EQ(log.m_frames.size(), c.frames);
    // Phones' logs as SQLite wrote them: every salt and checksum holds and the last frame commits.
    const std::vector<WalFrameState> states = States(log);
    // A frame count equal to the committed count means every frame is committed.
    EXPECT_EQ(
        static_cast<size_t>(std::count(states.begin(), states.end(), WalFrameState::kCommitted)),
        c.frames);
    CarvedRows rows;
    // An empty log path makes carving use the copied log beside the database.
    ASSERT_EQ(CarveDeletedRowsWithLog({}, c.profile, db, "", c.columns, rows), kCarveOk);
    // All three copied files must still match the originals byte for byte.
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(fixtures::ReadFileBytes(db.string() + suffix),
                fixtures::ReadFileBytes(source / (std::string(c.db) + suffix)));

    // Only the contact profile of this sample is expected to yield exactly one row: a committed
    // copy from frame 171, page 8.
    if (std::string(c.folder) == "ileapp-ios16.3-addressbook" &&
        c.profile == kCarveProfileContact) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].m_cells[1].m_text, "William");
      EXPECT_EQ(rows[0].m_cells[2].m_text, "Phorger");
      EXPECT_EQ(rows[0].m_walState, WalFrameState::kCommitted);
      EXPECT_EQ(rows[0].m_walFrame, 171u);
      EXPECT_EQ(rows[0].m_page, 8u);
    }
  }
}

}  // namespace
}  // namespace tarsen
