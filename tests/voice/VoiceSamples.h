// Real voice files made on the spot for tests and benchmarks: a generated tone sweep coded by the
// SILK SDK's own encoder into WeChat's framing, or by opencore-amrnb into AMR frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tarsen::testing {

// A logarithmic sweep from 200 Hz to 3 kHz at 40% of full scale, `seconds` long.
std::vector<int16_t> ToneSweep(uint32_t sampleRate, double seconds);

struct SilkEncodeOptions {
  int bitRate = 25000;
  bool inBandFec = false;  // carry a low-rate copy of each packet in a later one
  int expectedLossPercent = 0;
};

// One SILK packet per 20 ms of 24 kHz input (a trailing part frame is dropped).
std::vector<std::vector<uint8_t>> EncodeSilkPackets(std::span<const int16_t> pcm24k,
                                                    const SilkEncodeOptions& options = {});

// WeChat's ".aud" layout: optional leading byte 0x02, "#!SILK_V3", length-prefixed packets, and an
// end marker 0xFFFF when asked.
std::vector<uint8_t> FrameSilk(const std::vector<std::vector<uint8_t>>& packets, bool leadingByte,
                               bool endMarker);

// AMR-NB 12.2 kbit/s frames of 8 kHz input, with or without the "#!AMR\n" line.
std::vector<uint8_t> EncodeAmrFile(std::span<const int16_t> pcm8k, bool magic);

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// Highest normalised cross-correlation of `decoded` against `reference` over delays of 0 to
// `maxDelay` samples (codecs delay their output by a few milliseconds).
double BestCorrelation(std::span<const int16_t> reference, std::span<const int16_t> decoded,
                       size_t maxDelay);

}  // namespace tarsen::testing
