// The three program-wide key-value tables (base, soft, language) and their loaders. Keys are stored
// lower-cased with a trailing colon; a key inserted again gets the new value in place, so later
// lines (and _ext files) override earlier ones and nothing is ever removed by a reload.
#include "app/shell/Config.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/shell/ConfigArchive.h"
#include "app/shell/ConfigText.h"
#include "app/shell/IniFile.h"
#include "core/Paths.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseFile = "Base.dat";
constexpr const char* kArchiveFile = "Recovery.dat";
constexpr const char* kBaseSection = "Setting";

// Keeps each key once: m_pairs holds the pairs in first-insertion order and m_index maps each key
// to its slot in m_pairs. Nothing is removed except by Clear, so stored slots stay valid.
class CTable {
 public:
  // Keys must already be in table form (TableKey); Insert does no normalizing. A repeated key
  // keeps its slot and takes the new value, so "ok:" = "B" followed by "ok:" = "A" leaves one
  // entry holding "A".
  void Insert(std::string key, std::string value) {
    auto found = m_index.find(key);
    if (found != m_index.end()) {
      m_pairs[found->second].second = std::move(value);
      return;
    }
    // The index is recorded before emplace_back, so m_pairs.size() is the slot the new pair is
    // about to take; the key is copied into the index before it is moved into the vector.
    m_index.emplace(key, m_pairs.size());
    m_pairs.emplace_back(std::move(key), std::move(value));
  }
  // Returns a copy. A missing key and a stored empty value both give the empty string.
  std::string Find(const std::string& key) const {
    auto found = m_index.find(key);
    return found == m_index.end() ? std::string() : m_pairs[found->second].second;
  }
  void Clear() {
    m_pairs.clear();
    m_index.clear();
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_pairs;  // insertion order, as loaded
  std::unordered_map<std::string, size_t> m_index;
};

// Shared by every public function through State(). Reads take the shared lock and changes take the
// unique lock. std::shared_mutex is not recursive, so no function may call GetBaseCfg while it
// holds the lock.
struct ConfigState {
  // Worker threads read texts while the UI thread may reload a language; a shared lock keeps a
  // lookup from seeing a table in the middle of an insertion.
  std::shared_mutex mutex;
  CTable base;
  CTable soft;
  CTable lang;
  // Set only by InitSoftCfg, after the base and soft loads have both succeeded. GetSoftCfg and
  // MergeSoftCfgText do nothing until it is set.
  bool softLoaded = false;
  // Set by the first successful LoadLanguageTable and cleared only by ResetConfig.
  bool langLoaded = false;
  std::map<std::string, std::string> brandResources;  // upper-cased name -> bytes
  std::chrono::milliseconds retryDelay{1000};
};

// A function-local static, constructed on the first call with thread-safe initialization.
ConfigState& State() {
  static ConfigState state;
  return state;
}

// MatchSoftLine tries the keys in this order and returns the first prefix that matches.
const std::vector<std::string>& SoftKeys() {
  static const std::vector<std::string> keys = {"Company",    "LocalName",  "QQ",    "WebParam",
                                                "NeedUpdate", "MustUpdate", "Link1", "Link2",
                                                "Link3",      "Link4",      "Link5"};
  return keys;
}

// Binary mode, so no line-end translation happens. Returns false when the file cannot be opened or
// a read error occurs. An empty file succeeds with empty bytes, so callers check for emptiness
// themselves.
bool ReadWholeFile(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return !in.bad();
}

// A language code names files in the data folder, so it may only hold letters, digits, "_" and "-".
bool IsSafeLanguageCode(std::string_view code) {
  // An empty code is refused, so a bare ".txt" is never opened.
  if (code.empty()) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The caller holds the lock. "Brand", "BRAND" and "brand:" all become "brand:"; an empty key
// returns empty without a table lookup.
std::string Lookup(const CTable& table, std::string_view key) {
  std::string tableKey = TableKey(key);
  return tableKey.empty() ? std::string() : table.Find(tableKey);
}

// Reads "<code>.txt" and "<code>_ext.txt" and inserts their lines; the table changes only when the
// main file gave at least one line.
bool LoadLanguageTable(CConfigArchive& archive) {
  // GetBaseCfg takes and releases its own shared lock here, before the unique lock below is taken.
  std::string code = GetBaseCfg("Language");
  // The archive is only asked whether "Lang/<code>.txt" exists; the text itself comes from the
  // data folder. An archive that failed to open has no entries, so loading stops here.
  if (!IsSafeLanguageCode(code) || !archive.HasEntry("Lang/" + code + ".txt")) return false;
  std::string bytes;
  if (!ReadWholeFile(DataFolder() / (code + ".txt"), bytes)) return false;
  std::vector<std::u16string> lines = SplitConfigLines(bytes);
  // An empty main file returns before the table is touched, so the old texts stay.
  if (lines.empty()) return false;
  std::string extBytes;
  // The _ext lines come after the main lines, and Insert replaces in place, so an _ext key
  // overrides the same key from the main file.
  if (ReadWholeFile(DataFolder() / (code + "_ext.txt"), extBytes)) {
    for (std::u16string& line : SplitConfigLines(extBytes)) lines.push_back(std::move(line));
  }
  // Lines are parsed before the unique lock is taken, so readers wait only for the inserts.
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(lines.size());
  for (const std::u16string& line : lines) {
    if (auto entry = ParseLangLine(line))
      entries.emplace_back(TableKey(entry->first), entry->second);
  }
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  // The table is not cleared first: keys the new language lacks keep their old texts.
  for (auto& [key, value] : entries) state.lang.Insert(std::move(key), std::move(value));
  state.langLoaded = true;
  return true;
}

// Each key is the whole matched prefix, lower-cased and with its colon. With Version "V2", the
// line "V2-QQ: 123" gives ("v2-qq:", "123"), which is the key GetSoftCfg builds.
std::vector<std::pair<std::string, std::string>> MatchSoftLines(
    const std::vector<std::u16string>& lines) {
  std::string version = GetBaseCfg("Version");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::u16string& line : lines) {
    if (auto match = MatchSoftLine(line, version, SoftKeys())) {
      entries.emplace_back(AsciiLower(match->first), match->second);
    }
  }
  return entries;
}

// Leaves the strings in `entries` moved-from.
void InsertSoft(std::vector<std::pair<std::string, std::string>>& entries) {
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  for (auto& [key, value] : entries) state.soft.Insert(std::move(key), std::move(value));
}

// A pattern's placeholder at `pos` ("%s", "%d", "%-5.2f", "%I64d" ...): its length, or 0 when the
// text there is no placeholder.
size_t PlaceholderLength(std::string_view text, size_t pos) {
  size_t i = pos + 1;
  while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos) ++i;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
    ++i;
  }
  // i never exceeds text.size() here, so compare sees only the shorter tail and fails to match
  // near the end.
  if (text.compare(i, 3, "I64") == 0 || text.compare(i, 3, "I32") == 0) i += 3;
  while (i < text.size() && std::string_view("hlLqjzt").find(text[i]) != std::string_view::npos)
    ++i;
  if (i < text.size() &&
      std::string_view("diouxXeEfgGcsSp").find(text[i]) != std::string_view::npos) {
    return i + 1 - pos;
  }
  return 0;
}

}  // namespace

