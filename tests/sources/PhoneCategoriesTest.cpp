// The three phone categories end to end: a backup folder in, conversations, contacts and calls
// out, exported as CSV and HTML; databases whose write-ahead log the backup stores as a file of its
// own; the backup itself is left as it was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <vector>

#include "backup/FileListDB.h"
#include "core/Events.h"
#include "pipeline/AnalysisDriver.h"
#include "pipeline/ExportDriver.h"
#include "sources/phone/CallItems.h"
#include "sources/phone/ContactItems.h"
#include "sources/phone/MessageItems.h"
#include "sources/phone/PhoneCategories.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/SmsFixture.h"
#include "tools/fixtures/WalSmsFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder` with, for a file, the digest of its bytes.
std::set<std::string> ListFiles(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.insert(entry.path().string() + ":" +
               (entry.is_regular_file() ? fixtures::Sha1Hex(fixtures::ReadFileBytes(entry.path()))
                                        : std::string("-")));
  }
  return out;
}

fixtures::BackupFile HomeFile(const std::string& relativePath, const fs::path& source) {
  fixtures::BackupFile file;
  file.domain = "HomeDomain";
  file.relativePath = relativePath;
  file.source = source;
  return file;
}

// A backup opened the way the analysis driver opens it, with a holder ready for one category.
struct OpenedBackup {
  explicit OpenedBackup(const fs::path& folder) {
    opened = index.Open(folder.string(), CFileListDB::kModePlainFolder) == 1;
    holder.m_index = &index;
    holder.m_folderText = folder.string();
  }
  CFileListDB index;
  CCategoryHolder holder;  // destroyed first: its sources point at the index
  bool opened = false;
};

struct Layout {
  const char* what;
  bool plain;
  bool withContacts;
};

TEST(PhoneCategories, BackupToConversationsContactsAndCalls) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  const Layout kLayouts[] = {{"Manifest.db backup", false, true},
                             {"Manifest.db backup without contacts", false, false},
                             {"plain folder", true, true}};
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    fixtures::TempDir work;
    fixtures::SmsFixture sms = fixtures::BuildSmsDb(work.path(), {});
    fixtures::AddressBookFixture ab =
        fixtures::BuildAddressBookDb(work.path(), fixtures::AddressBookSchema::kIos15);
    fixtures::CallHistoryFixture calls =
        fixtures::BuildCallHistoryDb(work.path(), fixtures::CallHistorySchema::kIos11);
    std::vector<fixtures::BackupFile> files = {
        HomeFile("Library/SMS/sms.db", sms.path),
        HomeFile("Library/CallHistoryDB/CallHistory.storedata", calls.path)};
    if (layout.withContacts) {
      files.push_back(HomeFile("Library/AddressBook/AddressBook.sqlitedb", ab.path));
    }
    fs::path backup = work.path() / "backup";
    if (layout.plain) {
      fixtures::BuildPlainFolderBackup(backup, files);
    } else {
      fixtures::BuildManifestDbBackup(backup, files);
    }
    const std::set<std::string> before = ListFiles(backup);

    OpenedBackup run(backup);
    ASSERT_TRUE(run.opened);
    CFileListDB& index = run.index;
    CCategoryHolder& holder = run.holder;

    holder.m_code = 5;
    ASSERT_EQ(LoadMessagesCategory(holder), 1);
    ASSERT_TRUE(holder.m_data);
    std::set<std::string> names;
    int messages = 0;
    for (BaseItem* item : holder.m_data->Results()) {
      auto* conversation = static_cast<DBITEM_MsgFriend*>(item);
      names.insert(conversation->m_name);
      messages += static_cast<int>(conversation->m_children.size());
    }
    EXPECT_EQ(names.count("张三"), layout.withContacts ? 1u : 0u);
    EXPECT_EQ(names.count("+8613800138000"), layout.withContacts ? 0u : 1u);
    EXPECT_GT(messages, 40);

    RecordExportRequest request;
    request.code = 5;
    request.holder = &holder;
    request.selection = holder.m_data->Results();
    request.folder = work.path() / "export";
    request.deviceName = "Phone";
    const ExportResult exported = RunRecordExport(request);
    ASSERT_EQ(exported.ok, 1) << exported.error;
    EXPECT_EQ(exported.items, messages);

    auto messagesData = std::move(holder.m_data);
    holder.m_code = 3;
    ASSERT_EQ(LoadCallHistoryCategory(holder), 1);
    ASSERT_TRUE(holder.m_data);
    EXPECT_EQ(holder.m_data->Results().size(), calls.calls.size());

    holder.m_code = 4;
    ASSERT_EQ(LoadContactsCategory(holder), 1);
    EXPECT_EQ(holder.m_data->Results().size(), layout.withContacts ? 10u : 0u);

    index.Close();
    EXPECT_EQ(ListFiles(backup), before) << "the backup was changed";
  }
}

