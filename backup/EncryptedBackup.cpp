// Unlocking and on-demand decryption. Manifest.plist keys: "IsEncrypted", "BackupKeyBag",
// "ManifestKey" (absent before iOS 10.2, whose Manifest.db was stored unencrypted). The private
// folder is flat (one file per decrypted copy, named by file ID) so that the signal-time clean-up
// can empty it with plain unlink calls.
#include "backup/EncryptedBackup.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "backup/FileCipher.h"
#include "backup/Mbdb.h"
#include "backup/Plist.h"
#include "core/SafeOpen.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr char kManifestPlist[] = "Manifest.plist";
constexpr char kManifestDb[] = "Manifest.db";
constexpr char kManifestMbdb[] = "Manifest.mbdb";
constexpr char kKeyIsEncrypted[] = "IsEncrypted";
constexpr char kKeyBackupKeyBag[] = "BackupKeyBag";
constexpr char kKeyManifestKey[] = "ManifestKey";
constexpr char kPrivateFolderPattern[] = "tarsen-decrypted-XXXXXX";
constexpr char kPartSuffix[] = ".part";
constexpr char kSqliteHeader[] = "SQLite format 3";  // 16 bytes with its terminating zero
constexpr size_t kMaxFileIdLength = 128;

// Private folders the signal-time clean-up may remove. A slot is claimed (1) while its path is
// being written and live (2) once complete; the handler reads only live slots.
constexpr int kSlotCount = 32;
constexpr int kSlotFree = 0;
constexpr int kSlotClaimed = 1;
constexpr int kSlotLive = 2;
struct Slot {
  std::atomic<int> state{kSlotFree};
  char path[PATH_MAX] = {};
};
Slot g_slots[kSlotCount];
std::atomic<bool> g_stopped{false};

// Entries of a directory as getdents64 returns them.
struct RawDirent {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Empties a flat folder and removes it, using only async-signal-safe calls. A copy being written
// by another thread at the same moment makes rmdir fail; the loop then goes round again.
void RemoveFlatFolder(const char* path) noexcept {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const RawDirent*>(buffer + at);
        const char* name = entry->name;
        const bool dots =
            name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots) ::unlinkat(fd, name, 0);
        at += entry->reclen;
      }
    }
    ::close(fd);
    if (::rmdir(path) == 0 || errno == ENOENT) return;
  }
}

int ClaimSlot(const fs::path& folder) {
  const std::string text = folder.string();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kSlotFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kSlotClaimed)) continue;
    std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
    g_slots[i].state.store(kSlotLive, std::memory_order_release);
    return i;
  }
  return -1;
}

// Removes the folders still listed when the program ends through exit() without destroying its
// unlocked backups.
struct CExitCleanup {
  ~CExitCleanup() {
    for (Slot& slot : g_slots) {
      if (slot.state.load(std::memory_order_acquire) == kSlotLive) RemoveFlatFolder(slot.path);
    }
  }
} g_exitCleanup;

struct Registration {
  fs::path canonical;
  std::weak_ptr<CEncryptedBackup> backup;
};
std::mutex g_registryLock;
std::vector<Registration> g_registry;

fs::path CanonicalOf(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  return ec ? folder.lexically_normal() : canonical;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ReadManifestPlist(const fs::path& folder, PlistValue& manifest) {
  const std::string bytes = ReadWhole(folder / kManifestPlist);
  if (bytes.empty()) return false;
  try {
    manifest = ParsePropertyList(bytes);
  } catch (const Plist::Error&) {
    return false;
  }
  return manifest.AsDictionary() != nullptr;
}

std::string_view DataOf(const PlistValue* value) {
  const PlistValue::Data* data = value ? value->AsData() : nullptr;
  return data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
              : std::string_view();
}

// A key that unwrapped cleanly but does not belong to the file still yields bytes; a database
// that does not start with SQLite's header is such a case, or a damaged file.
bool StartsLikeSqlite(const fs::path& path) {
  char header[sizeof kSqliteHeader] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(header, sizeof header) && std::memcmp(header, kSqliteHeader, sizeof header) == 0;
}

bool IdIsPlain(const std::string& fileId) {
  if (fileId.empty() || fileId.size() > kMaxFileIdLength) return false;
  for (char c : fileId) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::string FileUriOf(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789abcdef";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[c & 0x0F];
    } else {
      uri += c;
    }
  }
  return uri;
}

