// The record export of the ticked records of a finished analysis (CSV, HTML table and JSON through
// the export writer and the category's record columns, or file copies for media). It runs on the
// calling thread and reports progress through IExportProgress; StartInBackground runs it (or the
// package export) on a worker for a front-end that shows a progress window meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/CategorySource.h"
#include "core/Events.h"
#include "pipeline/BackupIndex.h"
#include "pipeline/RecordView.h"
#include "report/ExportWriter.h"

namespace tarsen {

struct ExportResult {
  int ok = 0;            // 1 when everything asked for was written
  std::string errorKey;  // language key of a condition the user must see ("ExportAtLeastOne")
  std::string error;     // what failed, with the path and the system's reason
  std::filesystem::path output;  // the category's export folder, or the archive
  // The run's dated folder; hand it to the next category of the same run (RecordExportRequest).
  std::filesystem::path runFolder;
  int items = 0;  // records exported, or files packed
  // Package files that could not be read and are missing from it; for file copies, the files
  // left out because a file of that name was already in the export folder.
  int skipped = 0;
  size_t replaced = 0;  // characters the CSV encoding lacks, written as '?' (GBK)
};

struct RecordExportRequest {
  int code = -1;
  CCategoryHolder* holder = nullptr;  // the finished analysis run; may be null
  ItemList selection;                 // the ticked records, not owned
  std::filesystem::path folder;       // the folder the user chose
  std::string deviceName;             // see ExportDeviceName
  // Empty: this export starts a run of its own in a new dated folder. Else the runFolder of the
  // run's earlier export, so that the categories of one run share their folder.
  std::filesystem::path runFolder;
  // The backup the records come from; an export whose folder would lie inside it is refused.
  std::filesystem::path backupFolder;
  CsvEncoding csvEncoding = CsvEncoding::kUtf8Bom;
  ExportFormats formats;
  // Only the records of the selection (and of its groups) that pass this filter are written.
  RecordFilter filter;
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

// The name the export folder is made under: the connected device's name, else the "Device Name"
// the backup's Info.plist gives, else the localized "DesigDir" followed by the backup folder's
// last component.
std::string ExportDeviceName(const std::string& connectedDevice, const std::string& backupFolder,
                             const LangLookup& lang);

// Nothing ticked gives errorKey "ExportAtLeastOne" and writes nothing. A group in the selection is
// written with all its records that pass the filter. Ends with progress 100, also after a failure,
// so that a progress window closes; the result then carries the error. result.items counts the
// records written.
ExportResult RunRecordExport(const RecordExportRequest& request);

// Runs `job` on a new thread and hands its result to `done` on that thread.
std::thread StartInBackground(std::function<ExportResult()> job,
                              std::function<void(const ExportResult&)> done);

}  // namespace tarsen
