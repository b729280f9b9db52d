// `tarsen scan`: analyses categories of one backup and prints, per category, how many live records
// it holds and how many deleted ones were recovered. A category whose database is damaged says so
// with SQLite's reason, next to what could still be read. Categories this build cannot read yet are
// listed as such; asking for one by name is a failure, scanning everything is not. The WeChat
// accounts the backup holds are listed after the categories, so that `--account` can name one.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "sources/wechat/WxAccounts.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen::cli {
namespace {

const char kName[] = "scan";

const char kUsage[] =
    "Usage: tarsen scan BACKUP [--category NAME|CODE]... [--json] [--password-file F] [--folder]\n"
    "\n"
    "Analyses categories of the backup folder BACKUP (deleted records included) and prints the\n"
    "live and the recovered deleted records of each, and the earlier versions of live records\n"
    "found beside them. Without --category every category is\n"
    "scanned; those this build cannot read yet are listed as not available. A category whose\n"
    "database is damaged is marked \"damaged\" with the reason, and still lists what was read.\n"
    "The WeChat accounts found are listed after the categories (key, user name and name), for\n"
    "show and export --account.\n"
    "Ctrl-C stops the scan (exit status 130).\n"
    "  --category C  sms, contacts, calls, calendar, safari, notes, reminders, whatsapp,\n"
    "                voicememos, photos, videos, note-attachments, message-attachments,\n"
    "                wechat-files, whatsapp-files, qq, wechat-contacts, wechat, or a code 0-17\n"
    "                (repeatable)\n"
    "  --json        print one JSON object instead of a table; the attachment categories\n"
    "                (note-attachments, message-attachments, whatsapp-files) add\n"
    "                \"attachments\": found, missing (named by a record, not in the backup)\n"
    "                and unnamed (in the backup, named by no record)\n"
    "  --folder      BACKUP is a folder of extracted files, not a device backup\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n";

enum class Status { kFound, kNothing, kAccounts, kUnavailable, kDamaged };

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
    case Status::kDamaged:
      return "damaged";
  }
  return "";
}

struct ScanRow {
  int code = -1;
  Status status = Status::kNothing;
  RecordCounts counts;
  std::vector<std::string> warnings;
  std::optional<AttachmentAudit> audit;  // the attachment categories of notes, messages, WhatsApp
};

struct AccountRow {
  std::string key;
  std::string userName;
  std::string name;
};

// The accounts a WeChat category run found; empty for every other category.
std::vector<AccountRow> WeChatAccountsOf(CCategoryRun& run) {
  std::vector<AccountRow> out;
  const CCategoryHolder* holder = run.Holder();
  if (!holder || !holder->m_accounts) return out;
  const auto found = holder->m_accounts->m_sets.find("wechat");
  if (found == holder->m_accounts->m_sets.end()) return out;
  const auto* set = dynamic_cast<const CWxAccountSet*>(found->second.get());
  if (!set) return out;
  for (const auto& account : set->Accounts())
    out.push_back({account->m_accountKey, account->m_userName, account->m_name});
  return out;
}

struct Options {
  std::string passwordFile;
  std::vector<std::string> backups;
  bool folder = false;
  std::vector<std::string> categories;
  bool json = false;
};

