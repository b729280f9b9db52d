// Mono 16-bit PCM WAV files with the plain 44-byte RIFF header, written to "<output>.tmp" and
// renamed into place only once complete, so that a reader (or a later run that reuses existing WAV
// files) never meets a half-written file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace tarsen {

inline constexpr size_t kWavHeaderSize = 44;

// The header of a mono 16-bit PCM file holding `dataBytes` bytes of samples at `sampleRate` Hz.
std::array<uint8_t, kWavHeaderSize> MakeWavHeader(uint32_t sampleRate, uint32_t dataBytes);

class CWavFileWriter {
 public:
  CWavFileWriter() = default;
  CWavFileWriter(const CWavFileWriter&) = delete;
  CWavFileWriter& operator=(const CWavFileWriter&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~CWavFileWriter();

  // Creates "<output>.tmp" (replacing a stale one). 1 on success, 0 on failure.
  int Open(const std::filesystem::path& output, uint32_t sampleRate);
  // Appends samples, little-endian. 0 on a write failure (a full disk) or when the data would
  // outgrow the 32-bit size fields of the header.
  int Write(std::span<const int16_t> samples);
  // Writes the final header, flushes, and renames the temporary file to the output path.
  int Commit();

  uint64_t SampleCount() const { return m_dataBytes / 2; }
  const std::filesystem::path& TempPath() const { return m_temp; }

 private:
  void Discard();

  std::FILE* m_file = nullptr;
  std::filesystem::path m_output;
  std::filesystem::path m_temp;
  uint32_t m_sampleRate = 0;
  uint64_t m_dataBytes = 0;
};

}  // namespace tarsen
