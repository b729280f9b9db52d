// Copying media out of a backup: files are streamed in chunks (never read whole), progress
// follows the bytes copied, an existing target is left alone and counted, and a failed copy (a
// full disk, an unreadable stored file) names the file and removes what it half wrote. Every
// name taken from the backup goes through SafeMediaName, so nothing lands outside the export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarsen {

enum class CopyStatus {
  kCopied,
  kTargetExists,  // a file of that name was already there; it is left as it was
  kFailed,        // see the error text
  kStopped,       // the stop request came in between two chunks; the partial target is removed
};

// Turns `name` (a file name or label from backup data) into one safe path component that keeps
// its extension: the stem is cleaned and cut so that stem plus `extension` fit a file name. With
// an empty `extension` the name's own (up to 16 bytes after the last ".") is kept.
std::string SafeMediaName(std::string_view name, std::string_view extension = {});

class CMediaCopier {
 public:
  // `progress` receives the bytes of each chunk as it is written; `stopRequested` is asked
  // between chunks. Both may be empty.
  CMediaCopier(std::function<void(uint64_t bytes)> progress = {},
               std::function<bool()> stopRequested = {});

  // Copies `source` to `target`, which must not exist yet (it is created exclusively, so a link
  // planted at that name is never followed). `error` names the file and the system's reason.
  CopyStatus Copy(const std::filesystem::path& source, const std::filesystem::path& target,
                  std::string& error);

  int Copied() const { return m_copied; }
  int Skipped() const { return m_skipped; }
  uint64_t BytesCopied() const { return m_bytes; }

 private:
  CopyStatus Stream(int in, int out, const std::filesystem::path& source,
                    const std::filesystem::path& target, std::string& error);

  std::function<void(uint64_t)> m_progress;
  std::function<bool()> m_stopRequested;
  int m_copied = 0;
  int m_skipped = 0;
  uint64_t m_bytes = 0;
};

}  // namespace tarsen
