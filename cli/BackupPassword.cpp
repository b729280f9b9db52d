// Password acquisition and unlocking for the commands. The password never comes from the command
// line (other users can read it there) and is never printed; the terminal prompt turns echo off
// and the signal handler turns it back on.
#include "cli/BackupPassword.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "backup/EncryptedBackup.h"
#include "cli/CliSupport.h"
#include "cli/Interrupt.h"

namespace tarsen::cli {
namespace {

struct termios g_savedTerminal {};
volatile sig_atomic_t g_terminalSaved = 0;

// Ctrl-C and SIGTERM end the run (cli/Interrupt.h): decrypted copies must not outlive it, and a
// prompt cut short must give the terminal its echo back.
void StopCleanup() {
  if (g_terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  RemoveDecryptedCopiesNow();
}

void RemoveCopiesOnSignals() {
  static std::once_flag added;
  std::call_once(added, [] { AddInterruptCleanup(StopCleanup); });
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> PromptWithoutEcho(std::string& error) {
  struct termios quiet {};
  if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) {
    error = "cannot switch off the terminal's echo";
    return std::nullopt;
  }
  quiet = g_savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_terminalSaved = 1;
  std::fputs("Backup password: ", stderr);
  std::fflush(stderr);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string password;
  bool ended = false;
  for (char c; !ended;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
    } else {
      password += c;
    }
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
  g_terminalSaved = 0;
  std::fputs("\n", stderr);
  if (!ended || password.empty()) {
    error = "no password was entered";
    return std::nullopt;
  }
  return password;
}

}  // namespace

std::optional<std::string> ObtainBackupPassword(const std::string& passwordFile,
                                                std::string& error) {
  if (!passwordFile.empty()) {
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) {
      error = "cannot read the password file '" + passwordFile + "': " + std::strerror(errno);
      return std::nullopt;
    }
    std::string password = FirstLine(
        std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    if (password.empty()) {
      error = "the password file '" + passwordFile + "' is empty";
      return std::nullopt;
    }
    return password;
  }
  if (const char* variable = std::getenv(kPasswordVariable); variable && *variable) {
    return std::string(variable);
  }
  if (isatty(STDIN_FILENO)) return PromptWithoutEcho(error);
  error = std::string("the backup is encrypted: give its password with --password-file FILE or ") +
          kPasswordVariable;
  return std::nullopt;
}

int UnlockBackupForRun(const char* command, const std::string& backup,
                       const std::string& passwordFile,
                       std::shared_ptr<CEncryptedBackup>& unlocked) {
  unlocked.reset();
  if (!IsEncryptedBackup(backup)) return kExitOk;
  RemoveCopiesOnSignals();
  std::string error;
  std::optional<std::string> password = ObtainBackupPassword(passwordFile, error);
  if (!password) return Fail(command, error);
  int status = 0;
  {
    CTerminalProgress progress("unlocking backup");
    unlocked = CEncryptedBackup::Unlock(
        backup, *password, [&](int percent) { progress.Progress(percent); }, status, error);
    progress.Finish();
  }
  std::fill(password->begin(), password->end(), '\0');
  if (!unlocked) {
    if (status == CEncryptedBackup::kWrongPassword) return Fail(command, error);
    return Fail(command, "cannot unlock '" + backup + "': " + error);
  }
  return kExitOk;
}

}  // namespace tarsen::cli
