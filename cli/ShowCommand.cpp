// `tarsen show`: prints the records of one category of a backup as the results view lists them
// (conversations with their messages, contacts, calls), deleted records marked.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/CallItems.h"
#include "core/ContactItems.h"
#include "core/MessageItems.h"

namespace tarsen::cli {
namespace {

const char kName[] = "show";

const char kUsage[] =
    "Usage: tarsen show BACKUP --category NAME [--deleted-only] [--search TEXT] [--json]\n"
    "                  [--password-file F]\n"
    "\n"
    "Analyses one category of the backup folder BACKUP and prints its records, grouped as the\n"
    "program shows them (a conversation and its messages, ...). Records recovered from deleted\n"
    "data are marked [deleted].\n"
    "  --category C    the category: a name (sms, contacts, calls, ...) or a code 0-17\n"
    "  --deleted-only  only records recovered from deleted data\n"
    "  --search TEXT   only records whose fields (or conversation name) contain TEXT\n"
    "  --json          print one JSON object instead of text; recovered records say where\n"
    "                  they were found (\"found\", and \"wal_frame\" for a write-ahead log)\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n";

// Where a recovered record was carved from; null for categories that do not keep it.
const CarveOrigin* RecordOrigin(const BaseItem& record) {
  if (const auto* message = dynamic_cast<const DBITEM_Message*>(&record)) return &message->m_origin;
  if (const auto* call = dynamic_cast<const DBITEM_CallHistory*>(&record)) return &call->m_origin;
  if (const auto* contact = dynamic_cast<const DBITEM_AdrBFriend*>(&record)) {
    return &contact->m_origin;
  }
  return nullptr;
}

std::string RecordJson(const BaseItem& record) {
  std::string out = std::string("{\"deleted\":") + (record.m_deleted ? "true" : "false");
  if (record.m_time > 0 && std::isfinite(record.m_time)) {
    out += ",\"time_unix\":" + std::to_string(static_cast<long long>(record.m_time));
  }
  for (const auto& [name, value] : FieldsOf(record)) {
    out += "," + JsonString(name) + ":" + JsonString(value);
  }
  if (const CarveOrigin* origin = RecordOrigin(record); origin && origin->m_carved) {
    out += ",\"found\":" + JsonString(FormatCarveOrigin(*origin));
    if (origin->m_walFrame != 0) out += ",\"wal_frame\":" + std::to_string(origin->m_walFrame);
  }
  return out + "}";
}

void PrintJson(const std::string& backup, int code, const std::vector<RecordGroup>& groups) {
  std::string out = "{\"backup\":" + JsonString(backup) +
                    ",\"category\":" + JsonString(CategoryNameOf(code)) +
                    ",\"code\":" + std::to_string(code) + ",\"groups\":[";
  bool firstGroup = true;
  for (const RecordGroup& group : groups) {
    if (group.records.empty()) continue;
    out += firstGroup ? "\n " : ",\n ";
    firstGroup = false;
    out += "{\"name\":" + (group.head ? JsonString(group.head->m_name) : std::string("null")) +
           ",\"total\":" + std::to_string(group.total) +
           ",\"deleted\":" + std::to_string(group.deleted) + ",\"records\":[";
    for (size_t i = 0; i < group.records.size(); ++i) {
      out += (i ? ",\n  " : "\n  ") + RecordJson(*group.records[i]);
    }
    out += "]}";
  }
  out += "\n]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintText(const std::vector<RecordGroup>& groups) {
  for (const RecordGroup& group : groups) {
    if (group.records.empty()) continue;
    std::string indent;
    if (group.head) {
      std::printf("== %s (%d %s, %d deleted)\n", TerminalText(group.head->m_name).c_str(),
                  group.total, group.total == 1 ? "record" : "records", group.deleted);
      indent = "  ";
    }
    for (const BaseItem* record : group.records) {
      std::string line = indent + (record->m_deleted ? "[deleted] " : "          ");
      bool first = true;
      for (const auto& [name, value] : FieldsOf(*record)) {
        if (value.empty()) continue;
        line += (first ? "" : "  |  ") + TerminalText(value);
        first = false;
      }
      std::printf("%s\n", line.c_str());
    }
    if (group.head) std::printf("\n");
  }
}

int RunShow(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args,
                          {{"category", true},
                           {"deleted-only", false},
                           {"search", true},
                           {"json", false},
                           {"password-file", true}},
                          kName);
  if (!parsed) return kExitUsage;
  if (parsed->Has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (parsed->positional.size() != 1) return UsageError(kName, "give exactly one backup folder");
  if (parsed->All("category").size() != 1) return UsageError(kName, "give one --category");
  const std::string backup = parsed->positional.front();

  std::vector<int> codes;
  if (!ResolveCategories(parsed->All("category"), kName, codes)) return kExitFailure;
  const int code = codes.front();
  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  // Encrypted backups are unlocked once for the whole run (cli/BackupPassword.h).
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, parsed->Get("password-file"), unlocked)) {
    return status;
  }
  if (!CategoryAvailable(code)) {
    return Fail(kName, std::string("category '") + CategoryNameOf(code) +
                           "' is not available in this build yet");
  }
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  CCategoryRun run;
  if (!run.Run(backup, code)) return Fail(kName, "'" + backup + "' is not a readable backup");
  if (run.Panel() == kPanelAccountChoice) {
    return Fail(kName,
                "the backup holds several accounts of this app; choosing one is not "
                "supported by the command line yet");
  }
  RecordFilter filter;
  filter.deletedOnly = parsed->Has("deleted-only");
  filter.search = parsed->Get("search");
  const std::vector<RecordGroup> groups = GroupRecords(run.Results(), filter);

  if (parsed->Has("json")) {
    PrintJson(backup, code, groups);
  } else {
    PrintText(groups);
  }
  size_t shown = 0;
  for (const RecordGroup& group : groups) shown += group.records.size();
  if (shown == 0) {
    std::fprintf(stderr, "tarsen %s: no matching %s records in '%s'\n", kName, CategoryNameOf(code),
                 backup.c_str());
  }
  return kExitOk;
}

const CommandRegistrar kRegistrar({kName, "print the records of a category, deleted ones marked",
                                   RunShow, 30});

}  // namespace
}  // namespace tarsen::cli
