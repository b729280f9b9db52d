// The archive the chat web site's stylesheets, script and icons ship in: the build packs the
// skin/html/assets folder into a 7-Zip file with libarchive, and every chat export unpacks it
// into the site with libarchive again, so no outside archiver is needed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarsen {

// Packs the regular files below `folder` (names relative to it, in sorted order, with a fixed
// time so that the same folder always gives the same bytes) into a 7-Zip archive at `archive`.
// Returns 1, or 0 with `error` set.
int PackFolder7z(const std::filesystem::path& folder, const std::filesystem::path& archive,
                 std::string& error);

// Unpacks the files of an archive held in `bytes` below `target`, replacing files already there.
// An entry whose name would leave `target` (absolute, "..") or that is not a plain file or folder
// is skipped. Returns 1, or 0 with `error` set when the archive is damaged or a file cannot be
// written.
int UnpackArchive(std::string_view bytes, const std::filesystem::path& target, std::string& error);

// The assets archive compiled into the program.
std::string_view ChatAssetsArchive();

}  // namespace tarsen
