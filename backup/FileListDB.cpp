// Manifest index of a backup folder. Manifest.db rows come from SQLite (table Files, checked
// against a real iOS 14 backup: fileID = SHA-1 of "domain-relativePath", flags 1/2/4 =
// file/folder/link); Manifest.mbdb records are matched in memory with the same LIKE contract; a
// plain folder is walked.
#include "backup/FileListDB.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "backup/Plist.h"
#include "core/SafeOpen.h"
#include "core/TextConv.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr char kManifestDb[] = "Manifest.db";
constexpr char kManifestMbdb[] = "Manifest.mbdb";
constexpr char kFilesColumns[] = "fileID, domain, relativePath, flags";
constexpr char kFileBlobColumn[] = "file";
constexpr int kColFileId = 0;
constexpr int kColDomain = 1;
constexpr int kColRelativePath = 2;
constexpr int kColFlags = 3;
constexpr int32_t kFlagRegularFile = 1;
constexpr int32_t kFlagFolder = 2;
constexpr int32_t kFlagSymlink = 4;

// Patterns come from callers that build them out of names found in the backup (account folders),
// so a quote must stay text rather than end the literal.
std::string SqlQuote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

char FoldAscii(char c, bool ignoreCase) {
  return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// SQL LIKE: "%" any run, "_" any one byte, no escape character. Iterative with one backtrack point,
// so a pattern full of "%" cannot make it exponential.
bool LikeMatch(std::string_view pattern, std::string_view text, bool ignoreCase) {
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '_' || FoldAscii(pattern[p], ignoreCase) ==
                                                               FoldAscii(text[t], ignoreCase))) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

