// The QQ readers of untrusted bytes: the "picUrl" JSON, the message-body renderer (with the
// input's second half as its picUrl), the media paths, and the account-list and profile archives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/qq/QqAccounts.h"
#include "sources/qq/QqText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, size / 2);
  const std::string picUrl = bytes.substr(size / 2);
  tarsen::ParseQqPicUrl(bytes);
  tarsen::RenderQQMessageText(text, picUrl);
  for (int type : {1, 3, 181}) tarsen::QqMediaPaths(type, text, picUrl);
  tarsen::ReadQQAccountsArchive(bytes);
  tarsen::ReadQQProfileArchive(bytes, "10001");
  return 0;
}
