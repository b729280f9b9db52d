// Every database the sources read, damaged in the ways real backups and hostile ones are: cut
// short, pages garbled, b-tree and free-list pointers bent, headers wiped, logs torn. Each damaged
// copy is staged in a backup and loaded through its category as a user would load it. The load must
// end (bounded), must not crash, must leave the backup as it was, and where only a little was lost
// the rest must still come back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/AnalysisDriver.h"
#include "pipeline/RecordView.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/NoteStoreFixture.h"
#include "tools/fixtures/SafariFixture.h"
#include "tools/fixtures/SmsFixture.h"
#include "tools/fixtures/WhatsAppFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// Far above what any case takes (the largest loads in well under a second); a load still running
// after this is taken for a hang.
constexpr auto kLoadBound = std::chrono::seconds(20);

struct Staged {
  std::string domain;
  std::string relativePath;
};

const std::map<int, Staged> kWhereStored = {
    {5, {"HomeDomain", "Library/SMS/sms.db"}},
    {4, {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"}},
    {3, {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"}},
    {8, {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite"}},
    {7, {"HomeDomain", "Library/Safari/History.db"}},
    {10, {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite"}},
};

// One database as a source reads it: its bytes, its log's bytes (empty when none) and the category
// that loads it. `relativePath` overrides the usual place (phones before iOS 8 named files apart).
struct SourceDb {
  std::string name;
  int code = 0;
  std::string db;
  std::string wal;
  std::string relativePath;
};

// ---- the damage -------------------------------------------------------------------------------

uint32_t PageSizeOf(const std::string& db) {
  if (db.size() < 100) return 4096;
  const uint32_t raw = (static_cast<uint8_t>(db[16]) << 8) | static_cast<uint8_t>(db[17]);
  if (raw == 1) return 65536;
  return raw >= 512 && (raw & (raw - 1)) == 0 ? raw : 4096;
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  if (at + 4 > bytes.size()) return;
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Offsets of the b-tree page headers of every page of `kind` (0x05 interior table, 0x0d leaf).
std::vector<size_t> PagesOfKind(const std::string& db, uint8_t kind) {
  std::vector<size_t> out;
  const uint32_t pageSize = PageSizeOf(db);
  for (size_t page = 0; (page + 1) * pageSize <= db.size(); ++page) {
    const size_t header = page * pageSize + (page == 0 ? 100 : 0);
    if (static_cast<uint8_t>(db[header]) == kind) out.push_back(header);
  }
  return out;
}

struct Damage {
  const char* what;
  // Applied to the database bytes, or to the log's when `toLog`.
  std::function<void(std::string&, std::mt19937&)> apply;
  bool toLog = false;
  // Little is lost: some records must still come back.
  bool mild = false;
};

void Truncate(std::string& bytes, size_t length) { bytes.resize(std::min(length, bytes.size())); }

void Garble(std::string& bytes, size_t from, size_t length, std::mt19937& rng) {
  for (size_t i = from; i < std::min(bytes.size(), from + length); ++i)
    bytes[i] = static_cast<char>(rng());
}

// Root pages (numbered from 1) of the tables and indexes the database names.
std::set<size_t> RootPages(const std::string& db) {
  std::set<size_t> roots;
  TempDir dir("tarsen-roots");
  const fs::path path = dir.path() / "copy.db";
  fixtures::WriteFileBytes(path, db);
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT rootpage FROM sqlite_master", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) roots.insert(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return roots;
}

uint32_t Get32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The pages of the schema table (numbered from 1): page 1 and, when it is an interior page, the
// pages below it.
void AddSchemaPages(const std::string& db, uint32_t page, int depth, std::set<size_t>& out) {
  const uint32_t pageSize = PageSizeOf(db);
  if (page == 0 || depth > 4 || static_cast<size_t>(page) * pageSize > db.size() ||
      !out.insert(page).second)
    return;
  const size_t start = static_cast<size_t>(page - 1) * pageSize;
  const size_t header = start + (page == 1 ? 100 : 0);
  if (static_cast<uint8_t>(db[header]) != 0x05) return;
  const int cells =
      (static_cast<uint8_t>(db[header + 3]) << 8) | static_cast<uint8_t>(db[header + 4]);
  for (int i = 0; i < cells; ++i) {
    const size_t at = header + 12 + 2 * i;
    const size_t cell = (static_cast<uint8_t>(db[at]) << 8) | static_cast<uint8_t>(db[at + 1]);
    AddSchemaPages(db, Get32(db, start + cell), depth + 1, out);
  }
  AddSchemaPages(db, Get32(db, header + 8), depth + 1, out);
}

// A random page (index from 0) that holds neither the schema nor a table's root: losing the
// schema, or a root that is also the table's only leaf, takes whole tables, which is no longer "a
// little lost". 0 when the file has no such page.
size_t SomeLaterPage(const std::string& db, std::mt19937& rng) {
  const size_t pages = db.size() / PageSizeOf(db);
  std::set<size_t> roots = RootPages(db);
  AddSchemaPages(db, 1, 0, roots);
  std::vector<size_t> candidates;
  for (size_t page = 1; page < pages; ++page)
    if (!roots.count(page + 1)) candidates.push_back(page);
  return candidates.empty() ? 0 : candidates[rng() % candidates.size()];
}

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> kDamages = {
      {"empty file", [](std::string& b, std::mt19937&) { Truncate(b, 0); }},
      {"cut inside the header", [](std::string& b, std::mt19937&) { Truncate(b, 57); }},
      {"only the header", [](std::string& b, std::mt19937&) { Truncate(b, 100); }},
      {"only the first page", [](std::string& b, std::mt19937&) { Truncate(b, PageSizeOf(b)); }},
      {"cut inside the third page",
       [](std::string& b, std::mt19937&) { Truncate(b, 2 * PageSizeOf(b) + 1234); }},
      {"cut at half", [](std::string& b, std::mt19937&) { Truncate(b, b.size() / 2); }},
      {"last byte missing", [](std::string& b, std::mt19937&) { Truncate(b, b.size() - 1); }, false,
       true},
      {"header zeroed",
       [](std::string& b, std::mt19937&) {
         std::fill_n(b.begin(), std::min<size_t>(100, b.size()), 0);
       }},
      {"page size field nonsense",
       [](std::string& b, std::mt19937&) {
         if (b.size() > 17) b[16] = 0, b[17] = 3;
       }},
      {"page count in the header huge",
       [](std::string& b, std::mt19937&) { Put32(b, 28, 0x7fffffff); }},
      {"free-list trunk points at the first page",
       [](std::string& b, std::mt19937&) { Put32(b, 32, 1), Put32(b, 36, 5); }},
      {"free-list trunk beyond the file",
       [](std::string& b, std::mt19937&) { Put32(b, 32, 0xfffffff0), Put32(b, 36, 0xffffffff); }},
      {"one later page garbled",
       [](std::string& b, std::mt19937& rng) {
         const size_t page = SomeLaterPage(b, rng);
         if (page) Garble(b, page * PageSizeOf(b), PageSizeOf(b), rng);
       },
       false, true},
      {"one later page zeroed",
       [](std::string& b, std::mt19937& rng) {
         const size_t page = SomeLaterPage(b, rng);
         if (page) std::fill_n(b.begin() + page * PageSizeOf(b), PageSizeOf(b), 0);
       },
       false, true},
      {"interior pages point at themselves and beyond the file",
       [](std::string& b, std::mt19937& rng) {
         const uint32_t pageSize = PageSizeOf(b);
         for (size_t header : PagesOfKind(b, 0x05)) {
           const uint32_t self = static_cast<uint32_t>(header / pageSize + 1);
           Put32(b, header + 8, rng() % 2 ? self : 0xfffffff0u);
           // The first cell's child pointer too, where the cell pointer lands inside the page.
           const size_t cell =
               (static_cast<uint8_t>(b[header + 12]) << 8) | static_cast<uint8_t>(b[header + 13]);
           if (cell >= 8 && cell + 4 <= pageSize)
             Put32(b, header / pageSize * pageSize + cell, self);
         }
       }},
      {"cell pointers of leaf pages scrambled",
       [](std::string& b, std::mt19937& rng) {
         for (size_t header : PagesOfKind(b, 0x0d)) {
           const int cells =
               (static_cast<uint8_t>(b[header + 3]) << 8) | static_cast<uint8_t>(b[header + 4]);
           for (int i = 0; i < std::min(cells, 64); ++i) {
             const size_t at = header + 8 + 2 * i;
             if (at + 2 <= b.size())
               b[at] = static_cast<char>(rng()), b[at + 1] = static_cast<char>(rng());
           }
           b[header + 3] = static_cast<char>(0xff);  // and more cells claimed than a page holds
         }
       }},
      {"a thousand bytes flipped across the file",
       [](std::string& b, std::mt19937& rng) {
         for (int i = 0; i < 1000 && !b.empty(); ++i)
           b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
       }},
      {"log cut inside a frame", [](std::string& w, std::mt19937&) { Truncate(w, 32 + 24 + 1000); },
       true},
      {"log frames garbled",
       [](std::string& w, std::mt19937& rng) {
         for (int i = 0; i < 200 && w.size() > 32; ++i) w[32 + rng() % (w.size() - 32)] ^= 0x5a;
       },
       true},
      {"log header zeroed",
       [](std::string& w, std::mt19937&) {
         std::fill_n(w.begin(), std::min<size_t>(32, w.size()), 0);
       },
       true},
  };
  return kDamages;
}

// ---- loading as the user does ---------------------------------------------------------------

struct LoadOutcome {
  bool ended = false;
  int records = 0;
};

int CountAll(const ItemList& results) {
  const RecordCounts counts = CountRecords(results);
  return counts.live + counts.deleted + counts.earlier;
}

LoadOutcome LoadThroughCategory(const fs::path& backup, int code) {
  LoadOutcome outcome;
  CAnalysisDriver driver(nullptr);
  if (driver.StartAnalysis(backup.string(), code) != 1) {
    outcome.ended = true;
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + kLoadBound;
  while (driver.Busy() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  outcome.ended = !driver.Busy();
  if (!outcome.ended) driver.RequestStop();
  driver.Wait();
  if (outcome.ended && driver.Holder() && driver.Holder()->m_data)
    outcome.records = CountAll(driver.Holder()->m_data->Results());
  return outcome;
}

std::map<fs::path, std::string> Snapshot(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path()] = fixtures::ReadFileBytes(entry.path());
  return files;
}

fs::path StageBackup(const fs::path& folder, const SourceDb& source, const std::string& db,
                     const std::string& wal) {
  Staged where = kWhereStored.at(source.code);
  if (!source.relativePath.empty()) where.relativePath = source.relativePath;
  std::vector<fixtures::BackupFile> files = {{where.domain, where.relativePath, {}, db}};
  if (!source.wal.empty()) files.push_back({where.domain, where.relativePath + "-wal", {}, wal});
  return fixtures::BuildManifestDbBackup(folder, files);
}

// ---- the databases --------------------------------------------------------------------------

std::string Bytes(const fs::path& path) { return fixtures::ReadFileBytes(path); }

std::string OptionalBytes(const fs::path& path) {
  return fs::exists(path) ? fixtures::ReadFileBytes(path) : std::string();
}

struct SourceCase {
  const char* name;
  int code;
  // Fills db/wal (and relativePath when the file lives apart) in `folder`; false when the input
  // is not beside the checkout.
  std::function<bool(const fs::path& folder, SourceDb& out)> build;
};

SourceCase Generated(const char* name, int code, std::function<fs::path(const fs::path&)> make) {
  return {name, code, [make](const fs::path& folder, SourceDb& out) {
            out.db = Bytes(make(folder));
            return true;
          }};
}

SourceCase Real(const char* name, int code, const char* file, const char* relative = "") {
  return {name, code, [file, relative](const fs::path&, SourceDb& out) {
            const fs::path path = fixtures::SharedFixture("real-samples") / file;
            if (path.empty() || !fs::exists(path)) return false;
            out.db = Bytes(path);
            out.wal = OptionalBytes(path.string() + "-wal");
            out.relativePath = relative;
            return true;
          }};
}

// The generated databases of each generation and the real files of phones.
const std::vector<SourceCase>& AllSources() {
  using namespace fixtures;
  static const std::vector<SourceCase> kSources = {
      Generated("messages iOS 12", 5,
                [](const fs::path& f) { return BuildSmsDb(f, {SmsSchema::kIos12}).path; }),
      Generated(
          "contacts iOS 15", 4,
          [](const fs::path& f) { return BuildAddressBookDb(f, AddressBookSchema::kIos15).path; }),
      Generated(
          "contacts iOS 4", 4,
          [](const fs::path& f) { return BuildAddressBookDb(f, AddressBookSchema::kIos4).path; }),
      Generated(
          "calls iOS 11", 3,
          [](const fs::path& f) { return BuildCallHistoryDb(f, CallHistorySchema::kIos11).path; }),
      Generated(
          "calls iOS 17", 3,
          [](const fs::path& f) { return BuildCallHistoryDb(f, CallHistorySchema::kIos17).path; }),
      Generated(
          "notes iOS 11", 8,
          [](const fs::path& f) { return BuildNoteStoreDb(f, NoteStoreSchema::kIos11).path; }),
      Generated(
          "notes iOS 17", 8,
          [](const fs::path& f) { return BuildNoteStoreDb(f, NoteStoreSchema::kIos17).path; }),
      Generated("safari history", 7, [](const fs::path& f) { return BuildSafariHistoryDb(f).db; }),
      {"whatsapp with log", 10,
       [](const fs::path& f, SourceDb& out) {
         const WhatsAppFixture wa = BuildWhatsAppDb(f, {.withLog = true});
         out.db = Bytes(wa.db);
         out.wal = OptionalBytes(wa.wal);
         return true;
       }},
      Real("real iOS 5 messages", 5, "eichbaumj-ios5-sms/logical/sms.db"),
      Real("real iOS 5 messages with log", 5, "eichbaumj-ios5-sms/wal/sms.db"),
      Real("real iOS 12.4 messages", 5, "magnetctf2020-ios12.4-sms/sms.db"),
      Real("real iOS 14.3 messages", 5, "mvt-ios14.3-backup/sms.db.trimmed"),
      Real("real iOS 15.3.1 contacts with log", 4,
           "ileapp-ios15.3.1-addressbook/AddressBook.sqlitedb"),
      Real("real iOS 16.3 contacts with log", 4, "ileapp-ios16.3-addressbook/AddressBook.sqlitedb"),
      Real("real iOS 4.2.1 contacts", 4, "tracy-ios4.2.1/AddressBook.sqlitedb"),
      Real("real iOS 4.2.1 calls", 3, "tracy-ios4.2.1/call_history.db",
           "Library/CallHistory/call_history.db"),
      Real("real iOS 17.3 notes with log", 8, "ileapp-ios17.3-notestore/NoteStore.sqlite"),
      Real("real iOS 15.3.1 whatsapp", 10, "ileapp-ios15.3.1-whatsapp/ChatStorage.sqlite"),
  };
  return kSources;
}

class DamagedDatabase : public ::testing::TestWithParam<size_t> {};

TEST_P(DamagedDatabase, LoadsWhatItCanWithinBoundsAndLeavesTheBackupAsItWas) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  const SourceCase& entry = AllSources()[GetParam()];
  TempDir dir("tarsen-damaged-case");
  SourceDb source;
  source.name = entry.name;
  source.code = entry.code;
  fs::create_directories(dir.path() / "input");
  if (!entry.build(dir.path() / "input", source))
    GTEST_SKIP() << entry.name << " is not beside the checkout";

  const LoadOutcome pristine = LoadThroughCategory(
      StageBackup(dir.path() / "pristine", source, source.db, source.wal), source.code);
  ASSERT_TRUE(pristine.ended);
  ASSERT_GT(pristine.records, 0) << "the undamaged database must load before damage means anything";

  int caseNumber = 0;
  for (const Damage& damage : Damages()) {
    if (damage.toLog && source.wal.empty()) continue;
    SCOPED_TRACE(damage.what);
    std::mt19937 rng(0x7a25u + static_cast<uint32_t>(GetParam() * 131 + caseNumber));
    std::string db = source.db, wal = source.wal;
    damage.apply(damage.toLog ? wal : db, rng);

    const fs::path backup =
        StageBackup(dir.path() / ("case" + std::to_string(caseNumber++)), source, db, wal);
    const auto before = Snapshot(backup);
    const LoadOutcome outcome = LoadThroughCategory(backup, source.code);
    EXPECT_TRUE(outcome.ended) << "the load did not end within the bound";
    EXPECT_TRUE(Snapshot(backup) == before) << "the backup changed";
    if (damage.mild && db.size() >= 4 * PageSizeOf(db)) {
      EXPECT_GT(outcome.records, 0);
    }
    fs::remove_all(backup);
  }
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  for (char c : std::string(AllSources()[info.param].name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EverySource, DamagedDatabase,
                         ::testing::Range<size_t>(0, AllSources().size()), CaseName);

}  // namespace
}  // namespace tarsen
