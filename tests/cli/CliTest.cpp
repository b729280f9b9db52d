// Runs the built tarsen program on the demo backup and checks what a script relies on: exit
// statuses, the one-line errors, the counts of live and recovered records, the exported files,
// and that nothing below the backup changes.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pipeline/CategoryTable.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WalCarverFixture.h"
#include "tools/fixtures/WeChatFixture.h"
#include "tools/make-demo-backup/DemoBackup.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with stdin from /dev/null and stdout/stderr captured in files (so stderr is
// not a terminal and no progress bar may appear).
RunResult RunTarsen(const fs::path& scratch, const std::vector<std::string>& args) {
  const fs::path outPath = scratch / "stdout.txt";
  const fs::path errPath = scratch / "stderr.txt";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TARSEN_CLI_BINARY));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(TARSEN_CLI_BINARY, argv.data());
    _exit(127);
  }
  RunResult result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileBytes(errPath);
  return result;
}

// Runs the program with stderr on a pseudo-terminal and returns what it drew there.
std::string RunWithTerminalStderr(const std::vector<std::string>& args) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TARSEN_CLI_BINARY));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 0);
    dup2(quiet, 1);
    dup2(slave, 2);
    close(master);
    execv(TARSEN_CLI_BINARY, argv.data());
    _exit(127);
  }
  close(slave);
  std::string drawn;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return drawn;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The number after "key": in the JSON object that starts at "name":"<name>".
int JsonNumberAfter(const std::string& json, const std::string& name, const std::string& key) {
  size_t at = json.find("\"name\":\"" + name + "\"");
  if (at == std::string::npos) return -1;
  at = json.find("\"" + key + "\":", at);
  if (at == std::string::npos) return -1;
  return std::atoi(json.c_str() + at + key.size() + 3);
}

std::vector<fs::path> FilesBelow(const fs::path& root, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == extension) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Path, size and modification time of everything below `root`.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    entry.last_write_time()};
  }
  return files;
}

bool Available(int code) {
  const CategoryEntry* entry = FindCategory(code);
  return entry && entry->load;
}