bool InsideFolder(const fs::path& path, const fs::path& folder) {
  const fs::path inside = CanonicalOf(path).lexically_relative(CanonicalOf(folder));
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

bool IsEncryptedBackup(const fs::path& folder) {
  PlistValue manifest;
  if (!ReadManifestPlist(folder, manifest)) return false;
  const PlistValue* flag = manifest.Find(kKeyIsEncrypted);
  return flag && flag->AsBoolean() && *flag->AsBoolean();
}

std::shared_ptr<CEncryptedBackup> CEncryptedBackup::Unlock(const std::string& folder,
                                                           const std::string& password,
                                                           const KeyProgress& progress, int& status,
                                                           std::string& error) {
  status = kUnreadable;
  const fs::path base(folder);
  PlistValue manifest;
  if (!ReadManifestPlist(base, manifest)) {
    error = "cannot read " + std::string(kManifestPlist);
    return nullptr;
  }
  if (!IsEncryptedBackup(base)) {
    error = "the backup is not encrypted";
    return nullptr;
  }
  std::error_code ec;
  std::shared_ptr<CEncryptedBackup> backup(new CEncryptedBackup);
  backup->m_folder = base;
  backup->m_manifestDb = fs::is_regular_file(base / kManifestDb, ec);
  if (!backup->m_manifestDb && !fs::is_regular_file(base / kManifestMbdb, ec)) {
    error = "the backup has neither Manifest.db nor Manifest.mbdb";
    return nullptr;
  }

  Keybag keybag;
  std::string passcodeKey;
  try {
    keybag = ParseKeybag(DataOf(manifest.Find(kKeyBackupKeyBag)));
    passcodeKey = DerivePasscodeKey(keybag, password, progress);
  } catch (const KeybagError& e) {
    error = std::string("damaged keybag: ") + e.what();
    return nullptr;
  }
  const int unlocked = UnlockClassKeys(keybag, passcodeKey, backup->m_classKeys);
  OPENSSL_cleanse(passcodeKey.data(), passcodeKey.size());
  if (unlocked == 0) {
    status = kWrongPassword;
    error = "wrong backup password";
    return nullptr;
  }

  std::string pattern = (fs::temp_directory_path(ec) / kPrivateFolderPattern).string();
  if (ec || !::mkdtemp(pattern.data())) {
    error = "cannot create a private temporary folder: " + std::string(std::strerror(errno));
    return nullptr;
  }
  backup->m_private = pattern;
  backup->m_slot = ClaimSlot(backup->m_private);
  if (backup->m_slot < 0) {
    error = "too many encrypted backups open at once";
    return nullptr;  // the destructor removes the folder
  }
  // Decrypted evidence must not land inside the evidence, even when TMPDIR points there.
  if (InsideFolder(backup->m_private, base)) {
    error = "the temporary folder lies inside the backup; set TMPDIR elsewhere";
    return nullptr;
  }

  if (backup->m_manifestDb) {
    const std::string_view manifestKey = DataOf(manifest.Find(kKeyManifestKey));
    if (manifestKey.empty()) {
      backup->m_manifestPath = (base / kManifestDb).string();
    } else {
      uint32_t protectionClass = 0;
      std::string wrapped, key;
      auto classKey = backup->m_classKeys.end();
      if (SplitStoredKey(manifestKey, protectionClass, wrapped)) {
        classKey = backup->m_classKeys.find(protectionClass);
      }
      if (classKey == backup->m_classKeys.end() || !UnwrapKey(classKey->second, wrapped, key)) {
        error = "cannot unwrap the key of Manifest.db";
        return nullptr;
      }
      const fs::path decrypted = backup->m_private / kManifestDb;
      std::string why;
      const int ok =
          DecryptFileContents(key, base / kManifestDb, decrypted, kPlainSizeDatabase, why);
      OPENSSL_cleanse(key.data(), key.size());
      if (!ok || !StartsLikeSqlite(decrypted)) {
        error = "cannot decrypt Manifest.db" + (why.empty() ? std::string() : ": " + why);
        return nullptr;
      }
      backup->m_manifestPath = decrypted.string();
    }
    // Immutable: a read-only open of the backup's own Manifest.db must not leave a journal beside
    // it.
    const std::string uri = FileUriOf(backup->m_manifestPath) + "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &backup->m_lookup, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
      error = "cannot open Manifest.db";
      return nullptr;
    }
  } else {
    std::vector<MbdbRecord> records;
    if (!ParseMbdb(ReadWhole(base / kManifestMbdb), records)) {
      error = "cannot read Manifest.mbdb";
      return nullptr;
    }
    for (const MbdbRecord& record : records) {
      FileKeyRecord key;
      if (!SplitStoredKey(record.encryptionKey, key.protectionClass, key.wrappedKey)) continue;
      if (record.protectionClass != 0) key.protectionClass = record.protectionClass;
      key.size = static_cast<int64_t>(record.size);
      backup->m_mbdbKeys[BackupFileId(record.domain, record.path)] = std::move(key);
    }
  }

  {
    std::lock_guard lock(g_registryLock);
    std::erase_if(g_registry, [](const Registration& r) { return r.backup.expired(); });
    g_registry.push_back({CanonicalOf(base), backup});
  }
  status = kUnlocked;
  error.clear();
  return backup;
}

