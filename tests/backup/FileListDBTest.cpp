/*
 * Tests CFileListDB lookups over Manifest.db, Manifest.mbdb and plain-folder backups built from
 * one shared file set, and the Mbdb parser beneath the binary manifest. Patterns use % as a
 * wildcard, and a leading "/" matches a suffix starting at a path component. Record lookups fill
 * an ItemList of DBITEM_FileList that the caller frees with DeleteItems, and path lookups fill a
 * vector of local paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "backup/FileListDB.h"
#include "backup/Mbdb.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::BackupFile;

// The first entry carries flags 1 and the modified, status-change and birth times checked in
// MetadataFromBothManifests. The list also holds a folder with flags 2, a -wal neighbour for
// suffix checks and a path with an apostrophe for quoting.
const std::vector<BackupFile>& SampleFiles() {
  static const std::vector<BackupFile> kFiles = {
      {"HomeDomain", "Library/SMS/sms.db", {}, "sms bytes", 1, 1600000001, 1600000002, 1500000003},
      {"HomeDomain", "Library/SMS/sms.db-wal", {}, "wal bytes"},
      {"HomeDomain", "Library/SMS", {}, {}, 2},
      {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", {}, "contacts"},
      {"AppDomain-com.tencent.xin", "Documents/0123abcd/DB/MM.sqlite", {}, "wechat"},
      {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", {}, "notes"},
      {"MediaDomain", "Library/it's here/x.db", {}, "quoted"},
  };
  return kFiles;
}

// Sorted so that comparisons do not depend on the order records come back in.
std::vector<std::string> RelativePaths(const ItemList& records) {
  std::vector<std::string> out;
  for (BaseItem* item : records) out.push_back(static_cast<DBITEM_FileList*>(item)->m_relativePath);
  std::sort(out.begin(), out.end());
  return out;
}

// The same lookups answer alike over Manifest.db and Manifest.mbdb, except that the binary
// manifest also returns folder records.
TEST(FileListDB, LookupsAgreeAcrossBothManifests) {
  struct Case {
    const char* what;
    std::string domain;
    std::string relative;
    std::vector<std::string> expectDb;
    std::vector<std::string> expectMbdb;
  };
  const std::vector<std::string> kSms = {"Library/SMS/sms.db"};
  // Domains match regardless of case and accept % at either end or inside a path. "/sms.d"
  // matching nothing shows that a suffix must reach the end of the name.
  const Case kCases[] = {
      {"suffix in an exact domain", "HomeDomain", "/sms.db", kSms, kSms},
      {"domain ignores case", "homedomain", "/sms.db", kSms, kSms},
      {"a name prefix is no suffix", "HomeDomain", "/sms.d", {}, {}},
      {"domain by leading wildcard",
       "%.tencent.xin",
       "/DB/MM.sqlite",
       {"Documents/0123abcd/DB/MM.sqlite"},
       {"Documents/0123abcd/DB/MM.sqlite"}},
      {"domain contains",
       "%AppDomainGroup-group.com.apple.notes%",
       "NoteStore.sqlite",
       {"NoteStore.sqlite"},
       {"NoteStore.sqlite"}},
      {"wildcard inside the path",
       "%tencent%",
       "Documents/%/DB/MM.sqlite",
       {"Documents/0123abcd/DB/MM.sqlite"},
       {"Documents/0123abcd/DB/MM.sqlite"}},
      {"folders only from the binary manifest", "HomeDomain", "Library/SMS", {}, {"Library/SMS"}},
      {"quote in the pattern stays text",
       "MediaDomain",
       "it's here/x.db",
       {"Library/it's here/x.db"},
       {"Library/it's here/x.db"}},
      {"wrong domain", "CameraRollDomain", "/sms.db", {}, {}},
  };
  fixtures::TempDir temp("tarsen-backup");
  fs::path dbBackup = fixtures::BuildManifestDbBackup(temp.path() / "db", SampleFiles());
  fs::path mbdbBackup = fixtures::BuildMbdbBackup(temp.path() / "mbdb", SampleFiles());

  for (int layout = 0; layout < 2; ++layout) {
    CFileListDB index;
    const fs::path folder = layout == 0 ? dbBackup : mbdbBackup;
    // Mode is 0 for Manifest.db and 1 for Manifest.mbdb, matching the loop index.
    ASSERT_EQ(index.Open(folder.string(), 0), 1);
    EXPECT_EQ(index.Mode(), layout);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(layout == 0 ? "Manifest.db: " : "Manifest.mbdb: ") + c.what);
      ItemList records;
      EXPECT_EQ(index.FindBackupFileRecords(0, c.domain, c.relative, records), 1);
      EXPECT_EQ(RelativePaths(records), layout == 0 ? c.expectDb : c.expectMbdb);
      for (BaseItem* item : records) {
        auto* record = static_cast<DBITEM_FileList*>(item);
        const std::string id = fixtures::BackupFileIdOf(record->m_domain, record->m_relativePath);
        EXPECT_EQ(record->m_fileId, id);
        // Manifest.db backups store each file under a subfolder named by the first two characters
        // of its ID, while Manifest.mbdb backups store them flat in the backup folder.
        const fs::path expected = layout == 0 ? folder / id.substr(0, 2) / id : folder / id;
        EXPECT_EQ(fs::path(record->m_localPath), expected);
        // Only regular-file records must point at a file that exists, since folder records have no
        // stored bytes.
        if (record->m_flags == 1) {
          EXPECT_TRUE(fs::exists(record->m_localPath));
        }
      }
      DeleteItems(records);
    }
    std::vector<std::string> paths;
    EXPECT_EQ(index.FindBackupFiles("/sms.db", "HomeDomain", paths), 1);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(fixtures::ReadFileBytes(paths[0]), "sms bytes");
    // A full path with a leading slash finds the same file as the suffix search. A name prefix and
    // a folder both give "".
    EXPECT_EQ(index.FindBackupFile("HomeDomain", "/Library/SMS/sms.db"), paths[0]);
    EXPECT_EQ(index.FindBackupFile("HomeDomain", "Library/SMS/sms"), "");
    EXPECT_EQ(index.FindBackupFile("HomeDomain", "Library/SMS"), "") << "folders are not files";
  }
}

// With flag 1, the metadata blob of Manifest.db is decoded. The three times come through, size is
// 9 (the length of "sms bytes"), m_time equals the birth time and the file name is the last path
// component.
TEST(FileListDB, MetadataFromBothManifests) {
  fixtures::TempDir temp("tarsen-backup");
  fs::path dbBackup = fixtures::BuildManifestDbBackup(temp.path() / "db", SampleFiles());
  fs::path mbdbBackup = fixtures::BuildMbdbBackup(temp.path() / "mbdb", SampleFiles());

  CFileListDB db;
  ASSERT_EQ(db.Open(dbBackup.string()), 1);
  ItemList records;
  ASSERT_EQ(db.FindBackupFileRecords(1, "HomeDomain", "/sms.db", records), 1);
  ASSERT_EQ(records.size(), 1u);
  auto* r = static_cast<DBITEM_FileList*>(records[0]);
  EXPECT_EQ(r->m_lastModified, 1600000001);
  EXPECT_EQ(r->m_lastStatusChange, 1600000002);
  EXPECT_EQ(r->m_birth, 1500000003);
  EXPECT_EQ(r->m_size, 9);
  EXPECT_DOUBLE_EQ(r->m_time, 1500000003.0);
  EXPECT_EQ(r->m_fileName, "sms.db");
  EXPECT_FALSE(r->m_archive.empty());
  DeleteItems(records);

  // Without the flag the blob is neither read nor decoded.
  ASSERT_EQ(db.FindBackupFileRecords(0, "HomeDomain", "/sms.db", records), 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(static_cast<DBITEM_FileList*>(records[0])->m_archive.empty());
  EXPECT_EQ(static_cast<DBITEM_FileList*>(records[0])->m_size, 0);
  DeleteItems(records);

  CFileListDB mbdb;
  ASSERT_EQ(mbdb.Open(mbdbBackup.string()), 1);
  // The binary manifest has no blob, so the same fields come from its record.
  ASSERT_EQ(mbdb.FindBackupFileRecords(1, "HomeDomain", "/sms.db", records), 1);
  ASSERT_EQ(records.size(), 1u);
  r = static_cast<DBITEM_FileList*>(records[0]);
  EXPECT_EQ(r->m_lastModified, 1600000001);
  EXPECT_EQ(r->m_birth, 1500000003);
  EXPECT_EQ(r->m_size, 9);
  DeleteItems(records);
}

// A blob that is not a readable plist, or whose top level is not a dictionary, leaves size and
// birth at 0. The file name is still taken from the relative path.
TEST(FileListDB, DamagedMetadataBlobKeepsTheFile) {
  DBITEM_FileList record;
  record.m_relativePath = "a/b.db";
  for (const std::string& blob : {std::string("bplist00junk"), std::string("<plist><dict>"),
                                  std::string("<plist><array/></plist>")}) {
    CFileListDB::DecodeFileMetadata(blob, record);
    EXPECT_EQ(record.m_size, 0);
    EXPECT_EQ(record.m_birth, 0);
    EXPECT_EQ(record.m_fileName, "b.db");
  }
}

TEST(FileListDB, FileIdIsReadFromTheManifestNotComputed) {
  fixtures::TempDir temp("tarsen-backup");
  fs::path backup = fixtures::BuildManifestDbBackup(temp.path() / "b", SampleFiles());
  // Forty 'e' characters, so the expected path uses "ee" as its two-character subfolder, which
  // shows the ID is read from the manifest and not computed. The inserted row also matches
  // "/sms.db", but its ID would lead out of the backup folder, so it must be dropped.
  const std::string id(40, 'e');
  fixtures::ExecSql(backup / "Manifest.db", "UPDATE Files SET fileID='" + id +
                                                "' WHERE relativePath='Library/SMS/sms.db';"
                                                "INSERT INTO Files VALUES('../../etc/passwd', "
                                                "'HomeDomain', 'evil/sms.db', 1, NULL);");
  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string()), 1);
  std::vector<std::string> paths;
  EXPECT_EQ(index.FindBackupFiles("/sms.db", "HomeDomain", paths), 1);
  ASSERT_EQ(paths.size(), 1u) << "an ID that leaves the backup folder is dropped";
  EXPECT_EQ(fs::path(paths[0]), backup / "ee" / id);
  // LocalPathOfFile refuses an ID of ".." and an ID containing a slash.
  EXPECT_EQ(index.LocalPathOfFile(".."), "");
  EXPECT_EQ(index.LocalPathOfFile("ab/cd"), "");
}

// 4096 bytes of 'x' are not a SQLite database, so Open returns 0 and a later lookup returns 0 with
// no paths.
TEST(FileListDB, UnreadableManifestDbGivesNoPaths) {
  fixtures::TempDir temp("tarsen-backup");
  fixtures::WriteFileBytes(temp.path() / "Manifest.db", std::string(4096, 'x'));
  CFileListDB index;
  EXPECT_EQ(index.Open(temp.path().string()), 0) << "no database: the backup cannot be read";
  std::vector<std::string> paths;
  EXPECT_EQ(index.FindBackupFiles("/sms.db", "HomeDomain", paths), 0);
  EXPECT_TRUE(paths.empty());
}

// A lookup after Close reopens the manifest itself and still succeeds.
TEST(FileListDB, CloseThenLookupReopens) {
  fixtures::TempDir temp("tarsen-backup");
  fs::path backup = fixtures::BuildManifestDbBackup(temp.path() / "b", SampleFiles());
  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string()), 1);
  index.Close();
  std::vector<std::string> paths;
  EXPECT_EQ(index.FindBackupFiles("/AddressBook.sqlitedb", "HomeDomain", paths), 1);
  EXPECT_EQ(paths.size(), 1u);
}

TEST(FileListDB, PlainFolderSearch) {
  fixtures::TempDir temp("tarsen-backup");
  fs::path folder = fixtures::BuildPlainFolderBackup(temp.path() / "plain", SampleFiles());
  CFileListDB index;
  ASSERT_EQ(index.Open(folder.string(), CFileListDB::kModePlainFolder), 1)
      << "a folder without manifest is a plain folder";
  EXPECT_EQ(index.Mode(), CFileListDB::kModePlainFolder);

  const std::string sms = (folder / "Library/SMS/sms.db").string();
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::string domain;
    std::string relative;
    int search;
    std::vector<std::string> expected;
  };
  // Backslashes, single or doubled, act as separators. A domain that names a folder limits the
  // search to it, while a domain that is no folder, or a folder outside the backup, searches the
  // whole backup. Matching is case-sensitive. With search 0 the path is taken as complete,
  // relative to the backup if not absolute, and must exist.
  const Case kCases[] = {
      {"suffix names the database, not its -wal neighbour", folder.string(), "/sms.db", 1, {sms}},
      {"backslashes are accepted", folder.string(), "\\Library\\SMS\\sms.db", 1, {sms}},
      {"doubled backslashes too", folder.string(), "SMS\\\\sms.db", 1, {sms}},
      {"wildcard",
       folder.string(),
       "/SMS/%",
       1,
       {sms, (folder / "Library/SMS/sms.db-wal").string()}},
      {"domain name that is no folder searches the whole backup",
       "HomeDomain",
       "/sms.db",
       1,
       {sms}},
      {"domain folder limits the search", (folder / "Documents").string(), "/sms.db", 1, {}},
      {"relative domain folder lies below the backup", "Library/SMS", "/sms.db", 1, {sms}},
      {"relative domain folder below the backup limits the search", "Documents", "/sms.db", 1, {}},
      {"a folder outside the backup is not searched", elsewhere.string(), "/sms.db", 1, {sms}},
      {"case-sensitive like the file system", folder.string(), "/SMS.DB", 1, {}},
      {"complete path without search", folder.string(), sms, 0, {sms}},
      {"relative complete path is taken below the folder",
       folder.string(),
       "Library/SMS/sms.db",
       0,
       {sms}},
      {"complete path must exist", folder.string(), sms + "x", 0, {}},
  };
  // The return value is the number of paths found.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paths;
    EXPECT_EQ(index.FindBackupFiles(c.relative, c.domain, paths, c.search),
              static_cast<int>(c.expected.size()));
    EXPECT_EQ(paths, c.expected);
  }

  // In a plain folder, the file ID is the local path itself and the size comes from the file on
  // disk, 6 bytes for "quoted".
  ItemList records;
  EXPECT_EQ(index.FindBackupFileRecords(1, folder.string(), "/x.db", records), 1);
  ASSERT_EQ(records.size(), 1u);
  auto* r = static_cast<DBITEM_FileList*>(records[0]);
  EXPECT_EQ(r->m_localPath, (folder / "Library/it's here/x.db").string());
  EXPECT_EQ(r->m_fileId, r->m_localPath);
  EXPECT_EQ(r->m_size, 6);
  EXPECT_EQ(r->m_fileName, "x.db");
  DeleteItems(records);
  // With the domain "HomeDomain", which is no folder, the relative path is taken below the backup
  // folder.
  EXPECT_EQ(index.FindBackupFile("HomeDomain", "Library/SMS/sms.db"), sms);
}

TEST(Mbdb, AbsentLengthAndTruncation) {
  // "mbdb" followed by the bytes 0x05 0x00, six bytes in all, which is the header every valid
  // input here starts with.
  const std::string header("mbdb\x05\x00", 6);
  const std::string first = fixtures::MbdbRecordBytes("", "Library/a.db", 0100644, 10);
  const std::string second = fixtures::MbdbRecordBytes("HomeDomain", "Library", 040755, 0);
  // The first record has no domain: its length field is 0xFFFF and no bytes follow.
  ASSERT_EQ(static_cast<unsigned char>(first[0]), 0xFF);
  ASSERT_EQ(static_cast<unsigned char>(first[1]), 0xFF);
  const std::string whole = header + first + second;

  std::vector<MbdbRecord> records;
  ASSERT_TRUE(ParseMbdb(whole, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].domain, "");
  EXPECT_EQ(records[0].path, "Library/a.db");
  EXPECT_EQ(records[0].size, 10u);
  EXPECT_EQ(records[0].dataHash.size(), 20u);
  EXPECT_EQ(records[1].domain, "HomeDomain");
  EXPECT_EQ(records[1].mode, 040755);
  // offset records where each record starts in the file, so the second starts right after the
  // header and the first record.
  EXPECT_EQ(records[1].offset, header.size() + first.size());

  // Every cut keeps exactly the records that lie wholly before it.
  for (size_t cut = header.size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<MbdbRecord> partial;
    size_t cutAt = 0;
    ASSERT_TRUE(ParseMbdb(std::string_view(whole).substr(0, cut), partial, &cutAt));
    size_t expected = cut >= header.size() + first.size() ? 1 : 0;
    EXPECT_EQ(partial.size(), expected);
    // Where the reading stopped is told, so that a cut manifest is not taken for a whole one.
    EXPECT_EQ(cutAt, expected ? header.size() + first.size() : header.size());
  }
  // Lengths that run past the end, and a property count that does not fit.
  std::string hostile = header + first;
  // A length of 0x7FFF followed by only five bytes, which must keep the first record and drop the
  // cut one.
  hostile += std::string("\x7F\xFF", 2) + "short";
  std::string badProperties = header + first;
  // Setting the first record's last byte to 0xFF makes its property count run past the data, so
  // that record is dropped too and nothing is kept.
  badProperties[badProperties.size() - 1] = static_cast<char>(0xFF);
  for (const std::string& data : {hostile, badProperties}) {
    std::vector<MbdbRecord> partial;
    ASSERT_TRUE(ParseMbdb(data, partial));
    EXPECT_EQ(partial.size(), data == hostile ? 1u : 0u);
  }
  // An empty input and a header ending in 0x04 0x00 both fail outright instead of yielding zero
  // records.
  EXPECT_FALSE(ParseMbdb("", records));
  EXPECT_FALSE(ParseMbdb("mbdb\x04\x00", records));
}

// Open fails on the unreadable manifest, yet Mode already reports the binary-manifest format.
TEST(Mbdb, BadHeaderFailsTheOpen) {
  fixtures::TempDir temp("tarsen-backup");
  fixtures::WriteFileBytes(temp.path() / "Manifest.mbdb", "not a manifest");
  CFileListDB index;
  EXPECT_EQ(index.Open(temp.path().string()), 0);
  EXPECT_EQ(index.Mode(), CFileListDB::kModeManifestMbdb);
}

TEST(Mbdb, FileIdIsSha1OfDomainAndPath) {
  // Known value from a real iOS 14 backup: the sms.db file ID.
  EXPECT_EQ(BackupFileId("HomeDomain", "Library/SMS/sms.db"),
            "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
  // For an empty domain and path and for a path with non-ASCII UTF-8 bytes, BackupFileId must
  // agree with the fixture's own computation.
  for (const auto& [domain, path] : {std::pair<std::string, std::string>{"", ""},
                                     {"AppDomain-x", "Documents/\xE4\xB8\xAD.db"}}) {
    EXPECT_EQ(BackupFileId(domain, path), fixtures::BackupFileIdOf(domain, path));
  }
}

// Runs against a shared sample manifest only when that file is present, and is skipped otherwise.
TEST(FileListDBRealSample, Ios14ManifestDb) {
  auto sample = fixtures::SharedFixture("real-samples/mvt-ios14.3-backup/Manifest.db");
  if (sample.empty()) GTEST_SKIP() << "shared samples not present";
  fixtures::TempDir temp("tarsen-backup");
  fs::copy_file(sample, temp.path() / "Manifest.db");
  fs::permissions(temp.path() / "Manifest.db", fs::perms::owner_read | fs::perms::owner_write);

  CFileListDB index;
  ASSERT_EQ(index.Open(temp.path().string()), 1);
  std::vector<std::string> paths;
  ASSERT_EQ(index.FindBackupFiles("/sms.db", "HomeDomain", paths), 1);
  ASSERT_EQ(paths.size(), 1u);
  // The stored file sits under the two-character prefix of its ID.
  EXPECT_EQ(fs::path(paths[0]), temp.path() / "3d" / "3d0d7e5fb2ce288813306e4d4636395e047a3d28");

  paths.clear();
  // An empty relative path with the domain "%" lists every regular file in the sample.
  ASSERT_EQ(index.FindBackupFiles("", "%", paths), 1);
  EXPECT_EQ(paths.size(), 1089u) << "only regular files (flags 1) are listed";

  ItemList records;
  ASSERT_EQ(index.FindBackupFileRecords(1, "HomeDomain", "Library/SMS/sms.db", records), 1);
  ASSERT_EQ(records.size(), 1u);
  auto* r = static_cast<DBITEM_FileList*>(records[0]);
  EXPECT_GT(r->m_size, 0);
  // Lower bounds on the epoch seconds that catch an unread or zero time without depending on the
  // exact values in the sample.
  EXPECT_GT(r->m_birth, 1400000000);
  EXPECT_GT(r->m_lastModified, 1400000000);
  DeleteItems(records);
}

}  // namespace
}  // namespace tarsen
