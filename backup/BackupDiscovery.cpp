// Backup discovery. Info.plist is read as a property list (the platform service writes XML, other
// tools binary); when it does not parse, the keys are searched as plain text so that a damaged file
// still names its device. devconf.xml is our own table of product types to marketing names.
#include "backup/BackupDiscovery.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "backup/EncryptedBackup.h"
#include "backup/Plist.h"
#include "core/Paths.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr char kInfoPlist[] = "Info.plist";
constexpr char kDevconf[] = "devconf.xml";
constexpr char kKeyDeviceName[] = "Device Name";
constexpr char kKeyLastBackupDate[] = "Last Backup Date";
constexpr char kKeyProductVersion[] = "Product Version";
constexpr char kKeyProductType[] = "Product Type";
constexpr char kDefaultBackupFolderName[] = "IphoneBackups";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text between `open` and `close` after the first "<key>name</key>"; "" when any part is missing.
std::string TextAfterKey(const std::string& text, const char* key, const char* open,
                         const char* close) {
  size_t at = text.find(std::string("<key>") + key + "</key>");
  if (at == std::string::npos) return {};
  size_t begin = text.find(open, at);
  if (begin == std::string::npos) return {};
  begin += std::char_traits<char>::length(open);
  size_t end = text.find(close, begin);
  return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

void SetLocalDate(int64_t unixSeconds, BackupEntry& entry) {
  entry.lastBackupUnix = unixSeconds;
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return;
  entry.lastBackup = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec};
}

bool ReadInfoAsPlist(const std::string& bytes, BackupEntry& entry) {
  PlistValue root;
  try {
    root = ParsePropertyList(bytes);
  } catch (const Plist::Error&) {
    return false;
  }
  if (!root.AsDictionary()) return false;
  auto text = [&](const char* key) {
    const PlistValue* v = root.Find(key);
    const std::string* s = v ? v->AsString() : nullptr;
    return s ? *s : std::string();
  };
  entry.deviceName = text(kKeyDeviceName);
  entry.systemVersion = text(kKeyProductVersion);
  entry.productType = text(kKeyProductType);
  const PlistValue* date = root.Find(kKeyLastBackupDate);
  if (date && date->AsDate()) SetLocalDate(date->AsDate()->unixSeconds, entry);
  return true;
}

void ReadInfoAsText(const std::string& text, BackupEntry& entry) {
  entry.deviceName = TextAfterKey(text, kKeyDeviceName, "<string>", "</string>");
  entry.systemVersion = TextAfterKey(text, kKeyProductVersion, "<string>", "</string>");
  entry.productType = TextAfterKey(text, kKeyProductType, "<string>", "</string>");
  std::string date = TextAfterKey(text, kKeyLastBackupDate, "<date>", "</date>");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute,
                  &second) == 6) {
    struct tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    SetLocalDate(static_cast<int64_t>(timegm(&utc)), entry);
  }
}

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

fs::path UserDataHome() {
  if (const char* root = Env("TARSEN_HOME")) return fs::path(root) / "data";
  if (const char* xdg = Env("XDG_DATA_HOME")) return xdg;
  const char* home = Env("HOME");
  return fs::path(home ? home : "/tmp") / ".local" / "share";
}

