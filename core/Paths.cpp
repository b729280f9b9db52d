// Folder resolution for program data, configuration, cache and state (XDG base directories).
#include "core/Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#ifndef TARSEN_SOURCE_SKIN_DIR
#define TARSEN_SOURCE_SKIN_DIR ""
#endif

namespace tarsen {
namespace {

namespace fs = std::filesystem;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path UserFolder(const char* homeSub, const char* xdgVar, const char* fallback) {
  if (const char* root = Env("TARSEN_HOME")) return fs::path(root) / homeSub;
  if (const char* xdg = Env(xdgVar)) return fs::path(xdg) / "tarsenkit";
  const char* home = Env("HOME");
  return fs::path(home ? home : "/tmp") / fallback / "tarsenkit";
}

}  // namespace

fs::path DataFolder() {
  if (const char* dir = Env("TARSEN_DATA_DIR")) return dir;
  std::error_code ec;
  fs::path exeFolder = ExecutableFolder();
  if (!exeFolder.empty()) {
    fs::path installed = exeFolder / ".." / "share" / "tarsenkit";
    if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec);
  }
  return TARSEN_SOURCE_SKIN_DIR;
}

fs::path ConfigFolder() { return UserFolder("config", "XDG_CONFIG_HOME", ".config"); }
fs::path CacheFolder() { return UserFolder("cache", "XDG_CACHE_HOME", ".cache"); }
fs::path StateFolder() { return UserFolder("state", "XDG_STATE_HOME", ".local/state"); }
fs::path ImageCacheFolder() { return CacheFolder() / "ImageCache"; }

}  // namespace tarsen
