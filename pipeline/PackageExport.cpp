// Package export. The package tree is staged in a private folder made with mkdtemp (a fixed name in
// the shared temporary folder could be raced or planted by another user) and packed in process with
// libarchive's 7-Zip writer; archive entries start at "backup/" as before.
#include "pipeline/PackageExport.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/SafeOpen.h"
#include "report/SafeNames.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

void SetProgress(IExportProgress* progress, int percent) {
  if (progress) progress->SetProgress(percent);
}

void AddProgress(IExportProgress* progress, double delta) {
  if (progress) progress->AddProgress(delta);
}

bool StopRequested(IExportProgress* progress) { return progress && progress->StopRequested(); }

struct PackageLookup {
  const char* domain;
  const char* relative;
};

struct PackageSpec {
  int type;
  const char* key;
  const char* archive;
  std::vector<PackageLookup> lookups;
};

const std::vector<PackageSpec>& PackageSpecs() {
  static const std::vector<PackageSpec> specs = {
      {kPackageQq, "QQExport", "QQ.7z", {{"%.tencent.mqq", "%"}, {"%.tencent.tim", "%"}}},
      {kPackageWeChat, "WxExport", "wx.7z", {{"%.tencent.xin", "%"}}},
      {kPackageNotes,
       "NoteExport",
       "Note.7z",
       {{"%AppDomainGroup-group.com.apple.notes%", "%"}, {"%HomeDomain", "%notes%"}}},
  };
  return specs;
}

const PackageSpec* FindPackageSpec(int type) {
  for (const PackageSpec& spec : PackageSpecs()) {
    if (spec.type == type) return &spec;
  }
  return nullptr;
}

// A folder only this export uses; removed with everything in it when the export ends.
class CStagingFolder {
 public:
  CStagingFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "tarsen-package-XXXXXX").string();
    if (ec) pattern = "/tmp/tarsen-package-XXXXXX";
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~CStagingFolder() {
    if (m_path.empty()) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  CStagingFolder(const CStagingFolder&) = delete;
  CStagingFolder& operator=(const CStagingFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

bool HasManifest(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && (fs::is_regular_file(fs::path(folder) / "Manifest.db", ec) ||
                             fs::is_regular_file(fs::path(folder) / "Manifest.mbdb", ec));
}

// Copies one backup file into the package tree. Returns 1 when copied, 0 when the source could not
// be read (the file is then missing from the package), -1 when the copy could not be written (a
// full disk): the package would be incomplete without anyone noticing, so the export fails.
// No link is followed below `root`, so a crafted backup cannot make the package carry a file from
// outside it.
int CopyIntoTree(const fs::path& root, const fs::path& source, const fs::path& target,
                 std::string& error) {
  std::string why;
  if (!CheckStoredFile(root, source, why)) return 0;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = target.string() + ": " + ec.message();
    return -1;
  }
  fs::remove(target, ec);
  const int copied = CopyStoredFile(root, source, target, why);
  if (copied < 0) {
    error = why;
    // The copy goes to the private staging folder; a full disk there is the temporary folder's
    // doing, which "Input/output error" or a bare path would not tell the user.
    if (why.find(std::strerror(ENOSPC)) != std::string::npos) {
      std::error_code ignored;
      error = "no space left in the temporary folder " + fs::temp_directory_path(ignored).string() +
              " (set TMPDIR to another folder)";
    }
  }
  if (copied <= 0) {
    std::error_code ignored;
    fs::remove(target, ignored);
  }
  return copied;
}

// Packs every entry below `root`/backup into a 7-Zip archive at `archivePath`, with paths relative
// to `root`. Returns 1, or 0 with `error` set.
int WriteSevenZip(const fs::path& root, const fs::path& archivePath, std::string& error) {
  std::vector<fs::path> entries;
  std::error_code ec;
  entries.push_back(root / "backup");
  for (fs::recursive_directory_iterator it(root / "backup", ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    error = (root / "backup").string() + ": " + ec.message();
    return 0;
  }
  std::sort(entries.begin(), entries.end());

  archive* out = archive_write_new();
  auto fail = [&](const std::string& what) {
    error = archivePath.string() + ": " + what;
    archive_write_free(out);
    return 0;
  };
  if (archive_write_set_format_7zip(out) != ARCHIVE_OK ||
      archive_write_open_filename(out, archivePath.c_str()) != ARCHIVE_OK) {
    return fail(archive_error_string(out) ? archive_error_string(out) : "cannot create");
  }
  std::vector<char> buffer(1 << 16);
  for (const fs::path& path : entries) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) continue;
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_stat(entry, &info);
    archive_entry_set_pathname(entry, path.lexically_relative(root).generic_string().c_str());
    const int header = archive_write_header(out, entry);
    archive_entry_free(entry);
    if (header < ARCHIVE_WARN) return fail(archive_error_string(out));
    if (!S_ISREG(info.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize got = in.gcount();
      if (got > 0 && archive_write_data(out, buffer.data(), static_cast<size_t>(got)) < 0) {
        return fail(archive_error_string(out));
      }
    }
    if (in.bad()) return fail(path.string() + ": read error");
  }
  // The 7-Zip writer puts the packed streams and the header out only here.
  if (archive_write_close(out) != ARCHIVE_OK) {
    return fail(archive_error_string(out) ? archive_error_string(out) : "cannot finish");
  }
  archive_write_free(out);
  return 1;
}

}  // namespace

