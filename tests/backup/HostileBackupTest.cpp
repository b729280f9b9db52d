// Backups built to attack the reader: links out of the backup, a FIFO in place of a stored file, a
// manifest that is a link. Each must be refused by name, and nothing inside the backup may change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/FileListDB.h"
#include "core/CppSQLite3.h"
#include "core/Diagnostics.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr char kDomain[] = "HomeDomain";
constexpr char kSmsPath[] = "Library/SMS/sms.db";

void WriteDatabase(const fs::path& path, const char* marker) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = std::string("CREATE TABLE t(x); INSERT INTO t VALUES('") + marker + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Every entry below `folder` with its kind, size and link target: what "unchanged" is checked on.
std::vector<std::string> Snapshot(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string line = it->path().lexically_relative(folder).string();
    struct stat info {};
    lstat(it->path().c_str(), &info);
    line += " mode=" + std::to_string(info.st_mode) + " size=" + std::to_string(info.st_size) +
            " mtime=" + std::to_string(info.st_mtim.tv_sec) + "." +
            std::to_string(info.st_mtim.tv_nsec);
    if (S_ISLNK(info.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HostileBackup, LinksAndSpecialFilesAreRefusedByName) {
  struct Case {
    const char* what;
    // Rewrites the backup; `stored` is sms.db's stored file, `outside` a folder beside the backup.
    std::function<void(const fs::path& backup, const fs::path& stored, const fs::path& outside)>
        plant;
    bool backupOpens;
    bool fileRefused;
    bool directOpenRefused;  // the database layer alone, without knowing the backup folder
  };
  const Case kCases[] = {
      {"a regular stored file is read", [](auto&, auto&, auto&) {}, true, false, false},
      {"stored sms.db is a link out of the backup",
       [](const fs::path&, const fs::path& stored, const fs::path& outside) {
         fs::remove(stored);
         fs::create_symlink(outside / "secret.db", stored);
       },
       true, true, true},
      {"its two-character folder is a link out of the backup",
       [](const fs::path&, const fs::path& stored, const fs::path& outside) {
         const fs::path folder = stored.parent_path();
         fs::create_directories(outside / "moved");
         fs::copy_file(outside / "secret.db", outside / "moved" / stored.filename());
         fs::remove_all(folder);
         fs::create_directory_symlink(outside / "moved", folder);
       },
       true, true, false},
      {"a FIFO in place of sms.db",
       [](const fs::path&, const fs::path& stored, const fs::path&) {
         fs::remove(stored);
         ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0);
       },
       true, true, true},
      {"Manifest.db is a link out of the backup",
       [](const fs::path& backup, const fs::path&, const fs::path& outside) {
         fs::copy_file(backup / "Manifest.db", outside / "Manifest.db");
         fs::remove(backup / "Manifest.db");
         fs::create_symlink(outside / "Manifest.db", backup / "Manifest.db");
       },
       false, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir temp("tarsen-hostile");
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    WriteDatabase(outside / "secret.db", "secret");
    WriteDatabase(temp.path() / "sms.db", "device");
    const fs::path backup = fixtures::BuildManifestDbBackup(
        temp.path() / "backup", {{kDomain, kSmsPath, temp.path() / "sms.db", ""}});
    const std::string id = fixtures::BackupFileIdOf(kDomain, kSmsPath);
    const fs::path stored = backup / id.substr(0, 2) / id;
    c.plant(backup, stored, outside);
    const std::vector<std::string> before = Snapshot(backup);

    CDiagnostics diagnostics;
    CFileListDB index;
    index.SetRunContext(&diagnostics, "files");
    ASSERT_EQ(index.Open(backup.string()), c.backupOpens ? 1 : 0);
    if (c.backupOpens) {
      const std::string found = index.FindBackupFile(kDomain, kSmsPath);
      EXPECT_EQ(found, c.fileRefused ? std::string() : stored.string());
    }
    bool named = false;
    for (const LoadWarning& w : diagnostics.Warnings()) {
      named = named || FormatLoadWarning(w).find("refused") != std::string::npos;
    }
    EXPECT_EQ(named, c.fileRefused) << "the refusal is reported, naming the path";

    CppSQLite3DB direct;
    bool threw = false;
    try {
      direct.OpenDatabase(stored.c_str());
    } catch (const CppSQLite3Exception& e) {
      threw = true;
      EXPECT_NE(std::string(e.errorMessage()).find(stored.string()), std::string::npos);
    }
    EXPECT_EQ(threw, c.directOpenRefused);
    direct.Close();

    EXPECT_EQ(Snapshot(backup), before) << "the backup is evidence and stays as it was";
  }
}

TEST(HostileBackup, OnlyAFolderWithAManifestIsABackup) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    int opensAsBackup;
    int opensWithFolderOption;
  };
  const Case kCases[] = {
      {"a stray database in some folder",
       [](const fs::path& folder) {
         fs::create_directories(folder / "x");
         fixtures::WriteFileBytes(folder / "x" / "AddressBook.sqlitedb", "stray");
       },
       0, 1},
      {"an empty folder", [](const fs::path&) {}, 0, 1},
      {"Manifest.db is a folder",
       [](const fs::path& folder) { fs::create_directories(folder / "Manifest.db"); }, 0, 0},
      {"Manifest.mbdb is a folder",
       [](const fs::path& folder) { fs::create_directories(folder / "Manifest.mbdb"); }, 0, 0},
      {"an empty Manifest.db",
       [](const fs::path& folder) { fixtures::WriteFileBytes(folder / "Manifest.db", ""); }, 0, 0},
      {"Manifest.db without the Files table",
       [](const fs::path& folder) { WriteDatabase(folder / "Manifest.db", "no files"); }, 0, 0},
      {"a backup with Manifest.db",
       [](const fs::path& folder) {
         fixtures::BuildManifestDbBackup(folder, {{kDomain, kSmsPath, {}, "sms"}});
       },
       1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir temp("tarsen-notbackup");
    c.make(temp.path());
    const std::vector<std::string> before = Snapshot(temp.path());
    CDiagnostics diagnostics;
    CFileListDB index;
    index.SetRunContext(&diagnostics, "files");
    EXPECT_EQ(index.Open(temp.path().string()), c.opensAsBackup);
    EXPECT_EQ(diagnostics.Empty(), c.opensAsBackup == 1) << "a refusal says what is wrong";
    CFileListDB folder;
    EXPECT_EQ(folder.Open(temp.path().string(), CFileListDB::kModePlainFolder),
              c.opensWithFolderOption);
    EXPECT_EQ(Snapshot(temp.path()), before);
  }
}

}  // namespace
}  // namespace tarsen