const char* LanguageCode(int index) { return index == 1 ? kLanguageCodes[1] : kLanguageCodes[0]; }

int LanguageIndex(std::string_view code) {
  std::string upper = AsciiUpper(code);
  if (upper.empty() || upper == "CN") return 0;
  if (upper == "EN") return 1;
  return -1;
}

std::string GetBaseCfg(std::string_view key) {
  ConfigState& state = State();
  std::shared_lock lock(state.mutex);
  return Lookup(state.base, key);
}

// With Version "V2" and key "QQ", it looks up "v2-qq:" and then "default-qq:". An empty
// version-specific value also falls back to the default. GetBaseCfg is called before the lock is
// taken because it locks by itself.
std::string GetSoftCfg(std::string_view key) {
  if (key.empty()) return {};
  std::string version = GetBaseCfg("Version");
  ConfigState& state = State();
  std::shared_lock lock(state.mutex);
  if (!state.softLoaded) return {};
  std::string k(key);
  // key is non-empty here, so back() is valid.
  if (k.back() != ':') k.push_back(':');
  std::string value = state.soft.Find(AsciiLower(version + "-" + k));
  if (value.empty()) value = state.soft.Find(AsciiLower("Default-" + k));
  return value;
}

std::string GetLangText(std::string_view key) {
  ConfigState& state = State();
  std::shared_lock lock(state.mutex);
  if (!state.langLoaded) return {};
  return Lookup(state.lang, key);
}

std::string GetLangTextOr(std::string_view key, std::string_view fallback) {
  std::string text = GetLangText(key);
  return text.empty() ? std::string(fallback) : text;
}

