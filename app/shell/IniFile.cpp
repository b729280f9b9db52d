// Private-profile style INI reading and writing.
#include "app/shell/IniFile.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/shell/ConfigText.h"
#include "core/TextConv.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The section name of a "[name]" line, or false when the line is no section header.
bool SectionHeader(std::string_view line, std::string& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = std::string(Trim(line.substr(1, close - 1)));
  return true;
}

bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return false;
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(trimmed.substr(0, eq));
  value = Trim(trimmed.substr(eq + 1));
  return true;
}

bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// Serialises read-modify-write of settings files within the process.
std::mutex g_writeMutex;

}  // namespace

CIniFile CIniFile::Parse(std::string_view text) {
  std::string utf8;
  if (text.starts_with("\xFF\xFE")) {
    utf8 = Utf16LeBytesToUtf8(text);
  } else {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    utf8 = SanitizeUtf8(text);
  }
  CIniFile ini;
  std::string_view rest(utf8);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.m_lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ini;
}

CIniFile CIniFile::Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::string CIniFile::Get(std::string_view section, std::string_view key) const {
  bool inSection = false;
  std::string name;
  for (const std::string& line : m_lines) {
    if (SectionHeader(line, name)) {
      inSection = SameName(name, section);
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyLine(line, k, v) && SameName(k, key)) return std::string(v);
  }
  return {};
}

void CIniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string newLine = std::string(key) + "=" + std::string(value);
  bool inSection = false;
  size_t lastInSection = 0;
  bool found = false;
  std::string name;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    if (SectionHeader(m_lines[i], name)) {
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) {
        found = true;
        lastInSection = i;
      }
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (KeyLine(m_lines[i], k, v)) {
      if (SameName(k, key)) {
        m_lines[i] = newLine;
        return;
      }
      lastInSection = i;
    }
  }
  if (found) {
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastInSection) + 1, newLine);
    return;
  }
  while (!m_lines.empty() && Trim(m_lines.back()).empty()) m_lines.pop_back();
  m_lines.push_back("[" + std::string(section) + "]");
  m_lines.push_back(newLine);
}

std::string CIniFile::Text() const {
  std::string text;
  for (const std::string& line : m_lines) text += line + "\n";
  return text;
}

bool CIniFile::Save(const fs::path& path) const {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::string text = Text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::string ReadIniValue(const fs::path& path, std::string_view section, std::string_view key) {
  return CIniFile::Load(path).Get(section, key);
}

bool WriteIniValue(const fs::path& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  // A line break would end the value early and smuggle in lines of its own, a "]" would end the
  // section name and a "=" the key; such names and values cannot be stored in this format.
  for (std::string_view part : {section, key, value}) {
    if (part.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) {
    return false;
  }
  std::lock_guard<std::mutex> lock(g_writeMutex);
  CIniFile ini = CIniFile::Load(path);
  ini.Set(section, key, value);
  return ini.Save(path);
}

}  // namespace tarsen
