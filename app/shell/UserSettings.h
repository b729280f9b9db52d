// The user's own settings, kept in the config folder: Tarsenkit.ini (backup folder, last export
// folders) and registry.ini, which holds the product "registry" values (RunNum, Detail) under the
// section "<Company>\<LocalName>" of the soft settings. Reads never fail (a missing value is
// empty); writes return false when the file cannot be written.
#pragma once

#include <string>
#include <string_view>

namespace tarsen {

// Keys of Tarsenkit.ini. kSettingBackupPath and kSettingSavePath live in the section named by the
// language text of "StorageConfig"; the package exports use section and key of the same name
// ("WxExport"/"WxExport" ...).
inline constexpr const char* kSettingBackupPath = "BackupPath";
inline constexpr const char* kSettingSavePath = "SavePath";
inline constexpr const char* kSettingWxExport = "WxExport";
inline constexpr const char* kSettingQQExport = "QQExport";
inline constexpr const char* kSettingNoteExport = "NoteExport";

std::string ReadUserSetting(std::string_view section, std::string_view key);
bool WriteUserSetting(std::string_view section, std::string_view key, std::string_view value);
// BackupPath / SavePath: the section is looked up in the language table at each call.
std::string ReadStorageSetting(std::string_view key);
bool WriteStorageSetting(std::string_view key, std::string_view value);

// Product values ("RunNum", "Detail"). ReadProductValue is true only for a non-empty value.
bool ReadProductValue(std::string_view name, std::string& value);
bool WriteProductValue(std::string_view name, std::string_view value);

// Counts this start and returns the count: 1 on the first run, one more on each start, stopping at
// 79 (the count is kept as one character, code = count + 47, and stops below code 127).
int UpdateRunCounter();

// The channel code: the product value "Detail" when it is non-empty ASCII letters and digits, else
// "0"; a one-character code gives way to the base setting "Detail" when that holds 1 to 4
// characters. Worked out on first use and kept for the run.
std::string ChannelCode();
// "<Owner>-<Version>-<channel code>", upper-cased.
std::string BuildTag();
// Forgets the remembered channel code (tests).
void ResetChannelCode();

}  // namespace tarsen
