// Packing of the assets archive; compiled into the build step that makes it as well as into the
// library, so the build needs nothing of the library to pack.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "report/AssetsArchive.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

// 2016-03-24, the time the pages' stylesheet link carries; any fixed time keeps builds equal.
constexpr time_t kEntryTime = 1458787378;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

std::string ArchiveError(archive* a, const std::string& what) {
  const char* reason = archive_error_string(a);
  return what + ": " + (reason ? reason : "archive error");
}

}  // namespace

int PackFolder7z(const fs::path& folder, const fs::path& target, std::string& error) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), folder, ec));
  }
  if (ec) {
    error = folder.string() + ": " + ec.message();
    return 0;
  }
  std::sort(files.begin(), files.end());

  ArchivePtr out(archive_write_new(), archive_write_free);
  if (archive_write_set_format_7zip(out.get()) != ARCHIVE_OK ||
      archive_write_open_filename(out.get(), target.c_str()) != ARCHIVE_OK) {
    error = ArchiveError(out.get(), target.string());
    return 0;
  }
  for (const fs::path& relative : files) {
    std::ifstream in(folder / relative, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      error = (folder / relative).string() + ": cannot be read";
      return 0;
    }
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                   archive_entry_free);
    archive_entry_set_pathname(entry.get(), relative.generic_string().c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry.get(), kEntryTime, 0);
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(out.get(), bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size())) {
      error = ArchiveError(out.get(), relative.string());
      return 0;
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    error = ArchiveError(out.get(), target.string());
    return 0;
  }
  return 1;
}

}  // namespace tarsen
