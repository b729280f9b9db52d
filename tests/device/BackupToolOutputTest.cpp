// Lines as idevicebackup2 prints them (libimobiledevice 1.3.0 and later releases; the transcripts
// quoted in its issue tracker), and the split of its carriage-return redrawn bars into lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/BackupToolOutput.h"

namespace tarsen::device {
namespace {

// The tool's 50-character bar: '=' up to percent / 2, then spaces.
std::string Bar(int percent, const std::string& tail) {
  std::string bar = "[";
  for (int i = 0; i < 50; ++i) bar += i < percent / 2.0 ? '=' : ' ';
  char number[8];
  std::snprintf(number, sizeof number, "%3d", percent);
  return bar + "] " + number + "%" + tail;
}

TEST(BackupToolOutput, ClassifiesTheToolsLines) {
  struct Case {
    const char* what;
    std::string line;
    ToolLineKind kind;
    int percent;
    int code;
  };
  const Case kCases[] = {
      {"overall progress", Bar(18, " Finished"), ToolLineKind::kOverallProgress, 18, 0},
      {"overall progress at the start", Bar(0, " Finished"), ToolLineKind::kOverallProgress, 0, 0},
      {"file batch progress", Bar(1, " (524.3 KB/86.4 MB)    "), ToolLineKind::kFileProgress, 1, 0},
      {"redraw left over from a longer line", Bar(9, " Finished/18.8 MB)      "),
       ToolLineKind::kOverallProgress, 9, 0},
      {"bar without a known tail", Bar(40, ""), ToolLineKind::kOther, 0, 0},
      {"percent cut short", "[=====     ] 4", ToolLineKind::kOther, 0, 0},
      {"encryption on", "Backup will be encrypted.", ToolLineKind::kEncrypted, 0, 0},
      {"encryption off", "Backup will be unencrypted.", ToolLineKind::kOther, 0, 0},
      {"success", "Backup Successful.", ToolLineKind::kSuccess, 0, 0},
      {"failed verdict", "Backup Failed (Error Code 208).", ToolLineKind::kEnded, 0, 0},
      {"aborted verdict", "Backup Aborted.", ToolLineKind::kEnded, 0, 0},
      {"locked, 1.3.0", "ERROR: Could not connect to lockdownd, error code -17",
       ToolLineKind::kError, 0, kBackupLocked},
      {"locked, later releases", "ERROR: Could not connect to lockdownd: Password protected (-17)",
       ToolLineKind::kError, 0, kBackupLocked},
      {"passcode not entered on iOS 16.1+", "ErrorCode 208: Device locked (MBErrorDomain/208)",
       ToolLineKind::kError, 0, kBackupLocked},
      {"trust question pending",
       "ERROR: Could not connect to lockdownd: Pairing dialog response pending (-19)",
       ToolLineKind::kError, 0, kBackupNotTrusted},
      {"never trusted, older release", "ERROR: Could not connect to lockdownd, error code -2",
       ToolLineKind::kError, 0, kBackupNotTrusted},
      {"trust denied", "ERROR: Could not connect to lockdownd, error code -18",
       ToolLineKind::kError, 0, kBackupNotTrusted},
      {"other lockdownd failure", "ERROR: Could not connect to lockdownd, error code -5",
       ToolLineKind::kError, 0, kBackupReconnect},
      {"no phone", "No device found, is it plugged in?", ToolLineKind::kError, 0,
       kBackupDisconnected},
      {"no phone of that udid", "No device found with udid 00008030-001A.", ToolLineKind::kError, 0,
       kBackupDisconnected},
      {"folder missing", "ERROR: Backup directory \"/x\" does not exist!", ToolLineKind::kError, 0,
       kBackupFolderFailed},
      {"file not writable", "Error opening '/x/a/b' for writing: Permission denied",
       ToolLineKind::kError, 0, kBackupFolderFailed},
      {"sync lock held", "ERROR: timeout while locking for sync", ToolLineKind::kError, 0,
       kBackupSyncTimeout},
      {"connection lost", "ERROR: Could not receive from mobilebackup2 (-4)", ToolLineKind::kError,
       0, kBackupReconnect},
      {"protocol", "Could not perform backup protocol version exchange, error code -1",
       ToolLineKind::kError, 0, kBackupReconnect},
      {"phone's own description",
       "ErrorCode 105: Insufficient free disk space on drive to backup "
       "(MBErrorDomain/105)",
       ToolLineKind::kError, 0, kBackupShowLine},
      {"cancelled on the phone", "User has cancelled the backup process on the device.",
       ToolLineKind::kError, 0, kBackupShowLine},
      {"file name", "Sending 'Manifest.db' (1.2 MB)", ToolLineKind::kOther, 0, 0},
      {"empty", "", ToolLineKind::kOther, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ToolLine line = ParseBackupToolLine(c.line);
    EXPECT_EQ(line.kind, c.kind);
    if (c.kind == ToolLineKind::kOverallProgress || c.kind == ToolLineKind::kFileProgress) {
      EXPECT_EQ(line.percent, c.percent);
    }
    if (c.kind == ToolLineKind::kError) {
      EXPECT_EQ(line.code, c.code);
    }
  }
}

TEST(BackupToolOutput, ErrorKeysFollowTheLeadingDigit) {
  EXPECT_EQ(BackupErrorKey("3 ERROR: Could not connect to lockdownd, error code -17"),
            "UnlockBeforeRestore");
  EXPECT_EQ(BackupErrorKey("0"), "BackupDataFailed");
  EXPECT_EQ(BackupErrorKey("6 ERROR: timeout while locking for sync"), "TimeOutForSync");
  EXPECT_EQ(BackupErrorKey("7 something"), "");
  EXPECT_EQ(BackupErrorKey("ErrorCode 105: Insufficient free disk space"), "");
  EXPECT_EQ(BackupErrorKey(""), "");
}

TEST(BackupToolOutput, SplitsRedrawnBarsAndCapsRunawayLines) {
  std::vector<std::string> lines;
  CToolLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  // One read may end inside a line; the bars of a batch are redrawn with '\r' only.
  splitter.Feed("Receiving files\n\r[=  ]   0% (262.1 KB/86.4 MB)    \r[=  ]   1% (5");
  splitter.Feed("24.3 KB/86.4 MB)    \r\n\r\nBackup Successful.");
  splitter.Finish();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Receiving files");
  EXPECT_EQ(lines[2], "[=  ]   1% (524.3 KB/86.4 MB)    ");
  EXPECT_EQ(lines[3], "Backup Successful.");

  lines.clear();
  splitter.Feed(std::string(CToolLineSplitter::kMaxToolLine * 3, 'x') + "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), CToolLineSplitter::kMaxToolLine);
  EXPECT_EQ(lines[1], "next");
}

}  // namespace
}  // namespace tarsen::device
