#include "sources/common/AppAccounts.h"

#include <filesystem>
#include <system_error>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "core/Events.h"
#include "core/FileListItem.h"

namespace tarsen {

bool CAppFiles::PlainFolder() const {
  return m_index && m_index->Mode() == CFileListDB::kModePlainFolder;
}

std::string CAppFiles::Folder() const {
  return m_index ? m_index->DatabaseFolder() : std::string();
}

bool CAppFiles::Find(const std::string& domainPattern, const std::string& suffix,
                     std::vector<AppFile>& out) const {
  if (!m_index) return false;
  ItemList records;
  if (!m_index->FindBackupFileRecords(0, domainPattern, suffix, records) && !PlainFolder()) {
    DeleteItems(records);
    return false;
  }
  std::error_code ec;
  for (const BaseItem* item : records) {
    const auto* record = static_cast<const DBITEM_FileList*>(item);
    if (!std::filesystem::is_regular_file(record->m_localPath, ec)) continue;
    AppFile file;
    if (!PlainFolder()) file.domain = record->m_domain;
    file.relativePath = record->m_relativePath;
    file.localPath = record->m_localPath;
    out.push_back(std::move(file));
  }
  DeleteItems(records);
  return true;
}

bool CAppFiles::FindInFolder(const std::string& folder, const std::string& relative,
                             AppFile& out) const {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::path(folder) / relative;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  out = AppFile();
  out.relativePath = out.localPath = path.string();
  return true;
}

std::string CAppFiles::LogOf(const AppFile& file) const {
  // A plain folder keeps the log beside its database, where the opening path finds it itself.
  if (!m_index || PlainFolder() || file.domain.empty()) return std::string();
  return FindBackupDatabase(*m_index, file.domain, file.relativePath).wal;
}

void CAppRun::SetProgress(double percent) {
  progress = percent;
  if (events) events->Progress(static_cast<int>(progress));
}

}  // namespace tarsen
