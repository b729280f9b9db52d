// An encrypted backup unlocked with its password for one run. Both layouts: Manifest.db (iOS 10.2
// on: the manifest itself encrypted with the key in "ManifestKey", each file's key in its row's
// `file` archive) and Manifest.mbdb (a plain manifest whose records carry the wrapped keys).
// Decrypted copies are made on demand, streamed, into a private folder (mode 0700, under the
// system's temporary folder, never inside the backup) that is removed when the last user of the
// unlocked backup lets go of it, at exit, or from a signal handler through
// RemoveDecryptedCopiesNow.
//
// Unlocking registers the backup for its folder: CFileListDB::Open of that folder then reads the
// decrypted manifest and hands out the paths of decrypted copies, so data sources read an
// encrypted backup exactly like a plain one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "backup/FileKeys.h"
#include "backup/Keybag.h"

struct sqlite3;

namespace tarsen {

// True when the folder's Manifest.plist says "IsEncrypted". A missing or unreadable Manifest.plist
// counts as not encrypted.
bool IsEncryptedBackup(const std::filesystem::path& folder);

class CEncryptedBackup {
 public:
  // Results of Unlock.
  static constexpr int kUnlocked = 1;
  static constexpr int kWrongPassword = 0;
  static constexpr int kUnreadable =
      -1;  // no encrypted backup, or its keys or manifest are damaged

  // Derives the keys from `password` (reporting through `progress`), unwraps the class keys,
  // creates the private folder and decrypts the manifest. On success `status` is kUnlocked and the
  // backup is registered for FindUnlockedBackup until the returned object is destroyed. Otherwise
  // null, with `status` and a one-line `error` ("wrong backup password" for a wrong password).
  // Nothing is ever written into `folder`.
  static std::shared_ptr<CEncryptedBackup> Unlock(const std::string& folder,
                                                  const std::string& password,
                                                  const KeyProgress& progress, int& status,
                                                  std::string& error);

  CEncryptedBackup(const CEncryptedBackup&) = delete;
  CEncryptedBackup& operator=(const CEncryptedBackup&) = delete;
  // Unregisters the backup and removes the private folder with every decrypted copy.
  ~CEncryptedBackup();

  // The backup folder as given to Unlock, and the private folder of the decrypted copies.
  const std::filesystem::path& Folder() const { return m_folder; }
  const std::filesystem::path& PrivateFolder() const { return m_private; }
  // The decrypted Manifest.db, or "" for a Manifest.mbdb backup. A Manifest.db that an older phone
  // stored unencrypted is the backup's own file.
  const std::string& ManifestDatabasePath() const { return m_manifestPath; }

  // Path of the decrypted copy of the stored file `fileId`, decrypting it on first use; later calls
  // return the same path. "" when the manifest has no key for it (folders, links), its class key is
  // missing, the stored file is absent or decryption fails, or after RemoveDecryptedCopiesNow. Any
  // thread may call it.
  std::string DecryptedCopyOf(const std::string& fileId);

 private:
  CEncryptedBackup() = default;
  bool LookUpKey(const std::string& fileId, FileKeyRecord& record);
  std::filesystem::path StoredPathOf(const std::string& fileId) const;

  std::filesystem::path m_folder;
  std::filesystem::path m_private;
  bool m_manifestDb = false;  // layout: Manifest.db, else Manifest.mbdb
  std::string m_manifestPath;
  std::map<uint32_t, std::string> m_classKeys;
  std::unordered_map<std::string, FileKeyRecord> m_mbdbKeys;
  std::mutex m_lock;  // guards m_copies and m_lookup
  std::unordered_map<std::string, std::string> m_copies;
  sqlite3* m_lookup = nullptr;  // read-only handle on the decrypted manifest, for key lookups
  int m_slot = -1;              // entry in the table the signal-safe clean-up walks
};

// The unlocked backup registered for `folder` (compared after resolving links and "..") or null.
std::shared_ptr<CEncryptedBackup> FindUnlockedBackup(const std::string& folder);

// Removes every private folder of decrypted copies now and makes later decryption fail. Safe to
// call from a signal handler (it uses only async-signal-safe system calls and no locks) and from
// any thread; meant for a Ctrl-C handler that then ends the process.
void RemoveDecryptedCopiesNow() noexcept;

}  // namespace tarsen
