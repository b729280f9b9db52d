// Argument parsing, category names and the terminal progress bar shared by the commands.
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

// Parsed command line of one command: options by name (repeatable ones keep every value in order)
// and positional arguments.
struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;
  bool Has(const std::string& name) const { return options.count(name) > 0; }
  // The last value given for `name`, or `fallback`.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& All(const std::string& name) const;
};

struct OptionSpec {
  const char* name;  // without the leading dashes
  bool takesValue;
};

// Accepts "--name value", "--name=value" and flags; "--" ends options. On an unknown option or a
// missing value returns nothing and writes one line to stderr.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs, const char* command);

// Category names of the command line ("sms", "contacts", ...) and the codes 0 to 17.
struct CategoryName {
  int code;
  const char* name;
};
const std::vector<CategoryName>& CategoryNames();
// Accepts a name (case-insensitive) or a decimal code; -1 when unknown.
int CategoryFromText(const std::string& text);
const char* CategoryNameOf(int code);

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

// Writes `text` as a JSON string literal (quotes included) with control characters escaped and
// invalid UTF-8 replaced, so that carved bytes never make the document unreadable.
std::string JsonString(const std::string& text);

// Record text made safe for a terminal: invalid UTF-8 replaced, control characters (which carved
// data may hold, escape sequences included) shown as spaces.
std::string TerminalText(const std::string& text);

// Loads the base settings, the soft settings and the language table from the data folder and
// installs the language lookup of the data sources. `language` ("cn", "en") overrides the user's
// choice for this run; empty keeps it. False with `error` set when the files cannot be read; texts
// then fall back to their keys.
bool LoadProgramTexts(const std::string& language, std::string& error);

// Resolves the --category values; an unknown one gives false and one line on stderr.
bool ResolveCategories(const std::vector<std::string>& texts, const char* command,
                       std::vector<int>& codes);
// Every category code in the order the commands go through them when none is named: the phone's
// own apps first, the messaging apps last.
std::vector<int> AllCategoriesInOrder();
// True when this build has a data source for category `code`.
bool CategoryAvailable(int code);

// False with `error` set when `folder` does not exist, is not a folder or cannot be read.
bool CheckBackupFolder(const std::string& folder, std::string& error);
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

  // False when the backup cannot be opened. Blocks until the analysis has ended.
  bool Run(const std::string& folder, int code);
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
  int m_panel = kPanelNothingFound;
};

// Records the user sees. Results are either groups (a FriendItem holding records, such as a
// conversation) or records themselves (a contact, a call).
struct RecordFilter {
  bool deletedOnly = false;
  std::string search;  // case-insensitive for ASCII letters; empty matches everything
};
struct RecordGroup {
  const FriendItem* head = nullptr;  // null for a run of ungrouped records
  std::vector<BaseItem*> records;    // matching records in display order
  int total = 0;                     // records of the group before filtering
  int deleted = 0;                   // deleted records of the group before filtering
};
std::vector<RecordGroup> GroupRecords(const ItemList& results, const RecordFilter& filter);

struct RecordCounts {
  int live = 0;
  int deleted = 0;
};
RecordCounts CountRecords(const ItemList& results);

// Named fields of a record for printing, in display order; the category's record types give their
// own fields, any other record its time, key and text.
using RecordFields = std::vector<std::pair<std::string, std::string>>;
RecordFields FieldsOf(const BaseItem& record);

}  // namespace tarsen::cli
