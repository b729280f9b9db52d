// The three phone categories end to end: a backup folder in, conversations, contacts and calls
// out, exported as CSV and HTML; the backup itself is left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "backup/FileListDB.h"
#include "core/CallItems.h"
#include "core/Events.h"
#include "core/MessageItems.h"
#include "report/ExportWriter.h"
#include "sources/phone/PhoneCategories.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/SmsFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

std::set<std::string> ListFiles(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.insert(entry.path().string() + ":" +
               std::to_string(entry.is_regular_file() ? fs::file_size(entry.path()) : 0));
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

struct Layout {
  const char* what;
  bool plain;
  bool withContacts;
};

TEST(PhoneCategories, BackupToConversationsContactsAndCalls) {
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

    CFileListDB index;
    ASSERT_EQ(index.Open(backup.string()), 1);
    CCategoryHolder holder;
    holder.m_index = &index;
    holder.m_folderText = backup.string();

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

    CExportWriter writer(5, nullptr, {});
    ASSERT_EQ(BeginExport(writer, work.path() / "export", "Phone"), 1);
    ASSERT_EQ(ExportMessagesCategory(writer, holder, holder.m_data->Results()), 1);
    ASSERT_EQ(SaveExport(writer), 1);
    int lines = 0;
    for (char c : writer.CsvText()) lines += c == '\n';
    EXPECT_EQ(lines, messages + 1);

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

TEST(PhoneCategories, ContactsThatLiveOnlyInTheStoredLog) {
  // A real iOS 16.3 AddressBook: the database file is one page, the person lives in the log, which
  // the backup keeps as a file of its own under another hashed name.
  const fs::path sample = fixtures::SharedFixture("real-samples/ileapp-ios16.3-addressbook");
  if (sample.empty()) GTEST_SKIP() << "shared real samples not present";
  fixtures::TempDir work;
  fs::path backup = work.path() / "backup";
  fixtures::BuildManifestDbBackup(backup, {HomeFile("Library/AddressBook/AddressBook.sqlitedb",
                                                    sample / "AddressBook.sqlitedb"),
                                           HomeFile("Library/AddressBook/AddressBook.sqlitedb-wal",
                                                    sample / "AddressBook.sqlitedb-wal")});
  const std::set<std::string> before = ListFiles(backup);

  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string()), 1);
  CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_folderText = backup.string();
  struct Recorder : IEventSink {
    std::vector<int> percents;
    void Progress(int percent) override { percents.push_back(percent); }
    void Result(int) override {}
  } events;
  holder.m_events = &events;
  holder.m_code = 4;
  ASSERT_EQ(LoadContactsCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  EXPECT_EQ(holder.m_data->Results().size(), 1u);
  ASSERT_FALSE(events.percents.empty());
  EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
  EXPECT_EQ(events.percents.back(), 100);
  index.Close();
  EXPECT_EQ(ListFiles(backup), before) << "the backup was changed";
}

}  // namespace
}  // namespace tarsen
