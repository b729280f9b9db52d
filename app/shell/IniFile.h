// INI files with the rules of the Windows private-profile functions our settings files were made
// for: "[section]" headers, "key=value" lines, section and key names compared without regard to
// ASCII case, values trimmed of spaces and tabs, ";" comment lines. Text is UTF-8 (a UTF-8 or
// UTF-16LE byte-order mark is understood on reading). Unknown lines are kept when the file is
// saved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

class CIniFile {
 public:
  // A missing or unreadable file gives an empty INI; reading never fails.
  static CIniFile Load(const std::filesystem::path& path);
  static CIniFile Parse(std::string_view text);

  // Empty when the section or key is absent. The first occurrence wins, as on Windows.
  std::string Get(std::string_view section, std::string_view key) const;
  // Replaces the first occurrence, else appends the key to the section, else appends the section.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  std::string Text() const;
  // Writes through a temporary file and a rename, creating missing folders; false on any failure
  // (the old file then stays as it was).
  bool Save(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> m_lines;
};

// One-shot helpers: read a value, or read-modify-write one value of a file.
std::string ReadIniValue(const std::filesystem::path& path, std::string_view section,
                         std::string_view key);
bool WriteIniValue(const std::filesystem::path& path, std::string_view section,
                   std::string_view key, std::string_view value);

}  // namespace tarsen
