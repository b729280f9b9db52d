// Decoding of SILK and AMR voice notes and the WAV conversion. The SILK packet handling follows the
// SDK's own decoder example: a look-ahead of two packets (the SDK's largest FEC delay), FEC search
// for a missing packet, and the decoder's concealment when no copy exists.
#include "sources/voice/VoiceConvert.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
}
#include "SKP_Silk_SDK_API.h"
#include "sources/voice/VoiceFraming.h"
#include "sources/voice/WavFile.h"

namespace tarsen {
namespace {

constexpr int kSilkMaxFecDelay = 2;         // packets after a missing one that may carry its copy
constexpr int kSilkMaxFramesPerPacket = 5;  // SILK_MAX_FRAMES_PER_PACKET
constexpr int kSilkFrameMs = 20;
constexpr int kAmrFrameSamples = 160;
// The SDK's range decoder loads its first four bytes before it looks at the payload length, so
// every payload it gets is followed by this many zero bytes of our own.
constexpr size_t kSilkReadAhead = 4;
// A voice note is a few hundred kilobytes at most; refuse to read anything far larger.
constexpr uintmax_t kMaxVoiceFileBytes = 64ull << 20;
constexpr size_t kSilkSamplesPerPacket =
    kSilkMaxFramesPerPacket * kSilkFrameMs * (kSilkOutputRate / 1000);

std::string Formatted(const char* format, const std::filesystem::path& path) {
  std::string text(format);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path.string());
  return text;
}

// The SDK keeps its decoder state in caller-provided memory of a size it reports.
class CSilkDecoderState {
 public:
  CSilkDecoderState() {
    SKP_int32 size = 0;
    SKP_Silk_SDK_Get_Decoder_Size(&size);
    m_memory.reset(new uint64_t[(static_cast<size_t>(size) + 7) / 8]());
    m_initStatus = SKP_Silk_SDK_InitDecoder(m_memory.get());
  }
  void* Get() { return m_memory.get(); }
  int InitStatus() const { return m_initStatus; }

 private:
  std::unique_ptr<uint64_t[]> m_memory;
  int m_initStatus = 0;
};

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes,
                   std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (ec || !file) {
    error = Formatted("Error: could not open input file %s", path);
    return false;
  }
  if (size > kMaxVoiceFileBytes) {
    error = Formatted("Error: %s is too large for a voice note", path);
    return false;
  }
  bytes.resize(size);
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    error = Formatted("Error: could not read input file %s", path);
    return false;
  }
  return true;
}

}  // namespace

int DecodeSilk(std::span<const uint8_t> file, const SampleSink& sink, VoiceDecodeReport& report,
               uint64_t maxSeconds) {
  report.format = VoiceFormat::kSilk;
  report.sampleRate = kSilkOutputRate;
  const std::optional<SilkFraming> framing = ReadSilkFraming(file);
  if (!framing) {
    report.error = "Error: Wrong Header";
    return 0;
  }
  report.endMarker = framing->endMarker;
  report.truncated = framing->truncated;

  CSilkDecoderState decoder;
  // An initialisation failure is reported with the packets; decoding goes on as the SDK allows.
  if (decoder.InitStatus() != 0) ++report.decodeErrors;
  SKP_SILK_SDK_DecControlStruct control{};
  control.API_sampleRate = kSilkOutputRate;
  // One frame per packet until the first packet says otherwise, so that concealment before any
  // decoded packet fills one frame.
  control.framesPerPacket = 1;

  const uint64_t maxSamples = maxSeconds * kSilkOutputRate;
  const size_t frameSamples = kSilkOutputRate / 1000 * kSilkFrameMs;
  std::array<SKP_int16, kSilkSamplesPerPacket> out{};
  std::vector<uint8_t> fecCopy;
  std::vector<uint8_t> current;
  std::vector<uint8_t> later;
  auto pad = [](std::vector<uint8_t>& buffer, std::span<const uint8_t> bytes) {
    buffer.assign(bytes.begin(), bytes.end());
    buffer.resize(bytes.size() + kSilkReadAhead, 0);
    return buffer.data();
  };
  const auto& packets = framing->packets;
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint8_t* payload = pad(current, file.subspan(packets[i].offset, packets[i].size));
    auto payloadSize = static_cast<SKP_int>(packets[i].size);
    bool lost = payloadSize == 0;
    for (size_t ahead = 1; lost && ahead <= kSilkMaxFecDelay && i + ahead < packets.size();
         ++ahead) {
      const VoicePacket& next = packets[i + ahead];
      if (next.size == 0) continue;
      // The copy is a tail of the later packet, so the packet's size bounds it.
      fecCopy.assign(next.size + kSilkReadAhead, 0);
      SKP_int16 copySize = 0;
      SKP_Silk_SDK_search_for_LBRR(pad(later, file.subspan(next.offset, next.size)),
                                   static_cast<SKP_int>(next.size), static_cast<SKP_int>(ahead),
                                   fecCopy.data(), &copySize);
      if (copySize > 0) {
        payload = fecCopy.data();
        payloadSize = copySize;
        lost = false;
        ++report.fecRecovered;
      }
    }

    size_t produced = 0;
    bool damaged = false;
    if (!lost) {
      int frames = 0;
      do {
        SKP_int16 length = static_cast<SKP_int16>(out.size() - produced);
        damaged |= SKP_Silk_SDK_Decode(decoder.Get(), &control, 0, payload, payloadSize,
                                       out.data() + produced, &length) != 0;
        produced += static_cast<size_t>(std::max<SKP_int16>(length, 0));
        ++frames;
        // The SDK ends a packet after five frames itself; the bounds here only guard the buffer.
      } while (control.moreInternalDecoderFrames && frames < kSilkMaxFramesPerPacket &&
               out.size() - produced >= frameSamples);
    } else {
      ++report.concealed;
      const int frames = std::clamp(control.framesPerPacket, 1, kSilkMaxFramesPerPacket);
      for (int frame = 0; frame < frames; ++frame) {
        SKP_int16 length = static_cast<SKP_int16>(out.size() - produced);
        damaged |= SKP_Silk_SDK_Decode(decoder.Get(), &control, 1, nullptr, 0,
                                       out.data() + produced, &length) != 0;
        produced += static_cast<size_t>(std::max<SKP_int16>(length, 0));
      }
    }

    if (damaged) ++report.decodeErrors;
    produced = std::min<uint64_t>(produced, maxSamples - report.samples);
    if (!sink(std::span<const int16_t>(out.data(), produced))) return 0;
    report.samples += produced;
    ++report.packets;
    if (report.samples >= maxSamples) {
      report.capped = i + 1 < packets.size();
      break;
    }
  }
  return 1;
}

