// Input the tool cannot read, and a temporary folder it cannot write: each must be said, naming
// the file or folder, and never reported as success. The faults are made for real: a stored file
// the reading user may not open (the run drops to an unprivileged user when it has root's rights,
// which ignore file modes), and a small tmpfs as the temporary folder (in a mount namespace of its
// own, so nothing outlives the test).
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "backup/FileListDB.h"
#include "core/Diagnostics.h"
#include "pipeline/BackupIndex.h"
#include "pipeline/PackageExport.h"
#include "sources/phone/PhoneCategories.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process and returns what it wrote: its verdict, or why it could not run
// ("skip: ..."). The child never returns into the test runner.
std::string RunInChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "skip: no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "skip: no fork";
  if (pid == 0) {
    close(pipeEnds[0]);
    const std::string verdict = body();
    const ssize_t written = write(pipeEnds[1], verdict.data(), verdict.size());
    _exit(written == static_cast<ssize_t>(verdict.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string verdict;
  char buffer[512];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    verdict.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died (signal " + std::to_string(WTERMSIG(status)) + ")";
  return verdict;
}

void WriteDatabase(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

TEST(UnreadableInput, AManifestThatIsNoBackupSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& manifest)> plant;
    const char* reason;  // part of the message
  };
  const Case kCases[] = {
      {"bytes that are no database",
       [](const fs::path& m) { fixtures::WriteFileBytes(m, std::string(8192, 'x')); },
       "file is not a database"},
      {"an empty file", [](const fs::path& m) { fixtures::WriteFileBytes(m, std::string()); },
       "Manifest.db holds no Files table"},
      {"a database without the Files table", [](const fs::path& m) { WriteDatabase(m); },
       "Manifest.db holds no Files table"},
      {"a folder", [](const fs::path& m) { fs::create_directory(m); }, "not a regular file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    const fs::path backup = dir.path() / "backup";
    fs::create_directories(backup);
    c.plant(backup / "Manifest.db");
    const std::string why = BackupOpenProblem(backup.string(), false);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_NE(why.find("Manifest.db"), std::string::npos) << why;
  }
  fixtures::TempDir dir;
  const fs::path good = fixtures::BuildManifestDbBackup(dir.path() / "good", {});
  EXPECT_EQ(BackupOpenProblem(good.string(), false), "");
}

TEST(UnreadableInput, AStoredDatabaseTheUserMayNotOpenIsAWarningNamingIt) {
  fixtures::TempDir dir;
  WriteDatabase(dir.path() / "sms.db");
  const fs::path backup = fixtures::BuildManifestDbBackup(
      dir.path() / "backup", {{"HomeDomain", "Library/SMS/sms.db", dir.path() / "sms.db", ""}});
  const std::string id = fixtures::BackupFileIdOf("HomeDomain", "Library/SMS/sms.db");
  const fs::path stored = backup / id.substr(0, 2) / id;
  // The unprivileged user must reach the backup; only the stored file is closed to it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(stored, fs::perms::none);

  const std::string verdict = RunInChild([&]() -> std::string {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      return "skip: cannot drop root's rights";
    }
    if (access(stored.c_str(), R_OK) == 0) return "skip: the file stays readable";
    // The messages loader itself, set up as the analysis driver sets it up: other tests of this
    // program put fakes in the category table.
    CFileListDB index;
    CCategoryHolder holder;
    index.SetRunContext(&holder.m_diagnostics, "backup");
    if (index.Open(backup.string()) != 1) return "the backup did not open";
    holder.m_index = &index;
    holder.m_code = 5;
    if (LoadMessagesCategory(holder) != 1) return "the loader failed as a whole";
    if (holder.m_data && !holder.m_data->Results().empty()) return "records from nowhere";
    for (const LoadWarning& warning : holder.m_diagnostics.Warnings()) {
      const std::string text = FormatLoadWarning(warning);
      if (text.find(stored.string()) != std::string::npos) return "ok";
    }
    std::string seen;
    for (const LoadWarning& warning : holder.m_diagnostics.Warnings()) {
      seen += " [" + FormatLoadWarning(warning) + "]";
    }
    return "no warning names " + stored.string() + ":" + seen;
  });
  if (verdict.rfind("skip: ", 0) == 0) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "ok");
}

TEST(UnreadableInput, AFullTemporaryFolderIsNamedAndNothingPartialStays) {
  fixtures::TempDir dir;
  // Larger than the temporary folder can take.
  const std::string big(512 * 1024, 'q');
  const fs::path backup = fixtures::BuildManifestDbBackup(
      dir.path() / "backup", {{"AppDomain-com.tencent.xin", "Documents/MM.sqlite", {}, big}});
  const fs::path tmp = dir.path() / "tmp";
  const fs::path out = dir.path() / "out";
  fs::create_directories(tmp);

  const std::string verdict = RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "skip: no mount namespace (needs CAP_SYS_ADMIN)";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "skip: mounts cannot be made private";
    }
    if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") != 0) return "skip: no tmpfs";
    setenv("TMPDIR", tmp.c_str(), 1);
    PackageExportRequest request;
    request.type = kPackageWeChat;
    request.backups = {backup.string()};
    request.folder = out;
    const ExportResult result = RunPackageExport(request);
    std::string verdict;
    if (result.ok) verdict += "reported as success; ";
    if (result.error.find("no space left in the temporary folder " + tmp.string()) ==
        std::string::npos) {
      verdict += "the error does not name the temporary folder: " + result.error + "; ";
    }
    if (!fs::is_empty(tmp)) verdict += "the temporary folder keeps a partial copy; ";
    if (fs::exists(out / "wx.7z")) verdict += "a partial archive was left; ";
    umount(tmp.c_str());
    return verdict.empty() ? "ok" : verdict;
  });
  if (verdict.rfind("skip: ", 0) == 0) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "ok");
}

}  // namespace
}  // namespace tarsen
