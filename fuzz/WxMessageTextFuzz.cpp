// Message bodies are whatever the phone stored: the renderers of calls, articles, mail and red
// packets, and the HTML-to-text walk, must handle any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sources/wechat/WxMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarsen::RenderMessageText(text, true);
  tarsen::RenderMessageText(text, false);
  tarsen::HtmlToText(text);
  return 0;
}