std::string FileNameOf(const std::string& relativePath) {
  size_t slash = relativePath.find_last_of('/');
  return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

int32_t FlagsOfMode(uint16_t mode) {
  switch (mode & 0xF000) {
    case 0x4000:
      return kFlagFolder;
    case 0xA000:
      return kFlagSymlink;
    default:
      return kFlagRegularFile;
  }
}

// Both separators are accepted in plain-folder patterns; the result uses the native one.
std::string NativeSeparators(std::string pattern) {
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  std::string out;
  for (char c : pattern) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace

CFileListDB::CFileListDB() = default;
CFileListDB::~CFileListDB() { DeleteItems(m_records); }

std::string CFileListDB::GetTableName(int) {
  throw std::logic_error("The method or operation is not implemented.");
}

void CFileListDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  if (kind != 0) {
    CDbSqlite::ParseRow(kind, out, query);
    return;
  }
  auto record = std::make_unique<DBITEM_FileList>();
  record->m_fileId = Utf8ToAnsi(query.FieldText(kColFileId));
  record->m_domain = Utf8ToAnsi(query.FieldText(kColDomain));
  record->m_relativePath = Utf8ToWide(query.FieldText(kColRelativePath));
  record->m_flags = static_cast<int32_t>(TextToInt64(query.FieldText(kColFlags)));
  record->m_fileName = FileNameOf(record->m_relativePath);
  if (m_withMetadata) {
    int blobColumn = query.FieldIndex(kFileBlobColumn);
    if (blobColumn >= 0) {
      int length = 0;
      const unsigned char* blob = query.FieldBlob(blobColumn, length);
      if (blob && length > 0) record->m_archive.assign(reinterpret_cast<const char*>(blob), length);
      DecodeFileMetadata(record->m_archive, *record);
    }
  }
  out = record.release();
}

void CFileListDB::DecodeFileMetadata(const std::string& blob, DBITEM_FileList& record) {
  record.m_fileName = FileNameOf(record.m_relativePath);
  if (blob.empty()) return;
  try {
    PlistValue root = ParsePropertyList(blob);
    const PlistValue::Array* objects = ArchiveObjects(root);
    if (!objects) return;
    // The archived MBFile is the first dictionary among the objects; later ones are its members.
    auto file = std::find_if(objects->begin(), objects->end(),
                             [](const PlistValue& v) { return v.AsDictionary() != nullptr; });
    if (file == objects->end()) return;
    auto integer = [&](const char* key) -> int64_t {
      const PlistValue* v = file->Find(key);
      const int64_t* i = v ? v->AsInteger() : nullptr;
      return i ? *i : 0;
    };
    record.m_lastModified = integer("LastModified");
    record.m_lastStatusChange = integer("LastStatusChange");
    record.m_birth = integer("Birth");
    record.m_size = integer("Size");
    record.m_time = static_cast<double>(record.m_birth);
  } catch (const Plist::Error&) {
    // Damaged metadata leaves times and size unknown; the file itself is still listed.
  }
}

int CFileListDB::Open(const std::string& folder, int mode) {
  m_mbdb.clear();
  m_manifestProblems.clear();
  DeleteItems(m_records);
  std::error_code ec;
  fs::path base(folder);
  fs::path manifestDb = base / kManifestDb;
  m_encrypted.reset();
  if (IsEncryptedBackup(base)) {
    m_encrypted = FindUnlockedBackup(folder);
    if (!m_encrypted) return 0;
  }
  // A manifest that is there but no file (a folder, a FIFO) makes the backup unreadable; it must
  // not fall through to the other layouts and be read as an empty backup.
  for (const char* name : {kManifestDb, kManifestMbdb}) {
    const fs::file_status status = fs::symlink_status(base / name, ec);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
      m_dbPath = (base / name).string();
      NoteFailure(std::string(), m_dbPath + ": not a regular file");
      return 0;
    }
  }
  if (fs::is_regular_file(manifestDb, ec)) {
    const std::string opened =
        m_encrypted ? m_encrypted->ManifestDatabasePath() : manifestDb.string();
    if (!CDbSqlite::Open(opened, kModeManifestDb)) return 0;
    // Stored files are found relative to the backup, wherever the manifest was decrypted to.
    if (m_encrypted) m_dbFolder = manifestDb.parent_path().string() + "/";
    // SQLite reads nothing until the first query; probe now so that a file that is no database
    // is reported as an unreadable backup instead of one without data.
    ItemList tables;
    int readable = ListTables("Files", tables);
    // An empty file opens as an empty database; without the Files table nothing can be found, and
    // the backup must be reported unreadable rather than empty.
    if (readable && tables.empty()) {
      NoteFailure(std::string(), "Manifest.db holds no Files table");
      readable = 0;
    }
    DeleteItems(tables);
    return readable;
  }

  m_db.reset();
  m_openCount = 0;
  m_dbPath = (base / kManifestMbdb).string();
  m_dbFolder = folder;
  if (m_dbFolder.empty() || m_dbFolder.back() != '/') m_dbFolder += '/';
  if (fs::is_regular_file(m_dbPath, ec)) {
    m_mode = kModeManifestMbdb;
    std::string why;
    const int fd = OpenStoredFile({}, m_dbPath, why);
    if (fd < 0) {
      NoteFailure(std::string(), why);
      return 0;
    }
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    size_t cutAt = 0;
    if (!ParseMbdb(bytes, m_mbdb, &cutAt)) {
      NoteFailure(std::string(), "Manifest.mbdb is not a backup manifest (no mbdb header)");
      return 0;
    }
    // The records before the cut are read; the files listed after it are lost to this run.
    if (cutAt < bytes.size()) {
      m_manifestProblems.push_back("Manifest.mbdb is cut short or damaged at byte " +
                                   std::to_string(cutAt) + " of " + std::to_string(bytes.size()) +
                                   "; the records before it are read");
      NoteFailure(std::string(), m_manifestProblems.back());
    }
    return 1;
  }
  // Without a manifest any folder would pass as a backup (a scan of a temporary folder once found
  // "contacts" in a stray file); only an explicit request reads it as extracted files.
  if (mode != kModePlainFolder) {
    m_dbPath = folder;
    NoteFailure(std::string(), "no Manifest.db or Manifest.mbdb: not a device backup");
    m_dbPath.clear();
    return 0;
  }
  m_mode = kModePlainFolder;
  m_dbPath.clear();
  return 1;
}