class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<fixtures::TempDir>("tarsen-cli-test");
    // Settings and the searched backup roots stay inside the temporary folder.
    setenv("TARSEN_HOME", (s_root->path() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (s_root->path() / "data").c_str(), 1);
    s_demo = demo::BuildDemoBackup(s_root->path() / "backups" / "demo");
  }
  static void TearDownTestSuite() { s_root.reset(); }

  static RunResult Run(const std::vector<std::string>& args) {
    return RunTarsen(s_root->path(), args);
  }
  static const fs::path& Root() { return s_root->path(); }
  static std::string Backup() { return s_demo.folder.string(); }

  static inline std::unique_ptr<fixtures::TempDir> s_root;
  static inline demo::DemoBackup s_demo;
};

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* command : {"backups", "scan", "show", "export", "package", "carve"}) {
    SCOPED_TRACE(command);
    RunResult r = Run({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: tarsen ") + command, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  RunResult top = Run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("export"), std::string::npos);
}

TEST_F(CliTest, BadUsageAndFailuresGiveTheirStatusAndOneLine) {
  const std::string file = (Root() / "a-file").string();
  fixtures::WriteFileBytes(file, "x");
  const std::string stray = (Root() / "stray").string();
  fs::create_directories(Root() / "stray");
  fixtures::WriteFileBytes(Root() / "stray" / "AddressBook.sqlitedb", "not a backup");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the stderr line
  };
  const std::vector<Case> cases = {
      {"unknown command", {"frobnicate"}, 2, "unknown command"},
      {"no backup given", {"scan"}, 2, "backup folder"},
      {"unknown option", {"scan", Backup(), "--bogus"}, 2, "unknown option"},
      {"option without value", {"show", Backup(), "--category"}, 2, "needs a value"},
      {"show without category", {"show", Backup()}, 2, "--category"},
      {"export without folder", {"export", Backup(), "--category", "sms"}, 2, "--out"},
      {"bad csv encoding",
       {"export", Backup(), "--out", (Root() / "x").string(), "--csv-encoding", "latin1"},
       2,
       "--csv-encoding"},
      {"bad package type", {"package", "--type", "zip", "--out", "x", Backup()}, 2, "--type"},
      {"package with nothing of the app",
       {"package", "--type", "qq", "--out", (Root() / "p-empty").string(), Backup()},
       1,
       "nothing to pack"},
      {"unknown time zone",
       {"show", Backup(), "--category", "sms", "--tz", "Mars/Olympus"},
       2,
       "--tz"},
      {"time zone outside the zone database",
       {"export", Backup(), "--out", (Root() / "x").string(), "--tz", "../../etc/passwd"},
       2,
       "--tz"},
      {"missing backup", {"scan", (Root() / "missing").string()}, 1, "no backup at"},
      {"backup is a file", {"show", file, "--category", "sms"}, 1, "not a backup folder"},
      {"a folder without a manifest", {"scan", stray}, 1, "not a device backup"},
      {"show of a folder without a manifest",
       {"show", stray, "--category", "contacts"},
       1,
       "give --folder"},
      {"unknown category", {"scan", Backup(), "--category", "faxes"}, 1, "unknown category"},
      {"category code out of range", {"show", Backup(), "--category", "18"}, 1, "unknown category"},
      {"export folder cannot be made",
       {"export", Backup(), "--category", "sms", "--out", file + "/sub"},
       1,
       "cannot create the export folder"},
      {"export into the backup",
       {"export", Backup(), "--category", "sms", "--out", Backup() + "/export"},
       1,
       "will not write into the backup"},
      {"package of a missing backup",
       {"package", "--type", "wx", "--out", (Root() / "p").string(), (Root() / "nope").string()},
       1,
       "no backup at"},
      {"missing backup root",
       {"backups", "--root", (Root() / "nope").string()},
       1,
       "no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(CountOf(r.err, "\n"), 1u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(Backup() + "/export"));
  RunResult asFolder = Run({"scan", stray, "--folder", "--category", "contacts"});
  EXPECT_EQ(asFolder.status, 0) << "--folder reads the same folder as extracted files\n"
                                << asFolder.err;
}

TEST_F(CliTest, BackupsListsTheDemoWithItsDeviceFacts) {
  RunResult r = Run({"backups", "--root", (Root() / "backups").string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "\"device\":"), 1u) << r.out;
  EXPECT_NE(r.out.find("\"device\":\"Demo iPhone\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"version\":\"15.3.1\""), std::string::npos);
  EXPECT_NE(r.out.find("\"product_type\":\"iPhone12,1\""), std::string::npos);
  EXPECT_NE(r.out.find("\"folder\":\"" + Backup() + "\""), std::string::npos);

  // A root that is itself a backup lists that backup.
  RunResult table = Run({"backups", "--root", Backup()});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("Demo iPhone"), std::string::npos) << table.out;
}

TEST_F(CliTest, ScanCountsLiveAndRecoveredRecords) {
  RunResult r = Run({"scan", Backup(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int scanned = 0;
  for (const demo::DemoCategory& category : s_demo.categories) {
    SCOPED_TRACE(category.name);
    if (!Available(category.code)) {
      EXPECT_NE(r.out.find("\"name\":\"" + category.name +
                           "\",\"code\":" + std::to_string(category.code) + ",\"available\":false"),
                std::string::npos);
      continue;
    }
    ++scanned;
    EXPECT_EQ(JsonNumberAfter(r.out, category.name, "live"), category.live) << r.out;
    const int deleted = JsonNumberAfter(r.out, category.name, "deleted");
    EXPECT_GE(deleted, category.recoverable);
    EXPECT_LE(deleted, category.deleted);
  }
  if (scanned == 0) GTEST_SKIP() << "no category of the demo has a data source in this build";

  // Naming a category scans only that one; the table names it with its counts.
  RunResult one = Run({"scan", Backup(), "--category", "5"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("sms"), std::string::npos);
  EXPECT_EQ(one.out.find("contacts"), std::string::npos) << one.out;
}

TEST_F(CliTest, AskingForACategoryWithoutSourceFails) {
  int missing = -1;
  for (int code = 0; code < kCategoryCount && missing < 0; ++code) {
    if (!Available(code)) missing = code;
  }
  if (missing < 0) GTEST_SKIP() << "every category has a data source";
  for (const char* command : {"scan", "show"}) {
    SCOPED_TRACE(command);
    RunResult r = Run({command, Backup(), "--category", std::to_string(missing)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not available"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, ShowMarksDeletedRecordsAndFilters) {
  if (!Available(5)) GTEST_SKIP() << "messages have no data source in this build";
  RunResult scan = Run({"scan", Backup(), "--category", "sms", "--json"});
  const int live = JsonNumberAfter(scan.out, "sms", "live");
  const int deleted = JsonNumberAfter(scan.out, "sms", "deleted");
  ASSERT_GT(deleted, 0);

  RunResult all = Run({"show", Backup(), "--category", "sms"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(CountOf(all.out, "  [deleted] "), static_cast<size_t>(deleted));
  EXPECT_EQ(CountOf(all.out, "\n  "), static_cast<size_t>(live + deleted));

  RunResult onlyDeleted = Run({"show", Backup(), "--category", "sms", "--deleted-only", "--json"});
  ASSERT_EQ(onlyDeleted.status, 0) << onlyDeleted.err;
  EXPECT_EQ(CountOf(onlyDeleted.out, "\"deleted\":true"), static_cast<size_t>(deleted));
  EXPECT_EQ(CountOf(onlyDeleted.out, "\"deleted\":false"), 0u);
  EXPECT_EQ(CountOf(onlyDeleted.out, "\"found\":\""), static_cast<size_t>(deleted));

  RunResult search = Run({"show", Backup(), "--category", "sms", "--search", "MEETING moved"});
  ASSERT_EQ(search.status, 0) << search.err;
  size_t records = 0;
  size_t start = 0;
  for (size_t end = search.out.find('\n'); end != std::string::npos;
       start = end + 1, end = search.out.find('\n', start)) {
    const std::string line = search.out.substr(start, end - start);
    if (line.rfind("  ", 0) != 0) continue;  // conversation headers and blank lines
    ++records;
    EXPECT_NE(line.find("Meeting moved"), std::string::npos) << line;
  }
  EXPECT_GT(records, 0u);
  EXPECT_LT(records, static_cast<size_t>(live + deleted));
}

TEST_F(CliTest, ExportWritesCsvAndHtmlAndLeavesTheBackupAlone) {
  if (!Available(5)) GTEST_SKIP() << "messages have no data source in this build";
  RunResult scan = Run({"scan", Backup(), "--category", "sms", "--json"});
  const int live = JsonNumberAfter(scan.out, "sms", "live");
  const int deleted = JsonNumberAfter(scan.out, "sms", "deleted");
  const auto before = Snapshot(Backup());

  struct Case {
    const char* what;
    bool deletedOnly;
    int lines;  // CSV lines after the header
  };
  for (const Case& c :
       {Case{"all records", false, live + deleted}, Case{"deleted only", true, deleted}}) {
    SCOPED_TRACE(c.what);
    const fs::path out = Root() / (c.deletedOnly ? "export-deleted" : "export-all");
    std::vector<std::string> args = {"export", Backup(),     "--category", "sms",
                                     "--out",  out.string(), "--lang",     "en"};
    if (c.deletedOnly) args.push_back("--deleted-only");
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal
    EXPECT_NE(r.out.find(std::to_string(c.lines) + " records"), std::string::npos) << r.out;

    const auto csv = FilesBelow(out, ".csv");
    const auto html = FilesBelow(out, ".html");
    ASSERT_EQ(csv.size(), 1u);
    ASSERT_EQ(html.size(), 1u);
    const std::string csvText = ReadFileBytes(csv.front());
    // The time column's title names the zone of its times.
    EXPECT_EQ(csvText.rfind("\xEF\xBB\xBF"
                            "Contact,Time (",
                            0),
              0u);
    EXPECT_NE(csvText.find("),Sent/Received,Text,Deleted / found at\r\n"), std::string::npos);
    EXPECT_EQ(CountOf(csvText, "\r\n"), static_cast<size_t>(c.lines + 1));
    const std::string page = ReadFileBytes(html.front());
    EXPECT_EQ(CountOf(page, "image/DeleteFlag.png"), static_cast<size_t>(deleted));
    EXPECT_TRUE(fs::exists(html.front().parent_path() / "image" / "DeleteFlag.png"));
    // The printed listing names the files that were written.
    EXPECT_NE(r.out.find(csv.front().filename().string()), std::string::npos);
  }
  EXPECT_EQ(Snapshot(Backup()), before);
}

TEST_F(CliTest, JsonExportParsesAndSaysWhereEveryRecoveredRecordWasFound) {
  if (!Available(5)) GTEST_SKIP() << "messages have no data source in this build";
  const fs::path out = Root() / "export-json";
  RunResult r = Run({"export", Backup(), "--out", out.string(), "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(FilesBelow(out, ".csv").empty());
  EXPECT_TRUE(FilesBelow(out, ".html").empty());
  const auto files = FilesBelow(out, ".jsonl");
  ASSERT_FALSE(files.empty());
  int recovered = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = ReadFileBytes(file);
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      const nlohmann::json record = nlohmann::json::parse(text.substr(start, end - start));
      ASSERT_TRUE(record.contains("deleted"));
      if (!record["deleted"].get<bool>()) continue;
      ++recovered;
      ASSERT_TRUE(record["found"].is_object()) << record.dump();
      EXPECT_GT(record["found"]["page"].get<int>(), 0);
    }
  }
  EXPECT_GT(recovered, 0);
  RunResult bad = Run({"export", Backup(), "--out", out.string(), "--format", "csv,pdf"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--format"), std::string::npos) << bad.err;
}

TEST_F(CliTest, ProgressIsDrawnOnATerminal) {
  if (!Available(5)) GTEST_SKIP() << "messages have no data source in this build";
  const std::string drawn = RunWithTerminalStderr(
      {"export", Backup(), "--category", "sms", "--out", (Root() / "export-tty").string()});
  EXPECT_NE(drawn.find("analysing sms ["), std::string::npos) << drawn;
  const size_t exporting = drawn.find("exporting sms [");
  ASSERT_NE(exporting, std::string::npos) << drawn;
  EXPECT_EQ(CountOf(drawn.substr(exporting), "100%"), 1u) << drawn;  // the bar never moves back
  EXPECT_EQ(drawn.back(), '\n');
}

TEST_F(CliTest, ExportWithoutCategoryWritesEveryAvailableOne) {
  size_t expected = 0;
  for (const demo::DemoCategory& category : s_demo.categories) {
    if (Available(category.code)) ++expected;
  }
  if (expected == 0) GTEST_SKIP() << "no category of the demo has a data source in this build";
  const fs::path out = Root() / "export-everything";
  RunResult r = Run({"export", Backup(), "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesBelow(out, ".csv").size(), expected);
  EXPECT_EQ(FilesBelow(out, ".html").size(), expected);
}

TEST_F(CliTest, EachExportRunHasAFolderOfItsOwnNamedAfterTheDevice) {
  if (!Available(4) || !Available(5)) GTEST_SKIP() << "contacts and messages are not both read";
  const fs::path out = Root() / "export-twice";
  const std::vector<std::string> args = {"export",     Backup(), "--category", "sms",
                                         "--category", "4",      "--out",      out.string()};
  RunResult first = Run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  // One dated folder below the device's name holds both categories of the run.
  std::vector<fs::path> devices(fs::directory_iterator(out), fs::directory_iterator{});
  ASSERT_EQ(devices.size(), 1u);
  const fs::path device = devices.front();
  EXPECT_EQ(device.filename().string().rfind("Demo", 0), 0u);  // the Info.plist device name
  std::vector<fs::path> runs(fs::directory_iterator(device), fs::directory_iterator{});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(FilesBelow(runs.front(), ".csv").size(), 2u);
  const auto before = Snapshot(out);

  RunResult second = Run(args);
  ASSERT_EQ(second.status, 0) << second.err;
  const fs::path secondRun = runs.front().string() + " (2)";
  EXPECT_EQ(FilesBelow(secondRun, ".csv").size(), 2u);
  for (const auto& [path, facts] : before) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::exists(path));
    if (!fs::is_regular_file(path)) continue;  // a folder's time changes as runs are added
    EXPECT_EQ(fs::file_size(path), facts.first);
    EXPECT_EQ(fs::last_write_time(path), facts.second);
  }
}

TEST_F(CliTest, LanguageFollowsTheLocaleAndTimesNameTheirZone) {
  if (!Available(5)) GTEST_SKIP() << "messages have no data source in this build";
  struct Case {
    const char* what;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* extra;  // an option, or ""
    const char* header;
  };
  const Case kCases[] = {
      {"Chinese LANG", "", "", "zh_CN.UTF-8", "", "联系人,时间 (Asia/Shanghai)"},
      {"English LANG", "", "", "en_US.UTF-8", "", "Contact,Time (Asia/Shanghai)"},
      {"LC_MESSAGES over LANG", "", "zh_TW.UTF-8", "en_US.UTF-8", "", "联系人,"},
      {"LC_ALL over both", "C", "zh_CN.UTF-8", "zh_CN.UTF-8", "", "Contact,"},
      {"--lang over the locale", "", "", "zh_CN.UTF-8", "en", "Contact,"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path out = Root() / (std::string("export-locale-") + c.what);
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
      if (*value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    std::vector<std::string> args = {"export",     Backup(), "--category",    "sms",      "--out",
                                     out.string(), "--tz",   "Asia/Shanghai", "--format", "csv"};
    if (*c.extra) args.insert(args.end(), {"--lang", c.extra});
    RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto csv = FilesBelow(out, ".csv");
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(ReadFileBytes(csv.front()).rfind(std::string("\xEF\xBB\xBF") + c.header, 0), 0u)
        << ReadFileBytes(csv.front()).substr(0, 80);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  RunResult shown = Run({"show", Backup(), "--category", "sms", "--tz", "UTC"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind("(times in UTC)\n", 0), 0u) << shown.out.substr(0, 80);
  RunResult json = Run({"show", Backup(), "--category", "sms", "--tz", "UTC", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["time_zone"], "UTC");
}

TEST_F(CliTest, PackageGathersTheAppFilesOfEveryBackupInOrder) {
  fixtures::BackupFile wechat;
  wechat.domain = "AppDomain-com.tencent.xin";
  wechat.relativePath = "Documents/MM.sqlite";
  wechat.bytes = "wechat database";
  const fs::path wx = fixtures::BuildManifestDbBackup(Root() / "backups" / "wx", {wechat});
  const std::string id = fixtures::BackupFileIdOf(wechat.domain, wechat.relativePath);

  const fs::path out = Root() / "packages";
  RunResult r = Run({"package", "--type", "wx", "--out", out.string(), wx.string(), Backup()});
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path archivePath = out / "wx.7z";
  ASSERT_TRUE(fs::exists(archivePath));
  EXPECT_NE(r.out.find(archivePath.string()), std::string::npos) << r.out;

  std::set<std::string> files;
  archive* in = archive_read_new();
  archive_read_support_format_7zip(in);
  ASSERT_EQ(archive_read_open_filename(in, archivePath.c_str(), 1 << 14), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) == AE_IFREG) files.insert(archive_entry_pathname(entry));
  }
  archive_read_free(in);
  // The demo holds no WeChat files: only its manifest is packed.
  const std::set<std::string> expected = {"backup/bak01/Manifest.db",
                                          "backup/bak01/" + id.substr(0, 2) + "/" + id,
                                          "backup/bak02/Manifest.db"};
  EXPECT_EQ(files, expected);
}

TEST_F(CliTest, CarveReadsTheLogBesideTheDatabase) {
  const fs::path folder = Root() / "carve-wal";
  fs::create_directories(folder);
  const fixtures::WalCarverFiles files = fixtures::BuildWalCarverMessageDb(folder);
  RunResult withLog = Run({"carve", files.db.string(), "--profile", "8"});
  ASSERT_EQ(withLog.status, 0) << withLog.err;
  EXPECT_NE(withLog.out.find("\"wal_frame\":"), std::string::npos);
  EXPECT_NE(withLog.out.find("\"wal_state\":\"committed\""), std::string::npos);
  RunResult fileOnly = Run({"carve", files.db.string(), "--profile", "8", "--no-wal"});
  ASSERT_EQ(fileOnly.status, 0) << fileOnly.err;
  EXPECT_EQ(fileOnly.out.find("\"wal_frame\":"), std::string::npos);
  EXPECT_LT(CountOf(fileOnly.out, "\n"), CountOf(withLog.out, "\n"));
}

TEST_F(CliTest, CarveRefusesWhatIsNoDatabaseAndSizesRowsByTheFilesSchema) {
  const fs::path folder = Root() / "carve-schema";
  fs::create_directories(folder);
  // A text file is no database: saying "0 rows" would pass for a clean result.
  const fs::path text = folder / "notes.txt";
  fixtures::WriteFileBytes(text, std::string(5000, 'x'));
  RunResult refused = Run({"carve", text.string(), "--profile", "8"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("not an SQLite database"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");

  // The contacts profile's own default (47 columns) fits no table phones write; the file's schema
  // (51 columns on iOS 15) does, so rows come out without --columns.
  if (!fixtures::SharedSchemasPresent()) GTEST_SKIP() << "shared schemas not present";
  const fixtures::AddressBookFixture book =
      fixtures::BuildAddressBookDb(folder, fixtures::AddressBookSchema::kIos15);
  RunResult bySchema = Run({"carve", book.path.string(), "--profile", "22"});
  RunResult explicitCount =
      Run({"carve", book.path.string(), "--profile", "22", "--columns", "51"});
  ASSERT_EQ(bySchema.status, 0) << bySchema.err;
  EXPECT_GT(CountOf(bySchema.out, "\n"), 0u);
  EXPECT_EQ(bySchema.out, explicitCount.out);
  RunResult help = Run({"carve", "--help"});
  EXPECT_NE(help.out.find("22 AddressBook ABPerson"), std::string::npos);
}

TEST_F(CliTest, ScanListsTheWeChatAccounts) {
  if (!fixtures::SharedSchemasPresent()) GTEST_SKIP() << "shared schemas not present";
  const fs::path backup = fixtures::BuildWeChatBackup(Root() / "backups" / "wechat-scan");
  struct Account {
    std::string userName;
    std::string name;
  };
  // Named by the settings archive, the MMKV file, and the account's own Friend row; the remark
  // another account keeps of an account goes in front.
  const std::vector<Account> expected = {{"wxid_alpha01", "Alpha"},
                                         {"wxid_bravo02", "B-Remark[Bravo]"},
                                         {"wxid_charlie3", "Chuck[Charlie]"}};

  RunResult json = Run({"scan", backup.string(), "--category", "wechat-contacts", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json accounts = nlohmann::json::parse(json.out)["wechatAccounts"];
  ASSERT_EQ(accounts.size(), expected.size()) << json.out;
  std::map<std::string, nlohmann::json> byUser;
  for (const auto& account : accounts) byUser[account["userName"]] = account;
  for (const Account& account : expected) {
    SCOPED_TRACE(account.userName);
    ASSERT_EQ(byUser.count(account.userName), 1u) << json.out;
    EXPECT_EQ(byUser[account.userName]["key"], fixtures::WxMd5Hex(account.userName));
    EXPECT_EQ(byUser[account.userName]["name"], account.name);
  }

  RunResult table = Run({"scan", backup.string(), "--category", "wechat-contacts"});
  ASSERT_EQ(table.status, 0) << table.err;
  for (const Account& account : expected) {
    SCOPED_TRACE(account.userName);
    EXPECT_NE(table.out.find(fixtures::WxMd5Hex(account.userName)), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(account.name), std::string::npos);
  }

  // A backup without WeChat lists none.
  RunResult none = Run({"scan", Backup(), "--category", "sms", "--json"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(nlohmann::json::parse(none.out)["wechatAccounts"].empty());
}

}  // namespace
}  // namespace tarsen
