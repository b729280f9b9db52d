// Voice notes to WAV: SILK through the SILK SDK decoder (24000 Hz output) and AMR-NB through
// opencore-amrnb (8000 Hz). Decoding never stops at a bad packet: a missing packet is taken from
// the in-band FEC copy that one of the next two packets may carry, else concealed, and a truncated
// file keeps the samples decoded before the cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tarsen {

inline constexpr uint32_t kSilkOutputRate = 24000;
inline constexpr uint32_t kAmrOutputRate = 8000;
// Longest audio written for one note. WeChat caps a voice message at 60 s; the limit only stops a
// crafted file of empty packets (each concealed as a whole frame) from filling the disk.
inline constexpr uint64_t kMaxVoiceSeconds = 3600;

enum class VoiceFormat { kUnknown, kSilk, kAmr };

struct VoiceDecodeReport {
  VoiceFormat format = VoiceFormat::kUnknown;
  uint32_t sampleRate = 0;
  uint64_t samples = 0;
  int packets = 0;       // packets (SILK) or frames (AMR) that produced samples
  int fecRecovered = 0;  // missing SILK packets rebuilt from a later packet's FEC copy
  int concealed = 0;     // missing SILK packets filled by loss concealment
  int decodeErrors = 0;  // packets the decoder reported as damaged (it still produced samples)
  bool endMarker = false;
  bool truncated = false;  // the file ended inside a packet
  bool capped = false;     // decoding stopped at kMaxVoiceSeconds
  std::string error;       // why nothing was written, empty on success
};

// Receives each decoded packet's samples in order; returns false to stop decoding (a write failed).
using SampleSink = std::function<bool(std::span<const int16_t>)>;

// Decodes a whole SILK file held in memory, stopping after `maxSeconds` of audio. 1 on success, 0
// when the bytes carry no SILK header or the sink refused samples.
int DecodeSilk(std::span<const uint8_t> file, const SampleSink& sink, VoiceDecodeReport& report,
               uint64_t maxSeconds = kMaxVoiceSeconds);
// The same for an AMR-NB file; 0 when the bytes are not AMR.
int DecodeAmr(std::span<const uint8_t> file, const SampleSink& sink, VoiceDecodeReport& report,
              uint64_t maxSeconds = kMaxVoiceSeconds);

// Converts one voice file to a WAV file at `output`: 1 on success, 0 on failure with nothing at
// `output` (report->error says why). The data goes to "<output>.tmp" first and is renamed into
// place when complete. May be called from any thread; calls share no state.
int ConvertSilkToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                     VoiceDecodeReport* report = nullptr);
int ConvertAmrToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                    VoiceDecodeReport* report = nullptr);
// SILK when the file has a SILK header, else AMR.
int ConvertVoiceToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                      VoiceDecodeReport* report = nullptr);

}  // namespace tarsen
