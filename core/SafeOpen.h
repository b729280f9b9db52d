// Opening a file a backup stores. Real backups hold only regular files and folders, so a link, FIFO
// or device node in a backup is hostile: following a link would read (and export) a file outside
// the backup, and opening a FIFO would block forever.
#pragma once

#include <filesystem>
#include <string>

namespace tarsen {

// Opens `path` read-only and returns a descriptor the caller closes, or -1 with `why` set to a
// message naming the path. No symbolic link is followed at any component of `path` below `root`
// (`root` itself may be reached through links: the user chose it); with an empty `root`, or a
// `path` not below `root`, only the last component is held to that. The open never blocks and
// anything but a regular file is refused, judged on the opened descriptor. On failure errno is
// ENOENT for a missing file, ELOOP for a link, EISDIR or EINVAL for another kind of file.
int OpenStoredFile(const std::filesystem::path& root, const std::filesystem::path& path,
                   std::string& why);

// OpenStoredFile without keeping the descriptor: 1 when the file may be read, else 0 and `why`.
int CheckStoredFile(const std::filesystem::path& root, const std::filesystem::path& path,
                    std::string& why);

// Copies a stored file to `target` (created new, mode 0600) through a descriptor from
// OpenStoredFile. Returns 1; 0 when the source was refused or unreadable; -1 when the copy could
// not be written. `why` names the path either way.
int CopyStoredFile(const std::filesystem::path& root, const std::filesystem::path& path,
                   const std::filesystem::path& target, std::string& why);

}  // namespace tarsen
