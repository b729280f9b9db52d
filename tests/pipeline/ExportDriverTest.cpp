#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "FakeCategory.h"
#include "pipeline/AnalysisDriver.h"
#include "pipeline/ExportDriver.h"
#include "pipeline/PackageExport.h"
#include "report/SafeNames.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;
using fixtures::TempDir;

struct RecordingProgress : IExportProgress {
  void SetProgress(int percent) override {
    calls.push_back("set " + std::to_string(percent));
    value = percent;
  }
  void AddProgress(double delta) override {
    calls.push_back("add " + std::to_string(static_cast<int>(delta)));
    value += delta;
  }
  std::vector<std::string> calls;
  double value = 0;
};

// Every regular file below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

class ExportDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterFakeCategories();
    fixtures::BuildManifestDbBackup(m_dir.path() / "backup-a", {{"HomeDomain", "a.db", {}, "a"}});
  }

  // Analyses `code` with the fake source and ticks every record.
  RecordExportRequest Analysed(int code) {
    EXPECT_EQ(m_driver.StartAnalysis((m_dir.path() / "backup-a").string(), code), 1);
    m_driver.Wait();
    RecordExportRequest request;
    request.code = code;
    request.holder = m_driver.Holder();
    for (BaseItem* item : m_driver.Holder()->m_data->Results()) item->m_selected = 1;
    request.selection = CollectTicked(m_driver.Holder()->m_data->Results());
    request.folder = m_dir.path() / "out";
    request.deviceName = ExportDeviceName("", (m_dir.path() / "backup-a/").string(), {});
    request.progress = &m_progress;
    return request;
  }

  TempDir m_dir;
  testing::CRecordingSink m_sink;
  CAnalysisDriver m_driver{&m_sink};
  RecordingProgress m_progress;
};

