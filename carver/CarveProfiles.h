// The per-table patterns a carving run tests record headers against: default column count, the
// serial types a header walk may begin with, the window of bytes searched for them, the first
// walked column, and the storage classes allowed per column.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarsen::carve {

// Storage classes by serial type, as bits so that a column rule is one mask.
inline constexpr uint16_t kClassNull = 1 << 0;
inline constexpr uint16_t kClassI8 = 1 << 1;
inline constexpr uint16_t kClassI16 = 1 << 2;
inline constexpr uint16_t kClassI24 = 1 << 3;
inline constexpr uint16_t kClassI32 = 1 << 4;
inline constexpr uint16_t kClassI48 = 1 << 5;
inline constexpr uint16_t kClassI64 = 1 << 6;
inline constexpr uint16_t kClassF64 = 1 << 7;
inline constexpr uint16_t kClassZero = 1 << 8;
inline constexpr uint16_t kClassOne = 1 << 9;
inline constexpr uint16_t kClassBlob = 1 << 10;
inline constexpr uint16_t kClassText = 1 << 11;    // any text but a 36-byte one
inline constexpr uint16_t kClassText36 = 1 << 12;  // serial type 85, a textual UUID
inline constexpr uint16_t kClassAny = (1 << 13) - 1;

inline constexpr uint64_t kSerialText36 = 85;

// The class bit of a serial type; 0 for the reserved types 10 and 11.
inline uint16_t ClassOfSerialType(uint64_t type) {
  if (type <= 9) return static_cast<uint16_t>(1u << type);
  if (type < 12) return 0;
  if (type == kSerialText36) return kClassText36;
  return (type & 1) ? kClassText : kClassBlob;
}

// Body length in bytes of a serial type (10 and 11 give 0; they never pass a rule).
inline uint64_t SerialTypeLength(uint64_t type) {
  static constexpr uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return type < 12 ? kFixed[type] : (type - 12) / 2;
}

struct CarveProfile {
  int defaultColumns = 0;
  int window = 1;
  int startColumn = 1;
  bool hasFirstTypes = false;
  std::array<bool, 256> firstType{};
  // Allowed classes for columns below kRuleColumns; later columns take `laterColumns`.
  static constexpr int kRuleColumns = 256;
  std::array<uint16_t, kRuleColumns> rule{};
  uint16_t laterColumns = kClassAny;

  uint16_t Rule(int column) const { return column < kRuleColumns ? rule[column] : laterColumns; }
};

// The profile table; nullptr for a number outside 0 .. kCarveProfileCount - 1.
const CarveProfile* FindCarveProfile(int profile);

}  // namespace tarsen::carve
