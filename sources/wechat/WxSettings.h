// Readers of the files that name a WeChat account: the settings archive "mmsetting.archive" of
// older builds (a keyed archive, binary property list), the MMKV file
// "Documents/MMappedKV/mmsetting.archive.<user name>" of newer builds and
// "Documents/LoginInfo2.dat" (a protocol buffer listing the accounts that logged in). Layouts come
// from public exporters of real phones. All take untrusted bytes and never read outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

struct WxAccountSettings {
  std::string userName;
  std::string nickname;
  std::string alias;
  std::string smallAvatar;  // address ending in "/132"
  std::string largeAvatar;  // address ending in "/0"
  // Entries 4 and 5 of an archive written strings first; kept with the account, shown nowhere.
  std::string archiveText4;
  std::string archiveText5;
};

// The alias some builds store in place of a real WeChat ID; it is no name the user chose.
inline constexpr std::string_view kWxPlaceholderAliasMarker = "a3a0a1d40d920668522";

// Reads a settings archive. Archives name their fields by key ("UsrName", "NickName",
// "AliasName", "new_dicsetting" with "headimgurl" and "headhdimgurl"); archives whose root object
// has no such keys are read by position, as the strings-first writers of early builds laid them
// out, and then need at least 7 entries. False when the bytes are no property list, have no
// "$objects" or yield no user name.
bool ReadWxSettingsArchive(std::string_view bytes, WxAccountSettings& out);

// Reads an MMKV settings file. `crcBytes` is the companion ".crc" file (may be empty): when the
// payload size at the start of the file is 0, the size stored at offset 32 of the companion is
// used. Later records of a key replace earlier ones, as MMKV appends updates. False when no user
// name was found.
bool ReadWxMmkvSettings(std::string_view bytes, std::string_view crcBytes, WxAccountSettings& out);

// The accounts LoginInfo2.dat lists (user name, alias, display name), in stored order.
std::vector<WxAccountSettings> ReadWxLoginInfo(std::string_view bytes);

// Lower-case hexadecimal MD5 of the bytes of `userName`: the name of the account's folder and the
// key WeChat files a contact's data under.
std::string WxAccountKey(std::string_view userName);

}  // namespace tarsen
