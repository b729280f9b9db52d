// Helpers of the command-line front-end. Errors are one line on stderr; the caller returns 2 for
// bad usage and 1 for a failure.
#include "cli/CliSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "app/shell/Config.h"
#include "core/CallItems.h"
#include "core/ContactItems.h"
#include "core/MessageItems.h"
#include "core/TextConv.h"
#include "pipeline/AnalysisDriver.h"
#include "pipeline/CategoryTable.h"
#include "pipeline/ExportDriver.h"
#include "sources/phone/PhoneCommon.h"

namespace tarsen::cli {

namespace fs = std::filesystem;

int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "tarsen %s: %s\n", command, message.c_str());
  return kExitFailure;
}

int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "tarsen %s: %s (see tarsen %s --help)\n", command, message.c_str(), command);
  return kExitUsage;
}

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string>& ParsedArgs::All(const std::string& name) const {
  static const std::vector<std::string> kNone;
  auto it = options.find(name);
  return it == options.end() ? kNone : it->second;
}

std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs, const char* command) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h") name = "help";
    auto spec = std::find_if(specs.begin(), specs.end(),
                             [&](const OptionSpec& s) { return name == s.name; });
    if (spec == specs.end() && name != "help") {
      std::fprintf(stderr, "tarsen %s: unknown option '%s' (see tarsen %s --help)\n", command,
                   arg.c_str(), command);
      return std::nullopt;
    }
    if (spec != specs.end() && spec->takesValue) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) {
          std::fprintf(stderr, "tarsen %s: option --%s needs a value\n", command, name.c_str());
          return std::nullopt;
        }
        inlineValue = args[++i];
      }
      parsed.options[name].push_back(*inlineValue);
    } else {
      parsed.options[name].push_back("");
    }
  }
  return parsed;
}

const std::vector<CategoryName>& CategoryNames() {
  static const std::vector<CategoryName> kNames = {
      {0, "qq"},
      {1, "wechat-contacts"},
      {2, "wechat"},
      {3, "calls"},
      {4, "contacts"},
      {5, "sms"},
      {6, "calendar"},
      {7, "safari"},
      {8, "notes"},
      {9, "reminders"},
      {10, "whatsapp"},
      {11, "voicememos"},
      {12, "photos"},
      {13, "videos"},
      {14, "note-attachments"},
      {15, "message-attachments"},
      {16, "wechat-files"},
      {17, "whatsapp-files"},
  };
  return kNames;
}

int CategoryFromText(const std::string& text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit) && text.size() < 4) {
    int code = std::atoi(text.c_str());
    return code <= 17 ? code : -1;
  }
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (const auto& entry : CategoryNames())
    if (lower == entry.name) return entry.code;
  if (lower == "messages") return 5;
  return -1;
}

const char* CategoryNameOf(int code) {
  for (const auto& entry : CategoryNames())
    if (entry.code == code) return entry.name;
  return "unknown";
}

CTerminalProgress::CTerminalProgress(std::string label)
    : m_label(std::move(label)), m_enabled(isatty(STDERR_FILENO) == 1) {}

CTerminalProgress::~CTerminalProgress() { Finish(); }

void CTerminalProgress::Progress(int percent) {
  std::lock_guard lock(m_lock);
  Draw(percent);
}

void CTerminalProgress::SetProgress(int percent) {
  std::lock_guard lock(m_lock);
  m_value = percent;
  Draw(percent);
}

void CTerminalProgress::AddProgress(double delta) {
  std::lock_guard lock(m_lock);
  m_value += delta;
  Draw(static_cast<int>(m_value));
}

