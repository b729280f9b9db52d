#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "backup/BackupDiscovery.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (old) m_old = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    tzset();
  }
  ~ScopedEnv() {
    if (m_had) {
      setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
    tzset();
  }

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

fs::path Devconf() { return fs::path(TARSEN_SOURCE_DIR) / "skin" / "devconf.xml"; }

void Touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fixtures::WriteFileBytes(path, "x");
}

TEST(BackupDiscovery, FormatFolderSize) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case kCases[] = {
      {0, "0 B"},          {1023, "1023 B"},       {1024, "1 K"},
      {1025, "1 K"},       {1535, "1 K"},          {1536, "2 K"},
      {1048576, "1 M"},    {1048577, "1 M"},       {(1ull << 30) + 1, "1 G"},
      {3ull << 30, "3 G"}, {5ull << 40, "5120 G"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatFolderSize(c.bytes), c.text);
  }
}

TEST(BackupDiscovery, ReadsInfoPlistInLocalTime) {
  fixtures::TempDir temp("tarsen-discovery");
  fixtures::BackupDevice device;
  device.deviceName = "Anna's \xE8\x8B\xB9\xE6\x9E\x9C";
  device.lastBackup = 1592224245;  // 2020-06-15 12:30:45 UTC
  fs::path backup = fixtures::BuildManifestDbBackup(temp.path() / "a", {}, device);

  ScopedEnv tz("TZ", "CST-8");
  BackupEntry entry;
  ASSERT_TRUE(ReadBackupInfo(backup, Devconf(), entry));
  EXPECT_EQ(entry.folder, backup.string());
  EXPECT_EQ(entry.deviceName, device.deviceName);
  EXPECT_EQ(entry.systemVersion, "14.3");
  EXPECT_EQ(entry.productType, "iPhone9,3");
  EXPECT_EQ(entry.model, "iPhone 7");
  EXPECT_EQ(entry.lastBackupUnix, 1592224245);
  EXPECT_EQ(entry.lastBackup.year, 2020);
  EXPECT_EQ(entry.lastBackup.day, 15);
  EXPECT_EQ(entry.lastBackup.hour, 20);
  EXPECT_EQ(entry.lastBackup.minute, 30);
}

TEST(BackupDiscovery, InfoPlistVariants) {
  fixtures::TempDir temp("tarsen-discovery");
  ScopedEnv tz("TZ", "UTC0");
  struct Case {
    const char* what;
    std::string info;  // Info.plist content; "-" for none
    bool listed;
    std::string name;
    std::string model;
    int year;
  };
  fixtures::BackupDevice noDate;
  noDate.lastBackup = 0;
  noDate.productType = "iPhone99,9";
  fixtures::BackupDevice iphone10;
  iphone10.productType = "iPhone10,1";  // "iPhone1,1" must not answer for it
  std::string damaged = fixtures::InfoPlistXml(fixtures::BackupDevice{});
  damaged.resize(damaged.find("<key>Serial"));  // cut off: no longer parses as XML
  const Case kCases[] = {
      {"no date key gives a zero date; unknown type stays raw", fixtures::InfoPlistXml(noDate),
       true, "Test iPhone", "iPhone99,9", 0},
      {"type is matched whole", fixtures::InfoPlistXml(iphone10), true, "Test iPhone", "iPhone 8",
       2023},
      {"damaged XML is searched as text", damaged, true, "Test iPhone", "iPhone 7", 2023},
      {"no Info.plist", "-", false, "", "", 0},
      {"empty Info.plist", "", false, "", "", 0},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::path folder = temp.path() / std::to_string(n++);
    fs::create_directories(folder);
    if (c.info != "-") fixtures::WriteFileBytes(folder / "Info.plist", c.info);
    BackupEntry entry;
    ASSERT_EQ(ReadBackupInfo(folder, Devconf(), entry), c.listed);
    if (!c.listed) continue;
    EXPECT_EQ(entry.deviceName, c.name);
    EXPECT_EQ(entry.model, c.model);
    EXPECT_EQ(entry.lastBackup.year, c.year);
    if (c.year == 0) {
      EXPECT_EQ(entry.lastBackup.month + entry.lastBackup.second, 0);
    }
  }
  BackupEntry entry;
  EXPECT_FALSE(ReadBackupInfo(temp.path() / "missing", Devconf(), entry));
}

TEST(BackupDiscovery, BinaryInfoPlistOfARealBackup) {
  auto sample = fixtures::SharedFixture("real-samples/mvt-ios14.3-backup/Info.plist");
  if (sample.empty()) GTEST_SKIP() << "shared samples not present";
  fixtures::TempDir temp("tarsen-discovery");
  fs::copy_file(sample, temp.path() / "Info.plist");
  BackupEntry entry;
  ASSERT_TRUE(ReadBackupInfo(temp.path(), Devconf(), entry));
  EXPECT_EQ(entry.systemVersion, "14.3");
  EXPECT_EQ(entry.model, "iPhone 7");
  EXPECT_GT(entry.lastBackup.year, 2019);
}

