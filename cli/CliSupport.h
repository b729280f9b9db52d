// What the commands share: error lines, category resolution, the terminal progress bar, JSON and
// terminal text, and one analysis run waited for with Ctrl-C honoured.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/BaseItem.h"
#include "core/CategorySource.h"
#include "core/Events.h"
#include "pipeline/CategoryTable.h"
#include "pipeline/RecordView.h"

namespace tarsen {
class CAnalysisDriver;
}

namespace tarsen::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Writes "tarsen <command>: <message>" as one line on stderr and returns kExitFailure.
int Fail(const char* command, const std::string& message);
// The same for bad usage; returns kExitUsage.
int UsageError(const char* command, const std::string& message);

// Draws a one-line progress bar on stderr when it is a terminal; silent otherwise. Serves both the
// analysis worker (Progress) and the export worker (SetProgress, AddProgress); may be called from
// any thread.
class CTerminalProgress : public IEventSink, public IExportProgress {
 public:
  explicit CTerminalProgress(std::string label);
  ~CTerminalProgress() override;
  void Progress(int percent) override;
  void Result(int panel) override { (void)panel; }
  void SetProgress(int percent) override;
  void AddProgress(double delta) override;
  // True once the user pressed Ctrl-C: a long export stops at its next file.
  bool StopRequested() const override;
  void Finish();

 private:
  void Draw(int percent);

  std::string m_label;
  bool m_enabled;
  std::mutex m_lock;
  int m_last = -1;
  double m_value = 0.0;
  bool m_finished = false;
};

// `text` repaired to valid UTF-8, for a JSON document: carved bytes never make it unreadable.
std::string JsonText(const std::string& text);

// Record text made safe for a terminal: invalid UTF-8 replaced, control characters (which carved
// data may hold, escape sequences included) shown as spaces.
std::string TerminalText(const std::string& text);

// Loads the base settings, the soft settings and the language table from the data folder and
// installs the language lookup of the data sources. `language` ("cn", "en") overrides the user's
// choice for this run; empty keeps it. False with `error` set when the files cannot be read; texts
// then fall back to their keys.
bool LoadProgramTexts(const std::string& language, std::string& error);

// "cn" or "en" in either case.
bool ValidLanguage(const std::string& language);

// Makes `zone` ("UTC", "Asia/Shanghai", a name of the system's zone database) the zone record times
// are shown in, for the rest of the process. False, with nothing changed, for a name the system
// does not know.
bool ApplyTimeZone(const std::string& zone);

// Resolves the --category values; an unknown one gives false and one line on stderr.
bool ResolveCategories(const std::vector<std::string>& texts, const char* command,
                       std::vector<int>& codes);
// Every category code in the order the commands go through them when none is named: the phone's
// own apps first, the messaging apps last.
std::vector<int> AllCategoriesInOrder();

// False with `error` set when `folder` does not exist, is not a folder or cannot be read.
bool CheckBackupFolder(const std::string& folder, std::string& error);
// Why `folder` could not be read as a backup: a folder without a manifest is no device backup
// unless --folder (`plainFolder`) was given; anything else has a manifest that cannot be read.
std::string NotABackupMessage(const std::string& folder, bool plainFolder);
// Creates `out` when missing and checks that it can be written. Refuses a folder inside one of
// `backups`: a backup is evidence and nothing is written below it.
bool PrepareOutputFolder(const std::filesystem::path& out, const std::vector<std::string>& backups,
                         std::string& error);

// One category analysed on one backup, waited for, with a progress bar on a terminal.
class CCategoryRun {
 public:
  CCategoryRun();
  ~CCategoryRun();
  CCategoryRun(const CCategoryRun&) = delete;
  CCategoryRun& operator=(const CCategoryRun&) = delete;

  // False when the backup cannot be opened. Blocks until the analysis has ended; Ctrl-C stops
  // it, and Panel() is then kPanelStopped.
  bool Run(const std::string& folder, int code);
  // Reads a folder without a manifest as extracted files (--folder); call before Run.
  void SetPlainFolder(bool plainFolder) { m_plainFolder = plainFolder; }
  // The password locked notes are opened with; call before Run.
  void SetNotesPassword(std::string password) { m_notesPassword = std::move(password); }
  // The panel the run ended with (ResultPanel).
  int Panel() const { return m_panel; }
  // The run's holder; null before Run.
  CCategoryHolder* Holder();
  // The grouped results; empty when nothing was loaded.
  const ItemList& Results();

 private:
  class CSink;
  std::unique_ptr<CSink> m_sink;
  std::unique_ptr<CAnalysisDriver> m_driver;
  std::string m_notesPassword;
  bool m_plainFolder = false;
  int m_panel = kPanelNothingFound;
};

// Reads the password of --notes-password-file: the file's first line, without its line end. A
// password is taken from a file only, so that it never shows in the process list or the shell
// history. False with `error` set when the file cannot be read or holds no password.
bool ReadNotesPasswordFile(const std::string& path, std::string& password, std::string& error);

// Applies --account to a run of a messaging app: with `account` empty a run that needs a choice
// fails, naming the accounts; otherwise the named account's records become the results. False with
// `error` set when no account can be used.
bool ChooseRunAccount(CCategoryRun& run, const std::string& account, std::string& error);

// "damaged: <reason>" lines of the run's diagnostics, one per failed table; empty when all read.
std::vector<std::string> RunWarnings(const CCategoryHolder* holder);

}  // namespace tarsen::cli
