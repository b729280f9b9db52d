// Turning names taken from backup data (device names, file names, relative paths, titles) into file
// and folder names that cannot leave the folder the user chose for an export.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarsen {

// Drops the characters file names have always lost here (slash, quote, < > ? | * :, CR, LF,
// apostrophe, space) and, beyond that, every control character, so that the result is one path
// component. Names that would still mean something else to the file system ("", ".", "..") become
// "_", and names longer than the file system allows are cut at a code point boundary.
// Invalid UTF-8 is repaired first.
std::string SanitizeFileName(std::string_view text);

// `root` joined with a relative path taken from data: both separators split components, empty,
// "." and ".." components are dropped and every other component goes through SanitizeFileName.
// The result always lies below `root` (or is `root` itself when nothing is left).
std::filesystem::path JoinInside(const std::filesystem::path& root, std::string_view relative);

}  // namespace tarsen
