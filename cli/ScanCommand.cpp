// `tarsen scan`: analyses categories of one backup and prints, per category, how many live records
// it holds and how many deleted ones were recovered. Categories this build cannot read yet are
// listed as such; asking for one by name is a failure, scanning everything is not.
#include <cstdio>
#include <string>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace tarsen::cli {
namespace {

const char kName[] = "scan";

const char kUsage[] =
    "Usage: tarsen scan BACKUP [--category NAME|CODE]... [--json] [--password-file F]\n"
    "\n"
    "Analyses categories of the backup folder BACKUP (deleted records included) and prints the\n"
    "live and the recovered deleted records of each. Without --category every category is\n"
    "scanned; those this build cannot read yet are listed as not available.\n"
    "  --category C  sms, contacts, calls, calendar, safari, notes, reminders, whatsapp,\n"
    "                voicememos, photos, videos, note-attachments, message-attachments,\n"
    "                wechat-files, whatsapp-files, qq, wechat-contacts, wechat, or a code 0-17\n"
    "                (repeatable)\n"
    "  --json        print one JSON object instead of a table\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n";

enum class Status { kFound, kNothing, kAccounts, kUnavailable };

const char* StatusText(Status status) {
  switch (status) {
    case Status::kFound:
      return "found";
    case Status::kNothing:
      return "nothing found";
    case Status::kAccounts:
      return "several accounts";
    case Status::kUnavailable:
      return "not available yet";
  }
  return "";
}

struct ScanRow {
  int code = -1;
  Status status = Status::kNothing;
  RecordCounts counts;
};

int RunScan(const std::vector<std::string>& args) {
  auto parsed =
      ParseArgs(args, {{"category", true}, {"json", false}, {"password-file", true}}, kName);
  if (!parsed) return kExitUsage;
  if (parsed->Has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (parsed->positional.size() != 1) return UsageError(kName, "give exactly one backup folder");
  const std::string backup = parsed->positional.front();

  std::vector<int> codes;
  if (!ResolveCategories(parsed->All("category"), kName, codes)) return kExitFailure;
  const bool named = !codes.empty();
  if (!named) codes = AllCategoriesInOrder();

  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  // Encrypted backups are unlocked once for the whole run (cli/BackupPassword.h).
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, parsed->Get("password-file"), unlocked)) {
    return status;
  }
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  std::vector<ScanRow> rows;
  std::vector<std::string> unavailable;
  for (int code : codes) {
    ScanRow row;
    row.code = code;
    if (!CategoryAvailable(code)) {
      row.status = Status::kUnavailable;
      unavailable.push_back(CategoryNameOf(code));
      rows.push_back(row);
      continue;
    }
    CCategoryRun run;
    if (!run.Run(backup, code)) return Fail(kName, "'" + backup + "' is not a readable backup");
    row.counts = CountRecords(run.Results());
    if (run.Panel() == kPanelAccountChoice) {
      row.status = Status::kAccounts;
    } else if (row.counts.live + row.counts.deleted > 0) {
      row.status = Status::kFound;
    }
    rows.push_back(row);
  }

  if (parsed->Has("json")) {
    std::string out = "{\"backup\":" + JsonString(backup) + ",\"categories\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
      const ScanRow& row = rows[i];
      out += i ? ",\n " : "\n ";
      out += "{\"name\":" + JsonString(CategoryNameOf(row.code)) +
             ",\"code\":" + std::to_string(row.code) +
             ",\"available\":" + (row.status == Status::kUnavailable ? "false" : "true") +
             ",\"status\":" + JsonString(StatusText(row.status)) +
             ",\"live\":" + std::to_string(row.counts.live) +
             ",\"deleted\":" + std::to_string(row.counts.deleted) + "}";
    }
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    std::printf("%-20s %8s %8s  %s\n", "CATEGORY", "LIVE", "DELETED", "STATUS");
    for (const ScanRow& row : rows) {
      if (row.status != Status::kUnavailable) {
        std::printf("%-20s %8d %8d  %s\n", CategoryNameOf(row.code), row.counts.live,
                    row.counts.deleted, StatusText(row.status));
      }
    }
    if (!unavailable.empty()) {
      std::string list;
      for (const std::string& name : unavailable) list += (list.empty() ? "" : ", ") + name;
      std::printf("not available yet: %s\n", list.c_str());
    }
  }
  std::fflush(stdout);

  if (named && !unavailable.empty()) {
    std::string list;
    for (const std::string& name : unavailable) list += (list.empty() ? "" : ", ") + name;
    return Fail(kName, "not available in this build yet: " + list);
  }
  return kExitOk;
}

const CommandRegistrar kRegistrar({kName, "count live and recovered deleted records per category",
                                   RunScan, 20});

}  // namespace
}  // namespace tarsen::cli