// Each placeholder is replaced by the next argument as it stands; width, precision and type are
// ignored. "%d of %s" with {"3", "7"} gives "3 of 7". Extra arguments are dropped, and a '%' that
// starts no placeholder is copied as is.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    // A lone '%' at the end fails this test, and PlaceholderLength returns 0 for it, so it is
    // copied.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t length = PlaceholderLength(pattern, i);
    if (length == 0) {
      out.push_back('%');
      continue;
    }
    if (next != args.end()) out.append(*next++);
    // length - 1, because the loop's ++i steps past the last character of the placeholder.
    i += length - 1;
  }
  return out;
}

std::string FormatLangText(std::string_view key, std::initializer_list<std::string_view> args) {
  return FormatText(GetLangText(key), args);
}

bool ReadBaseCfg(std::string& error) {
  struct Field {
    const char* name;
    const char* failure;  // null for an optional key
    // When set, the value from the user's Base.dat wins; the shipped value is used only when the
    // user's is empty.
    bool userMayOverride;
  };
  static const Field kFields[] = {
      {"Brand", "ReadBaseCfg err 1", false},
      {"Version", "ReadBaseCfg err 2", false},
      {"language", "ReadBaseCfg err 3", true},
      {"FontXml", nullptr, true},
      {"Owner", nullptr, false},
      {"Detail", nullptr, false},
  };
  // Both files are loaded again on each call, so the retry sees a file that was replaced in the
  // meantime. values[i] belongs to kFields[i].
  auto readValues = [] {
    CIniFile shipped = CIniFile::Load(DataFolder() / kBaseFile);
    CIniFile user = CIniFile::Load(ConfigFolder() / kBaseFile);
    std::vector<std::string> values;
    for (const Field& field : kFields) {
      std::string value = field.userMayOverride ? user.Get(kBaseSection, field.name) : "";
      if (value.empty()) value = shipped.Get(kBaseSection, field.name);
      values.push_back(std::move(value));
    }
    return values;
  };
  auto missingRequired = [](const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (kFields[i].failure && values[i].empty()) return true;
    }
    return false;
  };
  // One re-read after a pause, and only when a required key is missing: an absent optional key must
  // not cost every start a second.
  std::vector<std::string> values = readValues();
  // The delay is copied under the shared lock, and the lock is released before the sleep so
  // lookups are not blocked during the wait.
  if (missingRequired(values)) {
    std::chrono::milliseconds delay;
    {
      std::shared_lock lock(State().mutex);
      delay = State().retryDelay;
    }
    std::this_thread::sleep_for(delay);
    values = readValues();
  }
  // The first missing required key in kFields order sets the error: a missing Brand reports err 1
  // even when Version is missing too.
  for (size_t i = 0; i < values.size(); ++i) {
    if (kFields[i].failure && values[i].empty()) {
      error = kFields[i].failure;
      return false;
    }
  }
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  for (size_t i = 0; i < values.size(); ++i) {
    // Empty optional values are not inserted, so a value stored by an earlier call stays. TableKey
    // makes "language" the same key as "Language".
    if (!values[i].empty()) state.base.Insert(TableKey(kFields[i].name), values[i]);
  }
  return true;
}

bool GetSoftCfgFromFile(bool reloadLanguageOnly, std::string& error) {
  std::string bytes;
  if (!ReadWholeFile(DataFolder() / kArchiveFile, bytes) || bytes.empty()) {
    error = "GetSoftCfgFromFile err 1";
    return false;
  }
  // Unscrambles in place; the same call scrambles and unscrambles.
  ScrambleConfigArchive(bytes);
  CConfigArchive archive;
  // A failed open is not reported here. The soft load then finds no VerCfg.txt (err 4), and a
  // language-only reload fails in LoadLanguageTable (err 5).
  bool opened = archive.Open(std::move(bytes));
  if (!reloadLanguageOnly) {
    std::optional<std::string> verCfg;
    // The entry path depends on Brand, so ReadBaseCfg must have run first.
    if (opened) verCfg = archive.ReadEntry(GetBaseCfg("Brand") + "/VerCfg.txt");
    std::vector<std::u16string> lines;
    if (verCfg) lines = SplitConfigLines(*verCfg);
    if (lines.empty()) {
      error = "GetSoftCfgFromFile err 4";
      return false;
    }
    std::vector<std::pair<std::string, std::string>> entries = MatchSoftLines(lines);
    // The soft values are stored before the language load, so they stay even when err 5 follows.
    InsertSoft(entries);
  }
  if (!LoadLanguageTable(archive)) {
    error = "GetSoftCfgFromFile err 5";
    return false;
  }
  return true;
}

