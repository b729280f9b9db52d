// The walker of WeChat's session data files ("session/data/<2 hex>/<30 hex>"): protocol-buffer
// bytes whose fields name a conversation (field 1), its display names, signature and avatar, the
// last sender (field 10) and the last message (field 11, tag 0x5A) with its time (field 7). The
// walk is lenient by design: nested messages are entered rather than decoded, and texts are taken
// wherever a length-delimited field holds text without zero bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarsen {

struct WxSessionEntry {
  uint8_t tag = 0;
  std::string text;  // valid UTF-8
};

struct WxSessionData {
  std::vector<WxSessionEntry> entries;  // in file order
  int32_t time = 0;                     // Unix seconds from the first time field, 0 when none
};

// Never reads outside `bytes`; any input gives a result (possibly empty).
WxSessionData WalkSessionData(std::span<const uint8_t> bytes);

// Tag bytes of the entries the account reads.
inline constexpr uint8_t kWxSessionUser = 0x0A;
inline constexpr uint8_t kWxSessionDisplayName = 0x22;
inline constexpr uint8_t kWxSessionRemark = 0x2A;
inline constexpr uint8_t kWxSessionSignature = 0x4A;
inline constexpr uint8_t kWxSessionSender = 0x52;
inline constexpr uint8_t kWxSessionLastMessage = 0x5A;
inline constexpr uint8_t kWxSessionAltText = 0x6A;
inline constexpr uint8_t kWxSessionAltText2 = 0x01;
inline constexpr uint8_t kWxSessionAvatar = 0x72;
inline constexpr uint8_t kWxSessionAvatar2 = 0x7A;

}  // namespace tarsen
