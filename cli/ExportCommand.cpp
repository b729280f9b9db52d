// `tarsen export`: the record export of the desktop program for every record of a category (or
// only the deleted ones): CSV and an HTML page (and JSON Lines on request) below
// <out>/<device>/<date>/<category>, or copied files for the media categories. The output folder is
// checked before the backup is analysed, so an unwritable folder fails at once rather than after a
// long analysis.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backup/EncryptedBackup.h"
#include "cli/BackupPassword.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "pipeline/ExportDriver.h"
#include "pipeline/Lang.h"
#include "sources/voice/VoiceQueue.h"

namespace tarsen::cli {
namespace {

namespace fs = std::filesystem;

const char kName[] = "export";

const char kUsage[] =
    "Usage: tarsen export BACKUP --out DIR [--category NAME]... [--deleted-only]\n"
    "                    [--format csv,html,json] [--csv-encoding utf8-bom|utf8|gbk]\n"
    "                    [--lang cn|en] [--tz ZONE] [--password-file F] [--folder]\n"
    "                    [--notes-password-file F] [--account KEY|NAME|N]\n"
    "\n"
    "Analyses categories of the backup folder BACKUP and exports all their records (or only the\n"
    "deleted ones) into DIR/<device>/<date>/<category>: a CSV file and an HTML page, or copies of\n"
    "the files for photos, videos and attachments. <device> is the device name the backup's\n"
    "Info.plist gives; a run never writes into an earlier export: when DIR/<device>/<date>\n"
    "exists, it writes into \"<date> (2)\", \"<date> (3)\" .... Without --category every\n"
    "category this build can read is exported (those with nothing found are skipped). The last CSV "
    "column and the\n"
    "HTML \"found at\" column say where each recovered record was found. Cells a spreadsheet\n"
    "would run as a formula (starting with =, +, -, @) are written with a leading ' ; the JSON\n"
    "export keeps every text exactly.\n"
    "  --out DIR          export folder, created when missing; never inside the backup\n"
    "  --category C       a name (sms, contacts, calls, ...) or a code 0-17 (repeatable)\n"
    "  --deleted-only     only records recovered from deleted data and earlier versions\n"
    "  --format LIST      files to write: csv, html, json (JSON Lines, one object per record\n"
    "                     with \"deleted\" and \"found\"), comma-separated; default csv,html\n"
    "  --csv-encoding E   utf8-bom (default), utf8 or gbk\n"
    "  --lang L           language of headers and names: cn or en (default: the program's)\n"
    "  --folder           BACKUP is a folder of extracted files, not a device backup\n"
    "  --password-file F  password of an encrypted backup: the first line of F (else the\n"
    "                     variable TARSEN_BACKUP_PASSWORD, else asked for on a terminal)\n"
    "  --notes-password-file F  password of locked notes: the first line of F\n"
    "  --tz ZONE          time zone of the exported times, such as UTC or Asia/Shanghai\n"
    "                     (default: the machine's); time column titles name it\n"
    "  --account A        messaging apps with several accounts: the account to export, by\n"
    "                     key, user name, WeChat ID, name or its number in the list\n";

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

struct Options {
  std::string passwordFile;
  std::vector<std::string> backups;
  bool folder = false;
  std::vector<std::string> categories;
  std::string out;
  bool deletedOnly = false;
  std::string format = "csv,html";
  std::string csvEncoding = "utf8-bom";
  std::string language;
  std::string notesPasswordFile;
  std::string timeZone;
  std::string account;
};

// WeChat voice notes wait in the conversion queue while the analysis goes on; the export names
// their WAV files only once the queue is empty.
void DrainVoiceQueue() {
  std::unique_ptr<CTerminalProgress> progress;
  ProgramVoiceQueue().WaitForDrain([&progress](int finished, int total) {
    if (total == 0) return;
    if (!progress) progress = std::make_unique<CTerminalProgress>("converting voice notes");
    progress->SetProgress(finished * 100 / total);
  });
  if (progress) progress->Finish();
}

int RunExport(const Options& options) {
  if (options.backups.size() != 1) return UsageError(kName, "give exactly one backup folder");
  if (options.out.empty()) return UsageError(kName, "--out DIR is required");
  const std::string& backup = options.backups.front();
  const fs::path out = options.out;
  auto encoding = ParseCsvEncoding(options.csvEncoding);
  if (!encoding) {
    return UsageError(
        kName, "--csv-encoding takes utf8-bom, utf8 or gbk, not '" + options.csvEncoding + "'");
  }
  auto formats = ParseExportFormats(options.format);
  if (!formats) {
    return UsageError(
        kName, "--format takes csv, html and json, comma-separated, not '" + options.format + "'");
  }
  if (!options.language.empty() && !ValidLanguage(options.language)) {
    return UsageError(kName, "--lang takes cn or en, not '" + options.language + "'");
  }
  if (!options.timeZone.empty() && !ApplyTimeZone(options.timeZone)) {
    return UsageError(
        kName, "--tz takes a zone such as UTC or Asia/Shanghai, not '" + options.timeZone + "'");
  }

  std::vector<int> codes;
  if (!ResolveCategories(options.categories, kName, codes)) return kExitFailure;
  const bool named = !codes.empty();
  if (!named) codes = AllCategoriesInOrder();
  std::string error;
  if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  std::string notesPassword;
  if (!options.notesPasswordFile.empty() &&
      !ReadNotesPasswordFile(options.notesPasswordFile, notesPassword, error)) {
    return Fail(kName, error);
  }
  for (int code : codes) {
    if (named && !CategoryAvailable(code)) {
      return Fail(kName, std::string("category '") + CategoryNameOf(code) +
                             "' is not available in this build yet");
    }
  }
  // Before the export folder exists: a wrong password must leave nothing written.
  std::shared_ptr<CEncryptedBackup> unlocked;
  if (int status = UnlockBackupForRun(kName, backup, options.passwordFile, unlocked)) {
    return status;
  }
  if (!PrepareOutputFolder(out, {backup}, error)) return Fail(kName, error);
  if (!LoadProgramTexts(options.language, error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }
  const LangLookup lang = ProgramLangLookup();

  int exported = 0;
  // The categories of this run share one dated folder; the first export makes it.
  fs::path runFolder;
  for (int code : codes) {
    if (!CategoryAvailable(code)) continue;
    CCategoryRun run;
    run.SetPlainFolder(options.folder);
    run.SetNotesPassword(notesPassword);
    if (!run.Run(backup, code)) return Fail(kName, NotABackupMessage(backup, options.folder));
    if (run.Panel() == kPanelStopped) {
      std::fprintf(stderr, "tarsen %s: stopped\n", kName);
      return kExitInterrupted;
    }
    if (!ChooseRunAccount(run, options.account, error)) {
      std::fprintf(stderr, "tarsen %s: %s: %s; not exported\n", kName, CategoryNameOf(code),
                   error.c_str());
      continue;
    }
    for (const std::string& warning : RunWarnings(run.Holder())) {
      std::fprintf(stderr, "tarsen %s: %s: %s\n", kName, CategoryNameOf(code),
                   TerminalText(warning).c_str());
    }
    RecordFilter filter;
    filter.deletedOnly = options.deletedOnly;
    ItemList selection;
    for (const RecordGroup& group : GroupRecords(run.Results(), filter)) {
      if (group.records.empty()) continue;
      if (group.head) {
        selection.push_back(const_cast<FriendItem*>(group.head));
      } else {
        selection.insert(selection.end(), group.records.begin(), group.records.end());
      }
    }
    if (selection.empty()) {
      if (named) {
        std::fprintf(stderr, "tarsen %s: %s: nothing to export\n", kName, CategoryNameOf(code));
      }
      continue;
    }
    Tick(selection);
    if (IsMessagingAppCode(code)) DrainVoiceQueue();

    CTerminalProgress progress(std::string("exporting ") + CategoryNameOf(code));
    RecordExportRequest request;
    request.code = code;
    request.holder = run.Holder();
    request.selection = selection;
    request.folder = out;
    request.deviceName = ExportDeviceName("", backup, lang);
    request.backupFolder = backup;
    request.csvEncoding = *encoding;
    request.formats = *formats;
    request.filter = filter;
    request.progress = &progress;
    request.lang = lang;
    request.runFolder = runFolder;
    const ExportResult result = RunRecordExport(request);
    progress.Finish();
    if (Interrupted()) {
      std::fprintf(stderr, "tarsen %s: stopped\n", kName);
      return kExitInterrupted;
    }
    if (!result.ok) {
      return Fail(kName, std::string(CategoryNameOf(code)) + ": " +
                             (result.error.empty() ? result.errorKey : result.error));
    }
    if (runFolder.empty()) runFolder = result.runFolder;
    PrintWritten(CategoryNameOf(code), result.items, result);
    if (result.skipped > 0 && FindCategory(code) && FindCategory(code)->exportRecords) {
      std::fprintf(stderr,
                   "tarsen %s: %s: %d files skipped: a file of that name was already in the "
                   "export folder (never replaced)\n",
                   kName, CategoryNameOf(code), result.skipped);
    }
    if (result.replaced > 0) {
      std::fprintf(stderr,
                   "tarsen %s: %s: %zu characters GBK cannot hold (emoji, rare characters) were "
                   "written as '?'; --csv-encoding utf8-bom keeps them\n",
                   kName, CategoryNameOf(code), result.replaced);
    }
    ++exported;
  }
  if (exported == 0) std::fprintf(stderr, "tarsen %s: nothing was exported\n", kName);
  return kExitOk;
}

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("BACKUP", options->backups);
  app.add_option("--password-file", options->passwordFile);
  app.add_flag("--folder", options->folder);
  app.add_option("--category", options->categories)->allow_extra_args(false);
  app.add_option("--out", options->out);
  app.add_flag("--deleted-only", options->deletedOnly);
  app.add_option("--format", options->format);
  app.add_option("--csv-encoding", options->csvEncoding);
  app.add_option("--lang", options->language);
  app.add_option("--notes-password-file", options->notesPasswordFile,
                 "file whose first line is the password of locked notes");
  app.add_option("--tz", options->timeZone);
  app.add_option("--account", options->account);
  return [options] { return RunExport(*options); };
}

const CommandRegistrar kRegistrar({kName, "export the records of categories as CSV and HTML",
                                   kUsage, Declare, 40});

}  // namespace
}  // namespace tarsen::cli