// The order matters: the base settings give Brand and Version, then the soft and language tables
// load, and only then is softLoaded set. It stays set even if the resource step below fails.
bool InitSoftCfg(std::string& error) {
  if (!ReadBaseCfg(error) || !GetSoftCfgFromFile(false, error)) return false;
  ConfigState& state = State();
  {
    std::unique_lock lock(state.mutex);
    state.softLoaded = true;
  }
  // Recovery.dat is read and unscrambled again for a separate archive; a read failure and an open
  // failure give the same error text.
  std::string bytes;
  CConfigArchive archive;
  if (!ReadWholeFile(DataFolder() / kArchiveFile, bytes) || bytes.empty()) {
    error = "InitSoftCfg err 1";
    return false;
  }
  ScrambleConfigArchive(bytes);
  if (!archive.Open(std::move(bytes))) {
    error = "InitSoftCfg err 1";
    return false;
  }
  std::string folder = GetBaseCfg("Brand") + "/";
  // The banner comes first; the loop skips it and VerCfg.txt, so neither is read twice or stored
  // as a resource.
  std::vector<std::string> names = {"Banner/" + GetBaseCfg("Version") + ".bmp"};
  for (const std::string& entry : archive.EntryNames()) {
    // Names ending in "/" are folder entries. Names are taken relative to the brand folder, so
    // "Brand/Img/a.bmp" becomes "Img/a.bmp".
    if (entry.starts_with(folder) && !entry.ends_with("/")) {
      std::string name = entry.substr(folder.size());
      if (name != "VerCfg.txt" && name != names.front()) names.push_back(name);
    }
  }
  std::map<std::string, std::string> resources;
  for (const std::string& name : names) {
    if (auto data = archive.ReadEntry(folder + name))
      resources[AsciiUpper(name)] = std::move(*data);
  }
  std::unique_lock lock(state.mutex);
  // Replaces the whole map, which drops any earlier resources.
  state.brandResources = std::move(resources);
  return true;
}

void SetLanguage(std::string_view code) {
  {
    ConfigState& state = State();
    std::unique_lock lock(state.mutex);
    // The code is stored first because LoadLanguageTable reads it through GetBaseCfg. The lock is
    // released before the reload, which locks by itself. It stays stored even when the reload
    // fails.
    state.base.Insert(TableKey("language"), std::string(code));
  }
  std::string ignored;
  GetSoftCfgFromFile(true, ignored);
}

bool SwitchLanguage(int index) {
  std::string code = LanguageCode(index);
  fs::path userBase = ConfigFolder() / kBaseFile;
  bool stored = WriteIniValue(userBase, kBaseSection, "Language", code);
  // The write is placed before `&& stored`, so it runs even when the first write failed.
  stored = WriteIniValue(userBase, kBaseSection, "FontXml", code + ".xml") && stored;
  {
    ConfigState& state = State();
    std::unique_lock lock(state.mutex);
    state.base.Insert(TableKey("FontXml"), code + ".xml");
  }
  SetLanguage(code);
  return stored;
}

bool UserLanguageStored() {
  return !ReadIniValue(ConfigFolder() / kBaseFile, kBaseSection, "Language").empty();
}

std::string LanguageOfLocale() {
  // The POSIX order: LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and non-empty decides: LC_ALL="C" with LANG="zh_CN" gives
    // "EN". The "zh" test is case-sensitive.
    if (value && *value) return std::string_view(value).starts_with("zh") ? "CN" : "EN";
  }
  return "EN";
}

void MergeSoftCfgText(std::string_view utf16leBytes) {
  {
    ConfigState& state = State();
    std::shared_lock lock(state.mutex);
    // Only the flag is checked under the lock. MatchSoftLines calls GetBaseCfg, which locks by
    // itself, so it runs after the lock is released.
    if (!state.softLoaded) return;
  }
  std::vector<std::pair<std::string, std::string>> entries =
      MatchSoftLines(SplitConfigLines(utf16leBytes));
  InsertSoft(entries);
}

std::string GetBrandResource(std::string_view name) {
  ConfigState& state = State();
  std::shared_lock lock(state.mutex);
  auto found = state.brandResources.find(AsciiUpper(name));
  return found == state.brandResources.end() ? std::string() : found->second;
}

void FreeBrandResources() {
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  state.brandResources.clear();
}

void SetConfigRetryDelay(std::chrono::milliseconds delay) {
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  state.retryDelay = delay;
}

// retryDelay is left as it is.
void ResetConfig() {
  ConfigState& state = State();
  std::unique_lock lock(state.mutex);
  state.base.Clear();
  state.soft.Clear();
  state.lang.Clear();
  state.softLoaded = false;
  state.langLoaded = false;
  state.brandResources.clear();
}

}  // namespace tarsen
