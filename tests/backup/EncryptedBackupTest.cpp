/*
 * Tests the encrypted-backup path from keybag parsing up to database reads through decrypted
 * copies. The Keybag tests parse fixture keybags, unwrap keys and derive passcode keys. The
 * FileCipher and FileKeys tests decrypt single files and read per-file keys from their archives.
 * The EncryptedBackupTest fixture points TMPDIR at a fresh folder for each test. That lets each
 * test check that unlocking writes copies only to a private folder below it, and that the copies
 * vanish once the unlocked backup and every index reading through it are gone.
 * CEncryptedBackup::Unlock must succeed before CFileListDB::Open can open an encrypted folder.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupDatabase.h"
#include "backup/EncryptedBackup.h"
#include "backup/FileCipher.h"
#include "backup/FileKeys.h"
#include "backup/FileListDB.h"
#include "backup/Keybag.h"
#include "backup/Plist.h"
#include "core/DbSqlite.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/EncryptedBackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::BackupFile;
using fixtures::EncryptionSettings;
using fixtures::ReadFileBytes;
using fixtures::TempDir;
using fixtures::WriteFileBytes;

// Turns each pair of hex digits into one byte, and a trailing odd digit is dropped because the
// loop needs two characters. For example, "00000002" gives four bytes whose last is 2, the form
// the keybag cases below use for tag lengths.
std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Builds deterministic filler where byte i is (i*131+seed) mod 251, so every byte stays below 251
// and different seeds give different contents. For example, seed 7 at i=2 gives 269 mod 251 = 18.
std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
  return out;
}

// Takes a snapshot of every regular file below the folder, keyed by full path and holding its
// bytes, so two equal snapshots show that nothing in the backup was added, removed or rewritten.
std::map<std::string, std::string> Listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFileBytes(entry.path());
  return files;
}

// A fixture keybag built with iterations 7 and 9 must parse back with those counts, 16-byte UUID
// and 20-byte salts. Each class key must be passcode-wrapped, kWrappedKeySize long and of a
// protection class the fixture made.
TEST(KeybagTest, ReadsAPhoneKeybagAndRefusesDamagedOnes) {
  EncryptionSettings settings;
  settings.iterations = 7;
  settings.passcodeIterations = 9;
  const fixtures::FixtureKeybag made = fixtures::MakeBackupKeybag(settings);
  const Keybag keybag = ParseKeybag(made.bytes);
  EXPECT_EQ(keybag.type, 1u);
  EXPECT_EQ(keybag.uuid.size(), 16u);
  EXPECT_EQ(keybag.iterations, 7u);
  EXPECT_EQ(keybag.passcodeIterations, 9u);
  EXPECT_EQ(keybag.salt.size(), 20u);
  EXPECT_EQ(keybag.passcodeSalt.size(), 20u);
  ASSERT_EQ(keybag.classKeys.size(), made.classKeys.size());
  for (const KeybagClassKey& key : keybag.classKeys) {
    EXPECT_EQ(key.wrap, kWrapPasscode);
    EXPECT_EQ(key.wrappedKey.size(), kWrappedKeySize);
    EXPECT_EQ(made.classKeys.count(key.protectionClass), 1u);
  }

  // entry is a SALT tag whose 4-byte length says 2 and whose value is two bytes, and salted adds a
  // 4-byte salt plus an ITER tag whose 4-byte value ends in 0x10.
  const std::string entry = std::string("SALT") + Hex("00000002") + "ab";
  const std::string salted =
      std::string("SALT") + Hex("00000004") + "salt" + "ITER" + Hex("00000004") + Hex("00000010");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each damaged input must throw KeybagError rather than return a partial keybag: a header cut
  // after 6 bytes, a final length one byte past the end, a two-byte integer, UUID tags without
  // ITER, salts without class keys, and DPSL with no DPIC.
  const Case kCases[] = {
      {"empty", ""},
      {"header cut short", made.bytes.substr(0, 6)},
      {"length beyond the end", made.bytes.substr(0, made.bytes.size() - 1)},
      {"integer of two bytes", std::string("ITER") + Hex("00000002") + Hex("0010")},
      {"no iteration count", entry + "UUID" + Hex("00000000") + "UUID" + Hex("00000000")},
      {"no class keys", salted + "UUID" + Hex("00000000")},
      {"DPSL without DPIC", salted + "DPSL" + Hex("00000001") + "x" + "UUID" + Hex("00000000") +
                                "UUID" + Hex("00000000")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(ParseKeybag(c.bytes), KeybagError);
  }
}

TEST(KeybagTest, UnwrapMatchesTheRfc3394VectorAndRefusesAnyOtherKey) {
  // RFC 3394 section 4.6: 256 bits of key data wrapped with a 256-bit key.
  const std::string kek = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  const std::string data = Hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  const std::string wrapped =
      Hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
  std::string key;
  // Unwrapping the published vector must succeed and give back exactly the 32 bytes of key data.
  ASSERT_TRUE(UnwrapKey(kek, wrapped, key));
  EXPECT_EQ(key, data);

  // A single flipped bit in the key-encryption key or in the wrapped bytes must fail the integrity
  // check. The output key is left empty after a failed unwrap, as the check after the first
  // refusal shows.
  std::string otherKek = kek;
  otherKek[5] ^= 1;
  std::string damaged = wrapped;
  damaged[20] ^= 0x40;
  EXPECT_FALSE(UnwrapKey(otherKek, wrapped, key));
  EXPECT_TRUE(key.empty());
  EXPECT_FALSE(UnwrapKey(kek, damaged, key));
  // A wrapped key cut to 20 bytes and a key-encryption key cut to 16 bytes are both refused.
  EXPECT_FALSE(UnwrapKey(kek, wrapped.substr(0, 20), key));
  EXPECT_FALSE(UnwrapKey(kek.substr(0, 16), wrapped, key));
}

// Runs both derivation paths named in the case labels: passcodeIterations 50 selects the two-stage
// one and 0 the single-stage one. In each, the right password unlocks every fixture class key, and
// one extra trailing space unlocks none.
TEST(KeybagTest, BothGenerationsUnlockWithTheRightPasswordOnly) {
  struct Case {
    const char* what;
    uint32_t passcodeIterations;
  };
  for (const Case& c :
       {Case{"iOS 10.2 on: SHA-256 then SHA-1", 50}, Case{"before iOS 10.2: SHA-1 only", 0}}) {
    SCOPED_TRACE(c.what);
    EncryptionSettings settings;
    settings.iterations = 40;
    settings.passcodeIterations = c.passcodeIterations;
    const fixtures::FixtureKeybag made = fixtures::MakeBackupKeybag(settings);
    const Keybag keybag = ParseKeybag(made.bytes);

    std::vector<int> reported;
    const std::string key =
        DerivePasscodeKey(keybag, settings.password, [&](int p) { reported.push_back(p); });
    std::map<uint32_t, std::string> classKeys;
    EXPECT_EQ(UnlockClassKeys(keybag, key, classKeys), static_cast<int>(made.classKeys.size()));
    EXPECT_EQ(classKeys, made.classKeys);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    const std::string wrong = DerivePasscodeKey(keybag, settings.password + " ");
    // The wrong key returns 0 and also clears classKeys, which the line above had filled.
    EXPECT_EQ(UnlockClassKeys(keybag, wrong, classKeys), 0);
    EXPECT_TRUE(classKeys.empty());
  }
}

// DecryptFileContents must cut output to the recorded plain size when one is given and it is not
// larger than the data. Otherwise it strips the padding, keeps whole blocks of a damaged file, and
// writes the result with owner-only read and write permissions.
TEST(FileCipherTest, CutsToTheRecordedSizeOrThePaddingAndKeepsWholeBlocksOfADamagedFile) {
  TempDir work;
  const std::string key = Pattern(32, 7);
  // An unpadded encryption, for files a writer did not pad.
  auto raw = [&](const std::string& plain) {
    std::string padded = fixtures::EncryptLikePhone(key, plain);
    return padded.substr(0, plain.size());  // CBC: the blocks before the padding are unchanged
  };
  // A 1024-byte page whose last byte is 0x01, which a padding check would take for one byte of
  // valid padding. kPlainSizeDatabase must keep it whole both with and without a real padding
  // block after it.
  std::string pageEndingLikePadding = Pattern(1024, 3);
  pageEndingLikePadding.back() = '\x01';
  // (1 << 20) + 37 bytes, so decryption crosses one piece boundary and ends in a partial block.
  const std::string big = Pattern((1 << 20) + 37, 5);  // crosses the 1 MiB piece
  struct Case {
    const char* what;
    std::string cipher;
    int64_t size;
    std::string expected;
  };
  const std::vector<Case> kCases = {
      {"empty file", fixtures::EncryptLikePhone(key, ""), 0, ""},
      {"recorded size", fixtures::EncryptLikePhone(key, "hello"), 5, "hello"},
      {"block-sized file", fixtures::EncryptLikePhone(key, Pattern(16, 1)), 16, Pattern(16, 1)},
      {"larger than one piece", fixtures::EncryptLikePhone(key, big),
       static_cast<int64_t>(big.size()), big},
      {"size unknown: padding removed", fixtures::EncryptLikePhone(key, big), kPlainSizeUnknown,
       big},
      {"recorded size beyond the data: padding removed", fixtures::EncryptLikePhone(key, "abc"),
       1000, "abc"},
      {"recorded size shorter than the data", fixtures::EncryptLikePhone(key, "abcdef"), 2, "ab"},
      {"database with a padding block", fixtures::EncryptLikePhone(key, pageEndingLikePadding),
       kPlainSizeDatabase, pageEndingLikePadding},
      {"database without padding whose last byte looks like padding", raw(pageEndingLikePadding),
       kPlainSizeDatabase, pageEndingLikePadding},
      {"damaged tail shorter than a block", raw(Pattern(64, 9)) + "xyz", kPlainSizeUnknown,
       Pattern(64, 9)},
  };
  // Each case writes to its own in/out pair, so out1 exists for the refusal checks below.
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path in = work.path() / ("in" + std::to_string(n));
    const fs::path out = work.path() / ("out" + std::to_string(n++));
    WriteFileBytes(in, c.cipher);
    std::string error;
    // A return of 1 means success, and the error text is printed when it fails.
    ASSERT_EQ(DecryptFileContents(key, in, out, c.size, error), 1) << error;
    EXPECT_EQ(ReadFileBytes(out), c.expected);
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  // The refusals return 0: an output that already exists, a 16-byte key, and an input that does
  // not exist. The last check shows that neither refused call to "new" left a file behind.
  std::string error;
  const fs::path in = work.path() / "in0";
  EXPECT_EQ(DecryptFileContents(key, in, work.path() / "out1", 0, error), 0) << "exists already";
  EXPECT_EQ(DecryptFileContents(key.substr(0, 16), in, work.path() / "new", 0, error), 0);
  EXPECT_EQ(DecryptFileContents(key, work.path() / "missing", work.path() / "new", 0, error), 0);
  EXPECT_FALSE(fs::exists(work.path() / "new"));
}

// The fixture archive records size 12345, protection class 3 and a 40-byte wrapped key, and all
// three must be read back.
TEST(FileKeysTest, ReadsTheKeyOfAFileFromItsArchive) {
  BackupFile file{"HomeDomain", "Library/SMS/sms.db", {}, ""};
  const std::string wrapped = Pattern(40, 2);
  const std::string archive =
      fixtures::EncryptedFileArchive(file, 12345, 3, fixtures::StoredKeyField(3, wrapped));
  FileKeyRecord record;
  ASSERT_TRUE(ReadFileKeyArchive(archive, record));
  EXPECT_EQ(record.protectionClass, 3u);
  EXPECT_EQ(record.wrappedKey, wrapped);
  EXPECT_EQ(record.size, 12345);

  // An unencrypted backup's archive names no key but still its size.
  EXPECT_FALSE(ReadFileKeyArchive(fixtures::FileMetadataArchive(file, 77), record));
  EXPECT_EQ(record.size, 77);

  // A key field too short for a wrapped key, a cut archive and a reference beyond the objects.
  EXPECT_THROW(ReadFileKeyArchive(fixtures::EncryptedFileArchive(file, 1, 3, "abc"), record),
               Plist::Error);
  EXPECT_THROW(ReadFileKeyArchive(archive.substr(0, archive.size() / 2), record), Plist::Error);
  std::string badReference = archive;
  // Takes the first 0x80 0x03 byte pair in the archive and sets its second byte to 0x60, which
  // makes the reference point past the objects the archive holds.
  const size_t uid = badReference.find(std::string("\x80\x03", 2));
  ASSERT_NE(uid, std::string::npos);
  badReference[uid + 1] = '\x60';
  EXPECT_THROW(ReadFileKeyArchive(badReference, record), Plist::Error);
}

// A WAL database whose second row lives only in the log, kept apart as a backup stores them.
void MakeWalDatabase(const fs::path& folder) {
  const fs::path db = folder / "people.db";
  fixtures::ExecSql(db,
                    "pragma journal_mode=wal; create table people(name text);"
                    "insert into people values('checkpointed');");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "pragma wal_autocheckpoint=0; insert into people values('in the log');",
               nullptr, nullptr, nullptr);
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(writer);
}

// A minimal CDbSqlite that reads the "people" table as kind 0. Each row becomes a FriendItem
// holding the name column, or an empty string when ColumnText returns null. Any other kind yields
// nullptr before the base ParseRow runs.
class CNamesDB : public CDbSqlite {
 public:
  std::string GetTableName(int index) override { return index == 0 ? "people" : ""; }
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override {
    out = nullptr;
    if (kind == 0) {
      auto* item = new FriendItem;
      item->m_name = ColumnText(query, "name") ? ColumnText(query, "name") : "";
      out = item;
    }
    CDbSqlite::ParseRow(kind, out, query);
  }
};

// Decrypted copies go below TMPDIR; each test gets a TMPDIR of its own to watch them.
class EncryptedBackupTest : public ::testing::Test {
 protected:
  // Saves TMPDIR and whether it was set at all, so TearDown can restore it or unset it. Then
  // points TMPDIR at a fresh folder before any decryption can happen.
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    m_previousTmp = previous ? previous : "";
    m_hadTmp = previous != nullptr;
    m_tmp = std::make_unique<TempDir>("tarsen-tmpdir");
    setenv("TMPDIR", m_tmp->path().c_str(), 1);
    MakeWalDatabase(m_work.path());
    // The set holds a folder record with flags 2, the WAL database and its log copied from m_work,
    // a file with no bytes, and a 196613-byte file spanning several 64 KiB runs.
    m_files = {
        {"HomeDomain", "Library", {}, "", 2},
        {"HomeDomain", "Library/People/people.db", m_work.path() / "people.db", ""},
        {"HomeDomain", "Library/People/people.db-wal", m_work.path() / "people.db-wal", ""},
        {"HomeDomain", "Library/Notes/empty.txt", {}, ""},
        {"AppDomain-com.example", "Documents/large.bin", {}, Pattern(3 * 65536 + 5, 4)},
    };
  }
  void TearDown() override {
    if (m_hadTmp) {
      setenv("TMPDIR", m_previousTmp.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // True when no decrypted copy or private folder is left under this test's TMPDIR.
  bool TmpIsEmpty() const { return fs::is_empty(m_tmp->path()); }

  // Pairs a fixture builder with the mode CFileListDB must report for that manifest format, so one
  // test body covers both formats.
  struct Layout {
    const char* what;
    fs::path (*build)(const fs::path&, const std::vector<BackupFile>&,
                      const fixtures::BackupDevice&, const EncryptionSettings&);
    int mode;
  };
  static constexpr Layout kLayouts[] = {
      {"Manifest.db", fixtures::BuildEncryptedManifestDbBackup, CFileListDB::kModeManifestDb},
      {"Manifest.mbdb", fixtures::BuildEncryptedMbdbBackup, CFileListDB::kModeManifestMbdb},
  };

  TempDir m_work;
  TempDir m_backups;
  std::unique_ptr<TempDir> m_tmp;
  std::vector<BackupFile> m_files;
  std::string m_previousTmp;
  bool m_hadTmp = false;
};

// For each manifest format: the backup cannot be opened while locked. Once unlocked, every regular
// file resolves to a byte-identical copy in a private 0700 folder directly under TMPDIR. When the
// last user is gone, TMPDIR is empty and the backup folder is unchanged.
TEST_F(EncryptedBackupTest, IndexHandsOutDecryptedCopiesAndLeavesNothingBehind) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const fs::path folder = m_backups.path() / layout.what;
    // Default device and encryption settings, whose password is the one passed to Unlock below.
    layout.build(folder, m_files, {}, {});
    const auto before = Listing(folder);
    EXPECT_TRUE(IsEncryptedBackup(folder));

    CFileListDB locked;
    EXPECT_EQ(locked.Open(folder.string()), 0) << "an encrypted backup opens only when unlocked";
    {
      int status = 0;
      std::string error;
      auto backup =
          CEncryptedBackup::Unlock(folder.string(), "correct horse battery", {}, status, error);
      ASSERT_TRUE(backup) << error;
      EXPECT_EQ(status, CEncryptedBackup::kUnlocked);
      const fs::path privateFolder = backup->PrivateFolder();
      EXPECT_EQ(privateFolder.parent_path(), m_tmp->path());
      struct stat info {};
      ASSERT_EQ(::stat(privateFolder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);

      CFileListDB index;
      // A trailing slash must still find the unlocked backup.
      ASSERT_EQ(index.Open(folder.string() + "/"), 1) << "found by folder, however spelled";
      EXPECT_EQ(index.Mode(), layout.mode);
      for (const BackupFile& file : m_files) {
        // Only entries with flags 1 are regular files with bytes to compare, so the folder record
        // is skipped.
        if (file.flags != 1) continue;
        SCOPED_TRACE(file.relativePath);
        const std::string path = index.FindBackupFile(file.domain, file.relativePath);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), privateFolder);
        const std::string plain = file.source.empty() ? file.bytes : ReadFileBytes(file.source);
        EXPECT_TRUE(ReadFileBytes(path) == plain) << "decrypted bytes differ";
      }
      // Every way of asking hands out the same copy, so a database and its log stay paired.
      std::vector<std::string> paths;
      // The suffix search and the record search must return one entry each with the same local
      // path. That way a database and its -wal log opened by different calls come from one private
      // folder.
      index.FindBackupFiles("/people.db", "HomeDomain", paths);
      ItemList records;
      index.FindBackupFileRecords(1, "HomeDomain", "/people.db", records);
      ASSERT_EQ(paths.size(), 1u);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(static_cast<DBITEM_FileList*>(records[0])->m_localPath, paths[0]);
      EXPECT_EQ(static_cast<DBITEM_FileList*>(records[0])->m_size,
                static_cast<int64_t>(fs::file_size(paths[0])));
      DeleteItems(records);

      // FindBackupDatabase pairs the database with its log. Reading through OpenBackupDatabase
      // must return both rows, and the second exists only in the log.
      const BackupDatabaseFiles found =
          FindBackupDatabase(index, "HomeDomain", "Library/People/people.db");
      EXPECT_EQ(found.database, paths[0]);
      EXPECT_FALSE(found.wal.empty());
      CNamesDB source;
      ASSERT_EQ(OpenBackupDatabase(source, index, "HomeDomain", "Library/People/people.db"), 1);
      ItemList rows;
      source.LoadTable(0, rows);
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(static_cast<FriendItem*>(rows[1])->m_name, "in the log");
      DeleteItems(rows);
      source.Close();

      EXPECT_EQ(index.FindBackupFile("HomeDomain", "Library/Missing"), "");
      index.Close();
      // Releasing the unlocked backup after index.Close() does not remove the folder, because the
      // index object still exists. The copies go only when it is destroyed at the end of this
      // block.
      backup.reset();
      EXPECT_TRUE(fs::exists(privateFolder)) << "the open index still reads through it";
    }
    locked.Close();
    // The last user let go when `index` went: the copies are gone.
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_TRUE(Listing(folder) == before) << "the backup must not change";
  }
}

// A wrong password yields kWrongPassword with that exact message and writes nothing under TMPDIR.
// An unencrypted backup yields kUnreadable.
TEST_F(EncryptedBackupTest, WrongPasswordOrDamageUnlocksNothing) {
  const fs::path folder = m_backups.path() / "db";
  fixtures::BuildEncryptedManifestDbBackup(folder, m_files, {}, {});
  int status = 0;
  std::string error;
  EXPECT_FALSE(CEncryptedBackup::Unlock(folder.string(), "wrong", {}, status, error));
  EXPECT_EQ(status, CEncryptedBackup::kWrongPassword);
  EXPECT_EQ(error, "wrong backup password");
  EXPECT_TRUE(TmpIsEmpty());

  const fs::path plain = fixtures::BuildManifestDbBackup(m_backups.path() / "plain", m_files);
  EXPECT_FALSE(IsEncryptedBackup(plain));
  EXPECT_FALSE(CEncryptedBackup::Unlock(plain.string(), "x", {}, status, error));
  EXPECT_EQ(status, CEncryptedBackup::kUnreadable);

  // A damaged manifest passes the key check and is still refused, without leftovers.
  std::string manifest = ReadFileBytes(folder / "Manifest.db");
  // Flipping one byte of Manifest.db leaves the keybag intact, so the password check passes and
  // the refusal must come from reading the manifest itself.
  manifest[3] ^= 0x55;
  WriteFileBytes(folder / "Manifest.db", manifest);
  EXPECT_FALSE(
      CEncryptedBackup::Unlock(folder.string(), "correct horse battery", {}, status, error));
  EXPECT_EQ(status, CEncryptedBackup::kUnreadable);
  EXPECT_NE(error.find("Manifest.db"), std::string::npos) << error;
  EXPECT_TRUE(TmpIsEmpty());
}

// Deleting one stored file must make only that lookup empty while the others still resolve.
// DecryptedCopyOf must refuse a name that climbs out with "..".
TEST_F(EncryptedBackupTest, AMissingStoredFileCostsOnlyThatFile) {
  const fs::path folder = m_backups.path() / "mbdb";
  fixtures::BuildEncryptedMbdbBackup(folder, m_files, {}, {});
  fs::remove(folder / fixtures::BackupFileIdOf("HomeDomain", "Library/Notes/empty.txt"));
  int status = 0;
  std::string error;
  auto backup =
      CEncryptedBackup::Unlock(folder.string(), "correct horse battery", {}, status, error);
  ASSERT_TRUE(backup) << error;
  CFileListDB index;
  ASSERT_EQ(index.Open(folder.string()), 1);
  EXPECT_EQ(index.FindBackupFile("HomeDomain", "Library/Notes/empty.txt"), "");
  EXPECT_FALSE(index.FindBackupFile("AppDomain-com.example", "Documents/large.bin").empty());
  EXPECT_EQ(backup->DecryptedCopyOf("../Manifest"), "");
}

// EXPECT_EXIT runs the body in a child process. There RemoveDecryptedCopiesNow must delete the
// private folder and make later lookups return empty. _exit skips destructors, so the empty TMPDIR
// checked afterwards in the parent shows that the clean-up itself removed the copies.
TEST_F(EncryptedBackupTest, SignalTimeCleanupEmptiesThePrivateFolders) {
  const fs::path folder = m_backups.path() / "db";
  fixtures::BuildEncryptedManifestDbBackup(folder, m_files, {}, {});
  // In a child process: the clean-up ends decryption for the rest of the process.
  EXPECT_EXIT(
      {
        int status = 0;
        std::string error;
        auto backup =
            CEncryptedBackup::Unlock(folder.string(), "correct horse battery", {}, status, error);
        CFileListDB index;
        const bool opened = backup && index.Open(folder.string()) == 1 &&
                            !index.FindBackupFile("HomeDomain", "Library/Notes/empty.txt").empty();
        RemoveDecryptedCopiesNow();
        const bool gone = opened && !fs::exists(backup->PrivateFolder());
        const bool refused =
            index.FindBackupFile("AppDomain-com.example", "Documents/large.bin").empty();
        _exit(gone && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(TmpIsEmpty());
}

}  // namespace
}  // namespace tarsen
