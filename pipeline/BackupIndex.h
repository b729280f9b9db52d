// The drivers' view of a backup's manifest index: open a backup folder, find files by domain and
// relative-path pattern, close. The manifest index of backup/ serves it; tests may put a fake in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarsen {

class CFileListDB;

class IBackupIndex {
 public:
  virtual ~IBackupIndex() = default;
  // 1 when the folder can be analysed, 0 when its manifest cannot be read.
  virtual int Open(const std::string& folder) = 0;
  // Releases open files; later lookups reopen them.
  virtual void Close() = 0;
  // Appends the local paths of the matching files. Returns 0 when the lookup could not run; for a
  // plain folder, the number of paths found.
  virtual int FindBackupFiles(const std::string& relativePattern, const std::string& domainPattern,
                              std::vector<std::string>& paths, int search) = 0;
  // The manifest index the data sources query; null for indexes that are not backed by one.
  virtual CFileListDB* Manifest() { return nullptr; }
};

using BackupIndexFactory = std::function<std::unique_ptr<IBackupIndex>()>;

// A new index over CFileListDB that opens device backups only (a folder with Manifest.db or
// Manifest.mbdb).
std::unique_ptr<IBackupIndex> MakeManifestIndex();
// As MakeManifestIndex, but a folder without a manifest is read as an extracted file tree; only an
// explicit request (the command line's --folder) takes this, since any folder would pass.
std::unique_ptr<IBackupIndex> MakeFolderIndex();

// Why `folder` does not open as a backup, in the manifest reader's own words (SQLite's error, the
// missing Files table, a manifest that is no file), naming the manifest; empty when it opens.
// `plainFolder` as for MakeFolderIndex.
std::string BackupOpenProblem(const std::string& folder, bool plainFolder);

// A backup folder as the drivers compare and name it: lexically normal, no trailing separator.
// Linux paths are case-sensitive, so folders differing in case stay two backups.
std::string NormalizeBackupFolder(const std::string& folder);

}  // namespace tarsen
