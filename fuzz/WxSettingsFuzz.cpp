// The readers of the files that name a WeChat account on arbitrary bytes: the settings archive
// (property list, read by key and by position), the MMKV file with the input's tail as its
// companion, and LoginInfo2.dat.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/wechat/WxSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarsen::WxAccountSettings settings;
  tarsen::ReadWxSettingsArchive(bytes, settings);
  tarsen::ReadWxMmkvSettings(bytes, bytes.substr(size / 2), settings);
  tarsen::ReadWxLoginInfo(bytes);
  return 0;
}
