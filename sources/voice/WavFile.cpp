// WAV writer; the header layout is the canonical RIFF/WAVE PCM one (all fields little-endian).
#include "sources/voice/WavFile.h"

#include <bit>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarsen {
namespace {

constexpr uint32_t kRiffSizeBeforeData = 36;  // header bytes counted by the RIFF size field
constexpr uint64_t kMaxDataBytes = 0xffffffffULL - kRiffSizeBeforeData;

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> MakeWavHeader(uint32_t sampleRate, uint32_t dataBytes) {
  constexpr uint16_t kPcm = 1;
  constexpr uint16_t kChannels = 1;
  constexpr uint16_t kBitsPerSample = 16;
  constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
  std::array<uint8_t, kWavHeaderSize> header{};
  std::memcpy(&header[0], "RIFF", 4);
  Put32(&header[4], kRiffSizeBeforeData + dataBytes);
  std::memcpy(&header[8], "WAVE", 4);
  std::memcpy(&header[12], "fmt ", 4);
  Put32(&header[16], 16);
  Put16(&header[20], kPcm);
  Put16(&header[22], kChannels);
  Put32(&header[24], sampleRate);
  Put32(&header[28], sampleRate * kBlockAlign);
  Put16(&header[32], kBlockAlign);
  Put16(&header[34], kBitsPerSample);
  std::memcpy(&header[36], "data", 4);
  Put32(&header[40], dataBytes);
  return header;
}

CWavFileWriter::~CWavFileWriter() { Discard(); }

void CWavFileWriter::Discard() {
  if (m_file) {
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code ignored;
    std::filesystem::remove(m_temp, ignored);
  }
}

int CWavFileWriter::Open(const std::filesystem::path& output, uint32_t sampleRate) {
  Discard();
  m_output = output;
  m_temp = output;
  m_temp += ".tmp";
  m_sampleRate = sampleRate;
  m_dataBytes = 0;
  m_file = std::fopen(m_temp.c_str(), "wb");
  if (!m_file) return 0;
  // A placeholder until the data size is known.
  const auto header = MakeWavHeader(sampleRate, 0);
  if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
    Discard();
    return 0;
  }
  return 1;
}

int CWavFileWriter::Write(std::span<const int16_t> samples) {
  if (!m_file) return 0;
  const uint64_t bytes = samples.size() * 2;
  if (m_dataBytes + bytes > kMaxDataBytes) return 0;
  size_t written = 0;
  if constexpr (std::endian::native == std::endian::little) {
    written = std::fwrite(samples.data(), 2, samples.size(), m_file);
  } else {
    std::vector<uint8_t> swapped(bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
      Put16(&swapped[2 * i], static_cast<uint16_t>(samples[i]));
    }
    written = std::fwrite(swapped.data(), 2, samples.size(), m_file);
  }
  if (written != samples.size()) return 0;
  m_dataBytes += bytes;
  return 1;
}

int CWavFileWriter::Commit() {
  if (!m_file) return 0;
  const auto header = MakeWavHeader(m_sampleRate, static_cast<uint32_t>(m_dataBytes));
  bool ok = std::fseek(m_file, 0, SEEK_SET) == 0 &&
            std::fwrite(header.data(), 1, header.size(), m_file) == header.size() &&
            std::fflush(m_file) == 0;
  // fclose reports the last delayed write error, a full disk among them.
  ok = std::fclose(m_file) == 0 && ok;
  m_file = nullptr;
  std::error_code error;
  if (ok) std::filesystem::rename(m_temp, m_output, error);
  if (!ok || error) {
    std::filesystem::remove(m_temp, error);
    return 0;
  }
  return 1;
}

}  // namespace tarsen
