// Framing readers for SILK and AMR voice notes; see VoiceFraming.h for the formats.
#include "sources/voice/VoiceFraming.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarsen {
namespace {

// Payload bytes after the table-of-contents byte, by AMR-NB frame type (RFC 4867, section 5.3):
// 0 to 7 are the speech modes 4.75 to 12.2 kbit/s, 8 is comfort noise, 15 is "no data"; 9 to 14
// have no meaning in a file.
constexpr std::array<int, 16> kAmrPayloadSize = {12, 13, 15, 17, 19, 20, 26, 31,
                                                 5,  -1, -1, -1, -1, -1, -1, 0};
constexpr int kAmrLastSpeechType = 7;

bool MagicAt(std::span<const uint8_t> bytes, size_t offset) {
  return bytes.size() >= offset + kSilkMagicSize &&
         std::memcmp(bytes.data() + offset, kSilkMagic, kSilkMagicSize) == 0;
}

}  // namespace

bool HasSilkHeader(std::span<const uint8_t> bytes) {
  return MagicAt(bytes, 0) || MagicAt(bytes, 1);
}

std::optional<SilkFraming> ReadSilkFraming(std::span<const uint8_t> bytes) {
  SilkFraming framing;
  if (MagicAt(bytes, 0)) {
    framing.magicOffset = 0;
  } else if (MagicAt(bytes, 1)) {
    framing.magicOffset = 1;
  } else {
    return std::nullopt;
  }
  size_t at = framing.magicOffset + kSilkMagicSize;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) {
      framing.truncated = true;
      break;
    }
    const auto length = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    if (length < 0) {
      framing.endMarker = true;
      break;
    }
    const auto size = static_cast<size_t>(length);
    if (bytes.size() - at < size) {
      framing.truncated = true;
      break;
    }
    framing.packets.push_back({at, size});
    at += size;
  }
  return framing;
}

std::optional<AmrFraming> ReadAmrFraming(std::span<const uint8_t> bytes) {
  AmrFraming framing;
  size_t at = 0;
  if (bytes.size() >= kAmrMagicSize && std::memcmp(bytes.data(), kAmrMagic, kAmrMagicSize) == 0) {
    framing.magic = true;
    at = kAmrMagicSize;
  }
  bool speech = false;
  while (at < bytes.size()) {
    const uint8_t toc = bytes[at];
    const int type = (toc >> 3) & 0x0f;
    // Storage format: the follow bit (7) and the two padding bits are always zero.
    const bool valid = (toc & 0x83) == 0 && kAmrPayloadSize[type] >= 0;
    const size_t size = valid ? 1 + static_cast<size_t>(kAmrPayloadSize[type]) : 0;
    if (!valid || bytes.size() - at < size) {
      if (!framing.magic && !valid) return std::nullopt;
      framing.truncated = true;
      break;
    }
    if (type <= kAmrLastSpeechType) speech = true;
    framing.frames.push_back({at, size});
    at += size;
  }
  if (!speech) return std::nullopt;
  return framing;
}

}  // namespace tarsen
