// Line classes of idevicebackup2's output. The texts are the tool's own printf formats (1.3.0 and
// later); lockdownd's error numbers are those of libimobiledevice's lockdown.h.
#include "device/BackupToolOutput.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace tarsen::device {
namespace {

// The tool's last word on a backup that did not end well; the error lines before it say why.
constexpr std::array<std::string_view, 3> kVerdicts = {"Backup Failed (Error Code",
                                                       "Backup Aborted.", "Operation Failed."};

struct ErrorPattern {
  std::string_view text;  // found anywhere in the line
  int code;
};

constexpr std::array<ErrorPattern, 14> kErrorPatterns = {{
    {"No device found", kBackupDisconnected},
    // iOS 16.1 and later ask for the passcode before a backup and give up after about 3 minutes.
    {"(MBErrorDomain/208)", kBackupLocked},
    {"ERROR: Backup directory", kBackupFolderFailed},
    {"for writing:", kBackupFolderFailed},
    {"mkdir: ", kBackupFolderFailed},
    // Another program (a sync, a second backup) holds the phone's sync lock.
    {"timeout while locking for sync", kBackupSyncTimeout},
    {"could not lock file", kBackupSyncTimeout},
    {"Could not perform backup protocol version exchange", kBackupReconnect},
    {"ERROR: Could not start service", kBackupReconnect},
    {"ERROR: Could not receive from mobilebackup2", kBackupReconnect},
    {"ERROR: Could not start backup process", kBackupFailed},
    {"Failed to generate Info.plist", kBackupFailed},
    {"ErrorCode ", kBackupShowLine},
    {"User has cancelled the backup process on the device", kBackupShowLine},
}};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The last signed decimal number on the line: 1.3.0 prints "error code -17", later releases
// "Password protected (-17)".
bool LastNumber(std::string_view line, int& value) {
  size_t end = line.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(line[end - 1]))) --end;
  if (end == 0) return false;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])) &&
         end - begin < 6) {
    --begin;
  }
  value = std::atoi(std::string(line.substr(begin, end - begin)).c_str());
  if (begin > 0 && line[begin - 1] == '-') value = -value;
  return true;
}

int LockdownErrorCode(int lockdownError) {
  switch (lockdownError) {
    case -17:  // LOCKDOWN_E_PASSWORD_PROTECTED
    case -35:  // LOCKDOWN_E_ESCROW_LOCKED
      return kBackupLocked;
    case -2:   // LOCKDOWN_E_INVALID_CONF: older releases, on a phone that never trusted this host
    case -18:  // LOCKDOWN_E_USER_DENIED_PAIRING
    case -19:  // LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING
    case -20:  // LOCKDOWN_E_MISSING_HOST_ID
    case -21:  // LOCKDOWN_E_INVALID_HOST_ID
    case -29:  // LOCKDOWN_E_MISSING_PAIR_RECORD
    case -31:  // LOCKDOWN_E_INVALID_PAIR_RECORD
      return kBackupNotTrusted;
    default:
      return kBackupReconnect;
  }
}

bool ParseProgress(std::string_view line, ToolLine& out) {
  size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  if (start >= line.size() || line[start] != '[') return false;
  const size_t close = line.find(']', start);
  if (close == std::string_view::npos) return false;
  size_t pos = close + 1;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const size_t digits = pos;
  while (pos < line.size() && pos - digits < 3 &&
         std::isdigit(static_cast<unsigned char>(line[pos]))) {
    ++pos;
  }
  if (pos == digits || pos >= line.size() || line[pos] != '%') return false;
  const int percent = std::atoi(std::string(line.substr(digits, pos - digits)).c_str());
  const std::string_view rest = line.substr(pos + 1);
  if (StartsWith(rest, " Finished")) {
    out.kind = ToolLineKind::kOverallProgress;
  } else if (StartsWith(rest, " (")) {
    out.kind = ToolLineKind::kFileProgress;
  } else {
    return false;
  }
  out.percent = percent > 100 ? 100 : percent;
  return true;
}

}  // namespace

ToolLine ParseBackupToolLine(std::string_view line) {
  ToolLine out;
  if (ParseProgress(line, out)) return out;
  if (StartsWith(line, "Backup Successful.")) {
    out.kind = ToolLineKind::kSuccess;
    return out;
  }
  if (StartsWith(line, "Backup will be encrypted.")) {
    out.kind = ToolLineKind::kEncrypted;
    return out;
  }
  for (std::string_view verdict : kVerdicts) {
    if (StartsWith(line, verdict)) {
      out.kind = ToolLineKind::kEnded;
      return out;
    }
  }
  if (line.find("Could not connect to lockdownd") != std::string_view::npos) {
    int lockdownError = 0;
    out.kind = ToolLineKind::kError;
    out.code =
        LastNumber(line, lockdownError) ? LockdownErrorCode(lockdownError) : kBackupReconnect;
    return out;
  }
  for (const ErrorPattern& pattern : kErrorPatterns) {
    if (line.find(pattern.text) != std::string_view::npos) {
      out.kind = ToolLineKind::kError;
      out.code = pattern.code;
      return out;
    }
  }
  return out;
}

std::string BackupErrorKey(std::string_view errorText) {
  static constexpr std::array<const char*, 7> kKeys = {"BackupDataFailed", "BackupDirCannotAccess",
                                                       "ReConnect",        "UnlockBeforeRestore",
                                                       "UnlockAndTrust1",  "DisConnect",
                                                       "TimeOutForSync"};
  if (errorText.empty() || errorText[0] < '0' || errorText[0] > '6') return {};
  return kKeys[errorText[0] - '0'];
}

void CToolLineSplitter::Feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!m_line.empty() && !m_skipping) m_onLine(m_line);
      m_line.clear();
      m_skipping = false;
      continue;
    }
    if (m_skipping) continue;
    m_line.push_back(c);
    if (m_line.size() == kMaxToolLine) {
      m_onLine(m_line);
      m_line.clear();
      m_skipping = true;
    }
  }
}

void CToolLineSplitter::Finish() {
  if (!m_line.empty() && !m_skipping) m_onLine(m_line);
  m_line.clear();
  m_skipping = false;
}

}  // namespace tarsen::device
