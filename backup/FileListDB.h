// The manifest index of one backup folder: answers "where on disk lies the file of this domain and
// relative path". Three layouts: Manifest.db (SQLite, files in two-character subfolders),
// Manifest.mbdb (binary manifest, files directly in the folder) and a plain folder of extracted
// files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "backup/Mbdb.h"
#include "core/DbSqlite.h"
#include "core/FileListItem.h"

namespace tarsen {

class CFileListDB : public CDbSqlite {
 public:
  // The layout, kept in the base class's mode.
  static constexpr int kModeManifestDb = 0;
  static constexpr int kModeManifestMbdb = 1;
  static constexpr int kModePlainFolder = 2;

  CFileListDB();
  ~CFileListDB() override;

  // Throws std::logic_error: the index is queried by pattern, never by table number.
  std::string GetTableName(int index) override;
  // Kind 0: a Files row (fileID, domain, relativePath, flags, file) becomes a DBITEM_FileList.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Opens the backup folder `folder`; the layout is detected. Returns 1, or 0 when Manifest.db
  // cannot be opened, Manifest.mbdb has no valid header, or either is there but no file. A folder
  // with neither manifest is no backup and gives 0, unless `mode` is kModePlainFolder: it then
  // opens as a plain folder of extracted files and returns 1. An encrypted backup opens only while
  // it is unlocked (CEncryptedBackup::Unlock), else 0; every path handed out below is then that of
  // a decrypted copy.
  int Open(const std::string& folder, int mode = 0) override;

  // Appends the local path of every matching file to `paths`.
  // `relativePattern` matches as a suffix of the relative path (SQL LIKE, so "%" is a wildcard);
  // `domainPattern` matches the whole domain (LIKE, ASCII case-insensitive), e.g. "HomeDomain" or
  // "%.tencent.xin". Only regular files are returned from Manifest.db.
  // For a plain folder the domain is a folder to search (the opened folder when it names no
  // existing folder), both separators are accepted in the pattern, and `search` 0 takes
  // `relativePattern` as one complete path instead of searching. Returns 1 when the lookup ran
  // (even with no match) and 0 when it could not; for a plain folder, the number of paths found.
  int FindBackupFiles(const std::string& relativePattern, const std::string& domainPattern,
                      std::vector<std::string>& paths, int search = 1);

  // As FindBackupFiles, but appends one record per matching file (the caller owns them) with its
  // local path filled in. With `withMetadata` non-zero the records also carry the times and size.
  int FindBackupFileRecords(int withMetadata, const std::string& domainPattern,
                            const std::string& relativePattern, ItemList& records, int search = 1);

  // Where the stored copy of `fileId` lies: <folder>/<first two chars>/<id> for Manifest.db,
  // <folder>/<id> for Manifest.mbdb, `fileId` itself for a plain folder. The existence of the file
  // is not tested. An ID that could step out of the backup folder ("..", a separator) gives "", and
  // so does a stored file that is a link, lies behind one or is no regular file (the refusal goes
  // to the run's diagnostics). In an encrypted backup, the decrypted copy (made now if needed), or
  // "" when it cannot be made.
  std::string LocalPathOfFile(const std::string& fileId) const;

  // Convenience for data sources: the local path of the first regular file whose domain is exactly
  // `domain` and whose relative path is exactly `relativePath` (no wildcards: "%" and "_" are taken
  // literally), or "" when the backup has none. For a plain folder, <folder>/<relativePath> when
  // that file exists.
  std::string FindBackupFile(const std::string& domain, const std::string& relativePath);

  // Decodes the `file` blob of a Manifest.db row into the record's times and size; any error keeps
  // them at 0.
  static void DecodeFileMetadata(const std::string& blob, DBITEM_FileList& record);

  // What was wrong with the manifest itself when it was opened (a cut Manifest.mbdb, say); the
  // analysis hands these on to each run's warnings, since Open runs before any run exists.
  const std::vector<std::string>& ManifestProblems() const { return m_manifestProblems; }

  // Records of the parsed Manifest.mbdb (empty in the other layouts).
  const std::vector<MbdbRecord>& MbdbRecords() const { return m_mbdb; }

  // The unlocked backup this index reads through; null for an unencrypted backup.
  const std::shared_ptr<CEncryptedBackup>& Encrypted() const { return m_encrypted; }

 private:
  // True when `path` exists below the backup folder but is a link, lies behind one, or is no
  // regular file; the refusal then goes to the run's diagnostics, naming the path.
  bool RefuseUnsafe(const std::string& path) const;
  int FindInManifestDb(const std::string& domainPattern, const std::string& relativePattern,
                       ItemList& records);
  void FindInMbdb(const std::string& domainPattern, const std::string& relativePattern,
                  ItemList& records) const;
  void FindInFolder(const std::string& domainPattern, const std::string& relativePattern,
                    int search, ItemList& records) const;

  std::vector<MbdbRecord> m_mbdb;
  std::vector<std::string> m_manifestProblems;
  int32_t m_withMetadata = 0;
  std::shared_ptr<CEncryptedBackup> m_encrypted;
};

}  // namespace tarsen
