// A throw-away program and user folder for the configuration tests: TARSEN_DATA_DIR and TARSEN_HOME
// point into a temporary folder, the tables start empty and Base.dat is not re-read after a pause.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/Config.h"
#include "app/shell/ConfigArchive.h"
#include "app/shell/UserSettings.h"
#include "core/TextConv.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen::testing {

// UTF-8 text with "\n" line ends as a language or soft-settings file: byte-order mark, UTF-16LE,
// CR LF.
inline std::string Utf16File(const std::string& text, bool withBom = true) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return (withBom ? std::string("\xFF\xFE") : std::string()) + Utf8ToUtf16LeBytes(crlf);
}

inline std::string ScrambledArchive(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string zip = MakeZipArchive(entries);
  ScrambleConfigArchive(zip);
  return zip;
}

class ConfigFolders {
 public:
  ConfigFolders() : m_temp("tarsen-shell") {
    std::filesystem::create_directories(Data());
    std::filesystem::create_directories(Home());
    setenv("TARSEN_DATA_DIR", Data().c_str(), 1);
    setenv("TARSEN_HOME", (m_temp.path() / "home").c_str(), 1);
    ResetConfig();
    ResetChannelCode();
    SetConfigRetryDelay(std::chrono::milliseconds(0));
  }
  ~ConfigFolders() {
    ResetConfig();
    ResetChannelCode();
    unsetenv("TARSEN_DATA_DIR");
    unsetenv("TARSEN_HOME");
  }
  std::filesystem::path Data() const { return m_temp.path() / "data"; }
  std::filesystem::path Home() const { return m_temp.path() / "home"; }
  void Write(const std::string& name, const std::string& bytes) const {
    fixtures::WriteFileBytes(Data() / name, bytes);
  }

 private:
  fixtures::TempDir m_temp;
};

}  // namespace tarsen::testing
