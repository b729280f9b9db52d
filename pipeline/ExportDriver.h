// The two exports that leave the system: a record export of the ticked records of a finished
// analysis (CSV and HTML through the export writer, or file copies for media), and a package export
// that gathers one app's raw files from several backups into a 7-Zip archive. Both run on the
// calling thread and report progress through IExportProgress; StartInBackground runs either on a
// worker for a front-end that shows a progress window meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/CategorySource.h"
#include "core/Events.h"
#include "pipeline/BackupIndex.h"
#include "report/ExportWriter.h"

namespace tarsen {

struct ExportResult {
  int ok = 0;            // 1 when everything asked for was written
  std::string errorKey;  // language key of a condition the user must see ("ExportAtLeastOne")
  std::string error;     // what failed, with the path and the system's reason
  std::filesystem::path output;  // the dated export folder, or the archive
  int items = 0;                 // records exported, or files packed
  int skipped = 0;               // package files that could not be read and are missing from it
};

struct RecordExportRequest {
  int code = -1;
  CCategoryHolder* holder = nullptr;  // the finished analysis run; may be null
  ItemList selection;                 // the ticked records, not owned
  std::filesystem::path folder;       // the folder the user chose
  std::string deviceName;             // see ExportDeviceName
  // The backup the records come from; an export whose folder would lie inside it is refused.
  std::filesystem::path backupFolder;
  CsvEncoding csvEncoding = CsvEncoding::kUtf8Bom;
  IExportProgress* progress = nullptr;
  LangLookup lang;
  // Installed into the writer for the chat categories.
  ChatReportWriter chatReport;
};

// True when `inner` is `outer` or lies below it, after resolving links and "..". Exports use it to
// keep every write out of the backup they read.
bool PathLiesInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The ticked records of a results list (those with m_selected set), in list order.
ItemList CollectTicked(const ItemList& results);

// The name the export folder is made under: the connected device's name, or else the localized
// "DesigDir" followed by the backup folder's last component.
std::string ExportDeviceName(const std::string& connectedDevice, const std::string& backupFolder,
                             const LangLookup& lang);

// Nothing ticked gives errorKey "ExportAtLeastOne" and writes nothing. Ends with progress 100, also
// after a failure, so that a progress window closes; the result then carries the error.
ExportResult RunRecordExport(const RecordExportRequest& request);

enum PackageType : int { kPackageQq = 0, kPackageWeChat = 2, kPackageNotes = 8 };

struct PackageExportRequest {
  int type = kPackageWeChat;
  std::vector<std::string> backups;  // backup folders, packed as bak01, bak02, ... in this order
  std::filesystem::path folder;      // the archive goes here as QQ.7z, wx.7z or Note.7z
  IExportProgress* progress = nullptr;
  BackupIndexFactory indexFactory = MakeManifestIndex;
};

// The language key naming a package export ("QQExport", "WxExport", "NoteExport"); empty for an
// unknown type.
std::string PackageExportKey(int type);

// Copies the app's files of every backup into backup/bakNN/ (manifests included, stored names and
// subfolders kept) in a private temporary folder, packs that tree as a 7-Zip archive and removes
// the temporary folder whatever happened. A backup whose index cannot be opened is skipped. An
// older archive is replaced only once the new one is complete.
ExportResult RunPackageExport(const PackageExportRequest& request);

// Runs `job` on a new thread and hands its result to `done` on that thread.
std::thread StartInBackground(std::function<ExportResult()> job,
                              std::function<void(const ExportResult&)> done);

}  // namespace tarsen