CEncryptedBackup::~CEncryptedBackup() {
  if (m_lookup) sqlite3_close(m_lookup);
  for (auto& [cls, key] : m_classKeys) OPENSSL_cleanse(key.data(), key.size());
  if (!m_private.empty()) {
    std::error_code ec;
    fs::remove_all(m_private, ec);
  }
  if (m_slot >= 0) g_slots[m_slot].state.store(kSlotFree, std::memory_order_release);
}

fs::path CEncryptedBackup::StoredPathOf(const std::string& fileId) const {
  return m_manifestDb ? m_folder / fileId.substr(0, 2) / fileId : m_folder / fileId;
}

bool CEncryptedBackup::LookUpKey(const std::string& fileId, FileKeyRecord& record) {
  if (!m_manifestDb) {
    auto found = m_mbdbKeys.find(fileId);
    if (found == m_mbdbKeys.end()) return false;
    record = found->second;
    return true;
  }
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(m_lookup, "SELECT file FROM Files WHERE fileID = ?1", -1, &query,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(query);
    return false;
  }
  sqlite3_bind_text(query, 1, fileId.c_str(), -1, SQLITE_TRANSIENT);
  bool found = false;
  if (sqlite3_step(query) == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(query, 0);
    const int length = sqlite3_column_bytes(query, 0);
    try {
      found = blob &&
              ReadFileKeyArchive(std::string_view(static_cast<const char*>(blob), length), record);
    } catch (const Plist::Error&) {
      // A damaged archive loses this file's key only; the rest of the backup still reads.
      found = false;
    }
  }
  sqlite3_finalize(query);
  return found;
}

std::string CEncryptedBackup::DecryptedCopyOf(const std::string& fileId) {
  if (g_stopped.load() || !IdIsPlain(fileId)) return {};
  std::lock_guard lock(m_lock);
  auto cached = m_copies.find(fileId);
  if (cached != m_copies.end()) return cached->second;

  std::string& copy = m_copies[fileId];
  FileKeyRecord record;
  if (!LookUpKey(fileId, record)) return copy;
  auto classKey = m_classKeys.find(record.protectionClass);
  std::string key;
  if (classKey == m_classKeys.end() || !UnwrapKey(classKey->second, record.wrappedKey, key)) {
    return copy;
  }
  // Written under a temporary name first, so an interrupted copy never passes for a whole one.
  const fs::path part = m_private / (fileId + kPartSuffix);
  const fs::path target = m_private / fileId;
  std::string why;
  // The decrypting open holds only the file's own name to no link; its two-character folder is
  // checked here.
  if (!CheckStoredFile(m_folder, StoredPathOf(fileId), why)) {
    OPENSSL_cleanse(key.data(), key.size());
    return copy;
  }
  const int ok = DecryptFileContents(key, StoredPathOf(fileId), part, record.size, why);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return copy;
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec || g_stopped.load()) {
    fs::remove(part, ec);
    fs::remove(target, ec);
    return copy;
  }
  copy = target.string();
  return copy;
}

std::shared_ptr<CEncryptedBackup> FindUnlockedBackup(const std::string& folder) {
  const fs::path canonical = CanonicalOf(folder);
  std::lock_guard lock(g_registryLock);
  for (const Registration& r : g_registry) {
    if (r.canonical != canonical) continue;
    if (auto backup = r.backup.lock()) return backup;
  }
  return nullptr;
}

void RemoveDecryptedCopiesNow() noexcept {
  g_stopped.store(true);
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kSlotLive) RemoveFlatFolder(slot.path);
  }
}

}  // namespace tarsen
