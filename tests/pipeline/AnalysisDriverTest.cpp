#include <gtest/gtest.h>

#include "FakeCategory.h"
#include "backup/FileListDB.h"
#include "pipeline/AnalysisDriver.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

using fixtures::TempDir;
using testing::CRecordingSink;
using testing::Log;

class AnalysisDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterFakeCategories();
    fixtures::BuildManifestDbBackup(m_dir.path() / "one",
                                    {{"HomeDomain", "Library/x.db", {}, "x"}});
    fixtures::BuildMbdbBackup(m_dir.path() / "two", {{"HomeDomain", "Library/x.db", {}, "x"}});
  }
  std::string One() const { return (m_dir.path() / "one").string(); }
  std::string Two() const { return (m_dir.path() / "two").string(); }

  TempDir m_dir;
  CRecordingSink m_sink;
  CAnalysisDriver m_driver{&m_sink, MakeManifestIndex, [] { return Log().now.load(); }};
};

TEST_F(AnalysisDriverTest, ProgressThenOneResultThenTheHolderIsReadable) {
  ASSERT_EQ(m_driver.StartAnalysis(One(), 5), 1);
  m_sink.WaitForResult();
  m_driver.Wait();
  const std::vector<std::string> expected = {"progress 10", "progress 50", "progress 100",
                                             "result 2"};
  EXPECT_EQ(m_sink.Events(), expected);
  CCategoryHolder* holder = m_driver.Holder();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->m_code, 5);
  ASSERT_NE(holder->m_index, nullptr);
  EXPECT_EQ(holder->m_index->Mode(), CFileListDB::kModeManifestDb);
  EXPECT_EQ(holder->m_folderText, One() + "/");
  ASSERT_NE(holder->m_data, nullptr);
  EXPECT_EQ(holder->m_data->Results().size(), 3u);
  EXPECT_FALSE(m_driver.Busy());
}

TEST_F(AnalysisDriverTest, NextRunReplacesTheHolder) {
  ASSERT_EQ(m_driver.StartAnalysis(One(), 5), 1);
  m_driver.Wait();
  const int destroyedBefore = Log().destroyed;
  ASSERT_EQ(m_driver.StartAnalysis(One(), 4), 1);
  m_driver.Wait();
  EXPECT_EQ(Log().destroyed, destroyedBefore + 1);
  EXPECT_EQ(m_driver.Holder()->m_code, 4);
  EXPECT_EQ(m_driver.Holder()->m_data->Results().size(), 3u);
}

TEST_F(AnalysisDriverTest, MissingOrUnreadableBackupGivesNoBackupFound) {
  std::filesystem::create_directories(m_dir.path() / "broken");
  fixtures::WriteFileBytes(m_dir.path() / "broken" / "Manifest.mbdb", "not a manifest");
  const std::string kFolders[] = {(m_dir.path() / "absent").string(), "",
                                  (m_dir.path() / "broken").string()};
  for (const std::string& folder : kFolders) {
    SCOPED_TRACE(folder);
    CRecordingSink sink;
    CAnalysisDriver driver(&sink);
    EXPECT_EQ(driver.StartAnalysis(folder, 5), 0);
    EXPECT_EQ(driver.LastErrorKey(), "NoBackupFound");
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"message NoBackupFound"});
    EXPECT_EQ(driver.Holder(), nullptr);
  }
}

TEST_F(AnalysisDriverTest, CategoriesThatFindNothingShowTheEmptyPanel) {
  struct Case {
    const char* what;
    int code;
  };
  const Case kCases[] = {
      {"no source yet", 16}, {"lookup failed", 6}, {"source threw", 7}, {"unknown code", 40}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CRecordingSink sink;
    CAnalysisDriver driver(&sink);
    ASSERT_EQ(driver.StartAnalysis(One(), c.code), 1);
    driver.Wait();
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"result 4"});
  }
}

TEST_F(AnalysisDriverTest, PlainFolderIsSearchedInPlace) {
  fixtures::BuildPlainFolderBackup(m_dir.path() / "plain", {{"", "Documents/a.txt", {}, "a"}});
  CAnalysisDriver folderDriver{&m_sink, MakeFolderIndex, [] { return Log().now.load(); }};
  ASSERT_EQ(folderDriver.StartAnalysis((m_dir.path() / "plain").string(), 4), 1);
  folderDriver.Wait();
  CCategoryHolder* holder = folderDriver.Holder();
  ASSERT_NE(holder->m_index, nullptr);
  EXPECT_EQ(holder->m_index->Mode(), CFileListDB::kModePlainFolder);
  // Lookups with the folder text as domain reach the extracted files.
  std::vector<std::string> paths;
  holder->m_index->FindBackupFiles("a.txt", holder->m_folderText, paths, 1);
  EXPECT_EQ(paths.size(), 1u);
}

TEST_F(AnalysisDriverTest, MessagingResultsAreReusedWithinAnHourOfTheSameBackup) {
  Log().loads = 0;
  Log().reuseLoads = 0;
  Log().now = 1700000000;
  ASSERT_EQ(m_driver.StartAnalysis(One(), 2), 1);
  m_driver.Wait();
  EXPECT_EQ(Log().loads, 1);
  CAccountList* accounts = m_driver.Accounts();
  ASSERT_NE(accounts, nullptr);
  EXPECT_EQ(accounts->m_lastWxAnalysis, 1700000000);

  // Within the hour: shown from memory on the calling thread, the result already posted.
  Log().now = 1700000000 + 3599;
  ASSERT_EQ(m_driver.StartAnalysis(One() + "/", 2), 1);
  EXPECT_FALSE(m_driver.Busy());
  EXPECT_EQ(Log().reuseLoads, 1);
  EXPECT_EQ(m_sink.Events().back(), "result 2");
  EXPECT_EQ(m_driver.Accounts(), accounts);

  // An hour later the backup is read again.
  Log().now = 1700000000 + 3600;
  ASSERT_EQ(m_driver.StartAnalysis(One(), 2), 1);
  m_driver.Wait();
  EXPECT_EQ(Log().loads, 2);

  // Another backup drops the accounts of the first.
  ASSERT_EQ(m_driver.StartAnalysis(Two(), 4), 1);
  m_driver.Wait();
  ASSERT_NE(m_driver.Accounts(), nullptr);
  EXPECT_EQ(m_driver.Accounts()->m_lastWxAnalysis, 0);
  EXPECT_EQ(m_driver.Holder()->m_index->Mode(), CFileListDB::kModeManifestMbdb);
}

}  // namespace
}  // namespace tarsen