std::string PackageExportKey(int type) {
  const PackageSpec* spec = FindPackageSpec(type);
  return spec ? spec->key : std::string();
}

ExportResult RunPackageExport(const PackageExportRequest& request) {
  ExportResult result;
  IExportProgress* progress = request.progress;
  const PackageSpec* spec = FindPackageSpec(request.type);
  if (!spec) {
    result.error = "unknown package type " + std::to_string(request.type);
    return result;
  }
  std::error_code ec;
  fs::create_directories(request.folder, ec);
  if (ec) {
    result.error = request.folder.string() + ": " + ec.message();
    return result;
  }
  const fs::path target = request.folder / spec->archive;
  result.output = target;

  CStagingFolder staging;
  if (staging.path().empty()) {
    result.error = "cannot create a temporary folder";
    return result;
  }
  const double count = static_cast<double>(request.backups.size());
  const double manifestShare = 8 / (count + 0.0001);
  const double filesShare = 80 / (count + 0.0001);
  const double lookupShare = filesShare / static_cast<double>(spec->lookups.size());

  for (size_t i = 0; i < request.backups.size(); ++i) {
    const std::string folder = NormalizeBackupFolder(request.backups[i]);
    // Only a device backup is packed: a plain folder has no manifest that tells the app's files
    // from the rest, and a search there would pack the whole folder.
    std::unique_ptr<IBackupIndex> index;
    if (HasManifest(folder) && request.indexFactory) index = request.indexFactory();
    if (!index || !index->Open(folder)) {
      AddProgress(progress, manifestShare + filesShare);
      continue;
    }
    char bakName[32];
    std::snprintf(bakName, sizeof bakName, "bak%02zu", i + 1);
    const fs::path bak = staging.path() / "backup" / bakName;
    fs::create_directories(bak, ec);
    if (ec) {
      result.error = bak.string() + ": " + ec.message();
      return result;
    }
    for (const char* manifest : {"Manifest.db", "Manifest.mbdb"}) {
      if (CopyIntoTree(folder, fs::path(folder) / manifest, bak / manifest, result.error) < 0) {
        return result;
      }
    }
    AddProgress(progress, manifestShare);

    const std::string prefix = folder + "/";
    for (const PackageLookup& lookup : spec->lookups) {
      std::vector<std::string> paths;
      index->FindBackupFiles(lookup.relative, lookup.domain, paths, 1);
      for (const std::string& local : paths) {
        if (StopRequested(progress)) {
          result.error = "stopped";
          return result;
        }
        // Stored files keep their place below the backup folder (two-character subfolders or
        // none); anything else lands by its name alone.
        const std::string relative = local.rfind(prefix, 0) == 0
                                         ? local.substr(prefix.size())
                                         : fs::path(local).filename().string();
        const int copied = CopyIntoTree(folder, local, JoinInside(bak, relative), result.error);
        if (copied < 0) return result;
        if (copied == 0) ++result.skipped;
        if (copied > 0) ++result.items;
        AddProgress(progress, lookupShare / static_cast<double>(paths.size()));
      }
    }
    index->Close();
  }

  if (result.items == 0) {
    // Manifests alone are no package of the app; an archive of them would pass for one.
    result.error = "nothing to pack: the backups hold no files of this app";
    return result;
  }
  SetProgress(progress, 90);
  if (!fs::exists(staging.path() / "backup", ec))
    fs::create_directories(staging.path() / "backup", ec);
  // Written beside the target and renamed over it at the end, so that a failed export never
  // leaves a cut-off archive and never destroys an older complete one.
  const fs::path partial = request.folder / (std::string(".") + spec->archive + ".partial");
  fs::remove(partial, ec);
  if (!WriteSevenZip(staging.path(), partial, result.error)) {
    fs::remove(partial, ec);
    return result;
  }
  fs::rename(partial, target, ec);
  if (ec) {
    result.error = target.string() + ": " + ec.message();
    fs::remove(partial, ec);
    return result;
  }
  result.ok = 1;
  SetProgress(progress, 100);
  return result;
}

}  // namespace tarsen