// The records of a category's results; conversations give their messages.
template <typename Record>
std::vector<const Record*> RecordsOf(const ItemList& results) {
  std::vector<const Record*> out;
  for (BaseItem* item : results) {
    if (auto* conversation = dynamic_cast<DBITEM_MsgFriend*>(item)) {
      for (BaseItem* child : conversation->m_children) out.push_back(static_cast<Record*>(child));
    } else {
      out.push_back(static_cast<Record*>(item));
    }
  }
  return out;
}

TEST(PhoneCategories, ContactsWithTheStoredLog) {
  // Real AddressBooks whose log the backup keeps as a file of its own under another hashed name.
  // On iOS 16.3 the database file is one page and the person lives only in the log.
  struct Sample {
    const char* folder;
    size_t live;
    size_t recovered;
    const char* someone;  // display name of one live person
  };
  const Sample kSamples[] = {{"ileapp-ios16.3-addressbook", 1, 0, "Phorger William"},
                             {"ileapp-ios15.3.1-addressbook", 9, 0, "Hickman Josh"}};
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.folder);
    const fs::path sample = fixtures::SharedFixture(std::string("real-samples/") + s.folder);
    if (sample.empty()) GTEST_SKIP() << "shared real samples not present";
    fixtures::TempDir work;
    fs::path backup = work.path() / "backup";
    const std::string path = "Library/AddressBook/AddressBook.sqlitedb";
    fixtures::BuildManifestDbBackup(backup,
                                    {HomeFile(path, sample / "AddressBook.sqlitedb"),
                                     HomeFile(path + "-wal", sample / "AddressBook.sqlitedb-wal"),
                                     HomeFile(path + "-shm", sample / "AddressBook.sqlitedb-shm")});
    const std::set<std::string> before = ListFiles(backup);

    OpenedBackup run(backup);
    ASSERT_TRUE(run.opened);
    CFileListDB& index = run.index;
    CCategoryHolder& holder = run.holder;
    struct Recorder : IEventSink {
      std::vector<int> percents;
      void Progress(int percent) override { percents.push_back(percent); }
      void Result(int) override {}
    } events;
    holder.m_events = &events;
    holder.m_code = 4;
    ASSERT_EQ(LoadContactsCategory(holder), 1);
    ASSERT_TRUE(holder.m_data);
    size_t live = 0, recovered = 0;
    std::set<std::string> names;
    for (const DBITEM_AdrBFriend* contact :
         RecordsOf<DBITEM_AdrBFriend>(holder.m_data->Results())) {
      (contact->m_deleted ? recovered : live) += 1;
      if (!contact->m_deleted) names.insert(contact->m_displayName);
      EXPECT_EQ(contact->m_origin.m_carved, contact->m_deleted != 0) << contact->m_displayName;
    }
    EXPECT_EQ(live, s.live);
    EXPECT_EQ(recovered, s.recovered);
    EXPECT_EQ(names.count(s.someone), 1u);
    ASSERT_FALSE(events.percents.empty());
    EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
    EXPECT_EQ(events.percents.back(), 100);
    index.Close();
    EXPECT_EQ(ListFiles(backup), before) << "the backup was changed";
  }
}

