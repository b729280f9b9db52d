// The configuration archive Recovery.dat: a ZIP archive whose every 16-bit little-endian unit is
// XOR-ed with a fixed key, so that the soft settings are not plain text on disk. It is read whole
// and opened from memory with minizip; the writer half exists for the data-file builder and the
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsen {

// The scrambling key of our shipped archive. Changing it makes every shipped Recovery.dat
// unreadable.
inline constexpr uint16_t kConfigArchiveKey = 0x6B35;
// Entries larger than this are refused when read, so a crafted archive cannot exhaust memory.
inline constexpr uint64_t kConfigEntryMaxBytes = 64ull << 20;

// XORs every whole 16-bit little-endian unit with `key`; an odd last byte stays as it is. The
// operation is its own inverse.
void ScrambleConfigArchive(std::string& bytes, uint16_t key = kConfigArchiveKey);

// A ZIP archive held in memory. Not copyable; minizip keeps a pointer into the bytes.
class CConfigArchive {
 public:
  CConfigArchive();
  ~CConfigArchive();
  CConfigArchive(const CConfigArchive&) = delete;
  CConfigArchive& operator=(const CConfigArchive&) = delete;

  // Takes plain (already unscrambled) ZIP bytes. Returns false when they are not a ZIP archive.
  bool Open(std::string zipBytes);
  bool IsOpen() const;
  // Entry names compare exactly (case-sensitive), with "/" between folders.
  bool HasEntry(std::string_view name);
  // The uncompressed bytes, or nothing when the entry is missing, damaged or too large.
  std::optional<std::string> ReadEntry(std::string_view name);
  std::vector<std::string> EntryNames();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Builds a ZIP archive in memory (deflated entries, one fixed time stamp so that the same entries
// always give the same bytes). Returns the empty string if minizip fails.
std::string MakeZipArchive(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tarsen
