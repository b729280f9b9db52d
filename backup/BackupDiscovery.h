// Finding the device backups on this machine and the facts a user recognises each one by (device
// name, last backup date, system version, model, size). Front-ends build their lists from the
// entries; nothing here shows anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarsen {

struct BackupDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // local time; all 0 unknown
};

struct BackupEntry {
  std::string folder;
  std::string deviceName;
  BackupDate lastBackup;
  int64_t lastBackupUnix = 0;  // UTC seconds, 0 when Info.plist has no date
  std::string systemVersion;   // "Product Version"
  std::string productType;     // raw, e.g. "iPhone9,3"
  std::string model;           // marketing name from devconf.xml, else the product type
  int32_t position = 0;        // index in the discovered list
  bool encrypted = false;      // Manifest.plist "IsEncrypted": reading needs the backup password
};

// Marker files that make a folder analysable, in the order they are tested.
const std::vector<std::string>& BackupMarkerFiles();

// Reads `folder`/Info.plist (XML or binary) into `entry`; `devconf` maps product types to names.
// Returns false when the folder or its Info.plist is missing or empty. Keys that are absent leave
// their fields empty (the date all zero). `encrypted` comes from Manifest.plist.
bool ReadBackupInfo(const std::filesystem::path& folder, const std::filesystem::path& devconf,
                    BackupEntry& entry);

// Marketing name for a product type from the text of devconf.xml, or "" when it has none.
std::string LookUpModelName(const std::string& devconfText, const std::string& productType);

// The backup roots in search order: `configured` (when not empty), the program's own backup folder
// ($XDG_DATA_HOME/tarsenkit/backup, or $TARSEN_HOME/data/backup) unless equal to `configured`,
// $XDG_DATA_HOME/MobileSync/Backup, then `extra` (from the command line). Duplicates are dropped.
std::vector<std::filesystem::path> BackupRoots(
    const std::string& configured, const std::vector<std::filesystem::path>& extra = {});
// The program's own backup folder (see BackupRoots).
std::filesystem::path OwnBackupFolder();

// One entry per immediate subfolder of each root that has a readable Info.plist, in root order and
// then name order; missing or unreadable roots are skipped. `devconf` defaults to the data
// folder's.
std::vector<BackupEntry> DiscoverBackups(const std::vector<std::filesystem::path>& roots,
                                         const std::filesystem::path& devconf = {});

// True when `folder` holds a marker file (selected = folder) or one of its immediate subfolders
// does (selected = the last such subfolder in name order). Deeper folders are not searched.
bool IsBackupFolder(const std::filesystem::path& folder, std::filesystem::path& selected);

// Sum of the sizes of all regular files below `folder`; unreadable parts count 0.
uint64_t FolderSizeOf(const std::filesystem::path& folder);
// "1023 B", "2 K" (1025 bytes, rounded up), ... up to "G" for any larger size.
std::string FormatFolderSize(uint64_t bytes);

// The folder with the most free space among `candidates` (ties keep the earlier), followed by
// "IphoneBackups"; empty when none can be measured. Saving it as BackupPath is the caller's
// business.
std::filesystem::path ChooseDefaultBackupFolder(
    const std::vector<std::filesystem::path>& candidates);

// Sums the sizes of discovered backups in the background, one thread per folder. `done` runs on the
// counting thread with the entry's position, the byte count and its FormatFolderSize label. The
// destructor waits for all counts, so `done` never outlives its owner.
class CFolderSizeCounter {
 public:
  using Callback = std::function<void(int32_t position, uint64_t bytes, const std::string& label)>;

  CFolderSizeCounter() = default;
  CFolderSizeCounter(const CFolderSizeCounter&) = delete;
  CFolderSizeCounter& operator=(const CFolderSizeCounter&) = delete;
  ~CFolderSizeCounter();

  void Start(const std::vector<BackupEntry>& entries, Callback done);
  void Wait();

 private:
  std::vector<std::thread> m_threads;
};

}  // namespace tarsen
