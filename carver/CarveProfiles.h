// The per-table patterns a carving run tests record headers against: default column count, the
// serial types a header walk may begin with, the window of bytes searched for them, the first
// walked column, the storage classes allowed per column, and the few habits of single tables (where
// the walk begins, an older layout one column shorter, a layout that changes within a page) as
// fields and hooks of the same row, so that the page walk itself asks no profile number.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarsen {

// Carver profiles: which table a run looks for. The numbers are shared with every data source.
inline constexpr int kCarveProfileQqFullText = 0;
inline constexpr int kCarveProfileWxFullTextContent = 1;
inline constexpr int kCarveProfileWxFullTextUserId = 2;
inline constexpr int kCarveProfileQqC2cMessage = 3;
inline constexpr int kCarveProfileQqTroopMessage = 4;
inline constexpr int kCarveProfileNotes = 5;  // notes.sqlite ZNOTEBODY
inline constexpr int kCarveProfileUnused6 = 6;
inline constexpr int kCarveProfileContactSearch = 7;  // AddressBook search rows, second pass
inline constexpr int kCarveProfileMessage = 8;        // sms.db message
inline constexpr int kCarveProfileCallHistory = 9;    // CallHistory.storedata ZCALLRECORD
inline constexpr int kCarveProfileSafariVisit = 10;
inline constexpr int kCarveProfileUnused11 = 11;
inline constexpr int kCarveProfileCalendarItem = 12;
inline constexpr int kCarveProfileWxContact = 13;  // Friend table not ending in userName
inline constexpr int kCarveProfileNoteStore106 = 14;
inline constexpr int kCarveProfileNoteStore119 = 15;
inline constexpr int kCarveProfileNoteStoreOther = 16;
inline constexpr int kCarveProfileWhatsAppMessage = 17;
inline constexpr int kCarveProfileWxContactUserNameLast = 18;  // Friend table ending in userName
inline constexpr int kCarveProfileUnused19 = 19;
inline constexpr int kCarveProfileUnused20 = 20;
inline constexpr int kCarveProfileSafariHistoryItem = 21;
inline constexpr int kCarveProfileContact = 22;       // AddressBook ABPerson, first pass
inline constexpr int kCarveProfileNoteStore201 = 23;  // NoteStore objects, 201 columns (iOS 17)
inline constexpr int kCarveProfileCount = 24;         // profiles are 0 .. kCarveProfileCount - 1

namespace carve {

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

// The value of an integer column's 1 to 8 body bytes: big-endian, two's complement.
inline uint64_t BigEndianBytes(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}
inline int64_t SignedBigEndianBytes(std::span<const uint8_t> bytes) {
  const uint64_t raw = BigEndianBytes(bytes);
  const unsigned bits = static_cast<unsigned>(bytes.size()) * 8;
  return bits >= 64 || bits == 0 ? static_cast<int64_t>(raw)
                                 : static_cast<int64_t>(raw << (64 - bits)) >> (64 - bits);
}

// Body length in bytes of a serial type (10 and 11 give 0; they never pass a rule).
inline uint64_t SerialTypeLength(uint64_t type) {
  static constexpr uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return type < 12 ? kFixed[type] : (type - 12) / 2;
}

// Where a header walk begins, given the byte that matched the first-type set.
enum class WalkStart : uint8_t {
  kAtMatch,           // at the matched byte
  kAtCandidate,       // at the candidate position whatever byte matched, so one walk decides
  kAfterTextBefore,   // at a text serial type starting 1 to 4 bytes before the match (nearest
                      // first), taken as the start column; also on retries
  kTwoVarintsBefore,  // at the earlier of the two varints that end right before the match
};

// An older version of the table one column shorter: where the longer version has a serial type at
// `column`, the shorter one's body already begins.
struct ShorterLayout {
  int column = -1;                 // -1: the table has no such version
  int onlyWithColumns = 0;         // applies only when the run expects this many columns; 0 always
  uint16_t longerClasses = 0;      // serial types there that still mean the longer version
  bool missingColumnNull = false;  // the row keeps its width with a NULL in the missing column
};

// Overrides the column rule where a table's layout is told by the rows themselves. `tableRule` is
// the rule of the profile table, `serialClass` the class read at `column`; `pageState` starts
// false on every page and the hook may set it (the page then holds the other layout). Returns
// the classes allowed at `column`.
using ColumnRuleHook = uint16_t (*)(uint16_t tableRule, int columns, int column,
                                    uint16_t serialClass, bool& pageState);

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

  WalkStart walkStart = WalkStart::kAtMatch;
  // The byte before the match is column 1's serial type, one signed byte of a text, whose value
  // sits at the start of the body; the walk reads from column 2.
  bool textTypeBeforeMatch = false;
  // The row id and header length are read back from the varints before the walk.
  bool readsRowId = false;
  // A text holding a 0 byte is no value of this table; the cell is left out of the row.
  bool dropsTextWithZero = false;
  ShorterLayout shorter;
  ColumnRuleHook columnRule = nullptr;
  // Columns whose 36-byte text must read as a textual UUID (8-4-4-4-12 hex digits), so that a
  // stale run of bytes that happens to hold serial type 85 there is not taken for a row; -1 none.
  std::array<int, 2> uuidTextColumns{-1, -1};
  // The column whose NULL serial type stands for the row id (the row-id cell); -1 for none.
  int rowIdColumn = 0;
  // Profiles built from a table's own schema: a walk begins at the header-length varint and
  // every column's serial type must fill exactly the header it announces (see SchemaCarver.h).
  bool checksHeaderLength = false;
  // Column 0 is the table's key and its serial type sits where freeing the cell writes the
  // freeblock header: before the walk, every freeblock head of the page is tried as a freed cell
  // whose column 0 length follows from the block size (as schema walks do).
  bool findsOverwrittenHeads = false;
  // Schema profiles: the storage classes the table's live rows hold in column 0 (0 when there are
  // none to ask). A freed cell whose column 0 serial type the freeblock header overwrote, and whose
  // length leaves more than one type (NULL, 0 and 1 take no bytes), takes the one the live rows
  // use.
  uint16_t liveClassesColumn0 = 0;

  uint16_t Rule(int column) const { return column < kRuleColumns ? rule[column] : laterColumns; }
};

// The profile table; nullptr for a number outside 0 .. kCarveProfileCount - 1.
const CarveProfile* FindCarveProfile(int profile);

}  // namespace carve
}  // namespace tarsen
