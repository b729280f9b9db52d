// `tarsen package`: gathers the raw files of one app (WeChat, QQ or notes) from several backups
// into one 7-Zip archive, each backup below backup/bakNN in the order given, stored names and
// subfolders kept, so the app data can be examined elsewhere.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "pipeline/PackageExport.h"

namespace tarsen::cli {
namespace {

const char kName[] = "package";

const char kUsage[] =
    "Usage: tarsen package --type wx|qq|note --out DIR BACKUP...\n"
    "\n"
    "Packs the raw files of one app from every BACKUP folder into DIR/wx.7z, DIR/QQ.7z or\n"
    "DIR/Note.7z. Each backup goes below backup/bak01, backup/bak02, ... in the order given,\n"
    "with its manifest and the app's stored files. An existing archive of that name is replaced\n"
    "once the new one is complete.\n"
    "  --type T   wx (WeChat), qq (QQ and TIM) or note (Notes)\n"
    "  --out DIR  folder for the archive, created when missing; never inside a backup\n";

int PackageTypeOf(const std::string& text) {
  if (text == "wx" || text == "wechat" || text == "2") return kPackageWeChat;
  if (text == "qq" || text == "0") return kPackageQq;
  if (text == "note" || text == "notes" || text == "8") return kPackageNotes;
  return -1;
}

struct Options {
  std::string type;
  std::string out;
  std::vector<std::string> backups;
};

int RunPackage(const Options& options) {
  if (options.type.empty()) return UsageError(kName, "--type wx|qq|note is required");
  const int type = PackageTypeOf(options.type);
  if (type < 0) return UsageError(kName, "--type takes wx, qq or note, not '" + options.type + "'");
  if (options.out.empty()) return UsageError(kName, "--out DIR is required");
  if (options.backups.empty()) return UsageError(kName, "give at least one backup folder");

  std::string error;
  for (const std::string& backup : options.backups) {
    if (!CheckBackupFolder(backup, error)) return Fail(kName, error);
  }
  if (!PrepareOutputFolder(options.out, options.backups, error)) return Fail(kName, error);

  CTerminalProgress progress("packing");
  PackageExportRequest request;
  request.type = type;
  request.backups = options.backups;
  request.folder = options.out;
  request.progress = &progress;
  const ExportResult result = RunPackageExport(request);
  progress.Finish();
  if (!result.ok) return Fail(kName, result.error.empty() ? result.errorKey : result.error);
  std::printf("%s  (%d files of the app, with the manifest of each backup", result.output.c_str(),
              result.items);
  if (result.skipped > 0) std::printf(", %d unreadable and left out", result.skipped);
  std::printf(")\n");
  return kExitOk;
}

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("BACKUP", options->backups);
  app.add_option("--type", options->type);
  app.add_option("--out", options->out);
  return [options] { return RunPackage(*options); };
}

const CommandRegistrar kRegistrar({kName,
                                   "pack one app's raw files from backups into a 7-Zip archive",
                                   kUsage, Declare, 50});

}  // namespace
}  // namespace tarsen::cli
