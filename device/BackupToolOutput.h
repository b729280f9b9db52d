// Reads what `idevicebackup2 backup --full` prints: progress bars, the encryption notice, the
// final verdict and its error lines, as written by libimobiledevice 1.3.0 (Debian 12) and its later
// releases (tools/idevicebackup2.c; transcripts in the project's issue tracker). The tool redraws
// its bars with carriage returns, so a "line" here ends at '\r' or '\n'.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tarsen::device {

// Why a backup failed, as the digit that leads the last tool error text. The numbers select the
// language key shown to the user (BackupErrorKey) and must not change.
enum BackupErrorCode : int {
  // The phone's own error descriptions ("ErrorCode 105: Insufficient free disk space on drive to
  // backup (MBErrorDomain/105)") say more than any fixed text: the line itself is shown.
  kBackupShowLine = -1,
  kBackupFailed = 0,        // "BackupDataFailed"
  kBackupFolderFailed = 1,  // "BackupDirCannotAccess"
  kBackupReconnect = 2,     // "ReConnect"
  kBackupLocked = 3,        // "UnlockBeforeRestore"
  kBackupNotTrusted = 4,    // "UnlockAndTrust1"
  kBackupDisconnected = 5,  // "DisConnect"
  kBackupSyncTimeout = 6,   // "TimeOutForSync"
};

enum class ToolLineKind {
  kOther,            // anything else: service start, file names, moves
  kOverallProgress,  // "[====      ]  42% Finished": the device's own count for the whole backup
  kFileProgress,     // "[====      ]  42% (1.2 MB/2.9 MB)": one batch of files; shows life only
  kEncrypted,        // the phone has backup encryption on; the backup is written encrypted
  kSuccess,          // "Backup Successful."
  kError,            // a failure; `code` says which kind, `text` is the line
  kEnded,  // "Backup Failed (Error Code N)." / "Backup Aborted.": the verdict after errors
};

struct ToolLine {
  ToolLineKind kind = ToolLineKind::kOther;
  int percent = 0;           // progress lines, 0 to 100
  int code = kBackupFailed;  // kError
};

// Classifies one line of the tool's output (without its line end). Never throws; any bytes.
ToolLine ParseBackupToolLine(std::string_view line);

// The language key for a last tool error text: the key its leading digit 0 to 6 names, or empty
// when the text does not start with such a digit (it is then shown as it stands).
std::string BackupErrorKey(std::string_view errorText);

// Cuts the tool's output stream into lines at '\r' and '\n'; empty lines are dropped. A line
// longer than kMaxToolLine is cut there and its rest skipped up to the next line end, so that a
// tool gone wrong cannot grow the buffer without bound.
class CToolLineSplitter {
 public:
  static constexpr size_t kMaxToolLine = 4096;

  explicit CToolLineSplitter(std::function<void(std::string_view)> onLine)
      : m_onLine(std::move(onLine)) {}
  void Feed(std::string_view bytes);
  // Hands out a last line that had no line end.
  void Finish();

 private:
  std::function<void(std::string_view)> m_onLine;
  std::string m_line;
  bool m_skipping = false;
};

}  // namespace tarsen::device
