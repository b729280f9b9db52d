// tarsen-make-fuzz-seeds OUT: one folder per fuzz target under OUT, named as the target's source
// file ("CarverFuzz"), holding well-formed inputs in the target's own input layout. A fuzzer that
// starts from a valid database or archive reaches the deep parser states in seconds instead of
// hours. Databases are kept small (512-byte pages, a few dozen rows) so that each run stays cheap.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "carver/CarveProfiles.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CarverFixture.h"
#include "tools/fixtures/EncryptedBackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/NoteStoreFixture.h"
#include "tools/fixtures/WalCarverFixture.h"
#include "tools/fixtures/WeChatFixture.h"

namespace fs = std::filesystem;
using namespace tarsen;
using namespace tarsen::fixtures;

namespace {

class SeedWriter {
 public:
  explicit SeedWriter(fs::path out) : m_out(std::move(out)) {}
  void Add(const std::string& target, const std::string& bytes) {
    const fs::path folder = m_out / target;
    fs::create_directories(folder);
    WriteFileBytes(folder / ("seed-" + std::to_string(m_count++)), bytes);
  }
  int Count() const { return m_count; }

 private:
  fs::path m_out;
  int m_count = 0;
};

std::string Prefixed(std::initializer_list<uint8_t> prefix, const std::string& bytes) {
  std::string out(prefix.begin(), prefix.end());
  return out + bytes;
}

struct SmallDb {
  std::string bytes;
  int profile;
};

std::vector<SmallDb> SmallDatabases(const fs::path& work) {
  std::vector<SmallDb> out;
  const fs::path messages = work / "messages.db";
  BuildCarverMessageDb(messages, 24, 512);
  out.push_back({ReadFileBytes(messages), kCarveProfileMessage});
  const fs::path contacts = work / "contacts.db";
  BuildCarverContactDb(contacts, {1, 2, 3, 4, 5, 6});
  out.push_back({ReadFileBytes(contacts), kCarveProfileContact});
  const fs::path notes = work / "notes.db";
  BuildCarverNotesDb(notes, 8);
  out.push_back({ReadFileBytes(notes), kCarveProfileNotes});
  return out;
}

void WriteSeeds(const fs::path& out, const fs::path& work) {
  SeedWriter seeds(out);
  const bool schemas = SharedSchemasPresent();

  // Property lists: XML and binary, the manifest's file records and a keyed settings archive.
  seeds.Add("PlistFuzz", InfoPlistXml(BackupDevice{}));
  BackupFile file;
  file.domain = "HomeDomain";
  file.relativePath = "Library/SMS/sms.db";
  seeds.Add("PlistFuzz", FileMetadataArchive(file, 4096));
  seeds.Add("WxSettingsFuzz",
            WxKeyedSettingsArchive("wxid_seed", "Seed", "seed_alias", "http://a/s", "http://a/l"));
  seeds.Add("WxSettingsFuzz", WxMmkvFile({{"86", "wxid_seed"}, {"88", "Seed"}}));
  seeds.Add("WxSettingsFuzz", WxLoginInfo({{"wxid_seed", "seed_alias", "Seed"}}));

  // The mbdb target puts the header in front itself.
  seeds.Add("MbdbFuzz", MbdbRecordBytes("HomeDomain", "Library/SMS/sms.db", 0x81a4, 4096) +
                            MbdbRecordBytes("AppDomain-com.example", "Documents", 0x41ed, 0));

  // Encrypted backups: the keybag and a per-file key archive.
  EncryptionSettings settings;
  const FixtureKeybag keybag = MakeBackupKeybag(settings);
  seeds.Add("KeybagFuzz", keybag.bytes);
  const std::string wrapped = WrapKeyLikePhone(std::string(32, 'k'), std::string(32, 'f'));
  seeds.Add("FileKeyArchiveFuzz", EncryptedFileArchive(file, 4096, 3, wrapped));

  seeds.Add("NoteBodyFuzz", NoteDocumentGzip("Seed note\nwith a second line"));
  seeds.Add("NoteBodyFuzz", NoteDocument("Plain document"));

  if (!schemas) {
    std::cerr << "no shared schemas beside the checkout: database seeds skipped\n";
  } else {
    // Byte 0 picks the shape (0: the header's page size), byte 1 the profile.
    for (const SmallDb& db : SmallDatabases(work)) {
      seeds.Add("CarverFuzz", Prefixed({0, static_cast<uint8_t>(db.profile)}, db.bytes));
      seeds.Add("SchemaCarverFuzz", db.bytes);
      // An odd first byte splits the rest in halves: the database and its log (empty here).
      seeds.Add("PhoneSourcesFuzz", Prefixed({1}, db.bytes + std::string(db.bytes.size(), '\0')));
    }
    // Byte 0 shape, byte 1 profile, byte 2 the database's length in 64-byte units, then the log.
    const WalCarverFiles wal = BuildWalCarverMessageDb(work);
    std::string db = ReadFileBytes(wal.db);
    if (db.size() > 255 * 64) db.resize(255 * 64);
    const std::string log = ReadFileBytes(wal.wal);
    seeds.Add("WalCarverFuzz", Prefixed({0, static_cast<uint8_t>(kCarveProfileMessage),
                                         static_cast<uint8_t>(db.size() / 64)},
                                        db) +
                                   log.substr(0, 64 * 1024));
  }
  std::cout << "wrote " << seeds.Count() << " seeds into " << out.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarsen-make-fuzz-seeds OUT\n";
    return 2;
  }
  try {
    TempDir work("tarsen-seeds");
    WriteSeeds(argv[1], work.path());
  } catch (const std::exception& e) {
    std::cerr << "tarsen-make-fuzz-seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
