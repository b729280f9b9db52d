// The Safari source against History.db fixtures of two schema generations and a Bookmarks.db:
// live visits, visits carved from deleted rows with their addresses, bookmarks, damage, export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>

#include "backup/FileListDB.h"
#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"
#include "sources/safari/SafariCategories.h"
#include "sources/safari/SafariDB.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/SafariFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

TEST(SafariDB, LiveAndDeletedVisitsWithTheirAddresses) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  for (const char* section : {"history-ios11.2", "history-ios9.3.5"}) {
    SCOPED_TRACE(section);
    fixtures::TempDir work;
    const fixtures::SafariFixture fixture = fixtures::BuildSafariHistoryDb(work.path(), section);
    const auto recoverable = fixture.RecoverableDeleted();
    ASSERT_EQ(recoverable.size(), 2u) << "the fixture lost its deleted records";

    CSafariDB db(nullptr, CSafariDB::Store::kHistory);
    ASSERT_EQ(db.Open(fixture.db.string(), 0), 1);
    EXPECT_FALSE(db.LoadFailed());
    std::map<std::tuple<std::string, int>, const DBITEM_Safari*> found;  // (title, deleted)
    bool seenDeleted = false;
    for (const DBITEM_Safari* entry : db.Entries()) {
      EXPECT_EQ(entry->m_kind, DBITEM_Safari::kVisit);
      EXPECT_FALSE(seenDeleted && !entry->m_deleted) << "a live visit after a recovered one";
      seenDeleted = seenDeleted || entry->m_deleted;
      EXPECT_EQ(entry->m_origin.m_carved, entry->m_deleted != 0);
      EXPECT_TRUE(found.emplace(std::make_tuple(entry->m_title, entry->m_deleted), entry).second)
          << "listed twice: " << entry->m_title;
    }
    size_t live = 0;
    for (const auto& visit : fixture.visits) {
      if (visit.deleted) continue;
      ++live;
      auto it = found.find({visit.title, 0});
      ASSERT_NE(it, found.end()) << visit.title;
      EXPECT_EQ(it->second->m_url, visit.url);
      EXPECT_DOUBLE_EQ(it->second->m_time, visit.appleTime + 978307200.0);
    }
    EXPECT_EQ(db.Entries().size() - static_cast<size_t>(db.RecoveredCount()), live);
    // One visit went with its page (address from the carved page row), one alone (address from
    // the live page row).
    for (const auto& visit : recoverable) {
      SCOPED_TRACE(visit.title);
      auto it = found.find({visit.title, 1});
      ASSERT_NE(it, found.end()) << "deleted visit not recovered";
      if (visit.pageDeleted) {
        // Freeing the page row overwrote its row id with the freeblock header, so nothing ties
        // it to the visit any more: no address is better than a wrong one.
        EXPECT_TRUE(it->second->m_url.empty() || it->second->m_url == visit.url)
            << it->second->m_url;
      } else {
        EXPECT_EQ(it->second->m_url, visit.url);
      }
      EXPECT_DOUBLE_EQ(it->second->m_time, visit.appleTime + 978307200.0);
    }
    EXPECT_EQ(db.RecoveredCount(), 2);
  }
}

// Safari writes a visit's title once the page has loaded: the visit as it read before is an
// earlier version of the live visit (same page and time), not a deleted one. A rewrite that leaves
// the title alone adds nothing.
TEST(SafariDB, EarlierVersionsOfVisits) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fixtures::SafariFixture fixture = fixtures::BuildSafariHistoryDb(work.path());
  std::vector<const fixtures::SafariFixtureVisit*> live;
  for (const auto& visit : fixture.visits)
    if (!visit.deleted && !visit.title.empty()) live.push_back(&visit);
  // Neither the newest record of its page (freeing that one only widens the page's unused gap,
  // where the new record is then written over it) nor next to the other changed one (their freed
  // records would merge into one block that the longer new record then reuses).
  ASSERT_GE(live.size(), 6u);
  const fixtures::SafariFixtureVisit& retitled = *live[live.size() - 3];
  const fixtures::SafariFixtureVisit& rewritten = *live[live.size() - 6];
  const std::string newTitle = retitled.title + " - now with its full title";
  fixtures::ExecSql(fixture.db,
                    "PRAGMA secure_delete=OFF;"
                    "UPDATE history_visits SET generation = 1234567 WHERE title = '" +
                        rewritten.title + "';UPDATE history_visits SET title = '" + newTitle +
                        "' WHERE title = '" + retitled.title + "';");
  CSafariDB db(nullptr, CSafariDB::Store::kHistory);
  ASSERT_EQ(db.Open(fixture.db.string(), 0), 1);
  int earlier = 0;
  for (const DBITEM_Safari* entry : db.Entries()) {
    if (!entry->m_deleted) continue;
    SCOPED_TRACE(entry->m_title);
    EXPECT_NE(entry->m_title, rewritten.title) << "a copy of a live visit came back";
    if (entry->m_state != RecordState::kEarlierVersion) continue;
    ++earlier;
    EXPECT_EQ(entry->m_title, retitled.title);
    EXPECT_EQ(entry->m_url, retitled.url);
    EXPECT_DOUBLE_EQ(entry->m_time, retitled.appleTime + 978307200.0);
    EXPECT_TRUE(entry->m_origin.m_carved);
  }
  EXPECT_EQ(earlier, 1);
  EXPECT_EQ(db.RecoveredCount(), 3) << "the two deleted visits and the earlier version";
}