bool HoldsMarker(const fs::path& folder) {
  std::error_code ec;
  for (const std::string& marker : BackupMarkerFiles()) {
    if (fs::exists(folder / marker, ec)) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& BackupMarkerFiles() {
  static const std::vector<std::string> kMarkers = {"Manifest.db", "Manifest.mbdb",
                                                    "mmsetting.archive", "DB/WCDB_Contact.sqlite"};
  return kMarkers;
}

std::string LookUpModelName(const std::string& devconfText, const std::string& productType) {
  if (productType.empty()) return {};
  // Quoted, so that "iPhone1,1" does not stop at the start of a longer type.
  size_t at = devconfText.find("\"" + productType + "\"");
  if (at == std::string::npos) return {};
  const std::string valueKey = "value=\"";
  size_t begin = devconfText.find(valueKey, at);
  if (begin == std::string::npos) return {};
  begin += valueKey.size();
  size_t end = devconfText.find('"', begin);
  return end == std::string::npos ? std::string() : devconfText.substr(begin, end - begin);
}

bool ReadBackupInfo(const fs::path& folder, const fs::path& devconf, BackupEntry& entry) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  std::string bytes = ReadWhole(folder / kInfoPlist);
  if (bytes.empty()) return false;
  entry = BackupEntry{};
  entry.folder = folder.string();
  if (!ReadInfoAsPlist(bytes, entry)) ReadInfoAsText(bytes, entry);
  entry.encrypted = IsEncryptedBackup(folder);
  entry.model = entry.productType;
  if (!entry.productType.empty()) {
    std::string name = LookUpModelName(ReadWhole(devconf), entry.productType);
    if (!name.empty()) entry.model = name;
  }
  return true;
}

fs::path OwnBackupFolder() { return UserDataHome() / "tarsenkit" / "backup"; }

std::vector<fs::path> BackupRoots(const std::string& configured,
                                  const std::vector<fs::path>& extra) {
  std::vector<fs::path> roots;
  auto add = [&](const fs::path& p) {
    if (p.empty()) return;
    if (std::find(roots.begin(), roots.end(), p) == roots.end()) roots.push_back(p);
  };
  add(configured);
  add(OwnBackupFolder());
  add(UserDataHome() / "MobileSync" / "Backup");
  for (const fs::path& p : extra) add(p);
  return roots;
}

std::vector<BackupEntry> DiscoverBackups(const std::vector<fs::path>& roots,
                                         const fs::path& devconf) {
  const fs::path table = devconf.empty() ? DataFolder() / kDevconf : devconf;
  std::vector<BackupEntry> entries;
  for (const fs::path& root : roots) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (it->is_directory(typeError)) candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& candidate : candidates) {
      BackupEntry entry;
      if (!ReadBackupInfo(candidate, table, entry)) continue;
      entry.position = static_cast<int32_t>(entries.size());
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool IsBackupFolder(const fs::path& folder, fs::path& selected) {
  if (HoldsMarker(folder)) {
    selected = folder;
    return true;
  }
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) subfolders.push_back(it->path());
  }
  std::sort(subfolders.begin(), subfolders.end());
  bool found = false;
  for (const fs::path& sub : subfolders) {
    if (HoldsMarker(sub)) {
      selected = sub;
      found = true;
    }
  }
  return found;
}

uint64_t FolderSizeOf(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) continue;
    uint64_t size = it->file_size(entryError);
    if (!entryError) total += size;
  }
  return total;
}

std::string FormatFolderSize(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "K", "M", "G"};
  // Rounded to the nearest unit: rounding up made a backup of 1.0001 GiB read "2 G".
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return std::to_string(static_cast<uint64_t>(std::llround(value))) + " " + kUnits[unit];
}

fs::path ChooseDefaultBackupFolder(const std::vector<fs::path>& candidates) {
  fs::path best;
  uint64_t bestMiB = 0;
  bool any = false;
  for (const fs::path& candidate : candidates) {
    struct statvfs stats {};
    if (statvfs(candidate.c_str(), &stats) != 0) continue;
    uint64_t mib = static_cast<uint64_t>(stats.f_bavail) * stats.f_frsize / (1024 * 1024);
    if (!any || mib > bestMiB) {
      best = candidate;
      bestMiB = mib;
      any = true;
    }
  }
  return any ? best / kDefaultBackupFolderName : fs::path();
}

CFolderSizeCounter::~CFolderSizeCounter() { Wait(); }

void CFolderSizeCounter::Start(const std::vector<BackupEntry>& entries, Callback done) {
  for (const BackupEntry& entry : entries) {
    m_threads.emplace_back([folder = entry.folder, position = entry.position, done]() {
      // Nothing may escape a thread: a count that fails reports nothing.
      try {
        uint64_t bytes = FolderSizeOf(folder);
        if (done) done(position, bytes, FormatFolderSize(bytes));
      } catch (...) {
      }
    });
  }
}

void CFolderSizeCounter::Wait() {
  for (std::thread& t : m_threads) {
    if (t.joinable()) t.join();
  }
  m_threads.clear();
}

}  // namespace tarsen
