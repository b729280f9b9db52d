// Tarsenkit.ini and registry.ini in the config folder. Unlike a registry key made by an installer,
// registry.ini is created on the first write: nothing installs it on Linux.
#include "app/shell/UserSettings.h"

#include <mutex>
#include <optional>

#include "app/shell/Config.h"
#include "app/shell/ConfigText.h"
#include "app/shell/IniFile.h"
#include "core/Paths.h"

namespace tarsen {
namespace {

std::filesystem::path UserSettingsFile() { return ConfigFolder() / "Tarsenkit.ini"; }
std::filesystem::path ProductValuesFile() { return ConfigFolder() / "registry.ini"; }

std::string ProductSection() { return GetSoftCfg("Company") + "\\" + GetSoftCfg("LocalName"); }

bool IsAsciiAlnum(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return !text.empty();
}

std::mutex g_channelMutex;
std::optional<std::string> g_channelCode;

}  // namespace

std::string ReadUserSetting(std::string_view section, std::string_view key) {
  return ReadIniValue(UserSettingsFile(), section, key);
}

bool WriteUserSetting(std::string_view section, std::string_view key, std::string_view value) {
  return WriteIniValue(UserSettingsFile(), section, key, value);
}

std::string ReadStorageSetting(std::string_view key) {
  return ReadUserSetting(GetLangText("StorageConfig"), key);
}

bool WriteStorageSetting(std::string_view key, std::string_view value) {
  return WriteUserSetting(GetLangText("StorageConfig"), key, value);
}

bool ReadProductValue(std::string_view name, std::string& value) {
  std::string text = ReadIniValue(ProductValuesFile(), ProductSection(), name);
  if (text.empty()) return false;
  value = std::move(text);
  return true;
}

bool WriteProductValue(std::string_view name, std::string_view value) {
  return WriteIniValue(ProductValuesFile(), ProductSection(), name, value);
}

int UpdateRunCounter() {
  std::string stored;
  int count = 1;
  std::string next = "1";
  if (ReadProductValue("RunNum", stored)) {
    unsigned char code = static_cast<unsigned char>(stored[0]);
    count = code - 47;
    next = std::string(1, static_cast<char>(code < 126 ? code + 1 : code));
  }
  WriteProductValue("RunNum", next);
  return count;
}

std::string ChannelCode() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  if (!g_channelCode) {
    std::string code;
    if (!ReadProductValue("Detail", code) || !IsAsciiAlnum(code)) code = "0";
    std::string baseDetail = GetBaseCfg("Detail");
    if (code.size() == 1 && !baseDetail.empty() && baseDetail.size() <= 4) code = baseDetail;
    g_channelCode = code;
  }
  return *g_channelCode;
}

std::string BuildTag() {
  return AsciiUpper(GetBaseCfg("Owner") + "-" + GetBaseCfg("Version") + "-" + ChannelCode());
}

void ResetChannelCode() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  g_channelCode.reset();
}

}  // namespace tarsen