TEST(SafariDB, DamagedHistoryLoadsWhatItCan) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Case {
    const char* what;
    size_t at;
    size_t length;  // 0 cuts the file at `at`
  };
  const Case kCases[] = {{"file cut in half", 9 * 4096, 0}, {"schema page overwritten", 100, 3000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir work;
    const fixtures::SafariFixture fixture = fixtures::BuildSafariHistoryDb(work.path());
    std::string bytes = fixtures::ReadFileBytes(fixture.db);
    ASSERT_GT(bytes.size(), c.at + c.length);
    if (c.length == 0) {
      bytes.resize(c.at);
    } else {
      bytes.replace(c.at, c.length, std::string(c.length, '\x5a'));
    }
    fixtures::WriteFileBytes(fixture.db, bytes);
    CSafariDB db(nullptr, CSafariDB::Store::kHistory);
    db.Open(fixture.db.string(), 0);
    EXPECT_FALSE(db.Entries().empty()) << "nothing kept";
  }
}

TEST(SafariCategory, HistoryThenBookmarksFromABackup) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fixtures::SafariFixture history = fixtures::BuildSafariHistoryDb(work.path());
  const auto bookmarks = fixtures::BuildSafariBookmarksDb(work.path());
  const fs::path backup = work.path() / "backup";
  const auto file = [](const char* domain, const char* path, const fs::path& source) {
    fixtures::BackupFile out;
    out.domain = domain;
    out.relativePath = path;
    out.source = source;
    return out;
  };
  fixtures::BuildManifestDbBackup(
      backup, {file("AppDomain-com.apple.mobilesafari", "Library/Safari/History.db", history.db),
               file("HomeDomain", "Library/Safari/Bookmarks.db", work.path() / "Bookmarks.db")});
  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string()), 1);
  CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_code = 7;
  ASSERT_EQ(LoadSafariCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  const ItemList& results = holder.m_data->Results();
  ASSERT_EQ(results.size(), history.visits.size() + bookmarks.size());
  // Visits first, the bookmarks last and in their order; folders are left out.
  for (size_t i = 0; i < bookmarks.size(); ++i) {
    const auto* entry =
        static_cast<const DBITEM_Safari*>(results[results.size() - bookmarks.size() + i]);
    EXPECT_EQ(entry->m_kind, DBITEM_Safari::kBookmark);
    EXPECT_EQ(entry->m_title, bookmarks[i].title);
    EXPECT_EQ(entry->m_url, bookmarks[i].url);
    EXPECT_STREQ(entry->m_store, "Bookmarks.db");
  }
  EXPECT_EQ(static_cast<const DBITEM_Safari*>(results.front())->m_kind, DBITEM_Safari::kVisit);
  holder.m_data.reset();
  index.Close();
}

TEST(SafariDB, ExportLinesMatchGolden) {
  setenv("TZ", "UTC", 1);
  tzset();
  DBITEM_Safari visit, deleted, bookmark;
  visit.m_title = "News, today \"live\"";
  visit.m_url = "https://news.example.org/a,b?x=1";
  visit.m_time = 1578307200.0;
  deleted.m_title = "A secret page";
  deleted.m_url = "https://secret.example.net/";
  deleted.m_deleted = 1;
  deleted.m_origin.m_carved = true;
  deleted.m_origin.m_page = 3;
  deleted.m_origin.m_offset = 9000;
  deleted.m_origin.m_site = CarveSite::kFreeblock;
  bookmark.m_kind = DBITEM_Safari::kBookmark;
  bookmark.m_title = "中文 😀";
  bookmark.m_url = "https://www.apple.com/";
  const LangLookup lang = [](const std::string& key) {
    return key == "ExportHeadSafari"     ? std::string("Title,URL")
           : key == "ExportColRecovered" ? std::string("Deleted / found at")
                                         : std::string();
  };
  CExportWriter writer(FindCategory(7)->Label(), nullptr, lang);
  BeginRecords(writer, SafariRecordKind(), 3);
  for (const DBITEM_Safari* entry : {&visit, &deleted, &bookmark}) {
    WriteRecord(writer, *entry, nullptr);
  }
  const fs::path golden = fs::path(TARSEN_SOURCES_GOLDEN_DIR) / "safari.csv";
  if (std::getenv("TARSEN_UPDATE_GOLDEN")) fixtures::WriteFileBytes(golden, writer.CsvText());
  EXPECT_EQ(writer.CsvText(), fixtures::ReadFileBytes(golden));
}

}  // namespace
}  // namespace tarsen
