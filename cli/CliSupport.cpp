// Helpers of the command-line front-end. Errors are one line on stderr; the caller returns 2 for
// bad usage and 1 for a failure.
#include "cli/CliSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace tarsen::cli {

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
  if (!m_enabled) return;
  static std::mutex drawing;
  std::lock_guard lock(drawing);
  percent = std::clamp(percent, 0, 100);
  if (percent == m_last) return;
  m_last = percent;
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", m_label.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

void CTerminalProgress::Finish() {
  if (m_enabled && m_last >= 0 && !m_finished) std::fputc('\n', stderr);
  m_finished = true;
}

std::string JsonString(const std::string& text) {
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

}  // namespace tarsen::cli
