// Voice-note readers on arbitrary bytes: the SILK and AMR framing readers (every packet they report
// must lie inside the input), then the full decode, so that hostile lengths, truncated packets and
// damaged payloads reach the SILK SDK and opencore-amrnb. The input is tried as given and behind
// "#!SILK_V3", so that mutations go straight into the packet stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sources/voice/VoiceConvert.h"
#include "sources/voice/VoiceFraming.h"

namespace {

void CheckInside(const std::vector<tarsen::VoicePacket>& packets, size_t size) {
  for (const auto& packet : packets) {
    if (packet.offset > size || packet.size > size - packet.offset) __builtin_trap();
  }
}

void Exercise(std::span<const uint8_t> bytes) {
  const tarsen::SampleSink sink = [](std::span<const int16_t>) { return true; };
  if (const auto silk = tarsen::ReadSilkFraming(bytes)) {
    CheckInside(silk->packets, bytes.size());
    tarsen::VoiceDecodeReport report;
    tarsen::DecodeSilk(bytes, sink, report);
  }
  if (const auto amr = tarsen::ReadAmrFraming(bytes)) {
    CheckInside(amr->frames, bytes.size());
    tarsen::VoiceDecodeReport report;
    tarsen::DecodeAmr(bytes, sink, report);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(std::span<const uint8_t>(data, size));
  std::vector<uint8_t> silk(tarsen::kSilkMagic, tarsen::kSilkMagic + tarsen::kSilkMagicSize);
  silk.insert(silk.end(), data, data + size);
  Exercise(silk);
  return 0;
}