TEST_F(ExportDriverTest, RecordExportOfThreeItemsWritesCsvAndHtml) {
  const ExportResult result = RunRecordExport(Analysed(5));
  ASSERT_EQ(result.ok, 1) << result.error;
  EXPECT_EQ(result.items, 3);
  const std::vector<std::string> expected = {"set 4",  "set 6",  "add 18", "add 18",
                                             "add 18", "set 60", "set 80", "set 100"};
  EXPECT_EQ(m_progress.calls, expected);
  // The device level is named after the device the backup's Info.plist names.
  EXPECT_EQ(result.output.parent_path().parent_path().filename(), SanitizeFileName("Test iPhone"));

  const std::string csv = ReadFileBytes(result.output / "ShortMessage.csv");
  EXPECT_EQ(csv,
            "\xEF\xBB\xBFname,text,deleted\r\n张三,text 0,\r\n\"deleted \"\"quoted\"\"\",text "
            "1,deleted\r\n王五,text 2,\r\n");
  const std::string html = ReadFileBytes(result.output / "ShortMessage.html");
  EXPECT_NE(html.find("<IMG src=image/DeleteFlag.png><font color=\"#FF6100\">deleted "
                      "\"quoted\"</font>"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(result.output / "image" / "DeleteFlag.png"));
}

TEST_F(ExportDriverTest, ExportFolderIsNamedAfterTheDevice) {
  struct Case {
    const char* what;
    const char* connected;
    fixtures::BackupDevice device;
    std::string name;
  };
  fixtures::BackupDevice unnamed;
  unnamed.deviceName = "";
  fixtures::BackupDevice noInfo;
  noInfo.writeInfoPlist = false;
  fixtures::BackupDevice named;
  named.deviceName = "Anna's iPhone";
  const Case kCases[] = {
      {"the connected device first", "Connected", named, "Connected"},
      {"the name Info.plist gives", "", named, "Anna's iPhone"},
      {"Info.plist without a name", "", unnamed, "Backup of folder-x"},
      {"no Info.plist", "", noInfo, "Backup of folder-x"},
  };
  const LangLookup lang = [](const std::string& key) {
    return key == "DesigDir" ? std::string("Backup of ") : std::string();
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path backup = fixtures::BuildManifestDbBackup(dir.path() / "folder-x", {}, c.device);
    EXPECT_EQ(ExportDeviceName(c.connected, backup.string() + "/", lang), c.name);
  }
}

TEST_F(ExportDriverTest, AnExportNeverReplacesAnEarlierOne) {
  // Two backups of the same device name in folders of the same name, exported the same day into
  // one folder: the second run gets a folder of its own and the first stays as it was.
  RecordExportRequest request = Analysed(5);
  const ExportResult first = RunRecordExport(request);
  ASSERT_EQ(first.ok, 1) << first.error;
  const fs::path device = m_dir.path() / "out" / SanitizeFileName("Test iPhone");
  EXPECT_EQ(first.runFolder.parent_path(), device);
  const std::set<std::string> firstFiles = FilesBelow(first.runFolder);
  const std::string firstCsv = ReadFileBytes(first.output / "ShortMessage.csv");

  const fs::path other = fixtures::BuildManifestDbBackup(m_dir.path() / "other" / "backup-a", {});
  request.deviceName = ExportDeviceName("", other.string(), {});
  static_cast<testing::FakeRecord*>(request.selection.front())->m_text = "changed";
  const ExportResult second = RunRecordExport(request);
  ASSERT_EQ(second.ok, 1) << second.error;
  EXPECT_EQ(second.runFolder, fs::path(first.runFolder.string() + " (2)"));
  EXPECT_EQ(FilesBelow(first.runFolder), firstFiles);
  EXPECT_EQ(ReadFileBytes(first.output / "ShortMessage.csv"), firstCsv);
  EXPECT_NE(ReadFileBytes(second.output / "ShortMessage.csv").find("changed"), std::string::npos);

  // A further category of the second run joins its folder; the same category again in that run
  // gets a second category folder.
  request.runFolder = second.runFolder;
  const ExportResult joined = RunRecordExport(request);
  ASSERT_EQ(joined.ok, 1) << joined.error;
  EXPECT_EQ(joined.runFolder, second.runFolder);
  EXPECT_EQ(joined.output, fs::path(second.output.string() + " (2)"));
  EXPECT_EQ(std::distance(fs::directory_iterator(device), {}), 2);
}

TEST_F(ExportDriverTest, NothingTickedWritesNothing) {
  RecordExportRequest request = Analysed(5);
  request.selection.clear();
  const ExportResult result = RunRecordExport(request);
  EXPECT_EQ(result.ok, 0);
  EXPECT_EQ(result.errorKey, "ExportAtLeastOne");
  EXPECT_FALSE(fs::exists(m_dir.path() / "out"));
}

TEST_F(ExportDriverTest, ExportThatWouldLandInsideTheBackupIsRefused) {
  // Without language texts the export folder takes the backup folder's bare name, so exporting
  // into the backup's parent would write below the backup itself.
  RecordExportRequest request = Analysed(5);
  request.folder = m_dir.path();
  request.backupFolder = m_dir.path() / "backup-a";
  request.deviceName = "backup-a";
  size_t entries = std::distance(fs::directory_iterator(request.backupFolder), {});
  const ExportResult result = RunRecordExport(request);
  EXPECT_EQ(result.ok, 0);
  EXPECT_NE(result.error.find("inside the backup"), std::string::npos) << result.error;
  EXPECT_EQ(std::distance(fs::directory_iterator(request.backupFolder), {}),
            static_cast<std::ptrdiff_t>(entries));
}

TEST_F(ExportDriverTest, MediaExportCopiesFilesInsideTheFolderAndWritesNoTable) {
  RecordExportRequest request = Analysed(12);
  // Record names as a hostile backup could carry them.
  const char* kNames[] = {"../../x", "/etc/passwd", "sub/dir/name.jpg"};
  const ItemList& records = m_driver.Holder()->m_data->Results();
  for (size_t i = 0; i < records.size(); ++i) {
    static_cast<FriendItem*>(records[i])->m_name = kNames[i];
  }
  request.deviceName = "../../evil";
  const ExportResult result = RunRecordExport(request);
  ASSERT_EQ(result.ok, 1) << result.error;
  const fs::path out = m_dir.path() / "out";
  EXPECT_EQ(FilesBelow(m_dir.path()).count("x"), 0u);
  for (const std::string& file : FilesBelow(out)) {
    SCOPED_TRACE(file);
    EXPECT_EQ(file.rfind("....evil/", 0), 0u);
    EXPECT_EQ(file.find(".csv"), std::string::npos);
    EXPECT_EQ(file.find(".html"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(result.output / "x"));
  EXPECT_TRUE(fs::exists(result.output / "etc" / "passwd"));
  EXPECT_TRUE(fs::exists(result.output / "sub" / "dir" / "name.jpg"));
  EXPECT_EQ(m_progress.calls.back(), "set 100");
}

TEST_F(ExportDriverTest, UnwritableFolderIsAnError) {
  RecordExportRequest request = Analysed(5);
  fixtures::WriteFileBytes(m_dir.path() / "file", "x");
  request.folder = m_dir.path() / "file" / "below";
  const ExportResult result = RunRecordExport(request);
  EXPECT_EQ(result.ok, 0);
  EXPECT_NE(result.error.find("below"), std::string::npos);
  EXPECT_EQ(m_progress.calls.back(), "set 100");
}

// Entry names in archive order; `contents` gets the bytes of each file entry.
std::vector<std::string> ListArchive(const fs::path& path,
                                     std::map<std::string, std::string>& contents) {
  std::vector<std::string> names;
  archive* in = archive_read_new();
  archive_read_support_format_7zip(in);
  EXPECT_EQ(archive_read_open_filename(in, path.c_str(), 1 << 16), ARCHIVE_OK);
  EXPECT_EQ(archive_format(in) & ARCHIVE_FORMAT_BASE_MASK, 0);  // before the first header
  archive_entry* entry = nullptr;
  while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    EXPECT_EQ(archive_format(in), ARCHIVE_FORMAT_7ZIP);
    names.push_back(archive_entry_pathname(entry));
    std::string bytes(static_cast<size_t>(archive_entry_size(entry)), '\0');
    if (!bytes.empty()) {
      EXPECT_EQ(archive_read_data(in, bytes.data(), bytes.size()),
                static_cast<la_ssize_t>(bytes.size()));
    }
    contents[names.back()] = bytes;
  }
  archive_read_free(in);
  return names;
}

TEST_F(ExportDriverTest, WeChatPackageOfTwoBackupLayouts) {
  const std::vector<fixtures::BackupFile> files = {
      {"AppDomain-com.tencent.xin", "Documents/MM.sqlite", {}, "wechat db"},
      {"AppDomain-com.tencent.xin", "Documents/Audio/1.aud", {}, "voice"},
      {"HomeDomain", "Library/SMS/sms.db", {}, "not wechat"},
  };
  const fs::path a = m_dir.path() / "00008030-A";
  const fs::path b = m_dir.path() / "legacy-B";
  fixtures::BuildManifestDbBackup(a, files);
  fixtures::BuildMbdbBackup(b, files);
  const std::string mm =
      fixtures::BackupFileIdOf("AppDomain-com.tencent.xin", "Documents/MM.sqlite");
  const std::string aud =
      fixtures::BackupFileIdOf("AppDomain-com.tencent.xin", "Documents/Audio/1.aud");

  // An older archive at the target is replaced.
  fs::create_directories(m_dir.path() / "pkg");
  fixtures::WriteFileBytes(m_dir.path() / "pkg" / "wx.7z", "old");
  RecordingProgress progress;
  PackageExportRequest request;
  request.type = kPackageWeChat;
  // A folder that is gone and a plain folder without a manifest are skipped.
  fixtures::BuildPlainFolderBackup(m_dir.path() / "plain", {{"", "Documents/MM.sqlite", {}, "x"}});
  request.backups = {a.string(), b.string(), (m_dir.path() / "gone").string(),
                     (m_dir.path() / "plain").string()};
  request.folder = m_dir.path() / "pkg";
  request.progress = &progress;
  // A temporary folder of its own: other tests running at the same time stage packages too.
  const fs::path temp = m_dir.path() / "tmp";
  fs::create_directories(temp);
  const char* oldTemp = std::getenv("TMPDIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  const ExportResult result = RunPackageExport(request);
  if (oldTemp) {
    setenv("TMPDIR", savedTemp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_EQ(result.ok, 1) << result.error;
  EXPECT_EQ(result.output, m_dir.path() / "pkg" / "wx.7z");
  EXPECT_EQ(result.items, 4);
  EXPECT_EQ(progress.calls.back(), "set 100");

  std::map<std::string, std::string> contents;
  const std::vector<std::string> names = ListArchive(result.output, contents);
  const std::set<std::string> got(names.begin(), names.end());
  const std::set<std::string> expected = {
      "backup/",
      "backup/bak01/",
      "backup/bak01/Manifest.db",
      "backup/bak01/" + mm.substr(0, 2) + "/",
      "backup/bak01/" + mm.substr(0, 2) + "/" + mm,
      "backup/bak01/" + aud.substr(0, 2) + "/",
      "backup/bak01/" + aud.substr(0, 2) + "/" + aud,
      "backup/bak02/",
      "backup/bak02/Manifest.mbdb",
      "backup/bak02/" + mm,
      "backup/bak02/" + aud,
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(names.size(), got.size());
  EXPECT_EQ(contents["backup/bak02/" + mm], "wechat db");
  EXPECT_EQ(contents["backup/bak01/" + aud.substr(0, 2) + "/" + aud], "voice");
  // Nothing of the temporary tree is left behind.
  EXPECT_TRUE(fs::is_empty(temp)) << "a staging copy was left behind";
}

TEST_F(ExportDriverTest, PackageThatCannotBeWrittenKeepsTheOldArchive) {
  fixtures::BuildManifestDbBackup(m_dir.path() / "a",
                                  {{"AppDomain-com.tencent.mqq", "Documents/QQ.db", {}, "qq"}});
  const fs::path pkg = m_dir.path() / "pkg";
  fs::create_directories(pkg);
  fixtures::WriteFileBytes(pkg / "QQ.7z", "old");
  // The partial archive's name is taken by a folder, so the archive cannot be written.
  fs::create_directories(pkg / ".QQ.7z.partial" / "x");
  PackageExportRequest request;
  request.type = kPackageQq;
  request.backups = {(m_dir.path() / "a").string()};
  request.folder = pkg;
  const ExportResult result = RunPackageExport(request);
  EXPECT_EQ(result.ok, 0);
  EXPECT_FALSE(result.error.empty());
  EXPECT_EQ(ReadFileBytes(pkg / "QQ.7z"), "old");
}

}  // namespace
}  // namespace tarsen
