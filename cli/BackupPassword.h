// The password of an encrypted backup, for the commands that read a backup (scan, show, export).
// Kept apart from the argument parsing so that the parser can change without touching it: a
// command passes the value of its --password-file option and keeps the unlocked backup for its run.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tarsen {
class CEncryptedBackup;
}

namespace tarsen::cli {

// Environment variable that may hold the password.
inline constexpr char kPasswordVariable[] = "TARSEN_BACKUP_PASSWORD";

// The password from `passwordFile` when one is given (its first line, without the line end), else
// from TARSEN_BACKUP_PASSWORD, else asked for without echo when standard input is a terminal.
// Nothing, with a one-line `error`, when none of them gives a password. The password is never
// written anywhere.
std::optional<std::string> ObtainBackupPassword(const std::string& passwordFile,
                                                std::string& error);

// For a command about to read `backup`: when it is encrypted, obtains the password, unlocks it
// (with a progress bar on a terminal) and hands the unlocked backup to `unlocked`, which the
// caller keeps until its run ends; decrypted copies are removed then, and also when the process
// is stopped by Ctrl-C, SIGTERM or SIGHUP. Returns kExitOk (`unlocked` stays null for a backup
// that is not encrypted) or kExitFailure after writing one line such as
// "tarsen scan: wrong backup password".
int UnlockBackupForRun(const char* command, const std::string& backup,
                       const std::string& passwordFile,
                       std::shared_ptr<CEncryptedBackup>& unlocked);

}  // namespace tarsen::cli