TEST(BackupDiscovery, DiscoversAcrossRootsAndSizesInBackground) {
  fixtures::TempDir temp("tarsen-discovery");
  const fs::path rootA = temp.path() / "rootA";
  const fs::path rootB = temp.path() / "rootB";
  fixtures::BackupDevice second;
  second.deviceName = "Second";
  fixtures::BuildManifestDbBackup(rootA / "b-device", {{"HomeDomain", "x.db", {}, "12345"}});
  fixtures::BuildMbdbBackup(rootB / "a-device", {}, second);
  fs::create_directories(rootA / "no-info");  // skipped: nothing to show
  Touch(rootA / "stray-file");

  std::vector<BackupEntry> entries =
      DiscoverBackups({rootA, temp.path() / "missing", rootB}, Devconf());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].deviceName, "Test iPhone");
  EXPECT_EQ(entries[1].deviceName, "Second");
  EXPECT_EQ(entries[0].position, 0);
  EXPECT_EQ(entries[1].position, 1);

  std::mutex lock;
  std::map<int32_t, std::pair<uint64_t, std::string>> sizes;
  {
    CFolderSizeCounter counter;
    counter.Start(entries, [&](int32_t position, uint64_t bytes, const std::string& label) {
      std::lock_guard<std::mutex> guard(lock);
      sizes[position] = {bytes, label};
    });
  }  // the destructor waits for every count
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].first, FolderSizeOf(entries[0].folder));
  EXPECT_EQ(sizes[0].second, FormatFolderSize(sizes[0].first));
  EXPECT_GT(sizes[1].first, 0u);
}

TEST(BackupDiscovery, RootsInOrderWithoutDuplicates) {
  fixtures::TempDir temp("tarsen-discovery");
  ScopedEnv home("TARSEN_HOME", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", temp.path().c_str());
  const fs::path own = temp.path() / "tarsenkit" / "backup";
  const fs::path mobileSync = temp.path() / "MobileSync" / "Backup";
  EXPECT_EQ(OwnBackupFolder(), own);
  EXPECT_EQ(BackupRoots("/media/usb/backups"),
            (std::vector<fs::path>{"/media/usb/backups", own, mobileSync}));
  EXPECT_EQ(BackupRoots(own.string(), {"/extra", mobileSync}),
            (std::vector<fs::path>{own, mobileSync, "/extra"}))
      << "the own folder configured as the backup folder is scanned once";
  EXPECT_EQ(BackupRoots("").front(), own);
}

TEST(BackupDiscovery, IsBackupFolder) {
  fixtures::TempDir temp("tarsen-discovery");
  const fs::path t = temp.path();
  Touch(t / "direct/Manifest.db");
  Touch(t / "wechat/mmsetting.archive");
  Touch(t / "wechatdb/DB/WCDB_Contact.sqlite");
  Touch(t / "parent/one/Manifest.mbdb");
  Touch(t / "parent/two/Manifest.db");
  Touch(t / "parent/empty/readme.txt");
  Touch(t / "deep/a/b/Manifest.db");
  Touch(t / "none/file.txt");

  struct Case {
    const char* what;
    fs::path folder;
    bool accepted;
    fs::path selected;
  };
  const Case kCases[] = {
      {"manifest in the folder", t / "direct", true, t / "direct"},
      {"only a WeChat settings archive", t / "wechat", true, t / "wechat"},
      {"a copied WeChat DB folder", t / "wechatdb", true, t / "wechatdb"},
      {"one level down picks the last qualifying subfolder", t / "parent", true, t / "parent/two"},
      {"two levels down is too deep", t / "deep", false, {}},
      {"nothing", t / "none", false, {}},
      {"missing folder", t / "missing", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::path selected;
    EXPECT_EQ(IsBackupFolder(c.folder, selected), c.accepted);
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(BackupDiscovery, FolderSizeAndDefaultFolder) {
  fixtures::TempDir temp("tarsen-discovery");
  fixtures::WriteFileBytes(temp.path() / "a", std::string(1000, 'a'));
  fs::create_directories(temp.path() / "sub/deeper");
  fixtures::WriteFileBytes(temp.path() / "sub/deeper/b", std::string(25, 'b'));
  EXPECT_EQ(FolderSizeOf(temp.path()), 1025u);
  EXPECT_EQ(FormatFolderSize(FolderSizeOf(temp.path())), "1 K");
  EXPECT_EQ(FolderSizeOf(temp.path() / "missing"), 0u);

  EXPECT_EQ(ChooseDefaultBackupFolder({temp.path() / "missing", temp.path()}),
            temp.path() / "IphoneBackups");
  EXPECT_EQ(ChooseDefaultBackupFolder({temp.path() / "missing"}), fs::path());
}

}  // namespace
}  // namespace tarsen