int DecodeAmr(std::span<const uint8_t> file, const SampleSink& sink, VoiceDecodeReport& report,
              uint64_t maxSeconds) {
  report.format = VoiceFormat::kAmr;
  report.sampleRate = kAmrOutputRate;
  const std::optional<AmrFraming> framing = ReadAmrFraming(file);
  if (!framing) {
    report.error = "Error: neither SILK nor AMR";
    return 0;
  }
  report.endMarker = false;
  report.truncated = framing->truncated;
  std::unique_ptr<void, void (*)(void*)> decoder(Decoder_Interface_init(), Decoder_Interface_exit);
  if (!decoder) {
    report.error = "Error: the AMR decoder could not start";
    return 0;
  }
  const uint64_t maxSamples = maxSeconds * kAmrOutputRate;
  std::array<int16_t, kAmrFrameSamples> out{};
  // Decode takes no length: hand it a zero-padded buffer of the largest frame so that it can never
  // read past the end of the file.
  std::array<uint8_t, 32> frame{};
  for (const VoicePacket& packet : framing->frames) {
    frame.fill(0);
    std::copy_n(file.data() + packet.offset, std::min(packet.size, frame.size()), frame.begin());
    Decoder_Interface_Decode(decoder.get(), frame.data(), out.data(), 0);
    if (!sink(out)) return 0;
    report.samples += out.size();
    ++report.packets;
    if (report.samples >= maxSamples) {
      report.capped = &packet != &framing->frames.back();
      break;
    }
  }
  return 1;
}

namespace {

int ConvertWith(VoiceFormat format, const std::filesystem::path& input,
                const std::filesystem::path& output, VoiceDecodeReport* report) {
  VoiceDecodeReport local;
  VoiceDecodeReport& result = report ? *report : local;
  result = VoiceDecodeReport{};
  result.format = format;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(input, bytes, result.error)) return 0;

  // Refuse non-voice input before an output file is created.
  const bool silk = format == VoiceFormat::kSilk;
  if (silk ? !HasSilkHeader(bytes) : !ReadAmrFraming(bytes)) {
    result.error =
        Formatted(silk ? "Error: Wrong Header %s" : "Error: %s is neither SILK nor AMR", input);
    return 0;
  }
  CWavFileWriter writer;
  if (!writer.Open(output, silk ? kSilkOutputRate : kAmrOutputRate)) {
    result.error = Formatted("Error: could not open output file %s", output);
    return 0;
  }
  const SampleSink sink = [&writer](std::span<const int16_t> samples) {
    return writer.Write(samples) == 1;
  };
  if (!(silk ? DecodeSilk(bytes, sink, result) : DecodeAmr(bytes, sink, result))) {
    if (result.error.empty()) result.error = Formatted("Error: could not write %s", output);
    return 0;
  }
  if (!writer.Commit()) {
    result.error = Formatted("Error: could not open output file %s", output);
    return 0;
  }
  return 1;
}

}  // namespace

int ConvertSilkToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                     VoiceDecodeReport* report) {
  return ConvertWith(VoiceFormat::kSilk, input, output, report);
}

int ConvertAmrToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                    VoiceDecodeReport* report) {
  return ConvertWith(VoiceFormat::kAmr, input, output, report);
}

int ConvertVoiceToWav(const std::filesystem::path& input, const std::filesystem::path& output,
                      VoiceDecodeReport* report) {
  std::array<uint8_t, 1 + kSilkMagicSize> head{};
  size_t got = 0;
  if (std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(input.c_str(), "rb"),
                                                           std::fclose);
      file) {
    got = std::fread(head.data(), 1, head.size(), file.get());
  } else {
    if (report) {
      *report = VoiceDecodeReport{};
      report->error = Formatted("Error: could not open input file %s", input);
    }
    return 0;
  }
  if (HasSilkHeader(std::span<const uint8_t>(head.data(), got))) {
    return ConvertSilkToWav(input, output, report);
  }
  return ConvertAmrToWav(input, output, report);
}

}  // namespace tarsen
