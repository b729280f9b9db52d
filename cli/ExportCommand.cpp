// `tarsen export`: the record export of the desktop program for every record of a category (or
// only the deleted ones): CSV and an HTML page below <out>/<device>/<date>/<category>, or copied
// files for the media categories. The output folder is checked before the backup is analysed, so
// an unwritable folder fails at once rather than after a long analysis.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "pipeline/ExportDriver.h"
#include "pipeline/Lang.h"

namespace tarsen::cli {
namespace {

namespace fs = std::filesystem;

const char kName[] = "export";

const char kUsage[] =
    "Usage: tarsen export BACKUP --out DIR [--category NAME]... [--deleted-only]\n"
    "                    [--csv-encoding utf8-bom|utf8|gbk] [--lang cn|en] [--password-file F]\n"
    "\n"
    "Analyses categories of the backup folder BACKUP and exports all their records (or only the\n"
    "deleted ones) into DIR/<device>/<date>/<category>: a CSV file and an HTML page, or copies of\n"
    "the files for photos, videos and attachments. Without --category every category this build\n"
    "can read is exported (those with nothing found are skipped).\n"
    "  --out DIR          export folder, created when missing; never inside the backup\n"
    "  --category C       a name (sms, contacts, calls, ...) or a code 0-17 (repeatable)\n"
    "  --deleted-only     only records recovered from deleted data\n"
    "  --csv-encoding E   utf8-bom (default), utf8 or gbk\n"
    "  --lang L           language of headers and names: cn or en (default: the program's)\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n";

// For --deleted-only the exporters, which write every record of a handed group, get groups that
// hold only their deleted records: the children are swapped for the export and put back after.
class CDeletedOnlyView {
 public:
  ~CDeletedOnlyView() {
    for (auto& [group, children] : m_saved) group->m_children = std::move(children);
  }
  // Appends the deleted part of `item` to `selection`; groups without a deleted record and live
  // records are left out.
  void Add(BaseItem* item, ItemList& selection) {
    auto* group = dynamic_cast<FriendItem*>(item);
    if (group && !group->m_children.empty()) {
      ItemList deleted;
      for (BaseItem* child : group->m_children) {
        if (child && child->m_deleted) deleted.push_back(child);
      }
      if (deleted.empty()) return;
      m_saved.emplace_back(group, std::move(group->m_children));
      group->m_children = std::move(deleted);
      selection.push_back(item);
    } else if (item && item->m_deleted) {
      selection.push_back(item);
    }
  }

 private:
  std::vector<std::pair<FriendItem*, ItemList>> m_saved;
};

void Tick(ItemList& selection) {
  for (BaseItem* item : selection) {
    item->m_selected = 1;
    if (auto* group = dynamic_cast<FriendItem*>(item)) {
      for (BaseItem* child : group->m_children) {
        if (child) child->m_selected = 1;
      }
    }
  }
}

void PrintWritten(const char* category, int records, const ExportResult& result) {
  std::printf("%-20s %6d records  %s\n", category, records, result.output.c_str());
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(result.output, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path().lexically_relative(result.output));
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) std::printf("%-20s %14s  %s\n", "", "", file.c_str());
}

int RunExport(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args,
                          {{"category", true},
                           {"out", true},
                           {"deleted-only", false},
                           {"csv-encoding", true},
                           {"password-file", true},
                           {"lang", true}},
                          kName);
  if (!parsed) return kExitUsage;
  if (parsed->Has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (parsed->positional.size() != 1) return UsageError(kName, "give exactly one backup folder");
  if (parsed->Get("out").empty()) return UsageError(kName, "--out DIR is required");
  const std::string backup = parsed->positional.front();
  const fs::path out = parsed->Get("out");
  auto encoding = ParseCsvEncoding(parsed->Get("csv-encoding", "utf8-bom"));
  if (!encoding) {
    return UsageError(kName, "--csv-encoding takes utf8-bom, utf8 or gbk, not '" +
                                 parsed->Get("csv-encoding") + "'");
  }
  const std::string language = parsed->Get("lang");
  if (!language.empty() && language != "cn" && language != "en" && language != "CN" &&
      language != "EN") {
    return UsageError(kName, "--lang takes cn or en, not '" + language + "'");
  }

  std::vector<int> codes;
  if (!ResolveCategories(parsed->All("category"), kName, codes)) return kExitFailure;
  const bool named = !codes.empty();
  if (!named) codes = AllCategoriesInOrder();
  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  for (int code : codes) {
    if (named && !CategoryAvailable(code)) {
      return Fail(kName, std::string("category '") + CategoryNameOf(code) +
                             "' is not available in this build yet");
    }
  }
  // Before the export folder exists: a wrong password must leave nothing written.
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, parsed->Get("password-file"), unlocked)) {
    return status;
  }
  if (!PrepareOutputFolder(out, {backup}, error)) return Fail(kName, error);
  if (!LoadProgramTexts(language, error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }
  const LangLookup lang = ProgramLangLookup();

  int exported = 0;
  for (int code : codes) {
    if (!CategoryAvailable(code)) continue;
    CCategoryRun run;
    if (!run.Run(backup, code)) return Fail(kName, "'" + backup + "' is not a readable backup");
    if (run.Panel() == kPanelAccountChoice) {
      std::fprintf(stderr, "tarsen %s: %s: several accounts; not exported\n", kName,
                   CategoryNameOf(code));
      continue;
    }
    ItemList selection;
    CDeletedOnlyView deletedOnly;
    if (parsed->Has("deleted-only")) {
      for (BaseItem* item : run.Results()) deletedOnly.Add(item, selection);
    } else {
      selection = run.Results();
    }
    if (selection.empty()) {
      if (named) {
        std::fprintf(stderr, "tarsen %s: %s: nothing to export\n", kName, CategoryNameOf(code));
      }
      continue;
    }
    Tick(selection);

    CTerminalProgress progress(std::string("exporting ") + CategoryNameOf(code));
    RecordExportRequest request;
    request.code = code;
    request.holder = run.Holder();
    request.selection = selection;
    request.folder = out;
    request.deviceName = ExportDeviceName("", backup, lang);
    request.backupFolder = backup;
    request.csvEncoding = *encoding;
    request.progress = &progress;
    request.lang = lang;
    const ExportResult result = RunRecordExport(request);
    progress.Finish();
    if (!result.ok) {
      return Fail(kName, std::string(CategoryNameOf(code)) + ": " +
                             (result.error.empty() ? result.errorKey : result.error));
    }
    int records = 0;
    for (const RecordGroup& group : GroupRecords(selection, {})) records += group.total;
    PrintWritten(CategoryNameOf(code), records, result);
    ++exported;
  }
  if (exported == 0) std::fprintf(stderr, "tarsen %s: nothing was exported\n", kName);
  return kExitOk;
}

const CommandRegistrar kRegistrar({kName, "export the records of categories as CSV and HTML",
                                   RunExport, 40});

}  // namespace
}  // namespace tarsen::cli
