// The private temporary folders this process has made (copies of databases with their logs, and
// later decrypted files). Each owner removes its folder when it is done; the list lets a front-end
// that must end at once (Ctrl-C on a large backup) remove them all first, so nothing is left
// behind in the shared temporary folder.
#pragma once

#include <string>

namespace tarsen {

void RegisterTempFolder(const std::string& folder);
void UnregisterTempFolder(const std::string& folder);
// Removes every registered folder and its contents. Safe from any thread.
void RemoveRegisteredTempFolders();

}  // namespace tarsen
