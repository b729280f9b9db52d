// Database lookup with its write-ahead log; the log is applied by the SQLite layer on a private
// copy.
#include "backup/BackupDatabase.h"

#include <filesystem>
#include <system_error>

#include "backup/FileListDB.h"

namespace tarsen {

BackupDatabaseFiles FindBackupDatabase(CFileListDB& index, const std::string& domain,
                                       const std::string& relativePath) {
  BackupDatabaseFiles files;
  files.database = index.FindBackupFile(domain, relativePath);
  if (files.database.empty()) return files;
  std::string wal = index.FindBackupFile(domain, relativePath + "-wal");
  std::error_code ec;
  // An empty log (the phone had checkpointed) adds nothing and would only cost a copy.
  if (!wal.empty() && std::filesystem::file_size(wal, ec) > 0 && !ec) files.wal = wal;
  return files;
}

int OpenBackupDatabase(CDbSqlite& source, CFileListDB& index, const std::string& domain,
                       const std::string& relativePath, int mode) {
  BackupDatabaseFiles files = FindBackupDatabase(index, domain, relativePath);
  if (files.database.empty()) return 0;
  source.SetLogPath(files.wal);
  return source.Open(files.database, mode);
}

}  // namespace tarsen