std::string CFileListDB::LocalPathOfFile(const std::string& fileId) const {
  if (m_mode == kModePlainFolder) return fileId;
  std::string id = Utf8ToAnsi(fileId.c_str());
  // A hostile manifest must not send readers outside the backup folder.
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return {};
  }
  if (m_encrypted) return m_encrypted->DecryptedCopyOf(id);
  const std::string path =
      m_mode == kModeManifestDb ? m_dbFolder + id.substr(0, 2) + "/" + id : m_dbFolder + id;
  return RefuseUnsafe(path) ? std::string() : path;
}

bool CFileListDB::RefuseUnsafe(const std::string& path) const {
  std::string why;
  const int fd = OpenStoredFile(m_dbFolder, path, why);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // A missing file is the reader's to report; a link, FIFO or device is refused here, once for all
  // readers.
  if (errno == ENOENT) return false;
  if (m_diagnostics) m_diagnostics->Report({m_sourceName, path, std::string(), why});
  return true;
}

int CFileListDB::FindBackupFiles(const std::string& relativePattern,
                                 const std::string& domainPattern, std::vector<std::string>& paths,
                                 int search) {
  ItemList records;
  int result = FindBackupFileRecords(0, domainPattern, relativePattern, records, search);
  for (BaseItem* item : records) paths.push_back(static_cast<DBITEM_FileList*>(item)->m_localPath);
  int found = static_cast<int>(records.size());
  DeleteItems(records);
  if (m_mode == kModePlainFolder) return found;
  return result;
}

int CFileListDB::FindBackupFileRecords(int withMetadata, const std::string& domainPattern,
                                       const std::string& relativePattern, ItemList& records,
                                       int search) {
  m_withMetadata = withMetadata;
  switch (m_mode) {
    case kModeManifestDb:
      return FindInManifestDb(domainPattern, relativePattern, records);
    case kModeManifestMbdb:
      FindInMbdb(domainPattern, relativePattern, records);
      return 1;
    case kModePlainFolder:
      FindInFolder(domainPattern, relativePattern, search, records);
      return 1;
    default:
      return 0;
  }
}

int CFileListDB::FindInManifestDb(const std::string& domainPattern,
                                  const std::string& relativePattern, ItemList& records) {
  std::string sql = std::string("Select ") + kFilesColumns +
                    (m_withMetadata ? std::string(", ") + kFileBlobColumn : std::string()) +
                    " From Files WHERE domain like '" + SqlQuote(domainPattern) +
                    "' and flags=1 and relativePath LIKE '%" + SqlQuote(relativePattern) + "';";
  ItemList found;
  int result = RunQuery(0, sql, found);
  for (BaseItem* item : found) {
    auto* record = static_cast<DBITEM_FileList*>(item);
    record->m_localPath = LocalPathOfFile(record->m_fileId);
    if (record->m_localPath.empty()) {
      delete record;
      continue;
    }
    records.push_back(record);
  }
  return result;
}

void CFileListDB::FindInMbdb(const std::string& domainPattern, const std::string& relativePattern,
                             ItemList& records) const {
  const std::string pathPattern = "%" + relativePattern;
  for (const MbdbRecord& entry : m_mbdb) {
    if (!LikeMatch(domainPattern, entry.domain, true)) continue;
    if (!LikeMatch(pathPattern, entry.path, true)) continue;
    auto record = std::make_unique<DBITEM_FileList>();
    record->m_fileId = BackupFileId(entry.domain, entry.path);
    record->m_domain = entry.domain;
    record->m_relativePath = AnsiToWide(entry.path);
    record->m_flags = FlagsOfMode(entry.mode);
    record->m_fileName = FileNameOf(record->m_relativePath);
    // The binary manifest has no birth time; its third time field is the closest to one.
    record->m_lastModified = entry.lastModified;
    record->m_lastStatusChange = entry.created;
    record->m_birth = entry.created;
    record->m_size = static_cast<int64_t>(entry.size);
    record->m_time = static_cast<double>(record->m_birth);
    record->m_localPath = LocalPathOfFile(record->m_fileId);
    records.push_back(record.release());
  }
}

