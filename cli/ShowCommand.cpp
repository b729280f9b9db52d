// `tarsen show`: prints the records of one category of a backup as the results view lists them
// (conversations with their messages, contacts, calls), deleted records marked. The fields are the
// category's record columns, the same the exports write.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "pipeline/Lang.h"

namespace tarsen::cli {
namespace {

const char kName[] = "show";

const char kUsage[] =
    "Usage: tarsen show BACKUP --category NAME [--deleted-only] [--search TEXT] [--json]\n"
    "                   [--lang cn|en] [--tz ZONE] [--password-file F] [--folder]\n"
    "                   [--notes-password-file F] [--account KEY|NAME|N] [--missing]\n"
    "\n"
    "Analyses one category of the backup folder BACKUP and prints its records, grouped as the\n"
    "program shows them (a conversation and its messages, ...). Records recovered from deleted\n"
    "data are marked [deleted]; a record as it read before a change (an edited message, a\n"
    "changed call) is marked [earlier version]; rows carved from a database whose live read\n"
    "stopped early, which may be live or deleted, are marked [recovered from a damaged database].\n"
    "  --category C    the category: a name (sms, contacts, calls, ...) or a code 0-17\n"
    "  --deleted-only  only records recovered from deleted data and earlier versions\n"
    "  --search TEXT   only records whose fields (or conversation name) contain TEXT\n"
    "  --json          print one JSON object instead of text; recovered records say where\n"
    "                  they were found (\"found\", and \"wal_frame\" for a write-ahead log)\n"
    "  --lang L        language of labels: cn or en (default: the program's)\n"
    "  --tz ZONE       time zone of the times shown, such as UTC or Asia/Shanghai (default:\n"
    "                  the machine's); the first line (or \"time_zone\" in JSON) names it\n"
    "  --folder        BACKUP is a folder of extracted files, not a device backup\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n"
    "  --notes-password-file F  password of locked notes: the first line of F\n"
    "  --account A     messaging apps with several accounts: the account to show, by key,\n"
    "                  user name, WeChat ID, name or its number in the list\n"
    "  --missing       note-attachments, message-attachments, whatsapp-files: list the\n"
    "                  attachments the app's records name but the backup does not hold\n";

struct Options {
  std::string passwordFile;
  std::vector<std::string> backups;
  bool folder = false;
  std::vector<std::string> categories;
  bool deletedOnly = false;
  std::string search;
  bool json = false;
  std::string language;
  std::string notesPasswordFile;
  std::string timeZone;
  std::string account;
  bool missing = false;
};

// The attachments named but absent, one per line (or one JSON object).
int PrintMissing(const std::string& backup, int code, const AttachmentAudit& audit, bool json) {
  if (json) {
    nlohmann::ordered_json out;
    out["backup"] = JsonText(backup);
    out["category"] = CategoryNameOf(code);
    out["found"] = audit.found;
    out["missing"] = audit.missing;
    out["unnamed"] = audit.unnamed;
    out["missing_attachments"] = nlohmann::ordered_json::array();
    for (const MissingAttachment& m : audit.missingList) {
      out["missing_attachments"].push_back(
          {{"name", JsonText(m.name)}, {"owner", JsonText(m.owner)}, {"path", JsonText(m.path)}});
    }
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  std::printf(
      "%d attachments named but not in the backup (%d found, %d files named by no "
      "record)\n",
      audit.missing, audit.found, audit.unnamed);
  for (const MissingAttachment& m : audit.missingList) {
    std::printf("%s  |  %s  |  %s\n", TerminalText(m.name).c_str(), TerminalText(m.owner).c_str(),
                TerminalText(m.path).c_str());
  }
  return kExitOk;
}

nlohmann::ordered_json RecordJson(const BaseItem& record, const RecordFields& fields) {
  nlohmann::ordered_json out;
  out["deleted"] = IsDeletedRecord(record);
  out["state"] = RecordStateText(record);
  if (record.m_time > 0 && std::isfinite(record.m_time)) {
    out["time_unix"] = static_cast<long long>(record.m_time);
  }
  for (const auto& [name, value] : fields) out[name] = JsonText(value);
  if (const std::string found = FormatCarveOrigin(record.m_origin); !found.empty()) {
    out["found"] = found;
    if (record.m_origin.m_walFrame != 0) out["wal_frame"] = record.m_origin.m_walFrame;
  }
  return out;
}

std::string Dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PrintJson(const std::string& backup, int code, const std::vector<RecordGroup>& groups,
               const RecordKind* kind, const LangLookup& lang) {
  // One record per line keeps a long listing readable and streamable.
  std::string out = "{\"backup\":" + Dump(JsonText(backup)) +
                    ",\"category\":" + Dump(CategoryNameOf(code)) +
                    ",\"code\":" + std::to_string(code) +
                    ",\"time_zone\":" + Dump(JsonText(TimeZoneLabel())) + ",\"groups\":[";
  bool firstGroup = true;
  for (const RecordGroup& group : groups) {
    if (group.records.empty()) continue;
    out += firstGroup ? "\n " : ",\n ";
    firstGroup = false;
    out += "{\"name\":" + (group.head ? Dump(JsonText(group.head->m_name)) : "null") +
           ",\"total\":" + std::to_string(group.total) +
           ",\"deleted\":" + std::to_string(group.deleted - group.earlier) +
           ",\"earlier_versions\":" + std::to_string(group.earlier) + ",\"records\":[";
    const ColumnContext context{group.head, &lang};
    for (size_t i = 0; i < group.records.size(); ++i) {
      const BaseItem& record = *group.records[i];
      const RecordFields fields = kind ? FieldsOf(*kind, record, context) : RecordFields();
      out += (i ? ",\n  " : "\n  ") + Dump(RecordJson(record, fields));
    }
    out += "]}";
  }
  out += "\n]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintText(const std::vector<RecordGroup>& groups, const RecordKind* kind,
               const LangLookup& lang) {
  std::printf("(times in %s)\n", TerminalText(TimeZoneLabel()).c_str());
  for (const RecordGroup& group : groups) {
    if (group.records.empty()) continue;
    std::string indent;
    if (group.head) {
      std::string earlier;
      if (group.earlier) {
        earlier = ", " + std::to_string(group.earlier) +
                  (group.earlier == 1 ? " earlier version" : " earlier versions");
      }
      std::printf("== %s (%d %s, %d deleted%s)\n", TerminalText(group.head->m_name).c_str(),
                  group.total, group.total == 1 ? "record" : "records",
                  group.deleted - group.earlier, earlier.c_str());
      indent = "  ";
    }
    const ColumnContext context{group.head, &lang};
    for (const BaseItem* record : group.records) {
      std::string line = indent + (record->m_deleted ? "[deleted] " : "          ");
      if (record->m_state != RecordState::kLive) {
        line = indent + "[" + RecordStateText(*record) + "] ";
      }
      bool first = true;
      const RecordFields fields = kind ? FieldsOf(*kind, *record, context) : RecordFields();
      for (const auto& [name, value] : fields) {
        if (value.empty()) continue;
        line += (first ? "" : "  |  ") + TerminalText(value);
        first = false;
      }
      std::printf("%s\n", line.c_str());
    }
    if (group.head) std::printf("\n");
  }
}

int RunShow(const Options& options) {
  if (options.backups.size() != 1) return UsageError(kName, "give exactly one backup folder");
  if (options.categories.size() != 1) return UsageError(kName, "give one --category");
  if (!options.language.empty() && !ValidLanguage(options.language)) {
    return UsageError(kName, "--lang takes cn or en, not '" + options.language + "'");
  }
  if (!options.timeZone.empty() && !ApplyTimeZone(options.timeZone)) {
    return UsageError(
        kName, "--tz takes a zone such as UTC or Asia/Shanghai, not '" + options.timeZone + "'");
  }
  const std::string& backup = options.backups.front();

  std::vector<int> codes;
  if (!ResolveCategories(options.categories, kName, codes)) return kExitFailure;
  const int code = codes.front();
  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  // Encrypted backups are unlocked once for the whole run (cli/BackupPassword.h).
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, options.passwordFile, unlocked)) {
    return status;
  }
  std::string notesPassword;
  if (!options.notesPasswordFile.empty() &&
      !ReadNotesPasswordFile(options.notesPasswordFile, notesPassword, error)) {
    return Fail(kName, error);
  }
  if (!CategoryAvailable(code)) {
    return Fail(kName, std::string("category '") + CategoryNameOf(code) +
                           "' is not available in this build yet");
  }
  if (!LoadProgramTexts(options.language, error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  CCategoryRun run;
  run.SetPlainFolder(options.folder);
  run.SetNotesPassword(notesPassword);
  if (!run.Run(backup, code)) return Fail(kName, NotABackupMessage(backup, options.folder));
  if (run.Panel() == kPanelStopped) {
    std::fprintf(stderr, "tarsen %s: stopped\n", kName);
    return kExitInterrupted;
  }
  if (!ChooseRunAccount(run, options.account, error)) return Fail(kName, error);
  for (const std::string& warning : RunWarnings(run.Holder())) {
    std::fprintf(stderr, "tarsen %s: %s\n", kName, TerminalText(warning).c_str());
  }
  if (options.missing) {
    const CCategoryHolder* holder = run.Holder();
    const AttachmentAudit* audit = holder && holder->m_data ? holder->m_data->Audit() : nullptr;
    if (!audit) {
      return UsageError(kName, std::string("--missing lists the attachments of note-attachments, "
                                           "message-attachments and whatsapp-files, not of ") +
                                   CategoryNameOf(code));
    }
    return PrintMissing(backup, code, *audit, options.json);
  }
  const CategoryEntry* entry = FindCategory(code);
  const RecordKind* kind = entry && entry->columns ? &entry->columns() : nullptr;
  const LangLookup lang = ProgramLangLookup();
  RecordFilter filter;
  filter.deletedOnly = options.deletedOnly;
  filter.search = options.search;
  const std::vector<RecordGroup> groups = GroupRecords(run.Results(), filter, kind, lang);

  if (options.json) {
    PrintJson(backup, code, groups, kind, lang);
  } else {
    PrintText(groups, kind, lang);
  }
  size_t shown = 0;
  for (const RecordGroup& group : groups) shown += group.records.size();
  if (shown == 0) {
    std::fprintf(stderr, "tarsen %s: no matching %s records in '%s'\n", kName, CategoryNameOf(code),
                 backup.c_str());
  }
  return kExitOk;
}

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("BACKUP", options->backups);
  app.add_option("--password-file", options->passwordFile);
  app.add_flag("--folder", options->folder);
  app.add_option("--category", options->categories)->allow_extra_args(false);
  app.add_flag("--deleted-only", options->deletedOnly);
  app.add_option("--search", options->search);
  app.add_flag("--json", options->json);
  app.add_option("--lang", options->language);
  app.add_option("--notes-password-file", options->notesPasswordFile,
                 "file whose first line is the password of locked notes");
  app.add_option("--tz", options->timeZone);
  app.add_option("--account", options->account);
  app.add_flag("--missing", options->missing);
  return [options] { return RunShow(*options); };
}

const CommandRegistrar kRegistrar({kName, "print the records of a category, deleted ones marked",
                                   kUsage, Declare, 30});

}  // namespace
}  // namespace tarsen::cli
