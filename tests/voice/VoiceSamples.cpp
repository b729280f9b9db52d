// Test voice files coded by the real encoders; see VoiceSamples.h.
#include "tests/voice/VoiceSamples.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <opencore-amrnb/interf_enc.h>
}
#include "SKP_Silk_SDK_API.h"

namespace tarsen::testing {

std::vector<int16_t> ToneSweep(uint32_t sampleRate, double seconds) {
  const auto count = static_cast<size_t>(sampleRate * seconds);
  const double low = 200.0;
  const double high = 3000.0;
  const double growth = std::log(high / low) / seconds;
  std::vector<int16_t> pcm(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double phase = 2 * std::numbers::pi * low * (std::exp(growth * t) - 1) / growth;
    pcm[i] = static_cast<int16_t>(0.4 * 32767 * std::sin(phase));
  }
  return pcm;
}

std::vector<std::vector<uint8_t>> EncodeSilkPackets(std::span<const int16_t> pcm24k,
                                                    const SilkEncodeOptions& options) {
  constexpr int kRate = 24000;
  // 24000 / 50 gives 480 samples per 20 ms packet.
  constexpr int kPacketSamples = kRate / 50;
  SKP_int32 size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  // The state size is given in bytes and rounded up to zero-filled 8-byte words, e.g. 20 bytes
  // become 3 words.
  std::unique_ptr<uint64_t[]> state(new uint64_t[(size + 7) / 8]());
  SKP_SILK_SDK_EncControlStruct status{};
  if (SKP_Silk_SDK_InitEncoder(state.get(), &status) != 0) {
    throw std::runtime_error("SILK encoder did not start");
  }
  SKP_SILK_SDK_EncControlStruct control{};
  control.API_sampleRate = kRate;
  control.maxInternalSampleRate = kRate;
  control.packetSize = kPacketSamples;
  control.bitRate = options.bitRate;
  control.packetLossPercentage = options.expectedLossPercent;
  control.complexity = 2;
  control.useInBandFEC = options.inBandFec ? 1 : 0;
  control.useDTX = 0;

  std::vector<std::vector<uint8_t>> packets;
  // A trailing run shorter than a packet is dropped, e.g. 0.5 s (12000 samples) gives exactly 25
  // packets.
  for (size_t at = 0; at + kPacketSamples <= pcm24k.size(); at += kPacketSamples) {
    std::vector<uint8_t> packet(1250);
    // The buffer's capacity goes in and the encoder writes back the bytes it used, which resize
    // then keeps.
    auto bytes = static_cast<SKP_int16>(packet.size());
    if (SKP_Silk_SDK_Encode(state.get(), &control, pcm24k.data() + at, kPacketSamples,
                            packet.data(), &bytes) != 0) {
      throw std::runtime_error("SILK encoder failed");
    }
    packet.resize(static_cast<size_t>(bytes));
    packets.push_back(std::move(packet));
  }
  return packets;
}

std::vector<uint8_t> FrameSilk(const std::vector<std::vector<uint8_t>>& packets, bool leadingByte,
                               bool endMarker) {
  std::vector<uint8_t> file;
  if (leadingByte) file.push_back(0x02);
  const std::string magic = "#!SILK_V3";
  file.insert(file.end(), magic.begin(), magic.end());
  for (const auto& packet : packets) {
    // Low byte first, then high byte; an empty packet is written as length 0.
    file.push_back(static_cast<uint8_t>(packet.size()));
    file.push_back(static_cast<uint8_t>(packet.size() >> 8));
    file.insert(file.end(), packet.begin(), packet.end());
  }
  if (endMarker) file.insert(file.end(), {0xff, 0xff});
  return file;
}

std::vector<uint8_t> EncodeAmrFile(std::span<const int16_t> pcm8k, bool magic) {
  constexpr size_t kFrameSamples = 160;
  // The deleter frees the encoder on every exit, including a throw.
  std::unique_ptr<void, void (*)(void*)> encoder(Encoder_Interface_init(0), Encoder_Interface_exit);
  std::vector<uint8_t> file;
  if (magic) {
    const std::string line = "#!AMR\n";
    file.insert(file.end(), line.begin(), line.end());
  }
  // 160 samples are 20 ms at 8 kHz.
  for (size_t at = 0; at + kFrameSamples <= pcm8k.size(); at += kFrameSamples) {
    // A 12.2 kbit/s frame is 32 bytes: one header byte and 31 payload bytes.
    uint8_t frame[64];
    const int bytes = Encoder_Interface_Encode(encoder.get(), MR122, pcm8k.data() + at, frame, 0);
    if (bytes <= 0) throw std::runtime_error("AMR encoder failed");
    file.insert(file.end(), frame, frame + bytes);
  }
  return file;
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Any write or open failure shows on the stream, and the function throws.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double BestCorrelation(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                       size_t maxDelay) {
  double best = 0;
  // Delays stop at maxDelay, or sooner when the decoded samples run out.
  for (size_t delay = 0; delay <= maxDelay && delay < decoded.size(); ++delay) {
    // Only the overlap of the reference and the shifted decoded samples is compared.
    const size_t count = std::min(reference.size(), decoded.size() - delay);
    double cross = 0, energyA = 0, energyB = 0;
    for (size_t i = 0; i < count; ++i) {
      const double a = reference[i];
      const double b = decoded[i + delay];
      cross += a * b;
      energyA += a * a;
      energyB += b * b;
    }
    // Normalized cross-correlation lies between -1 and 1. A silent side is skipped, and since best
    // starts at 0 the result is never negative.
    if (energyA > 0 && energyB > 0) best = std::max(best, cross / std::sqrt(energyA * energyB));
  }
  return best;
}

}  // namespace tarsen::testing
