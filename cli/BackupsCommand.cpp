// `tarsen backups`: the device backups found on this machine, with the facts a user recognises each
// one by. The roots are those the desktop program searches (the configured backup folder, our own
// folder, the platform's MobileSync folder) plus any given with --root.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/UserSettings.h"
#include "backup/BackupDiscovery.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/Paths.h"

namespace tarsen::cli {
namespace {

namespace fs = std::filesystem;

const char kName[] = "backups";

const char kUsage[] =
    "Usage: tarsen backups [--root DIR]... [--json]\n"
    "\n"
    "Lists the device backups with device name, date of the last backup, system version, model,\n"
    "size, whether it is encrypted, and folder. Searched: the configured backup folder, Tarsen\n"
    "Kit's own backup folder,\n"
    "$XDG_DATA_HOME/MobileSync/Backup, then every --root (a folder of backups, or one backup).\n"
    "  --root DIR  also search DIR (repeatable); a missing DIR is an error\n"
    "  --json      print a JSON array instead of a table\n";

std::string DateText(const BackupDate& date) {
  if (date.year == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day,
                date.hour, date.minute, date.second);
  return text;
}

struct Row {
  BackupEntry entry;
  uint64_t bytes = 0;
};

void PrintJson(const std::vector<Row>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Row& row : rows) {
    const BackupEntry& e = row.entry;
    nlohmann::ordered_json item;
    item["device"] = JsonText(e.deviceName);
    item["date"] = DateText(e.lastBackup);
    item["date_unix"] = e.lastBackupUnix;
    item["version"] = JsonText(e.systemVersion);
    item["model"] = JsonText(e.model);
    item["product_type"] = JsonText(e.productType);
    item["size_bytes"] = row.bytes;
    item["size"] = FormatFolderSize(row.bytes);
    item["encrypted"] = e.encrypted;
    item["folder"] = JsonText(e.folder);
    out.push_back(std::move(item));
  }
  std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf("%-24s %-19s %-8s %-20s %8s  %-9s  %s\n", "DEVICE", "LAST BACKUP", "VERSION", "MODEL",
              "SIZE", "ENCRYPTED", "FOLDER");
  for (const Row& row : rows) {
    const BackupEntry& e = row.entry;
    std::printf("%-24s %-19s %-8s %-20s %8s  %-9s  %s\n", TerminalText(e.deviceName).c_str(),
                DateText(e.lastBackup).c_str(), TerminalText(e.systemVersion).c_str(),
                TerminalText(e.model).c_str(), FormatFolderSize(row.bytes).c_str(),
                e.encrypted ? "encrypted" : "no", TerminalText(e.folder).c_str());
  }
}

struct Options {
  std::vector<std::string> roots;
  bool json = false;
};

int RunBackups(const Options& options) {
  std::string error;
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  std::vector<fs::path> extra;
  std::vector<Row> rows;
  for (const std::string& root : options.roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return Fail(kName, "no such folder '" + root + "'");
    // A root that is itself a backup is listed too: its subfolders are the stored files.
    Row row;
    if (ReadBackupInfo(root, DataFolder() / "devconf.xml", row.entry)) {
      row.entry.folder = root;
      rows.push_back(row);
    } else {
      extra.push_back(root);
    }
  }
  for (BackupEntry& entry :
       DiscoverBackups(BackupRoots(ReadStorageSetting(kSettingBackupPath), extra))) {
    rows.push_back(Row{std::move(entry), 0});
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].entry.position = static_cast<int32_t>(i);
    rows[i].bytes = FolderSizeOf(rows[i].entry.folder);
  }

  if (options.json) {
    PrintJson(rows);
  } else if (rows.empty()) {
    std::fprintf(stderr, "tarsen %s: no backups found\n", kName);
  } else {
    PrintTable(rows);
  }
  return kExitOk;
}

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("--root", options->roots)->allow_extra_args(false);
  app.add_flag("--json", options->json);
  return [options] { return RunBackups(*options); };
}

const CommandRegistrar kRegistrar({kName, "list the device backups on this machine", kUsage,
                                   Declare, 10});

}  // namespace
}  // namespace tarsen::cli