TEST(PhoneCategories, EarlierMessageVersionsFromTheStoredLog) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  // Messages changed or deleted after the last checkpoint: the earlier versions lie in the
  // database file (rows the checkpoint wrote) or in earlier log frames (rows written after it).
  fixtures::TempDir work;
  fs::create_directories(work.path() / "sms");
  const fixtures::WalSmsFixture sms = fixtures::BuildWalSmsDb(work.path() / "sms");
  fs::path backup = work.path() / "backup";
  fixtures::BuildManifestDbBackup(backup, {HomeFile("Library/SMS/sms.db", sms.db),
                                           HomeFile("Library/SMS/sms.db-wal", sms.wal)});
  const std::set<std::string> before = ListFiles(backup);

  OpenedBackup run(backup);
  ASSERT_TRUE(run.opened);
  CFileListDB& index = run.index;
  CCategoryHolder& holder = run.holder;
  holder.m_code = 5;
  ASSERT_EQ(LoadMessagesCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);

  std::set<std::pair<std::string, std::string>> live, expectedLive;
  std::vector<const DBITEM_Message*> recovered;
  for (const DBITEM_Message* message : RecordsOf<DBITEM_Message>(holder.m_data->Results())) {
    if (message->m_deleted) {
      recovered.push_back(message);
    } else {
      live.emplace(message->m_guid, message->m_text);
      EXPECT_FALSE(message->m_origin.m_carved);
    }
  }
  for (const fixtures::SmsFixtureMessage& m : sms.messages) {
    if (!m.deleted) expectedLive.emplace(m.guid, m.text);
  }
  EXPECT_EQ(live, expectedLive) << "the log was not applied to the live rows";

  for (const fixtures::WalSmsChange& change : sms.changes) {
    SCOPED_TRACE(change.oldText);
    std::vector<const DBITEM_Message*> found;
    for (const DBITEM_Message* message : recovered) {
      if (message->m_guid == change.guid && message->m_text == change.oldText) {
        found.push_back(message);
      }
    }
    ASSERT_EQ(found.size(), 1u) << "the earlier version is missing or repeated";
    EXPECT_STREQ(RecordStateText(*found.front()), change.deleted ? "deleted" : "earlier version");
    const CarveOrigin& origin = found.front()->m_origin;
    EXPECT_TRUE(origin.m_carved);
    EXPECT_GT(origin.m_page, 0u);
    if (change.checkpointed) continue;
    EXPECT_NE(origin.m_walFrame, 0u);
    EXPECT_EQ(origin.m_walState, CarveLogState::kCommitted);
    EXPECT_EQ(FormatCarveOrigin(origin).rfind("wal frame ", 0), 0u) << FormatCarveOrigin(origin);
  }
  for (const DBITEM_Message* message : recovered) {
    EXPECT_EQ(live.count({message->m_guid, message->m_text}), 0u)
        << "a live message came back as recovered: " << message->m_text;
  }
  EXPECT_EQ(recovered.size(), sms.changes.size());

  index.Close();
  EXPECT_EQ(ListFiles(backup), before) << "the backup was changed";
}

TEST(PhoneCategories, LogOfAnotherCopyIsNeverApplied) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  // Two copies of sms.db in a plain folder, only the second with a log: the first copy is read,
  // and nothing of the second copy's log may leak into it.
  fixtures::TempDir work;
  fs::path backup = work.path() / "extracted";
  fs::create_directories(backup / "a");
  fs::create_directories(backup / "b");
  const fixtures::SmsFixture plain = fixtures::BuildSmsDb(backup / "a", {});
  const fixtures::WalSmsFixture logged = fixtures::BuildWalSmsDb(backup / "b");
  std::set<std::string> plainGuids;
  for (const auto& m : plain.messages) plainGuids.insert(m.guid);

  OpenedBackup run(backup);
  ASSERT_TRUE(run.opened);
  CCategoryHolder& holder = run.holder;
  holder.m_code = 5;
  ASSERT_EQ(LoadMessagesCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  int live = 0;
  for (const DBITEM_Message* message : RecordsOf<DBITEM_Message>(holder.m_data->Results())) {
    if (message->m_deleted) continue;
    ++live;
    EXPECT_TRUE(plainGuids.count(message->m_guid)) << message->m_text;
  }
  EXPECT_GT(live, 0);
}

