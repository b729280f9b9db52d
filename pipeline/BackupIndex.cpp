// Adapter from the drivers' index interface to CFileListDB.
#include "pipeline/BackupIndex.h"

#include <filesystem>

#include "backup/FileListDB.h"
#include "core/Diagnostics.h"

namespace tarsen {
namespace {

class CManifestIndex : public IBackupIndex {
 public:
  explicit CManifestIndex(int mode) : m_mode(mode) {}
  int Open(const std::string& folder) override { return m_index.Open(folder, m_mode); }
  void Close() override { m_index.Close(); }
  int FindBackupFiles(const std::string& relativePattern, const std::string& domainPattern,
                      std::vector<std::string>& paths, int search) override {
    return m_index.FindBackupFiles(relativePattern, domainPattern, paths, search);
  }
  CFileListDB* Manifest() override { return &m_index; }

 private:
  int m_mode;
  CFileListDB m_index;
};

}  // namespace

std::unique_ptr<IBackupIndex> MakeManifestIndex() { return std::make_unique<CManifestIndex>(-1); }

std::unique_ptr<IBackupIndex> MakeFolderIndex() {
  return std::make_unique<CManifestIndex>(CFileListDB::kModePlainFolder);
}

std::string BackupOpenProblem(const std::string& folder, bool plainFolder) {
  CDiagnostics diagnostics;
  CFileListDB index;
  index.SetRunContext(&diagnostics, "files");
  if (index.Open(folder, plainFolder ? CFileListDB::kModePlainFolder : -1)) return std::string();
  for (const LoadWarning& warning : diagnostics.Warnings()) {
    if (warning.reason.empty()) continue;
    const std::string name = std::filesystem::path(warning.database).filename().string();
    // Most reasons name their file already; SQLite's own words do not.
    if (name.empty() || warning.reason.find(name) != std::string::npos) return warning.reason;
    return name + ": " + warning.reason;
  }
  return "its manifest cannot be read";
}

std::string NormalizeBackupFolder(const std::string& folder) {
  std::string text = std::filesystem::path(folder).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tarsen