void CFileListDB::FindInFolder(const std::string& domainPattern, const std::string& relativePattern,
                               int search, ItemList& records) const {
  std::error_code ec;
  // The "domain" of a plain folder is the folder to search; a domain name such as "HomeDomain"
  // names no folder, and then the whole opened folder is searched.
  // A relative domain folder is taken below the opened folder, never below the process's working
  // folder; an absolute one only when it lies inside the opened folder.
  fs::path root = m_dbFolder;
  if (!domainPattern.empty()) {
    fs::path domainFolder = fs::path(domainPattern).is_absolute()
                                ? fs::path(domainPattern).lexically_normal()
                                : (fs::path(m_dbFolder) / domainPattern).lexically_normal();
    const fs::path inside =
        domainFolder.lexically_relative(fs::path(m_dbFolder).lexically_normal());
    const bool staysInside = !inside.empty() && *inside.begin() != "..";
    if (staysInside && fs::is_directory(domainFolder, ec)) root = domainFolder;
  }
  const std::string pattern = NativeSeparators(relativePattern);

  auto add = [&](const fs::path& path, uint64_t size) {
    if (RefuseUnsafe(path.string())) return;
    auto record = std::make_unique<DBITEM_FileList>();
    record->m_fileId = record->m_relativePath = record->m_localPath = path.string();
    record->m_flags = kFlagRegularFile;
    record->m_fileName = path.filename().string();
    record->m_size = static_cast<int64_t>(size);
    records.push_back(record.release());
  };

  if (search == 0) {
    fs::path candidate(pattern);
    if (candidate.is_relative()) candidate = root / candidate;
    if (fs::is_regular_file(candidate, ec)) add(candidate, fs::file_size(candidate, ec));
    return;
  }

  const std::string like = "%" + pattern;
  std::vector<std::pair<std::string, uint64_t>> found;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    std::string path = it->path().string();
    if (!LikeMatch(like, path, false)) continue;
    uint64_t size = it->file_size(entryError);
    found.emplace_back(std::move(path), entryError ? 0 : size);
  }
  // Directory listings come in no fixed order; sorted results keep runs repeatable.
  std::sort(found.begin(), found.end());
  for (const auto& [path, size] : found) add(path, size);
}

std::string CFileListDB::FindBackupFile(const std::string& domain,
                                        const std::string& relativePath) {
  std::string path = relativePath;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::error_code ec;
  switch (m_mode) {
    case kModeManifestDb: {
      std::string sql = std::string("Select ") + kFilesColumns + " From Files WHERE domain = '" +
                        SqlQuote(domain) + "' and flags=1 and relativePath = '" + SqlQuote(path) +
                        "';";
      ItemList found;
      m_withMetadata = 0;
      RunQuery(0, sql, found);
      std::string local;
      for (BaseItem* item : found) {
        local = LocalPathOfFile(static_cast<DBITEM_FileList*>(item)->m_fileId);
        if (!local.empty()) break;
      }
      DeleteItems(found);
      return local;
    }
    case kModeManifestMbdb:
      for (const MbdbRecord& entry : m_mbdb) {
        if (entry.domain == domain && entry.path == path && FlagsOfMode(entry.mode) == 1) {
          return LocalPathOfFile(BackupFileId(entry.domain, entry.path));
        }
      }
      return {};
    case kModePlainFolder: {
      // Extracted trees come both as <folder>/<path> and as <folder>/<domain>/<path>.
      for (const fs::path& candidate :
           {fs::path(m_dbFolder) / path, fs::path(m_dbFolder) / domain / path}) {
        if (fs::is_regular_file(candidate, ec) && !RefuseUnsafe(candidate.string())) {
          return candidate.string();
        }
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace tarsen
