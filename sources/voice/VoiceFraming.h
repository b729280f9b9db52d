// Framing readers for WeChat voice notes (".aud"). Facts from the WeChat schema notes in the shared
// fixtures: a SILK file is an optional single leading byte (0x02 in files WeChat writes), then
// "#!SILK_V3", then packets of a 16-bit little-endian signed length and that many payload bytes
// until a negative length; a file with neither header is AMR-NB in the RFC 4867 storage format,
// usually without its "#!AMR\n" line. Both readers only locate packets; they never decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarsen {

inline constexpr char kSilkMagic[] = "#!SILK_V3";
inline constexpr size_t kSilkMagicSize = sizeof(kSilkMagic) - 1;
inline constexpr char kAmrMagic[] = "#!AMR\n";
inline constexpr size_t kAmrMagicSize = sizeof(kAmrMagic) - 1;

// One packet or frame: offsets count from the start of the byte span given to the reader.
struct VoicePacket {
  size_t offset = 0;
  size_t size = 0;
};

struct SilkFraming {
  size_t magicOffset = 0;            // 0, or 1 when a leading byte precedes "#!SILK_V3"
  std::vector<VoicePacket> packets;  // in stream order; a size of 0 marks a missing packet
  bool endMarker = false;            // the stream ended with a negative length
  bool truncated = false;            // the bytes ended inside a length or a payload
};

// Nothing when "#!SILK_V3" is neither at offset 0 nor at offset 1. A packet cut short by the end of
// the bytes is left out and `truncated` set; the packets before it stay.
std::optional<SilkFraming> ReadSilkFraming(std::span<const uint8_t> bytes);

// True when the bytes start like a SILK file (the test ReadSilkFraming makes first).
bool HasSilkHeader(std::span<const uint8_t> bytes);

struct AmrFraming {
  bool magic = false;               // the file starts with "#!AMR\n"
  std::vector<VoicePacket> frames;  // each frame starts with its table-of-contents byte
  bool truncated = false;           // the bytes ended inside a frame, or at an invalid frame
};

// AMR-NB frames in storage format. Without the "#!AMR\n" line nothing tells AMR from other bytes,
// so every frame must then be valid; with it, reading stops at the first invalid frame and keeps
// the frames before. Nothing when no speech frame is found.
std::optional<AmrFraming> ReadAmrFraming(std::span<const uint8_t> bytes);

}  // namespace tarsen
