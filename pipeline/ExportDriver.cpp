// The record export: the ticked records go through the export writer with the columns of their
// category; media categories copy their files through the category's own exporter.
#include "pipeline/ExportDriver.h"

#include <system_error>
#include <utility>

#include "backup/BackupDiscovery.h"
#include "pipeline/CategoryTable.h"
#include "report/SafeNames.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

void SetProgress(IExportProgress* progress, int percent) {
  if (progress) progress->SetProgress(percent);
}

}  // namespace

ItemList CollectTicked(const ItemList& results) {
  ItemList ticked;
  for (BaseItem* item : results) {
    if (item && item->m_selected) ticked.push_back(item);
  }
  return ticked;
}

std::string ExportDeviceName(const std::string& connectedDevice, const std::string& backupFolder,
                             const LangLookup& lang) {
  if (!connectedDevice.empty()) return connectedDevice;
  const std::string folder = NormalizeBackupFolder(backupFolder);
  BackupEntry info;
  if (ReadBackupInfo(folder, {}, info) && !info.deviceName.empty()) return info.deviceName;
  const std::string last = fs::path(folder).filename().string();
  return (lang ? lang("DesigDir") : std::string()) + last;
}

bool PathLiesInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) return false;
  auto ia = a.begin();
  for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
    if (ib->empty()) continue;  // the trailing empty element of a path ending in "/"
    if (ia == a.end() || *ia != *ib) return false;
  }
  return true;
}

namespace {

// Writes the records of `selection` that pass the filter; returns how many.
int WriteSelection(CExportWriter& writer, const RecordKind& kind, const ItemList& selection,
                   const RecordFilter& filter) {
  std::vector<std::pair<BaseItem*, const FriendItem*>> records;
  for (BaseItem* item : selection) {
    if (!item) continue;
    const auto* group = dynamic_cast<const FriendItem*>(item);
    if (group && !group->m_children.empty()) {
      for (BaseItem* child : group->m_children) {
        if (child && (!filter.deletedOnly || child->m_deleted)) records.emplace_back(child, group);
      }
    } else if (!filter.deletedOnly || item->m_deleted) {
      records.emplace_back(item, nullptr);
    }
  }
  BeginRecords(writer, kind, static_cast<int>(selection.size()));
  for (const auto& [record, group] : records) WriteRecord(writer, *record, group);
  return static_cast<int>(records.size());
}

}  // namespace

ExportResult RunRecordExport(const RecordExportRequest& request) {
  ExportResult result;
  if (request.selection.empty()) {
    result.errorKey = "ExportAtLeastOne";
    return result;
  }
  // The export folder is named after the backup folder when no device is connected, so an export
  // into the backup's parent would otherwise land inside the backup, which must stay unchanged.
  if (!request.backupFolder.empty() &&
      PathLiesInside(request.deviceName.empty()
                         ? request.folder
                         : request.folder / SanitizeFileName(request.deviceName),
                     request.backupFolder)) {
    result.error = "the export folder would lie inside the backup folder " +
                   request.backupFolder.string() + "; choose another folder";
    SetProgress(request.progress, 100);
    return result;
  }
  const CategoryEntry* entry = FindCategory(request.code);
  if (!entry) {
    result.error = "unknown category " + std::to_string(request.code);
    SetProgress(request.progress, 100);
    return result;
  }
  CExportWriter writer(entry->Label(), request.progress, request.lang, request.csvEncoding,
                       request.formats);
  if (request.chatReport) writer.SetChatReportWriter(request.chatReport);
  const int begun = request.runFolder.empty()
                        ? BeginExport(writer, request.folder, request.deviceName)
                        : BeginExportIn(writer, request.runFolder, request.deviceName);
  if (!begun) {
    result.error = writer.LastError();
    SetProgress(request.progress, 100);
    return result;
  }
  result.output = writer.ExportFolder();
  result.runFolder = writer.RunFolder();
  if (!request.chatReport && entry->chatSite) {
    entry->chatSite(writer, request.selection, request.filter.deletedOnly);
  }

  int ok = 1;
  if (entry->exportRecords && request.holder) {
    // File copies and the chat site write what the columns cannot; they save by themselves.
    ok = entry->exportRecords(writer, *request.holder, request.selection);
    result.items = static_cast<int>(request.selection.size());
    result.skipped = static_cast<int>(writer.SkippedFiles().size());
  } else if (entry->columns) {
    result.items = WriteSelection(writer, entry->columns(), request.selection, request.filter);
    if (!SaveExport(writer)) ok = 0;
  }
  result.ok = ok;
  result.replaced = writer.ReplacedCharacters();
  if (!ok) {
    result.error =
        writer.LastError().empty() ? "the export could not be written" : writer.LastError();
  }
  SetProgress(request.progress, 100);
  return result;
}

std::thread StartInBackground(std::function<ExportResult()> job,
                              std::function<void(const ExportResult&)> done) {
  return std::thread([job = std::move(job), done = std::move(done)] {
    ExportResult result;
    try {
      result = job();
    } catch (const std::exception& e) {
      result.error = e.what();
    } catch (...) {
      result.error = "the export stopped unexpectedly";
    }
    if (done) done(result);
  });
}

}  // namespace tarsen