TEST(PhoneCategories, DamagedDatabaseSaysWhyAndKeepsWhatItRead) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  // A database whose header and first pages are intact but whose later pages are garbage: the
  // live read stops at the first bad page. That must not look like an empty database.
  fixtures::TempDir work;
  const fixtures::SmsFixture sms =
      fixtures::BuildSmsDb(work.path(), {fixtures::SmsSchema::kIos12, 3000, 0});
  std::string bytes = fixtures::ReadFileBytes(sms.path);
  const size_t pageSize = 4096;
  ASSERT_GT(bytes.size(), 40 * pageSize);
  for (size_t at = bytes.size() / 2; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7);
  const fs::path damaged = work.path() / "damaged.db";
  fixtures::WriteFileBytes(damaged, bytes);
  fs::path backup = work.path() / "backup";
  fixtures::BuildManifestDbBackup(backup, {HomeFile("Library/SMS/sms.db", damaged)});

  OpenedBackup run(backup);
  ASSERT_TRUE(run.opened);
  CCategoryHolder& holder = run.holder;
  holder.m_code = 5;
  ASSERT_EQ(LoadMessagesCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  const std::vector<LoadWarning> warnings = holder.m_diagnostics.Warnings();
  ASSERT_FALSE(warnings.empty()) << "a damaged database read as a healthy one";
  EXPECT_EQ(warnings.front().source, "messages");
  EXPECT_NE(warnings.front().reason.find("malformed"), std::string::npos)
      << warnings.front().reason;
  const size_t read = RecordsOf<DBITEM_Message>(holder.m_data->Results()).size();
  EXPECT_GT(read, 0u) << "the rows before the damage were lost";
  EXPECT_LT(read, sms.messages.size());
}

TEST(PhoneCategories, StoppedAnalysisLeavesNoCopyBehind) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  // The log makes the source read a private copy of the database; stopping in the middle of the
  // run must remove it and report the stop, not a result.
  fixtures::TempDir work;
  fs::create_directories(work.path() / "sms");
  const fixtures::WalSmsFixture sms = fixtures::BuildWalSmsDb(work.path() / "sms");
  fs::path backup = work.path() / "backup";
  fixtures::BuildManifestDbBackup(backup, {HomeFile("Library/SMS/sms.db", sms.db),
                                           HomeFile("Library/SMS/sms.db-wal", sms.wal)});
  const fs::path temp = work.path() / "tmp";
  fs::create_directories(temp);
  const char* oldTemp = std::getenv("TMPDIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  setenv("TMPDIR", temp.c_str(), 1);

  // The stop comes from the worker's first progress report, so it lands mid-run every time.
  struct StopAtFirstProgress : IEventSink {
    CAnalysisDriver* driver = nullptr;
    std::atomic<int> panel{-1};
    void Progress(int) override { driver->RequestStop(); }
    void Result(int result) override { panel = result; }
  } sink;
  {
    CAnalysisDriver driver(&sink);
    sink.driver = &driver;
    ASSERT_EQ(driver.StartAnalysis(backup.string(), 5), 1);
    driver.Wait();
    EXPECT_EQ(sink.panel, kPanelStopped);
    EXPECT_EQ(driver.Holder()->m_data, nullptr);
    EXPECT_TRUE(driver.Holder()->m_diagnostics.Empty()) << "a stop is not damage";
  }
  if (oldTemp) {
    setenv("TMPDIR", savedTemp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(fs::is_empty(temp)) << "a private copy was left behind";
}

// The real iOS 5 sms.db staged in a backup: the category lists its four messages, not "nothing".
TEST(PhoneCategories, RealIos5MessagesInABackup) {
  const fs::path sample = fixtures::SharedFixture("real-samples/eichbaumj-ios5-sms/logical/sms.db");
  if (sample.empty()) GTEST_SKIP() << "shared samples not present";
  fixtures::TempDir work;
  fs::path backup = work.path() / "backup";
  fixtures::BuildManifestDbBackup(backup, {HomeFile("Library/SMS/sms.db", sample)});

  OpenedBackup run(backup);
  ASSERT_TRUE(run.opened);
  CCategoryHolder& holder = run.holder;
  holder.m_code = 5;
  ASSERT_EQ(LoadMessagesCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  EXPECT_TRUE(holder.m_diagnostics.Empty());
  EXPECT_EQ(holder.m_data->Results().size(), 2u);
  EXPECT_EQ(RecordsOf<DBITEM_Message>(holder.m_data->Results()).size(), 4u);
}

}  // namespace
}  // namespace tarsen