void CTerminalProgress::Draw(int percent) {
  if (!m_enabled || m_finished) return;
  // Exports add a share per written line and then set fixed values while saving, which can step
  // back; a bar that moves backwards only confuses, so it holds its furthest point.
  percent = std::clamp(percent, 0, 100);
  if (percent <= m_last) return;
  m_last = percent;
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", m_label.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

void CTerminalProgress::Finish() {
  std::lock_guard lock(m_lock);
  if (m_enabled && m_last >= 0 && !m_finished) std::fputc('\n', stderr);
  m_finished = true;
}

std::string JsonString(const std::string& raw) {
  const std::string text = SanitizeUtf8(raw);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string TerminalText(const std::string& text) {
  std::string out = SanitizeUtf8(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

bool LoadProgramTexts(const std::string& language, std::string& error) {
  const bool loaded = InitSoftCfg(error);
  if (loaded && !language.empty()) {
    std::string code = language;
    std::transform(code.begin(), code.end(), code.begin(), ::toupper);
    SetLanguage(code);
  }
  SetPhoneLangLookup([](const std::string& key) { return GetLangText(key); });
  return loaded;
}

bool ResolveCategories(const std::vector<std::string>& texts, const char* command,
                       std::vector<int>& codes) {
  for (const std::string& text : texts) {
    const int code = CategoryFromText(text);
    if (code < 0) {
      std::string names;
      for (const auto& entry : CategoryNames())
        names += std::string(names.empty() ? "" : ", ") + entry.name;
      std::fprintf(stderr, "tarsen %s: unknown category '%s' (one of %s, or a code 0-17)\n",
                   command, text.c_str(), names.c_str());
      return false;
    }
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return true;
}

std::vector<int> AllCategoriesInOrder() {
  return {5, 4, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 1, 2};
}

bool CategoryAvailable(int code) {
  const CategoryEntry* entry = FindCategory(code);
  return entry && entry->load;
}

bool CheckBackupFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (folder.empty() || !fs::exists(folder, ec)) {
    error = "no backup at '" + folder + "'";
    return false;
  }
  if (!fs::is_directory(folder, ec)) {
    error = "'" + folder + "' is not a backup folder";
    return false;
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) {
    error = "cannot read the backup '" + folder + "': " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

bool PrepareOutputFolder(const fs::path& out, const std::vector<std::string>& backups,
                         std::string& error) {
  if (out.empty()) {
    error = "the export folder is empty";
    return false;
  }
  for (const std::string& backup : backups) {
    if (PathLiesInside(out, backup)) {
      error = "will not write into the backup folder '" + backup +
              "' (a backup is kept unchanged); choose another --out";
      return false;
    }
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out)) {
    error = "cannot create the export folder '" + out.string() +
            "': " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  if (::access(out.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write to the export folder '" + out.string() +
            "': " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

// Forwards the analysis worker's progress to the terminal bar and keeps the result panel.
class CCategoryRun::CSink : public IEventSink {
 public:
  explicit CSink(const std::string& label) : m_bar(label) {}
  void Progress(int percent) override { m_bar.Progress(percent); }
  void Result(int panel) override { m_panel = panel; }
  void Finish() { m_bar.Finish(); }
  int Panel() const { return m_panel; }

 private:
  CTerminalProgress m_bar;
  std::atomic<int> m_panel{kPanelNothingFound};
};

CCategoryRun::CCategoryRun() = default;

CCategoryRun::~CCategoryRun() {
  // The driver waits for its worker, which reports into the sink: the driver goes first.
  m_driver.reset();
  m_sink.reset();
}

bool CCategoryRun::Run(const std::string& folder, int code) {
  m_driver.reset();
  m_sink = std::make_unique<CSink>(std::string("analysing ") + CategoryNameOf(code));
  m_driver = std::make_unique<CAnalysisDriver>(m_sink.get());
  if (!m_driver->StartAnalysis(folder, code)) return false;
  m_driver->Wait();
  m_sink->Finish();
  m_panel = m_sink->Panel();
  return true;
}

CCategoryHolder* CCategoryRun::Holder() { return m_driver ? m_driver->Holder() : nullptr; }

const ItemList& CCategoryRun::Results() {
  static const ItemList kNone;
  CCategoryHolder* holder = Holder();
  return holder && holder->m_data ? holder->m_data->Results() : kNone;
}

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string TimeText(double unixSeconds) {
  return unixSeconds > 0 && std::isfinite(unixSeconds) ? FormatLocalTime(unixSeconds)
                                                       : std::string();
}

bool Matches(const BaseItem& record, const FriendItem* head, const RecordFilter& filter) {
  if (filter.deletedOnly && !record.m_deleted) return false;
  if (filter.search.empty()) return true;
  const std::string needle = Lower(filter.search);
  if (head && Lower(head->m_name).find(needle) != std::string::npos) return true;
  for (const auto& [name, value] : FieldsOf(record)) {
    if (Lower(value).find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<RecordGroup> GroupRecords(const ItemList& results, const RecordFilter& filter) {
  std::vector<RecordGroup> groups;
  for (BaseItem* item : results) {
    if (!item) continue;
    const auto* head = dynamic_cast<const FriendItem*>(item);
    if (head && !head->m_children.empty()) {
      RecordGroup group;
      group.head = head;
      for (BaseItem* child : head->m_children) {
        if (!child) continue;
        ++group.total;
        if (child->m_deleted) ++group.deleted;
        if (Matches(*child, head, filter)) group.records.push_back(child);
      }
      groups.push_back(std::move(group));
      continue;
    }
    if (groups.empty() || groups.back().head) groups.emplace_back();
    RecordGroup& flat = groups.back();
    ++flat.total;
    if (item->m_deleted) ++flat.deleted;
    if (Matches(*item, nullptr, filter)) flat.records.push_back(item);
  }
  return groups;
}

RecordCounts CountRecords(const ItemList& results) {
  RecordCounts counts;
  for (const RecordGroup& group : GroupRecords(results, {})) {
    counts.live += group.total - group.deleted;
    counts.deleted += group.deleted;
  }
  return counts;
}

RecordFields FieldsOf(const BaseItem& record) {
  RecordFields fields;
  if (const auto* message = dynamic_cast<const DBITEM_Message*>(&record)) {
    fields = {{"time", TimeText(message->m_time)},
              {"direction", message->m_isSent ? "sent" : "received"},
              {"address", message->m_id.empty() ? message->m_uncanonicalizedId : message->m_id},
              {"text", message->m_text}};
  } else if (const auto* call = dynamic_cast<const DBITEM_CallHistory*>(&record)) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.0f s", static_cast<double>(call->m_duration));
    fields = {{"time", TimeText(call->m_time)},
              {"direction", call->m_originated ? "outgoing" : "incoming"},
              {"number", call->m_address},
              {"name", call->m_name},
              {"duration", duration}};
  } else if (const auto* contact = dynamic_cast<const DBITEM_AdrBFriend*>(&record)) {
    std::string phones;
    for (const std::string& phone : contact->m_phones) {
      phones += (phones.empty() ? "" : "; ") + phone;
    }
    fields = {{"name", contact->m_displayName},
              {"phones", phones},
              {"email", contact->m_email},
              {"nickname", contact->m_nickname},
              {"note", contact->m_note}};
  } else {
    fields = {{"time", TimeText(record.m_time)},
              {"key", record.m_keyText ? *record.m_keyText : std::string()},
              {"text", record.m_displayText ? *record.m_displayText : std::string()}};
  }
  return fields;
}

}  // namespace tarsen::cli
