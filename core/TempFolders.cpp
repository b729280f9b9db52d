#include "core/TempFolders.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace tarsen {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::set<std::string>& Folders() {
  static std::set<std::string> folders;
  return folders;
}

}  // namespace

void RegisterTempFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(Lock());
  Folders().insert(folder);
}

void UnregisterTempFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(Lock());
  Folders().erase(folder);
}

void RemoveRegisteredTempFolders() {
  std::lock_guard<std::mutex> hold(Lock());
  for (const std::string& folder : Folders()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  Folders().clear();
}

}  // namespace tarsen
