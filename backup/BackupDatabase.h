// Opening an app database where it lies in a backup. Backups store a database's write-ahead log
// as a file of its own (same domain, relative path + "-wal"), so SQLite never finds it beside the
// database; without it, everything written since the last checkpoint would be missing.
#pragma once

#include <string>

namespace tarsen {

class CDbSqlite;
class CFileListDB;

// Where a database and its log lie in the backup; both empty when the backup lacks the database,
// `wal` empty when there is no non-empty log.
struct BackupDatabaseFiles {
  std::string database;
  std::string wal;
};

BackupDatabaseFiles FindBackupDatabase(CFileListDB& index, const std::string& domain,
                                       const std::string& relativePath);

// Finds the database and its log, hands the log to `source` and calls its Open (which loads the
// category). Returns Open's result, or 0 when the backup lacks the database.
int OpenBackupDatabase(CDbSqlite& source, CFileListDB& index, const std::string& domain,
                       const std::string& relativePath, int mode = 0);

}  // namespace tarsen
