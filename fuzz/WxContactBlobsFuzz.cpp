// The decoders of WeChat's packed Friend columns on arbitrary bytes: every decoder reads the same
// input, as any column of a damaged or hostile database may hold anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/wechat/WxBlobs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  tarsen::DecodeWxRemark(blob);
  tarsen::DecodeWxHeadImage(blob);
  tarsen::DecodeWxProfile(blob);
  tarsen::DecodeWxSocial(blob);
  tarsen::DecodeWxChatRoom(blob);
  tarsen::ParseWxRoomData(blob);
  return 0;
}
