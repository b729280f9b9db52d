// `tarsen backups`: the device backups found on this machine, with the facts a user recognises each
// one by. The roots are those the desktop program searches (the configured backup folder, our own
// folder, the platform's MobileSync folder) plus any given with --root.
#include <cstdio>
#include <filesystem>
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
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const BackupEntry& e = rows[i].entry;
    out += i ? ",\n " : "\n ";
    out += "{\"device\":" + JsonString(e.deviceName) +
           ",\"date\":" + JsonString(DateText(e.lastBackup)) +
           ",\"date_unix\":" + std::to_string(e.lastBackupUnix) +
           ",\"version\":" + JsonString(e.systemVersion) + ",\"model\":" + JsonString(e.model) +
           ",\"product_type\":" + JsonString(e.productType) +
           ",\"size_bytes\":" + std::to_string(rows[i].bytes) +
           ",\"size\":" + JsonString(FormatFolderSize(rows[i].bytes)) +
           ",\"encrypted\":" + (e.encrypted ? "true" : "false") +
           ",\"folder\":" + JsonString(e.folder) + "}";
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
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

int RunBackups(const std::vector<std::string>& args) {
  auto parsed = ParseArgs(args, {{"root", true}, {"json", false}}, kName);
  if (!parsed) return kExitUsage;
  if (parsed->Has("help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!parsed->positional.empty()) {
    return UsageError(kName, "unexpected argument '" + parsed->positional.front() + "'");
  }
  std::string error;
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }

  std::vector<fs::path> extra;
  std::vector<Row> rows;
  for (const std::string& root : parsed->All("root")) {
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

  if (parsed->Has("json")) {
    PrintJson(rows);
  } else if (rows.empty()) {
    std::fprintf(stderr, "tarsen %s: no backups found\n", kName);
  } else {
    PrintTable(rows);
  }
  return kExitOk;
}

const CommandRegistrar kRegistrar({kName, "list the device backups on this machine", RunBackups,
                                   10});

}  // namespace
}  // namespace tarsen::cli
