// Where the program keeps its own files. Everything can be moved under one root with TARSEN_HOME
// so that tests never touch the user's real configuration.
#pragma once

#include <filesystem>

namespace tarsen {

// Read-only program data (skin, language files, Base.dat, Recovery.dat, devconf.xml, templates):
// $TARSEN_DATA_DIR, else ../share/tarsenkit beside the executable, else the source tree's skin/.
std::filesystem::path DataFolder();
// $TARSEN_HOME/config, else $XDG_CONFIG_HOME/tarsenkit, else ~/.config/tarsenkit.
std::filesystem::path ConfigFolder();
// $TARSEN_HOME/cache, else $XDG_CACHE_HOME/tarsenkit, else ~/.cache/tarsenkit.
std::filesystem::path CacheFolder();
// $TARSEN_HOME/state, else $XDG_STATE_HOME/tarsenkit, else ~/.local/state/tarsenkit.
std::filesystem::path StateFolder();
// CacheFolder()/ImageCache.
std::filesystem::path ImageCacheFolder();

}  // namespace tarsen