int RunScan(const Options& options) {
  if (options.backups.size() != 1) return UsageError(kName, "give exactly one backup folder");
  const std::string& backup = options.backups.front();

  std::vector<int> codes;
  if (!ResolveCategories(options.categories, kName, codes)) return kExitFailure;
  const bool named = !codes.empty();
  if (!named) codes = AllCategoriesInOrder();

  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  // Encrypted backups are unlocked once for the whole run (cli/BackupPassword.h).
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, options.passwordFile, unlocked)) {
    return status;
  }
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  std::vector<ScanRow> rows;
  std::vector<std::string> unavailable;
  std::vector<AccountRow> wechatAccounts;
  bool wechatScanned = false;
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
    run.SetPlainFolder(options.folder);
    if (!run.Run(backup, code)) return Fail(kName, NotABackupMessage(backup, options.folder));
    if (run.Panel() == kPanelStopped) {
      std::fprintf(stderr, "tarsen %s: stopped\n", kName);
      return kExitInterrupted;
    }
    row.counts = CountRecords(run.Results());
    if (run.Holder() && run.Holder()->m_data && run.Holder()->m_data->Audit()) {
      row.audit = *run.Holder()->m_data->Audit();
    }
    if (!wechatScanned) {
      wechatAccounts = WeChatAccountsOf(run);
      wechatScanned = !wechatAccounts.empty();
    }
    for (const LoadWarning& warning : run.Holder()->m_diagnostics.Warnings()) {
      row.warnings.push_back(FormatLoadWarning(warning));
    }
    if (!row.warnings.empty()) {
      row.status = Status::kDamaged;
    } else if (run.Panel() == kPanelAccountChoice) {
      row.status = Status::kAccounts;
    } else if (row.counts.live + row.counts.deleted + row.counts.earlier > 0) {
      row.status = Status::kFound;
    }
    rows.push_back(row);
  }

  if (options.json) {
    nlohmann::ordered_json out;
    out["backup"] = JsonText(backup);
    out["categories"] = nlohmann::ordered_json::array();
    for (const ScanRow& row : rows) {
      nlohmann::ordered_json item;
      item["name"] = CategoryNameOf(row.code);
      item["code"] = row.code;
      item["available"] = row.status != Status::kUnavailable;
      item["status"] = StatusText(row.status);
      item["live"] = row.counts.live;
      item["deleted"] = row.counts.deleted;
      item["earlier_versions"] = row.counts.earlier;
      if (row.audit) {
        item["attachments"] = {{"found", row.audit->found},
                               {"missing", row.audit->missing},
                               {"unnamed", row.audit->unnamed}};
      }
      item["warnings"] = nlohmann::ordered_json::array();
      for (const std::string& warning : row.warnings) item["warnings"].push_back(JsonText(warning));
      out["categories"].push_back(std::move(item));
    }
    out["wechatAccounts"] = nlohmann::ordered_json::array();
    for (const AccountRow& account : wechatAccounts) {
      nlohmann::ordered_json item;
      item["key"] = JsonText(account.key);
      item["userName"] = JsonText(account.userName);
      item["name"] = JsonText(account.name);
      out["wechatAccounts"].push_back(std::move(item));
    }
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("%-20s %8s %8s %8s  %s\n", "CATEGORY", "LIVE", "DELETED", "EARLIER", "STATUS");
    for (const ScanRow& row : rows) {
      if (row.status == Status::kUnavailable) continue;
      std::string status = StatusText(row.status);
      if (!row.warnings.empty()) status += ": " + TerminalText(row.warnings.front());
      std::printf("%-20s %8d %8d %8d  %s\n", CategoryNameOf(row.code), row.counts.live,
                  row.counts.deleted, row.counts.earlier, status.c_str());
      if (row.audit) {
        std::printf(
            "%-20s %8s %8s %8s  attachments named and found %d, named but not in the backup "
            "%d, in the backup but named by no record %d\n",
            "", "", "", "", row.audit->found, row.audit->missing, row.audit->unnamed);
      }
      for (size_t i = 1; i < row.warnings.size(); ++i) {
        std::printf("%-20s %8s %8s  %s\n", "", "", "", TerminalText(row.warnings[i]).c_str());
      }
    }
    if (!unavailable.empty()) {
      std::string list;
      for (const std::string& name : unavailable) list += (list.empty() ? "" : ", ") + name;
      std::printf("not available yet: %s\n", list.c_str());
    }
    if (!wechatAccounts.empty()) {
      std::printf("\n%-32s  %-24s  %s\n", "WECHAT ACCOUNT", "USER NAME", "NAME");
      for (const AccountRow& account : wechatAccounts) {
        std::printf("%-32s  %-24s  %s\n", TerminalText(account.key).c_str(),
                    TerminalText(account.userName).c_str(), TerminalText(account.name).c_str());
      }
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

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("BACKUP", options->backups);
  app.add_option("--password-file", options->passwordFile);
  app.add_flag("--folder", options->folder);
  app.add_option("--category", options->categories)->allow_extra_args(false);
  app.add_flag("--json", options->json);
  return [options] { return RunScan(*options); };
}

const CommandRegistrar kRegistrar({kName, "count live and recovered deleted records per category",
                                   kUsage, Declare, 20});

}  // namespace
}  // namespace tarsen::cli
