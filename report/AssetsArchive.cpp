#include "report/AssetsArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>

#include "report/ExportWriter.h"
#include "report/SafeNames.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

std::string ArchiveError(archive* a, const std::string& what) {
  const char* reason = archive_error_string(a);
  return what + ": " + (reason ? reason : "archive error");
}

}  // namespace

int UnpackArchive(std::string_view bytes, const fs::path& target, std::string& error) {
  ArchivePtr in(archive_read_new(), archive_read_free);
  archive_read_support_format_all(in.get());
  archive_read_support_filter_all(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    error = ArchiveError(in.get(), "assets archive");
    return 0;
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      error = ArchiveError(in.get(), "assets archive");
      return 0;
    }
    const char* name = archive_entry_pathname(entry);
    const std::string path = name ? name : "";
    // JoinInside drops ".." and leading separators, so a hostile name stays below target; one
    // that needed that repair is not ours and is left out.
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos) continue;
    const fs::path destination = JoinInside(target, path);
    std::error_code ec;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(destination, ec);
      continue;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    fs::create_directories(destination.parent_path(), ec);
    std::string content;
    char buffer[16384];
    la_ssize_t n = 0;
    while ((n = archive_read_data(in.get(), buffer, sizeof buffer)) > 0) {
      content.append(buffer, static_cast<size_t>(n));
    }
    if (n < 0) {
      error = ArchiveError(in.get(), path);
      return 0;
    }
    if (!WriteWholeFile(destination, content, error)) return 0;
  }
  return 1;
}

}  // namespace tarsen
